#include "kelmora/git_status/watcher.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <thread>

#include "kelmora/git_status/git.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_index/watcher.hpp"

namespace kelmora::git_status {
namespace {

constexpr std::string_view kLogTarget = "kelmora::git_status";

constexpr std::array<std::string_view, 12> kIgnoredDirs = {
    "dist",  ".next",   ".venv",    ".idea",       "target",       ".turbo",
    "build", ".gradle", "coverage", "__pycache__", "node_modules", ".pytest_cache"};

bool is_ignored_name(std::string_view name) {
  for (auto ignored : kIgnoredDirs) {
    if (name == ignored) return true;
  }
  return false;
}

}  // namespace

bool is_relevant_change(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (auto at = text.find("/.git/"); at != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(at + 6);
    return rest == "HEAD" || rest == "index" || rest.starts_with("refs/");
  }
  for (const auto& part : path) {
    const auto& name = part.native();
    if (name == "/" || name == "." || name == ".." || name.empty()) continue;
    if (is_ignored_name(name)) return false;
  }
  return true;
}

void WatchStop::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  // An empty batch only wakes the watcher, which then finds the request.
  if (wake_) wake_->send({});
}

bool WatchStop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void WatchStop::attach(kelmora_common::Sender<ChangedPaths> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void WatchStop::detach() {
  std::lock_guard lock(mutex_);
  wake_.reset();
}

namespace {

enum class WatchEnd { Ended, RepositoryAppeared };

WatchEnd watch_root(const std::string& directory, WatchStop& stop,
                    kelmora_common::Sender<GitChangeSignal>& signals,
                    kelmora_common::Clock& clock) {
  const auto repo = repo_root(directory);
  const std::filesystem::path root = repo.value_or(directory);
  // Outside a repository only a repository appearing here matters: the folder alone is
  // watched, not the tree below it (a home folder or /tmp is large and ever changing).
  const bool in_repository = repo.has_value();

  // Each debounced burst arrives as its changed paths; lost events count as a change
  // of the root, since anything may have changed.
  auto [batches_tx, batches] = kelmora_common::make_channel<ChangedPaths>();
  // Attached before the first look at the request, so that none goes unseen.
  stop.attach(batches_tx);
  struct Detach {
    WatchStop& stop;
    ~Detach() { stop.detach(); }
  } detach{stop};
  auto on_change = [tx = std::move(batches_tx), root](kelmora_index::WatchResult result) mutable {
    std::vector<std::filesystem::path> paths;
    if (auto* events = std::get_if<std::vector<kelmora_index::WatchEvent>>(&result)) {
      for (auto& event : *events) paths.push_back(std::move(event.path));
    } else {
      for (const auto& error : std::get<std::vector<kelmora_index::WatchError>>(result)) {
        if (error.lost_events) paths.push_back(root);
        kelmora_common::log_debug(kLogTarget, "[git-watch] {}", error.describe());
      }
    }
    if (!paths.empty()) tx.send(std::move(paths));
  };
  kelmora_index::WatchOptions options;
  options.thread_name = "git-inotify";
  // Changes below these folders never count, so their (often huge) trees are not
  // watched at all.
  options.descend = [in_repository](const std::filesystem::path& dir) {
    return in_repository && !is_ignored_name(dir.filename().native());
  };
  const auto relevant = [in_repository,
                         git_dir = root / ".git"](const std::filesystem::path& path) {
    return in_repository ? is_relevant_change(path) : path == git_dir;
  };
  auto watcher = kelmora_index::DebouncedWatcher::create(kWatchDebounce, std::move(on_change),
                                                         std::move(options));
  if (!watcher) {
    kelmora_common::log_warn(kLogTarget, "[git-watch] debouncer failed for {}: {}", root.string(),
                             watcher.error().message());
    return WatchEnd::Ended;
  }
  if (auto watched = (*watcher)->watch_recursive(root); !watched) {
    kelmora_common::log_warn(kLogTarget, "[git-watch] watch failed for {}: {}", root.string(),
                             watched.error().message());
    return WatchEnd::Ended;
  }
  // The first fetch is timed from before the watch is announced, so that whoever waits for
  // the announcement sees the fetch due from then on.
  auto fetch_at = clock.now() + kFirstFetchDelay;
  kelmora_common::log_info(kLogTarget, "[git-watch] watching {}", root.string());
  const bool real_time = &clock == &kelmora_common::real_clock();
  while (!stop.requested()) {
    if (clock.now() >= fetch_at) {
      fetch_at = clock.now() + kFetchInterval;
      auto fetch = run_git_process(root, {"fetch", "--quiet"});
      if (fetch && fetch->success()) signals.send(GitChangeSignal{});
    }
    // Asleep until a change, the request to stop or the next fetch.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(fetch_at - clock.now());
    if (!real_time) wait = std::min<std::chrono::milliseconds>(wait, kManualClockRecheck);
    auto batch = batches.recv_for(std::max(wait, std::chrono::milliseconds(0)));
    if (!batch) {
      if (batches.is_closed()) break;
      continue;
    }
    if (batch->empty()) continue;
    if (std::ranges::any_of(*batch, relevant)) {
      signals.send(GitChangeSignal{});
      // The new repository is watched as a whole from now on, like any other.
      if (!in_repository) return WatchEnd::RepositoryAppeared;
    } else {
      kelmora_common::log_debug(kLogTarget, "[git-watch] {} change(s) in {}, none relevant",
                                batch->size(), root.string());
    }
  }
  return WatchEnd::Ended;
}

}  // namespace

void watch_repo(std::string directory, std::shared_ptr<WatchStop> stop,
                kelmora_common::Sender<GitChangeSignal> signals, kelmora_common::Clock& clock) {
  while (watch_root(directory, *stop, signals, clock) == WatchEnd::RepositoryAppeared &&
         !stop->requested()) {
  }
}

std::shared_ptr<WatchStop> spawn_repo_watcher(std::string directory,
                                              kelmora_common::Sender<GitChangeSignal> signals) {
  auto stop = std::make_shared<WatchStop>();
  kelmora_common::spawn_thread(
      "git-file-watcher",
      [directory = std::move(directory), stop, signals = std::move(signals)]() mutable {
        watch_repo(std::move(directory), std::move(stop), std::move(signals));
      },
      "spawn git watcher")
      .detach();
  return stop;
}

}  // namespace kelmora::git_status
