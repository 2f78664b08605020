#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kelmora_terminal/grid.hpp"
#include "row_ops.hpp"

namespace kelmora_terminal {

namespace {

// A cell is two words: its colours, and its character with its flags (and two bytes of
// padding, which are not part of its value).
constexpr std::uint64_t kFlagBits = 0x0000'FFFF'0000'0000;
// A character from 0x80 up, or an extra record.
constexpr std::uint64_t kUnpackable =
    0x0000'0000'FFFF'FF80 | (std::uint64_t{attr::HAS_EXTRA} << 32);

static_assert(sizeof(LineRef::Run) == 16 && offsetof(LineRef::Run, fg) == 4 &&
              offsetof(LineRef::Run, bg) == 8 && offsetof(LineRef::Run, flags) == 12);

struct CellWords {
  std::uint64_t colours;
  std::uint64_t rest;
};
CellWords words_of(const Cell& cell) {
  CellWords w;
  std::memcpy(&w, &cell, sizeof w);
  return w;
}

// Writes the n cells' characters to `out` and appends their runs to `runs`; false when a
// cell cannot be packed (what was written is then of no use). With `blank`, the cells are
// left default blanks once packed, and as they were when they cannot be: a row that
// scrolls away is read once to archive it and to clear it.
template <typename Runs>
bool pack_into(Cell* cells, std::size_t n, char* out, Runs& runs, bool blank) {
  // A line has at most a run a cell: they are written to room made for that many.
  const std::size_t first_run = runs.size();
  LineRef::Run* const run_begin = runs.room(n);
  LineRef::Run* next_run = run_begin;
  // A run ends before each cell whose colours or flags differ from the cell before it
  // (`last`, passed by value: with `blank` it may be a blank in memory by now).
  auto end_run = [&](std::size_t i, const Cell& last) {
    *next_run++ = LineRef::Run{static_cast<std::uint32_t>(i), last.fg, last.bg, last.flags};
  };
  // Writes cells [0, upto), blanked already, back from what was packed of them; `open` has
  // the style of the run still open at `upto`.
  auto unblank = [&](std::size_t upto, const Cell& open) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(out);
    std::size_t begin = 0;
    for (const LineRef::Run* r = run_begin; r < next_run && begin < upto; ++r) {
      const LineRef::Run& run = *r;
      const std::size_t end = std::min<std::size_t>(run.end, upto);
      store_ascii_cells(cells + begin, text + begin, end - begin,
                        Cell{run.fg, run.bg, U' ', run.flags});
      begin = end;
    }
    if (begin < upto) store_ascii_cells(cells + begin, text + begin, upto - begin, open);
  };
  std::size_t i = 0;
  // The words of the cell before the one being read, or of the first cell to begin with:
  // only its colours and flags are used.
  CellWords last = words_of(cells[0]);
#if defined(__SSE2__)
  // Eight cells at a time, without a branch on what they hold: their characters, whether
  // any of them cannot be packed, and a bit for each cell whose style (colours and flags)
  // differs from the cell before it.
  const __m128i style_mask = _mm_setr_epi32(-1, -1, 0, 0xFFFF);
  const __m128i unpackable = _mm_setr_epi32(0, 0, static_cast<int>(0xFFFF'FF80), attr::HAS_EXTRA);
  auto* p = reinterpret_cast<__m128i*>(cells);
  __m128i previous = _mm_and_si128(_mm_loadu_si128(p), style_mask);
  // Four cells: their characters as 32-bit words, the OR of all their bits, and for each a
  // nibble of 1 bits when its style equals the cell's before.
  struct Four {
    __m128i chars;
    __m128i any;
    __m128i same;
  };
  auto four = [&](__m128i* q) {
    const __m128i c0 = _mm_loadu_si128(q);
    const __m128i c1 = _mm_loadu_si128(q + 1);
    const __m128i c2 = _mm_loadu_si128(q + 2);
    const __m128i c3 = _mm_loadu_si128(q + 3);
    const __m128i s0 = _mm_and_si128(c0, style_mask);
    const __m128i s1 = _mm_and_si128(c1, style_mask);
    const __m128i s2 = _mm_and_si128(c2, style_mask);
    const __m128i s3 = _mm_and_si128(c3, style_mask);
    const __m128i same01 = _mm_packs_epi32(_mm_cmpeq_epi32(s0, previous), _mm_cmpeq_epi32(s1, s0));
    const __m128i same23 = _mm_packs_epi32(_mm_cmpeq_epi32(s2, s1), _mm_cmpeq_epi32(s3, s2));
    previous = s3;
    // Each cell's character is its third 32-bit word.
    return Four{_mm_unpacklo_epi64(_mm_unpackhi_epi32(c0, c1), _mm_unpackhi_epi32(c2, c3)),
                _mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3)),
                _mm_packs_epi16(same01, same23)};
  };
  // The style of the run open before the block being read, as a cell's bits.
  auto open_style = [](__m128i style) {
    Cell cell;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&cell), style);
    cell.ch = U' ';
    return cell;
  };
  const __m128i blank_cell = _mm_setr_epi32(0, 0, static_cast<int>(U' '), 0);
  const __m128i record_style = _mm_setr_epi32(0, -1, -1, -1);
  for (; i + 8 <= n; i += 8) {
    const __m128i before = previous;
    const Four a = four(p + i);
    const Four b = four(p + i + 4);
    const __m128i bad = _mm_and_si128(_mm_or_si128(a.any, b.any), unpackable);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) {
      if (blank) unblank(i, open_style(before));
      return false;
    }
    const __m128i halves = _mm_packs_epi32(a.chars, b.chars);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(halves, halves));
    // Four bits a cell, all set when it continues the run; one bit a cell that starts one.
    std::uint32_t same = static_cast<std::uint32_t>(_mm_movemask_epi8(a.same)) |
                         static_cast<std::uint32_t>(_mm_movemask_epi8(b.same)) << 16;
    same &= same >> 1;
    same &= same >> 2;
    for (std::uint32_t starts = ~same & 0x1111'1111; starts != 0; starts &= starts - 1) {
      // The run that ends holds the style of the cell before the one starting the next:
      // moved into place as the record's colours and flags, with its end in front.
      const std::size_t k = static_cast<std::size_t>(std::countr_zero(starts)) / 4;
      const __m128i last = k == 0 ? before : _mm_loadu_si128(p + i + k - 1);
      const __m128i style = _mm_shuffle_epi32(last, _MM_SHUFFLE(3, 1, 0, 0));
      const __m128i record = _mm_or_si128(_mm_and_si128(style, record_style),
                                          _mm_cvtsi32_si128(static_cast<int>(i + k)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(next_run++), record);
    }
    if (blank) {
      for (std::size_t k = 0; k < 8; ++k) _mm_storeu_si128(p + i + k, blank_cell);
    }
  }
  // The last cell read in blocks may be a blank by now: its style is kept.
  if (i > 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(&last), previous);
#endif
  const std::size_t tail = i;
  auto last_cell = [&] {
    Cell cell;
    std::memcpy(static_cast<void*>(&cell), &last, sizeof cell);
    return cell;
  };
  for (; i < n; ++i) {
    const CellWords w = words_of(cells[i]);
    if ((w.rest & kUnpackable) != 0) {
      if (blank && tail > 0) unblank(tail, last_cell());
      return false;
    }
    if (w.colours != last.colours || ((w.rest ^ last.rest) & kFlagBits) != 0) {
      end_run(i, last_cell());
    }
    last = w;
    out[i] = static_cast<char>(w.rest);
  }
  end_run(n, last_cell());
  runs.resize(first_run + static_cast<std::size_t>(next_run - run_begin));
  if (blank) fill_cells(cells + tail, cells + n, Cell());
  return true;
}

// Appends the cells as one byte each to `text` and their runs of equal colours and flags
// to `runs`; when a cell has a character from 0x80 up or an extra record, leaves both as
// they were and returns false.
template <typename Runs>
bool pack_cells(Cell* cells, std::size_t n, std::string& text, Runs& runs, bool blank) {
  if (n == 0) return true;
  const std::size_t first_run = runs.size();
  const std::size_t base = text.size();
  bool packed = false;
  text.resize_and_overwrite(base + n, [&](char* out, std::size_t) {
    packed = pack_into(cells, n, out + base, runs, blank);
    return packed ? base + n : base;
  });
  if (!packed) runs.resize(first_run);
  return packed;
}

}  // namespace

Scrollback::Runs::Runs(const Runs& other)
    : data_(other.size_ > 0 ? std::make_unique<LineRef::Run[]>(other.size_) : nullptr),
      size_(other.size_),
      capacity_(other.size_) {
  std::copy(other.data(), other.data() + size_, data_.get());
}

Scrollback::Runs& Scrollback::Runs::operator=(const Runs& other) {
  if (this != &other) *this = Runs(other);
  return *this;
}

LineRef::Run* Scrollback::Runs::room(std::size_t more) {
  if (capacity_ - size_ < more) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + more);
    auto data = std::make_unique<LineRef::Run[]>(capacity);
    std::copy(data_.get(), data_.get() + size_, data.get());
    data_ = std::move(data);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

LineRef Scrollback::Chunk::line(std::size_t i) const {
  const Line& l = lines[i];
  if (!l.packed) return LineRef(rows[l.first]);
  return LineRef(text.data() + l.first, l.width, runs.data() + l.run, l.wrapped, l.size);
}

void Scrollback::Chunk::append(Row row) {
  Line l;
  l.wrapped = row.wrapped;
  l.size = row.size;
  l.first = static_cast<std::uint32_t>(text.size());
  l.run = static_cast<std::uint32_t>(runs.size());
  l.width = static_cast<std::uint32_t>(row.cells.size());
  if (!row.extras.empty() || !pack_cells(row.cells.data(), row.cells.size(), text, runs, false)) {
    l.packed = false;
    l.first = static_cast<std::uint32_t>(rows.size());
    rows.push_back(std::move(row));
  }
  lines.push_back(l);
}

void Scrollback::Chunk::clear() {
  lines.clear();
  text.clear();
  runs.clear();
  rows.clear();
}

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
  if (store.chunks.empty() || store.chunks.back()->lines.size() == kChunkRows) {
    std::shared_ptr<Chunk> chunk;
    if (!free_chunks_.chunks.empty()) {
      chunk = std::move(free_chunks_.chunks.back());
      free_chunks_.chunks.pop_back();
    } else {
      chunk = std::make_shared<Chunk>();
      chunk->lines.reserve(kChunkRows);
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
  last_chunk().append(std::move(row));
  pushed(1, spares);
}

Scrollback::Chunk& Scrollback::last_chunk() {
  // Scrolled lines arrive one at a time, nearly always into an unshared last chunk with
  // room.
  if (store_ && store_.use_count() == 1 && !store_->chunks.empty() &&
      store_->chunks.back().use_count() == 1 && store_->chunks.back()->lines.size() < kChunkRows) {
    return *store_->chunks.back();
  }
  return chunk_with_room(writable_store());
}

Row& Scrollback::push_slot(std::vector<Row>* spares) {
  Chunk& chunk = last_chunk();
  Line l;
  l.packed = false;
  l.first = static_cast<std::uint32_t>(chunk.rows.size());
  chunk.lines.push_back(l);
  chunk.rows.emplace_back();
  // Trimming takes lines from the front only: the new row stays where it is.
  pushed(1, spares);
  return chunk.rows.back();
}

bool Scrollback::push_packed(Cell* cells, std::size_t n, bool wrapped, LineSize size,
                             bool blank_cells, std::vector<Row>* spares) {
  Chunk& chunk = last_chunk();
  Line l;
  l.first = static_cast<std::uint32_t>(chunk.text.size());
  l.run = static_cast<std::uint32_t>(chunk.runs.size());
  l.width = static_cast<std::uint32_t>(n);
  l.wrapped = wrapped;
  l.size = size;
  if (!pack_cells(cells, n, chunk.text, chunk.runs, blank_cells)) return false;
  chunk.lines.push_back(l);
  pushed(1, spares);
  return true;
}

void Scrollback::push_blank(std::size_t n, std::vector<Row>* spares) {
  if (limit_ == 0 || n == 0) return;
  Store& store = writable_store();
  for (std::size_t left = n; left > 0;) {
    Chunk& chunk = chunk_with_room(store);
    const std::size_t k = std::min(left, kChunkRows - chunk.lines.size());
    // A blank line holds no text and no runs, so where they would start is of no use.
    chunk.lines.resize(chunk.lines.size() + k);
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
      chunk->clear();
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
      if (store->chunks.empty() || store->chunks.back()->lines.size() == kChunkRows) {
        auto chunk = std::make_shared<Chunk>();
        chunk->lines.reserve(kChunkRows);
        store->chunks.push_back(std::move(chunk));
      }
      store->chunks.back()->append(std::move(rows[i]));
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
    const Line l = last.lines.back();
    if (l.packed) {
      out[i] = last.line(last.lines.size() - 1).to_row();
      if (l.width != 0) {
        last.text.resize(l.first);
        last.runs.resize(l.run);
      }
    } else {
      out[i] = std::move(last.rows.back());
      last.rows.pop_back();
    }
    last.lines.pop_back();
    --store.count;
    const std::size_t floor = store.chunks.size() == 1 ? store.front_skip : 0;
    if (last.lines.size() == floor) {
      store.chunks.pop_back();
      if (store.chunks.empty()) store.front_skip = 0;
    }
  }
  return out;
}

LineRef Scrollback::at(std::size_t i) const {
  const std::size_t global = store_->front_skip + i;
  return store_->chunks[global / kChunkRows]->line(global % kChunkRows);
}

std::optional<Row> Scrollback::row_at(std::size_t i) const {
  if (i >= size()) return std::nullopt;
  return at(i).to_row();
}

}  // namespace kelmora_terminal
