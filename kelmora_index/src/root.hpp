#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "kelmora_index/ignore.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_index/merkle.hpp"
#include "kelmora_index/store.hpp"
#include "kelmora_index/watcher.hpp"

namespace kelmora_index {

// Counters of a live root, read without a lock.
struct RootStatus {
  std::atomic<std::uint64_t> pending{0};
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> chunks{0};
  std::atomic<std::uint64_t> last_indexed{0};  // Unix seconds; 0: never
  std::atomic<IndexState> state{IndexState::Watching};
  std::atomic<bool> capped{false};
};

// Everything of a live root that the lock guards: tree, store and snapshot.
struct RootState {
  RootState(std::filesystem::path root_, MerkleTree tree_, std::filesystem::path snapshot_,
            kelmora_common::Clock::Instant saved, ChunkStore store_)
      : root(std::move(root_)),
        tree(std::move(tree_)),
        snapshot_path(std::move(snapshot_)),
        last_snapshot_save(saved),
        store(std::move(store_)) {}

  std::mutex mutex;
  std::filesystem::path root;
  MerkleTree tree;
  std::filesystem::path snapshot_path;
  kelmora_common::Clock::Instant last_snapshot_save;
  ChunkStore store;
  // Files whose embedding failed in a change batch; the next batch tries them again.
  std::set<std::filesystem::path> retry;
};

struct ChangeBatch {
  std::set<std::filesystem::path> changed;
  std::set<std::filesystem::path> removed;
};

// What the passes need besides the root: the model, the clock and the pacing.
struct PassContext {
  const Embedder& embedder;
  kelmora_common::Clock& clock;
  std::chrono::milliseconds embed_pause;
  std::chrono::milliseconds snapshot_interval;
};

struct TreeDiff {
  std::vector<std::filesystem::path> embed;
  std::vector<std::filesystem::path> remove;
};

TreeDiff diff_trees(const MerkleTree* old_tree, const MerkleTree& new_tree);

// The chunk of one fragment to embed and store.
struct EmbedItem {
  Fragment fragment;
  std::string text;
};

// Appends the non-blank chunks of one file (read from disk) to `items`; false when
// the file cannot be read as UTF-8 text.
bool gather_items(const std::filesystem::path& root, const std::filesystem::path& relative,
                  const std::vector<Fragment>& fragments, std::vector<EmbedItem>& items);

using StoreRows = std::function<kelmora_common::Result<void>(const std::vector<EmbedItem>&,
                                                             const std::vector<Vector>&)>;

// Embeds the chunks of the listed files of `tree`, reading one file at a time, in calls
// of kEmbedBatch items after a pause each, and hands every call's rows to `store_rows`.
kelmora_common::Result<void> embed_files(const std::filesystem::path& root, const MerkleTree& tree,
                                         const std::vector<std::filesystem::path>& files,
                                         const PassContext& ctx, const StoreRows& store_rows);

kelmora_common::Result<void> rescan_root(RootState& state, const PassContext& ctx,
                                         std::uint64_t max_files);
void apply_change_batch(RootState& state, const PassContext& ctx, ChangeBatch batch,
                        std::uint64_t max_files, RootStatus& status);

// Adds one watcher result to `batch`: creations and data changes to `changed`,
// removals to `removed`, each path relative to `root` unless it is a folder, outside the
// root, in one of the fixed folders or ignored by `matcher`; errors are logged.
void collect_watch_events(const WatchResult& result, const std::filesystem::path& root,
                          const IgnoreMatcher* matcher, ChangeBatch& batch);

std::uint64_t unix_now(kelmora_common::Clock& clock);
void mark_indexed_now(RootStatus& status, kelmora_common::Clock& clock);

}  // namespace kelmora_index
