#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/clock.hpp"

namespace kelmora::git_status {

// "The repository may have changed": the view answers with a status refresh.
struct GitChangeSignal {};

inline constexpr std::chrono::milliseconds kWatchDebounce{600};
// How often a watcher re-reads a clock other than the real one, which may be moved at
// any moment; the real one is waited on until the next fetch is due.
inline constexpr std::chrono::seconds kManualClockRecheck{1};
inline constexpr std::chrono::seconds kFirstFetchDelay{10};
inline constexpr std::chrono::seconds kFetchInterval{300};

using ChangedPaths = std::vector<std::filesystem::path>;

// Ends a repository watcher: its thread sleeps until a change, a fetch or this request,
// and sees the request at once.
class WatchStop {
 public:
  void request();
  bool requested() const;

  // The watcher's own wake-up, which request() pokes; detached when the watcher ends.
  void attach(kelmora_common::Sender<ChangedPaths> wake);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::optional<kelmora_common::Sender<ChangedPaths>> wake_;
};

// Whether a changed path calls for a status refresh: inside the git folder only
// HEAD, index and refs count; elsewhere build output and dependency folders do not.
bool is_relevant_change(const std::filesystem::path& path);

// The body of the "git-file-watcher" thread: watches the repository holding
// `directory` recursively (outside one only the directory itself, until a repository
// made there is watched in its place), fetches from the remote 10 s after start and
// every 300 s after, and sends a signal for each batch of relevant changes and each
// successful fetch, until `stop` is requested. Fetch times follow `clock`.
void watch_repo(std::string directory, std::shared_ptr<WatchStop> stop,
                kelmora_common::Sender<GitChangeSignal> signals,
                kelmora_common::Clock& clock = kelmora_common::real_clock());

// Starts watch_repo on a detached "git-file-watcher" thread; a request on the
// returned stop ends it.
std::shared_ptr<WatchStop> spawn_repo_watcher(std::string directory,
                                              kelmora_common::Sender<GitChangeSignal> signals);

}  // namespace kelmora::git_status
