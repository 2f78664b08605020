#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora_index {

struct WatchEvent {
  // A rename arrives as a removal of the old name and a creation of the new one.
  enum class Kind { Create, Modify, Remove, Metadata, Access, Other };
  Kind kind = Kind::Other;
  std::filesystem::path path;
};

struct WatchError {
  enum class Kind { Generic, Io, PathNotFound, WatchNotFound, InvalidConfig, MaxFilesWatch };
  Kind kind = Kind::Generic;
  std::string message;
  std::vector<std::filesystem::path> paths;
  // Events were lost (the kernel queue overflowed): what is on disk must be rescanned.
  bool lost_events = false;
  std::string describe() const;
};

using WatchResult = std::variant<std::vector<WatchEvent>, std::vector<WatchError>>;

struct WatchOptions {
  // The name of the watcher's reading thread.
  std::string thread_name = "index-inotify";
  // Folders below the watched one for which this is false are not watched (their own
  // entry still changes in the parent's watch), so huge ignored trees cost nothing.
  std::function<bool(const std::filesystem::path&)> descend;
};

// A recursive inotify watcher that hands over its events in bursts: once no event has
// arrived for the debounce time (or events have waited ten debounce times).
class DebouncedWatcher {
 public:
  using Handler = std::function<void(WatchResult)>;
  static kelmora_common::Result<std::unique_ptr<DebouncedWatcher>> create(
      std::chrono::milliseconds debounce, Handler handler, WatchOptions options = {});
  virtual ~DebouncedWatcher() = default;

  // Watches `dir` and every folder below it, also those created later. Running out of
  // watches is reported through the handler; only an unwatchable `dir` fails.
  virtual kelmora_common::Result<void> watch_recursive(const std::filesystem::path& dir) = 0;
};

}  // namespace kelmora_index
