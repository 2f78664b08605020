#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::git_status {

// One delivery of the watcher: changed paths, or errors met while watching.
struct WatchBatch {
  std::vector<std::filesystem::path> paths;
  std::vector<kelmora_common::Error> errors;
};

// A recursive inotify watch with per-path debouncing. Its own thread reads the
// events and sends each batch of debounced paths to `out`; the channel closes when
// the watcher goes.
class InotifyWatcher {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Folders for which `descend` is false are not watched below (their own entry
  // still changes in the parent's watch).
  using DescendFilter = std::function<bool(const std::filesystem::path&)>;

  static kelmora_common::Result<std::unique_ptr<InotifyWatcher>> create(
      std::chrono::milliseconds debounce, kelmora_common::Sender<WatchBatch> out,
      DescendFilter descend);
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Watches `root` and every folder below it, including ones made later.
  kelmora_common::Result<void> watch(const std::filesystem::path& root);

  // Public for make_unique; the private token keeps it to create().
  InotifyWatcher(Token, kelmora_common::UniqueFd inotify, kelmora_common::UniqueFd wake,
                 std::chrono::milliseconds debounce, kelmora_common::Sender<WatchBatch> out,
                 DescendFilter descend);

 private:
  void run();
  void read_events();
  void send(WatchBatch batch);
  // Adds watches for `dir` and the folders below it; failures below the top are
  // collected in `errors`.
  kelmora_common::Result<void> add_tree(const std::filesystem::path& dir,
                                        std::vector<kelmora_common::Error>& errors);
  kelmora_common::Result<void> add_one(const std::filesystem::path& dir, bool follow_link);

  kelmora_common::UniqueFd inotify_;
  kelmora_common::UniqueFd wake_;  // eventfd that ends the thread
  std::chrono::milliseconds debounce_;
  kelmora_common::Sender<WatchBatch> out_;
  DescendFilter descend_;
  std::mutex mutex_;                                     // guards out_, dirs_ and root_
  std::unordered_map<int, std::filesystem::path> dirs_;  // watch descriptor -> folder
  std::filesystem::path root_;
  std::thread thread_;
};

}  // namespace kelmora::git_status
