#pragma once

// The model behind the project sidebar: the detected project of each repository root the
// active terminal works in, and the error and warning lines of recent command output.
// The workspace feeds it; each new root is detected once on the background executor, and
// again when the repository's git state (HEAD, refs, fetch results, config) has changed
// since, so branch and upstream status follow commits, fetches and checkouts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelmora/agent/pipeline/issue_scan.hpp"
#include "pembraui_core/core/app.hpp"
#include "workspace/project_sidebar/detect.hpp"

namespace kelmora::workspace::project_sidebar {

// The model changed; no payload.
struct ProjectSidebarEvent {};

using IssueKind = agent::pipeline::IssueSeverity;
using OutputIssue = agent::pipeline::SidebarIssue;

// What a repository's git state looks like to a cheap look at its files: changes with
// every commit, checkout, fetch, pull and push (and with an upstream's configuration).
std::string git_state_stamp(const std::filesystem::path& root);

// Whether two paths name the same folder, component by component (a trailing separator
// does not count).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Which detection a result comes from: the git state it was started under and its place
// in the order detections were started.
struct DetectionTicket {
  std::string git_state;
  std::uint64_t sequence = 0;
};

class ProjectSidebarModel {
 public:
  static constexpr std::string_view kTypeName =
      "kelmora::workspace::project_sidebar::model::ProjectSidebarModel";
  using Event = ProjectSidebarEvent;
  using Context = pembraui_core::core::ModelContext<ProjectSidebarModel>;

  // `dirs`: the working directories to show projects for (the active terminal's, or
  // none); `active`: the active directory. Emits when the roots or the active directory
  // changed; detects new roots and refreshes roots whose git state changed.
  void sync(const std::vector<std::filesystem::path>& dirs,
            const std::optional<std::filesystem::path>& active, Context& cx);
  // Appends the error and warning lines of each batch (one batch: one block's output).
  void record_output_issues(const std::vector<std::vector<std::string>>& batches, Context& cx);
  // A detection's result: a first result for its root is taken in; a later one replaces
  // the held project only when it was started later under another git state.
  void apply_detection(DetectedProject project, const DetectionTicket& ticket, Context& cx);

  std::vector<DetectedProject> projects;  // sorted by name, one per root
  agent::pipeline::IssueLog issue_log;    // at most 20 lines, and the lines seen
  std::optional<std::filesystem::path> active_dir;

 private:
  struct RootState {
    DetectionTicket held;                   // of the project in `projects`
    std::optional<std::string> refreshing;  // the git state a refresh runs under
  };
  void spawn_detection(const std::filesystem::path& dir, const std::filesystem::path& root,
                       std::string git_state, Context& cx);
  void refresh_changed(Context& cx);

  std::map<std::string, RootState> roots_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace kelmora::workspace::project_sidebar
