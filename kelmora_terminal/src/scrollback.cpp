#include <algorithm>
#include <utility>

#include "kelmora_terminal/grid.hpp"

namespace kelmora_terminal {

Scrollback::Scrollback(std::size_t limit) : limit_(limit) {}

Scrollback::Store& Scrollback::writable_store() {
  if (!store_) {
    store_ = std::make_shared<Store>();
  } else if (store_.use_count() > 1) {
    store_ = std::make_shared<Store>(*store_);
  }
  return *store_;
}

Scrollback::Chunk& Scrollback::writable_chunk(std::size_t index) {
  auto& chunk = store_->chunks[index];
  if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
  return *chunk;
}

Scrollback::Chunk& Scrollback::chunk_with_room(Store& store) {
  if (store.chunks.empty() || store.chunks.back()->rows.size() == kChunkRows) {
    std::shared_ptr<Chunk> chunk;
    if (!free_chunks_.chunks.empty()) {
      chunk = std::move(free_chunks_.chunks.back());
      free_chunks_.chunks.pop_back();
    } else {
      chunk = std::make_shared<Chunk>();
      chunk->rows.reserve(kChunkRows);
    }
    store.chunks.push_back(std::move(chunk));
  }
  return writable_chunk(store.chunks.size() - 1);
}

void Scrollback::pushed(std::size_t n, std::vector<Row>* spares) {
  Store& store = *store_;
  store.count += n;
  // Trimming in one step once the slack is used up keeps the cost of a push constant.
  if (store.count > limit_ + limit_ / 8) {
    const std::size_t excess = store.count - limit_;
    trim_front(excess, spares);
    dropped_ += excess;
  }
  revision_ += n;
}

void Scrollback::push(Row row, std::vector<Row>* spares) {
  if (limit_ == 0) return;
  push_slot(spares) = std::move(row);
}

Row& Scrollback::push_slot(std::vector<Row>* spares) {
  // Scrolled lines arrive one at a time, nearly always into an unshared last chunk with
  // room.
  Chunk* chunk = nullptr;
  if (store_ && store_.use_count() == 1 && !store_->chunks.empty() &&
      store_->chunks.back().use_count() == 1 && store_->chunks.back()->rows.size() < kChunkRows) {
    chunk = store_->chunks.back().get();
  } else {
    chunk = &chunk_with_room(writable_store());
  }
  chunk->rows.emplace_back();
  // Trimming takes rows from the front only: the new row stays where it is.
  pushed(1, spares);
  return chunk->rows.back();
}

void Scrollback::push_blank(std::size_t n, std::vector<Row>* spares) {
  if (limit_ == 0 || n == 0) return;
  Store& store = writable_store();
  for (std::size_t left = n; left > 0;) {
    Chunk& chunk = chunk_with_room(store);
    const std::size_t k = std::min(left, kChunkRows - chunk.rows.size());
    chunk.rows.resize(chunk.rows.size() + k);
    left -= k;
  }
  pushed(n, spares);
}

void Scrollback::trim_front(std::size_t n, std::vector<Row>* spares) {
  Store& store = *store_;
  store.count -= n;
  if (store.count == 0) {
    store.chunks.clear();
    store.front_skip = 0;
    return;
  }
  store.front_skip += n;
  while (store.front_skip >= kChunkRows) {
    auto& chunk = store.chunks.front();
    if (spares && chunk.use_count() == 1) {
      const std::size_t max_spares = limit_ / 8 + 2 * kChunkRows;
      for (Row& row : chunk->rows) {
        if (spares->size() >= max_spares) break;
        spares->push_back(std::move(row));
      }
    }
    if (chunk.use_count() == 1 && free_chunks_.chunks.size() < kFreeChunks) {
      chunk->rows.clear();
      free_chunks_.chunks.push_back(std::move(chunk));
    }
    store.chunks.pop_front();
    store.front_skip -= kChunkRows;
  }
}

void Scrollback::release_rows(std::vector<Row>& out, std::size_t max_rows) {
  if (store_ && store_.use_count() == 1) {
    for (auto& chunk : store_->chunks) {
      if (chunk.use_count() != 1) continue;
      for (Row& row : chunk->rows) {
        if (out.size() >= max_rows) break;
        out.push_back(std::move(row));
      }
    }
  }
  clear();
}

void Scrollback::clear() {
  store_.reset();
  ++revision_;
}

void Scrollback::rebuild(std::vector<Row> rows) {
  std::size_t skip = 0;
  if (limit_ != 0 && rows.size() > limit_) {
    skip = rows.size() - limit_;
    dropped_ += skip;
  }
  store_.reset();
  if (rows.size() > skip) {
    auto store = std::make_shared<Store>();
    for (std::size_t i = skip; i < rows.size(); ++i) {
      if (store->chunks.empty() || store->chunks.back()->rows.size() == kChunkRows) {
        auto chunk = std::make_shared<Chunk>();
        chunk->rows.reserve(kChunkRows);
        store->chunks.push_back(std::move(chunk));
      }
      store->chunks.back()->rows.push_back(std::move(rows[i]));
    }
    store->count = rows.size() - skip;
    store_ = std::move(store);
  }
  ++revision_;
}

std::vector<Row> Scrollback::take_last(std::size_t k) {
  std::vector<Row> out;
  const std::size_t n = std::min(k, size());
  if (n == 0) return out;
  Store& store = writable_store();
  out.resize(n);
  for (std::size_t i = n; i-- > 0;) {
    Chunk& last = writable_chunk(store.chunks.size() - 1);
    out[i] = std::move(last.rows.back());
    last.rows.pop_back();
    --store.count;
    const std::size_t floor = store.chunks.size() == 1 ? store.front_skip : 0;
    if (last.rows.size() == floor) {
      store.chunks.pop_back();
      if (store.chunks.empty()) store.front_skip = 0;
    }
  }
  return out;
}

std::vector<Row> Scrollback::take_all() {
  std::vector<Row> out;
  const std::size_t n = size();
  out.reserve(n);
  if (n == 0) return out;
  const bool own_store = store_.use_count() == 1;
  for (std::size_t c = 0; c < store_->chunks.size(); ++c) {
    auto& chunk = store_->chunks[c];
    const std::size_t begin = c == 0 ? store_->front_skip : 0;
    const bool movable = own_store && chunk.use_count() == 1;
    for (std::size_t i = begin; i < chunk->rows.size(); ++i) {
      if (movable) {
        out.push_back(std::move(chunk->rows[i]));
      } else {
        out.push_back(chunk->rows[i]);
      }
    }
  }
  store_.reset();
  return out;
}

const Row& Scrollback::at(std::size_t i) const {
  const std::size_t global = store_->front_skip + i;
  return store_->chunks[global / kChunkRows]->rows[global % kChunkRows];
}

std::optional<Row> Scrollback::row_at(std::size_t i) const {
  if (i >= size()) return std::nullopt;
  return at(i);
}

}  // namespace kelmora_terminal
