#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/clock.hpp"

namespace kelmora::git_status {

// "The repository may have changed": the view answers with a status refresh.
struct GitChangeSignal {};

inline constexpr std::chrono::milliseconds kWatchDebounce{600};
inline constexpr std::chrono::seconds kWatchPollInterval{1};
inline constexpr std::chrono::seconds kFirstFetchDelay{10};
inline constexpr std::chrono::seconds kFetchInterval{300};

// Whether a changed path calls for a status refresh: inside the git folder only
// HEAD, index and refs count; elsewhere build output and dependency folders do not.
bool is_relevant_change(const std::filesystem::path& path);

// The body of the "git-file-watcher" thread: watches the repository holding
// `directory` recursively (outside one only the directory itself, for a repository
// made there), fetches from the
// remote 10 s after start and every 300 s after, and sends a signal for each batch
// of relevant changes and each successful fetch, until `stop` is set. Fetch times
// follow `clock`.
void watch_repo(std::string directory, std::shared_ptr<std::atomic<bool>> stop,
                kelmora_common::Sender<GitChangeSignal> signals,
                kelmora_common::Clock& clock = kelmora_common::real_clock());

// Starts watch_repo on a detached "git-file-watcher" thread; setting the returned
// flag ends it within about a second.
std::shared_ptr<std::atomic<bool>> spawn_repo_watcher(
    std::string directory, kelmora_common::Sender<GitChangeSignal> signals);

}  // namespace kelmora::git_status
