/*
 * Brings a root's fragment tree and chunk store in line with the files on disk, either by walking
 * the whole root and comparing trees or by applying a batch of changed and removed paths. Both
 * ways delete a file's old rows, cut its chunks from freshly read text, embed them in small calls
 * and insert the vectors. The root's mutex guards tree, store and retry set, but is released
 * during the pauses and model calls so that embedding does not block other users of the root. A
 * batch above the threshold is handed to the full rescan.
 */
#include <algorithm>
#include <set>
#include <unordered_set>

#include "kelmora_common/log.hpp"
#include "kelmora_index/walk.hpp"
#include "path_util.hpp"
#include "root.hpp"
#include "text.hpp"

namespace kelmora_index {
namespace fs = std::filesystem;
using kelmora_common::Result;

namespace {

constexpr std::string_view kPassesLog = "kelmora_index::manager";

// Embeds one call's items after the pause; the vectors pair with the items in order.
Result<std::vector<Vector>> embed_call(const PassContext& ctx,
                                       const std::vector<EmbedItem>& items) {
  // The pause comes before every call, the first included, so callers must not hold the root's
  // mutex here.
  ctx.clock.sleep_for(ctx.embed_pause);
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const auto& item : items) texts.push_back(item.text);
  auto vectors = ctx.embedder.embed_documents(texts);
  // Rows are written by index, so with 8 texts and 7 vectors the last insert would read past the
  // end; the whole call fails instead.
  if (vectors && vectors->size() != items.size()) {
    return kelmora_common::fail("embed chunks",
                                "the model returned a vector count that does "
                                "not match the texts");
  }
  return vectors;
}

// Stops at the first failing insert and leaves the earlier rows of the call in the store. The
// caller holds the root's mutex and passes at least as many vectors as items.
Result<void> insert_rows(ChunkStore& store, const fs::path& root,
                         const std::vector<EmbedItem>& items, const std::vector<Vector>& vectors) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Fragment& f = items[i].fragment;
    // The path is joined to the root just as in the delete calls, so a later delete finds the row.
    if (auto r = store.insert(f.fragment_id, root / f.path, f.byte_start, f.byte_end, items[i].text,
                              vectors[i]);
        !r) {
      return r;
    }
  }
  return {};
}

}  // namespace

std::uint64_t unix_now(kelmora_common::Clock& clock) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge
  // unsigned value.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

void mark_indexed_now(RootStatus& status, kelmora_common::Clock& clock) {
  status.last_indexed.store(unix_now(clock));
}

// Without an old tree every file goes to embed and nothing to remove. The two lists never share a
// path, since remove takes only paths that the new tree lacks.
TreeDiff diff_trees(const MerkleTree* old_tree, const MerkleTree& new_tree) {
  TreeDiff diff;
  for (const auto& [path, fragments] : new_tree.files) {
    if (old_tree) {
      auto it = old_tree->files.find(path);
      if (it != old_tree->files.end()) {
        // Sets make order and repeats irrelevant: ids x, y against y, x count as unchanged, while
        // x, y against x, z embed the file again. The views point into the two trees, which
        // outlive the comparison.
        std::set<std::string_view> a, b;
        for (const auto& f : it->second) a.insert(f.fragment_id);
        for (const auto& f : fragments) b.insert(f.fragment_id);
        if (a == b) continue;
      }
    }
    diff.embed.push_back(path);
  }
  if (old_tree) {
    for (const auto& [path, _] : old_tree->files) {
      if (!new_tree.files.contains(path)) diff.remove.push_back(path);
    }
  }
  return diff;
}

bool gather_items(const fs::path& root, const fs::path& relative,
                  const std::vector<Fragment>& fragments, std::vector<EmbedItem>& items) {
  FileRead read = read_source_file(root, relative);
  if (!read.text) return false;
  const std::string& text = *read.text;
  for (const Fragment& f : fragments) {
    std::string_view chunk;
    // The file may have changed since its fragments were computed, so a range 10 to 20 in a text
    // now 15 bytes long leaves the chunk empty. Testing start against end first keeps the unsigned
    // subtraction below from wrapping.
    if (f.byte_start <= f.byte_end && f.byte_end <= text.size()) {
      std::string_view candidate =
          std::string_view(text).substr(f.byte_start, f.byte_end - f.byte_start);
      // Offsets must fall on character boundaries of the current text.
      auto boundary = [&](std::uint64_t at) {
        // The size test comes first because the end offset may equal the text length. Continuation
        // bytes have 10 as their top bits: in C3 A9 an offset at C3 passes and one at A9 is
        // rejected.
        return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
      };
      if (boundary(f.byte_start) && boundary(f.byte_end)) chunk = candidate;
    }
    if (is_blank(chunk)) continue;
    items.push_back(EmbedItem{f, std::string(chunk)});
  }
  return true;
}

Result<void> embed_files(const fs::path& root, const MerkleTree& tree,
                         const std::vector<fs::path>& files, const PassContext& ctx,
                         const StoreRows& store_rows) {
  std::vector<EmbedItem> pending;
  // Sends calls from the front until at most keep_below items are left. With a batch of 8 and 19
  // items pending, flush(7) sends 8 and 8 and keeps 3 for the next file; the final flush(0) sends
  // those.
  auto flush = [&](std::size_t keep_below) -> Result<void> {
    while (pending.size() > keep_below) {
      std::size_t n = std::min(pending.size(), kEmbedBatch);
      std::vector<EmbedItem> call(std::make_move_iterator(pending.begin()),
                                  std::make_move_iterator(pending.begin() + n));
      // The items were moved out above, so these slots are empty shells and must go before the
      // loop tests the size again.
      pending.erase(pending.begin(), pending.begin() + n);
      auto vectors = embed_call(ctx, call);
      if (!vectors) return std::unexpected(vectors.error());
      if (auto r = store_rows(call, *vectors); !r) return r;
    }
    return {};
  };
  for (const fs::path& rel : files) {
    auto it = tree.files.find(rel);
    if (it == tree.files.end()) continue;
    gather_items(root, rel, it->second, pending);
    // Only full calls go out while files remain, so calls hold 8 items whatever the
    // file boundaries.
    if (auto r = flush(kEmbedBatch - 1); !r) return r;
  }
  return flush(0);
}

// Takes the mutex in short steps: to copy the state, to delete old rows, to insert the rows of
// each call and to install the new tree. The walk and the model calls run unlocked. Any error ends
// the pass and is returned.
Result<void> rescan_root(RootState& state, const PassContext& ctx, std::uint64_t max_files) {
  fs::path root;
  MerkleTree old_tree;
  std::set<fs::path> retry;
  {
    std::lock_guard lock(state.mutex);
    root = state.root;
    old_tree = state.tree;
    retry = state.retry;
  }
  auto new_tree = walk_root(root, max_files);
  if (!new_tree) return std::unexpected(new_tree.error());
  TreeDiff diff = diff_trees(&old_tree, *new_tree);
  // Files whose embedding failed in a batch look unchanged to the comparison.
  for (const fs::path& p : retry) {
    // A retry file that has vanished is dropped, and one already listed is not added twice, which
    // would embed it twice.
    if (new_tree->files.contains(p) &&
        std::find(diff.embed.begin(), diff.embed.end(), p) == diff.embed.end()) {
      diff.embed.push_back(p);
    }
  }
  kelmora_common::log_info(kPassesLog, "[index] rescan: {} to embed, {} to remove for {}",
                           diff.embed.size(), diff.remove.size(), root.string());
  {
    std::lock_guard lock(state.mutex);
    // Changed files lose their rows too: an insert replaces only a row with the same fragment id
    // and path, so chunks that no longer exist would otherwise stay searchable.
    for (const auto* list : {&diff.remove, &diff.embed}) {
      for (const fs::path& rel : *list) {
        if (auto r = state.store.delete_by_path(root / rel); !r) return r;
      }
    }
  }
  auto embedded =
      embed_files(root, *new_tree, diff.embed, ctx, [&](const auto& items, const auto& vectors) {
        std::lock_guard lock(state.mutex);
        return insert_rows(state.store, root, items, vectors);
      });
  // Returning here leaves the old tree and the retry set in place, so the next rescan still sees
  // these files as different.
  if (!embedded) return embedded;
  std::lock_guard lock(state.mutex);
  state.tree = std::move(*new_tree);
  // Erases only the paths copied at the start; any added while the mutex was free stay for the
  // next pass.
  for (const fs::path& p : retry) state.retry.erase(p);
  if (auto r = save_snapshot(state.tree, state.snapshot_path); !r) return r;
  state.last_snapshot_save = ctx.clock.now();
  return {};
}

void apply_change_batch(RootState& state, const PassContext& ctx, ChangeBatch batch,
                        std::uint64_t max_files, RootStatus& status) {
  const std::size_t total = batch.changed.size() + batch.removed.size();
  // A total equal to the threshold is still handled path by path.
  if (total > kRescanThreshold) {
    kelmora_common::log_info(kPassesLog,
                             "[index] {} pending changes exceeds threshold — full rescan", total);
    // rescan_root locks the mutex itself and std::mutex is not recursive, so the lock for the
    // counters is taken only afterwards. The counters are refreshed even when the rescan failed.
    if (auto r = rescan_root(state, ctx, max_files); !r) {
      kelmora_common::log_warn(kPassesLog, "[index] full rescan failed: {}", r.error().message());
    }
    std::lock_guard lock(state.mutex);
    status.files.store(state.tree.files.size());
    status.chunks.store(state.store.count());
    return;
  }

  std::vector<EmbedItem> items;
  // The summary counts the batch as it came, before the walk rules move paths across.
  const std::size_t changed_count = batch.changed.size();
  const std::size_t removed_count = batch.removed.size();
  fs::path root;
  {
    std::lock_guard lock(state.mutex);
    root = state.root;
  }
  // What a walk would leave out (hidden files, nested ignore files) stays out, and
  // leaves the tree if it was in.
  WalkFilter filter(root);
  for (auto it = batch.changed.begin(); it != batch.changed.end();) {
    if (filter.includes(*it)) {
      ++it;
    } else {
      // An excluded path is treated as a removal, so rows stored for it earlier are deleted.
      batch.removed.insert(*it);
      it = batch.changed.erase(it);
    }
  }
  {
    std::lock_guard lock(state.mutex);
    // Files whose chunks could not be embedded last time go again.
    for (const fs::path& p : state.retry) {
      if (!batch.removed.contains(p)) batch.changed.insert(p);
    }
    // Emptied here because each of these files is either tried again below or removed; a failing
    // call puts its files back.
    state.retry.clear();

    // A removed folder (moved away whole) takes every file below it along.
    std::vector<fs::path> removed;
    for (const fs::path& p : batch.removed) {
      bool self = false;
      // Relies on the map ordering paths by component, which puts a folder's files right behind
      // it: for src the loop takes src/a and src/b/c and stops at src2.
      for (auto it = state.tree.files.lower_bound(p); it != state.tree.files.end(); ++it) {
        if (!path_within(it->first, p)) break;
        self = self || it->first == p;
        removed.push_back(it->first);
      }
      // A path the tree does not know may still have rows in the store, so it is deleted as well.
      if (!self) removed.push_back(p);
    }
    for (const fs::path& p : removed) (void)state.store.delete_by_path(root / p);
    state.tree.remove_files(removed);

    for (const fs::path& p : batch.changed) {
      // The limit holds back only new paths; files already in the tree keep being updated.
      // Removals ran first, so their places are free for this batch.
      if (!state.tree.files.contains(p) && state.tree.files.size() >= max_files) {
        // exchange returns the previous value, so the warning is logged once for as long as the
        // flag stays set.
        if (!status.capped.exchange(true)) {
          kelmora_common::log_warn(
              kPassesLog, "[index] max_files ({}) reached for {} — new files are not being indexed",
              max_files, root.string());
        }
        continue;
      }
      state.tree.update_files(root, {p});
      (void)state.store.delete_by_path(root / p);
      auto it = state.tree.files.find(p);
      // A path missing from the tree after the update has nothing to embed, but its old rows are
      // already gone.
      if (it == state.tree.files.end()) continue;
      gather_items(root, p, it->second, items);
    }
  }

  const std::size_t gathered = items.size();
  for (std::size_t start = 0; start < items.size(); start += kEmbedBatch) {
    std::size_t n = std::min(kEmbedBatch, items.size() - start);
    std::vector<EmbedItem> call(std::make_move_iterator(items.begin() + start),
                                std::make_move_iterator(items.begin() + start + n));
    auto vectors = embed_call(ctx, call);
    // Declared after the model call and released at the end of the iteration, so the next pause
    // runs unlocked.
    std::lock_guard lock(state.mutex);
    if (!vectors) {
      kelmora_common::log_warn(kPassesLog, "[index] batch embed failed: {}",
                               vectors.error().message());
      // The tree already holds the new fragments, so only this set remembers that the vectors are
      // missing. Later calls still run, and a file split over two calls is redone whole.
      for (const auto& item : call) state.retry.insert(item.fragment.path);
      continue;
    }
    for (std::size_t i = 0; i < call.size(); ++i) {
      const Fragment& f = call[i].fragment;
      (void)state.store.insert(f.fragment_id, root / f.path, f.byte_start, f.byte_end, call[i].text,
                               (*vectors)[i]);
    }
  }

  {
    std::lock_guard lock(state.mutex);
    if (ctx.clock.now() - state.last_snapshot_save >= ctx.snapshot_interval) {
      (void)save_snapshot(state.tree, state.snapshot_path);
      state.last_snapshot_save = ctx.clock.now();
    }
    status.files.store(state.tree.files.size());
    status.chunks.store(state.store.count());
  }
  kelmora_common::log_debug(kPassesLog, "[index] batch: {} modified ({} chunks), {} removed",
                            changed_count, gathered, removed_count);
}

}  // namespace kelmora_index
