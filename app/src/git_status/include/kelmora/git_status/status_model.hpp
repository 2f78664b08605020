#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelmora/git_status/repo_status.hpp"

namespace kelmora::git_status {

// Runs a job off the owner's thread and hands its completion back to that thread.
// The UI layer implements it with its background executor; tests use a queue.
class TaskSpawner {
 public:
  virtual ~TaskSpawner() = default;
  // `work` runs on some background thread; `complete` runs later on the owner's
  // thread, after `work` has returned.
  virtual void spawn(std::move_only_function<void()> work,
                     std::move_only_function<void()> complete) = 0;
};

// The repository status of one terminal view's working directory. It loads only
// when asked; every load runs git as a background task, and refreshes asked for
// while one runs collapse into a single reload. Lives on the owner's (main) thread.
class GitRepoStatusModel {
 public:
  using Loader = std::function<std::optional<GitRepoStatus>(const std::filesystem::path&)>;

  // Sent to subscribers after every completed load.
  struct StatusEvent {
    std::filesystem::path path;
    std::optional<GitRepoStatus> status;  // absent after a failed load
  };

  // Starts loading `dir` at once.
  GitRepoStatusModel(std::filesystem::path dir, TaskSpawner& spawner,
                     Loader loader = load_repo_status);
  // A load still running is abandoned; its completion changes nothing.
  ~GitRepoStatusModel();
  GitRepoStatusModel(const GitRepoStatusModel&) = delete;
  GitRepoStatusModel& operator=(const GitRepoStatusModel&) = delete;

  // Asks for a load of `dir`. While a git operation of the owner runs, the load waits for
  // the last one to end.
  void refresh(const std::filesystem::path& dir);

  // A git operation that changes the repository (staging, a commit, a switch) holds one of
  // these while it runs. Meanwhile no load starts, and a load that was running when it
  // began is not taken: either could read the index halfway through the change, and the
  // ticked files read from it would undo what the user just ticked. Dropping the last
  // handle starts the refresh that was asked for meanwhile. Kept on the owner's thread.
  using OperationHandle = std::shared_ptr<const void>;
  OperationHandle begin_operation();
  std::size_t operations_running() const { return operations_; }
  // Counts the loads whose result the model took; a load set aside leaves it.
  std::uint64_t loads_taken() const { return loads_taken_; }

  void subscribe(std::function<void(const StatusEvent&)> handler);
  void observe(std::function<void()> handler);

  // The directory of the most recently started load.
  const std::filesystem::path& git_repo_root() const { return path_; }
  const std::optional<GitRepoStatus>& git_status_snapshot() const { return status_; }
  std::optional<std::string> git_branch_name() const;
  std::set<std::string> staged_path_set() const;
  bool loading() const { return loading_; }
  bool refresh_pending() const { return refresh_pending_; }

 private:
  void complete(std::optional<GitRepoStatus> result);
  void end_operation();

  TaskSpawner& spawner_;
  Loader loader_;
  std::filesystem::path path_;
  std::optional<GitRepoStatus> status_;
  bool loading_ = false;
  bool refresh_pending_ = false;
  // What the refresh asked for while an operation ran should load.
  std::optional<std::filesystem::path> held_dir_;
  std::size_t operations_ = 0;
  // Grows as each operation begins: a load that sees it change was overlapped by one.
  std::uint64_t operations_begun_ = 0;
  std::uint64_t load_began_after_ = 0;
  std::uint64_t loads_taken_ = 0;
  std::vector<std::function<void(const StatusEvent&)>> subscribers_;
  std::vector<std::function<void()>> observers_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace kelmora::git_status
