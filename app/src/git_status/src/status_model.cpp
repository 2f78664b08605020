#include "kelmora/git_status/status_model.hpp"

#include <utility>

namespace kelmora::git_status {

GitRepoStatusModel::GitRepoStatusModel(std::filesystem::path dir, TaskSpawner& spawner,
                                       Loader loader)
    : spawner_(spawner), loader_(std::move(loader)), path_(dir) {
  refresh(dir);
}

GitRepoStatusModel::~GitRepoStatusModel() {
  alive_->store(false);
}

void GitRepoStatusModel::refresh(const std::filesystem::path& dir) {
  if (operations_ > 0) {
    refresh_pending_ = true;
    held_dir_ = dir;
    return;
  }
  if (loading_) {
    refresh_pending_ = true;
    return;
  }
  loading_ = true;
  load_began_after_ = operations_begun_;
  path_ = dir;
  auto result = std::make_shared<std::optional<GitRepoStatus>>();
  spawner_.spawn(
      [alive = alive_, loader = loader_, dir, result] {
        if (alive->load()) *result = loader(dir);
      },
      [this, alive = alive_, result] {
        if (alive->load()) complete(std::move(*result));
      });
}

void GitRepoStatusModel::complete(std::optional<GitRepoStatus> result) {
  loading_ = false;
  if (operations_ > 0 || load_began_after_ != operations_begun_) {
    // An operation changed the repository while this load read it: the status is read
    // again once no operation runs.
    refresh_pending_ = operations_ > 0;
    if (!refresh_pending_) refresh(std::exchange(held_dir_, std::nullopt).value_or(path_));
    return;
  }
  ++loads_taken_;
  status_ = std::move(result);
  StatusEvent event{path_, status_};
  for (auto& handler : subscribers_) handler(event);
  for (auto& handler : observers_) handler();
  if (refresh_pending_) {
    // The reload is of the directory just loaded; a different directory handed to
    // the refresh that set the mark comes with the view's next refresh.
    refresh_pending_ = false;
    refresh(path_);
  }
}

GitRepoStatusModel::OperationHandle GitRepoStatusModel::begin_operation() {
  ++operations_;
  ++operations_begun_;
  // The handle's only content is its release; one that outlives the model changes nothing.
  return OperationHandle(nullptr, [this, alive = alive_](const void*) {
    if (alive->load()) end_operation();
  });
}

void GitRepoStatusModel::end_operation() {
  if (operations_ == 0 || --operations_ > 0) return;
  // A load still running began before the last operation ended; its completion reads the
  // repository again.
  if (!refresh_pending_ || loading_) return;
  refresh_pending_ = false;
  refresh(std::exchange(held_dir_, std::nullopt).value_or(path_));
}

void GitRepoStatusModel::subscribe(std::function<void(const StatusEvent&)> handler) {
  subscribers_.push_back(std::move(handler));
}

void GitRepoStatusModel::observe(std::function<void()> handler) {
  observers_.push_back(std::move(handler));
}

std::optional<std::string> GitRepoStatusModel::git_branch_name() const {
  if (!status_) return std::nullopt;
  return status_->branch;
}

std::set<std::string> GitRepoStatusModel::staged_path_set() const {
  if (!status_) return {};
  return {status_->staged_paths.begin(), status_->staged_paths.end()};
}

}  // namespace kelmora::git_status
