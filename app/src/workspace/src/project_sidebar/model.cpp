/*
 * Keeps the list of detected projects in step with the open directories, and holds the log of
 * output issues. sync reduces the directories to distinct git roots, carries known projects over
 * and starts a detection for each new root; refresh_changed starts one again when the git stamp of
 * a held root differs. Results come back through apply_detection, which uses the ticket made at
 * the start to drop stale ones. The ticket of the accepted result lives in roots_, keyed by root,
 * and has to go when its project goes. Observers learn of changes through ProjectSidebarEvent.
 */
#include "workspace/project_sidebar/model.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kelmora::workspace::project_sidebar {

namespace fs = std::filesystem;

namespace {

// Gives "/a/b/" and "/a/./b" the same form, "/a/b". The root path has no filename either, so it is
// left as it is. This works on the text alone: symbolic links are not resolved.
fs::path without_trailing_separator(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

std::string root_key(const fs::path& root) {
  return without_trailing_separator(root).string();
}

std::string small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return text;
}

// A missing file adds "-;" instead of nothing, so that its creation or removal changes the stamp
// too.
void append_file_time(std::string& stamp, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    stamp += "-;";
    return;
  }
  stamp += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size) + ";";
}

bool path_less(const fs::path& a, const fs::path& b) {
  return without_trailing_separator(a) < without_trailing_separator(b);
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  return without_trailing_separator(a) == without_trailing_separator(b);
}

// The stamp is compared for equality, not parsed. It joins the text of HEAD with the times and
// sizes of git's own files, so that a change can be noticed without running git.
std::string git_state_stamp(const fs::path& root) {
  fs::path git = root / ".git";
  std::error_code ec;
  if (fs::is_regular_file(git, ec)) {
    // A linked work tree or a submodule: ".git" names the real git folder.
    std::string link = small_file(git);
    if (link.starts_with("gitdir: ")) {
      // Skips the 8 characters of "gitdir: ". A relative target is resolved against root, not
      // against the working directory of the process.
      link = link.substr(8);
      while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) link.pop_back();
      git = fs::path(link).is_absolute() ? fs::path(link) : root / link;
    }
  }
  const std::string head = small_file(git / "HEAD");
  std::string stamp = head + "|";
  for (const char* name : {"HEAD", "packed-refs", "FETCH_HEAD", "config"}) {
    append_file_time(stamp, git / name);
  }
  if (head.starts_with("ref: ")) {
    std::string ref = head.substr(5);
    while (!ref.empty() && (ref.back() == '\n' || ref.back() == '\r')) ref.pop_back();
    append_file_time(stamp, git / ref);
  }
  fs::recursive_directory_iterator it(git / "refs" / "remotes", ec);
  std::vector<std::string> remotes;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().string() + "=";
    append_file_time(entry, it->path());
    remotes.push_back(std::move(entry));
  }
  // Directory iteration has no fixed order; without the sort, unchanged refs could give a
  // different stamp and start a needless detection.
  std::ranges::sort(remotes);
  for (const auto& entry : remotes) stamp += entry;
  return stamp;
}

void ProjectSidebarModel::sync(const std::vector<fs::path>& dirs,
                               const std::optional<fs::path>& active, Context& cx) {
  // 1-2. The roots of the given directories, each once, in path order.
  std::vector<std::pair<fs::path, fs::path>> pairs;
  std::vector<fs::path> roots;
  for (const auto& dir : dirs) {
    auto root = find_git_root(dir);
    if (!root) continue;
    pairs.emplace_back(*root, dir);
    if (std::ranges::none_of(roots, [&](const fs::path& r) { return same_path(r, *root); })) {
      roots.push_back(*root);
    }
  }
  std::ranges::stable_sort(roots, path_less);

  // 3-4. Did the roots or the active directory change?
  std::vector<fs::path> held;
  // projects is in name order, so its roots need a sort of their own before the pairwise
  // comparison with roots.
  for (const auto& project : projects) held.push_back(project.root);
  std::ranges::stable_sort(held, path_less);
  const bool roots_changed =
      held.size() != roots.size() || !std::ranges::equal(held, roots, same_path);
  bool active_changed = active.has_value() != active_dir.has_value();
  if (active && active_dir) {
    active_changed = !same_path(canonical_or_given(*active), canonical_or_given(*active_dir));
  }
  if (!roots_changed && !active_changed) {
    refresh_changed(cx);
    return;
  }

  // 6-7. Carry held projects over, note detections for new roots.
  for (const auto& project : projects) {
    // A project whose root is gone is dropped with what is known of its root.
    if (std::ranges::none_of(roots,
                             [&](const fs::path& r) { return same_path(r, project.root); })) {
      roots_.erase(root_key(project.root));
    }
  }
  std::vector<DetectedProject> next;
  std::vector<std::pair<fs::path, fs::path>> detections;
  for (const auto& root : roots) {
    // roots holds no duplicates, so no held project is matched again after it has been moved from.
    auto it = std::ranges::find_if(
        projects, [&](const DetectedProject& p) { return same_path(p.root, root); });
    if (it != projects.end()) {
      next.push_back(std::move(*it));
      continue;
    }
    // The search always succeeds, since each root was added together with a pair. The first
    // directory given under a root wins.
    auto pair =
        std::ranges::find_if(pairs, [&](const auto& p) { return same_path(p.first, root); });
    detections.emplace_back(pair->second, root);
  }
  projects = std::move(next);
  std::ranges::stable_sort(projects, std::less<>(), &DetectedProject::name);

  // 8-9. The active directory, and the issues unless it stays in a repository.
  active_dir = active;
  const bool in_repository = active_dir && find_git_root(*active_dir).has_value() &&
                             (!projects.empty() || !detections.empty());
  if (!in_repository) {
    issue_log.issues.clear();
    issue_log.seen_issue_lines.clear();
  }

  // 10-11.
  cx.emit(ProjectSidebarEvent{});
  // The stamp is taken before the detection starts. If git files change meanwhile, the next
  // refresh sees a different stamp and detects again.
  for (auto& [dir, root] : detections) spawn_detection(dir, root, git_state_stamp(root), cx);
  refresh_changed(cx);
}

void ProjectSidebarModel::refresh_changed(Context& cx) {
  for (const auto& project : projects) {
    auto state = roots_.find(root_key(project.root));
    if (state == roots_.end()) continue;
    std::string now = git_state_stamp(project.root);
    // Skips a root whose stamp is already held or already being detected, so that repeated calls
    // do not pile up equal tasks.
    if (now == state->second.held.git_state || state->second.refreshing == now) continue;
    spawn_detection(project.dir, project.root, std::move(now), cx);
  }
}

void ProjectSidebarModel::spawn_detection(const fs::path& dir, const fs::path& root,
                                          std::string git_state, Context& cx) {
  DetectionTicket ticket{std::move(git_state), next_sequence_++};
  if (auto state = roots_.find(root_key(root)); state != roots_.end()) {
    state->second.refreshing = ticket.git_state;
  }
  cx.spawn_local(
      [dir, root] { return detect_project(dir, root); },
      [ticket](ProjectSidebarModel& model, std::optional<DetectedProject> project, Context& mcx) {
        // A task cancelled before it ran delivers nothing.
        if (project) model.apply_detection(std::move(*project), ticket, mcx);
      });
}

void ProjectSidebarModel::apply_detection(DetectedProject project, const DetectionTicket& ticket,
                                          Context& cx) {
  // The key has to be read before project is moved from.
  const std::string key = root_key(project.root);
  auto held = std::ranges::find_if(
      projects, [&](const DetectedProject& p) { return same_path(p.root, project.root); });
  if (held != projects.end()) {
    auto state = roots_.find(key);
    // Results may arrive out of order. With tickets 4 and 5 started for different stamps and 5
    // delivered first, 4 fails the sequence test and is dropped. A result with the stamp already
    // held is dropped too.
    const bool newer = state == roots_.end() || (ticket.git_state != state->second.held.git_state &&
                                                 ticket.sequence > state->second.held.sequence);
    if (!newer) return;
    *held = std::move(project);
  } else {
    projects.push_back(std::move(project));
  }
  RootState& state = roots_[key];
  state.held = ticket;
  // A later detection may have set refreshing to another stamp; that mark has to stay until its
  // own result arrives.
  if (state.refreshing == ticket.git_state) state.refreshing.reset();
  std::ranges::stable_sort(projects, std::less<>(), &DetectedProject::name);
  cx.emit(ProjectSidebarEvent{});
}

void ProjectSidebarModel::record_output_issues(const std::vector<std::vector<std::string>>& batches,
                                               Context& cx) {
  bool appended = false;
  const auto now = cx.app().clock().now();
  for (const auto& batch : batches) {
    // The call stands left of || so that it runs for every batch; the other way round, the first
    // hit would skip the rest.
    appended = agent::pipeline::record_output_issues(issue_log, batch, now) || appended;
  }
  if (!appended) return;
  // Observers draw the sidebar again; the event is what the sidebar view itself listens to.
  cx.notify();
  cx.emit(ProjectSidebarEvent{});
}

}  // namespace kelmora::workspace::project_sidebar
