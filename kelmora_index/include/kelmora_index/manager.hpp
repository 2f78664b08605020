#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_index/embedder.hpp"
#include "kelmora_index/settings.hpp"
#include "kelmora_index/store.hpp"

namespace kelmora_index {

enum class IndexState : std::uint8_t { Indexing = 0, Watching = 1, Paused = 2 };

struct IndexStatus {
  std::optional<std::uint64_t> synced_secs_ago;
  std::filesystem::path root;
  std::uint64_t pending = 0;
  std::uint64_t files = 0;
  std::uint64_t chunks = 0;
  bool capped = false;
  IndexState state = IndexState::Indexing;
};

struct RootState;  // a live root's locked index state

using EmbedderFactory = std::function<kelmora_common::Result<std::shared_ptr<Embedder>>()>;

struct IndexManagerOptions {
  // Folder of the roots' stores and snapshots; empty: kelmora/code_index in the roaming
  // folder. A relative folder switches indexing off rather than writing into the
  // current directory.
  std::filesystem::path index_dir;
  // Where the runtime and the model come from (release host, model address, digests).
  EmbedderOptions embedder;
  // Builds the model; empty: the ONNX embedder with `embedder`.
  EmbedderFactory make_embedder;
  kelmora_common::Clock* clock = nullptr;  // null: the real clock

  std::chrono::milliseconds model_wait = std::chrono::seconds(60);
  std::chrono::milliseconds model_poll = std::chrono::milliseconds(500);
  std::chrono::milliseconds embed_pause = std::chrono::milliseconds(10);
  std::chrono::milliseconds debounce = std::chrono::milliseconds(500);
  std::chrono::milliseconds watch_wait = std::chrono::seconds(1);
  std::chrono::milliseconds churn_window = std::chrono::seconds(60);
  std::chrono::milliseconds churn_busy = std::chrono::seconds(20);
  std::chrono::milliseconds churn_quiet = std::chrono::seconds(10);
  std::chrono::milliseconds snapshot_interval = std::chrono::seconds(5);
};

inline constexpr std::uint64_t kDefaultMaxFiles = 10000;
inline constexpr std::size_t kEmbedBatch = 8;
// Loads of the embedding model a start makes on its own: one. A model that failed is
// tried again only when the user re-indexes or changes the index settings.
inline constexpr int kModelAttempts = 1;
inline constexpr std::size_t kRescanThreshold = 2000;

// The code index: its roots, their background passes and watchers, and queries.
// Every operation may be called from any thread.
class IndexManager {
 public:
  explicit IndexManager(IndexManagerOptions options = {});
  // Stops every root and waits for the index's threads.
  ~IndexManager();
  // Stops every root and waits for the index's threads; afterwards nothing starts a
  // thread again. The process-wide manager is never destroyed: this runs for it when the
  // process exits, before the clock and the log its threads use are gone.
  void shutdown();
  IndexManager(const IndexManager&) = delete;
  IndexManager& operator=(const IndexManager&) = delete;

  void set_enabled(bool enabled);
  bool enabled() const;
  // Starts loading the embedding model unless one is loaded.
  void enable();
  // Lets the next root added load the model again after failed loads.
  void allow_model_retry();
  void set_auto_index(bool auto_index);
  bool auto_index() const;
  bool is_ready() const;

  std::vector<ChunkHit> query(const std::filesystem::path& dir, std::string_view text,
                              std::size_t k);
  std::vector<IndexStatus> status() const;
  std::optional<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> root_status(
      const std::filesystem::path& dir) const;
  std::optional<std::pair<std::filesystem::path, std::shared_ptr<RootState>>> find_root(
      const std::filesystem::path& dir) const;

  void add_root(const std::filesystem::path& path, std::uint64_t max_files = kDefaultMaxFiles);
  void remove_root(const std::filesystem::path& path);
  void reindex_root(const std::filesystem::path& path);
  void reindex_all();

  // Empty when there is no usable index folder.
  std::filesystem::path store_path(const std::filesystem::path& root) const;
  std::filesystem::path snapshot_path(const std::filesystem::path& root) const;
  void delete_index_files(const std::filesystem::path& root) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The process-wide manager, created on first use.
IndexManager& index_manager();

// Start-up and the settings window: the flags, then loading or switching off.
void apply_index_settings(IndexManager& manager, const IndexSettings& settings);

std::filesystem::path canonical_root(const std::filesystem::path& path);
// The 16 hex digit key naming a root's files.
std::string root_key(const std::filesystem::path& root);

}  // namespace kelmora_index
