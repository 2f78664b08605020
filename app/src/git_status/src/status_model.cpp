#include "kelmora/git_status/status_model.hpp"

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
  if (loading_) {
    refresh_pending_ = true;
    return;
  }
  loading_ = true;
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
