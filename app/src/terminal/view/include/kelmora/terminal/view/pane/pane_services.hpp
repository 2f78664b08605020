#pragma once

// The pane's background services around its session: the git status of its directory
// (loaded as background tasks, refreshed by a file watcher), the self-heal analyses of
// its failed blocks, and the project facts and code index that follow its directory.
// The view reaches the self-heal store and the project services only through these, so
// that a pane (and its tests) can be built without the agent stack.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelmora/agent/context/project_scan.hpp"
#include "kelmora/git_status/repo_status.hpp"
#include "kelmora/git_status/status_model.hpp"
#include "kelmora/git_status/watcher.hpp"
#include "kelmora/terminal/model/block.hpp"
#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "kelmora_common/channel.hpp"
#include "pembraui_core/core/executor.hpp"

namespace kelmora::terminal::view {

// Everything the self-heal analysis of one failed block starts from.
struct BlockAnalysisRequest {
  model::BlockId block = 0;
  model::BlockContextSnapshot context;  // as the session recorded it when the block ended
  std::optional<git_status::GitRepoStatus> git;
  agent::context::ProjectScan project;
  std::filesystem::path git_dir;  // the directory the git status was loaded for
};

// What the pane's self-heal store announces, delivered to the view on the main thread.
namespace self_heal_event {
struct Changed {};  // some block's analysis or fix moved on
struct AnalysisReady {
  model::BlockId block = 0;
};
// The self-heal work refreshed the session while it called the backend.
struct TokensRotated {
  std::string refresh_token;
  std::string access_token;
  std::uint64_t expires_in = 0;  // seconds
};
}  // namespace self_heal_event
using SelfHealNotice = std::variant<self_heal_event::Changed, self_heal_event::AnalysisReady,
                                    self_heal_event::TokensRotated>;

// Where self-heal stands for one block, in the order diagnostics list the states. The
// store writes Analyzing to Dismissed except ReadyCollapsed; Idle (no entry) and
// ReadyCollapsed come from the display rule below.
enum class SelfHealKind : std::uint8_t {
  Idle,
  Analyzing,
  AgentRunning,
  Ready,
  ReadyCollapsed,
  Error,
  Dismissed
};
std::string_view self_heal_kind_name(SelfHealKind kind);

struct SelfHealState {
  SelfHealKind kind = SelfHealKind::Idle;
  std::uint8_t round = 0;  // AgentRunning: the model rounds already completed
  // Ready and ReadyCollapsed: the analysis.
  std::string explanation;
  std::optional<std::string> suggested_command;
  std::string error;  // Error: the message shown in place of an analysis
  // AgentRunning: the step the fix agent waits for the user to allow (empty: none).
  std::string approval;
  friend bool operator==(const SelfHealState&, const SelfHealState&) = default;
};
// A copy of the store's entries, in the store's order.
using SelfHealEntries = std::vector<std::pair<model::BlockId, SelfHealState>>;

// What the block list shows of an entry. A result of the pane's own proactive scan stays
// out of sight while automatic fixing is off, until the user opens it: a finished one
// shows collapsed, a running or failed one not at all.
SelfHealState clone_self_heal_entry(const SelfHealState& stored, bool auto_fix, bool proactive,
                                    bool revealed);

// One line of the self-heal progress strip.
struct SelfHealProgressRow {
  std::string label;
  model::BlockId block_id = 0;
  bool fixing = false;  // the fix agent works (false: the block is analysed)
  friend bool operator==(const SelfHealProgressRow&, const SelfHealProgressRow&) = default;
};
// The rows of the stored states (not the displayed ones), in the entries' order.
std::vector<SelfHealProgressRow> self_heal_progress_rows(const SelfHealEntries& entries);
// The rows the strip shows: by block, oldest first, at most four.
inline constexpr std::size_t kSelfHealStripRows = 4;
std::vector<SelfHealProgressRow> self_heal_strip_rows(const SelfHealEntries& entries);

// What the view needs of its pane's self-heal store.
class SelfHealPort {
 public:
  virtual ~SelfHealPort() = default;
  // Where the block's analysis or fix stands; none when the block has no entry.
  virtual std::optional<SelfHealKind> entry_kind(model::BlockId block) const = 0;
  // Dropped while an analysis of the block is pending; otherwise the block is marked
  // pending and analysed in the background.
  virtual void request_analysis(BlockAnalysisRequest request) = 0;
  // The directories the fix agent may search and touch.
  virtual void set_search_paths(std::vector<std::filesystem::path> paths) = 0;
  // Collects the answers of background work; true while more is pending (the pane
  // polls again 20 ms later).
  virtual bool poll() { return false; }
  // The command the block's finished analysis suggests; none without one.
  virtual std::optional<std::string> suggested_command(model::BlockId block) const {
    (void)block;
    return std::nullopt;
  }
  // The user dismissed the block's fix (a running fix ends).
  virtual void dismiss_fix(model::BlockId block) { (void)block; }
  // The fix agent works on the block in the background with `model` (not while the block
  // is analysed or already fixed).
  virtual void start_fix(BlockAnalysisRequest request, std::string model) {
    (void)request;
    (void)model;
  }
  // The user's answer to the step the block's fix agent waits on; nothing without one.
  virtual void resolve_fix_step(model::BlockId block, bool approved) {
    (void)block;
    (void)approved;
  }
  // A copy of every entry, so that the view may read other models while it walks them.
  virtual SelfHealEntries entries() const { return {}; }
};

// The process-wide services that follow a pane's directory. Each may be empty (nothing
// is done); `real()` gives the code index and the agent's context cache.
struct ProjectServices {
  // The repository root holding a directory, if any (runs on a background thread).
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> find_git_root;
  // Makes the code index cover a root with at most `max_files` files (background thread).
  std::function<void(const std::filesystem::path&, std::uint64_t max_files)> ensure_index_root;
  // Pre-builds the agent's static context (file tree, configuration files) for a directory.
  std::function<void(const std::filesystem::path&)> prebuild_static_context;

  static ProjectServices real();
};

inline constexpr std::uint64_t kIndexRootMaxFiles = 10000;

// Component-wise path equality, a trailing separator aside ("/a/b/" is "/a/b").
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b);

// The directories the agent and the fix agent may work in: the directory, then the
// project root when that differs from it.
std::vector<std::filesystem::path> candidate_search_paths(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& root);

// Whether the block list lays out only the blocks in view. KELMORA_BLOCK_LIST_VIRTUALIZED
// set to "0" or "false" in any letter case switches that off, for a look at the whole
// list; any other value, or none, leaves it on. Read afresh on every call.
bool block_list_virtualized();

// The folder the code index keeps for a pane in `dir`: its repository's top level, else
// the directory itself; never the home folder or the file system's root, which would put
// everything the user owns into the index.
std::optional<std::filesystem::path> code_index_root(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& git_root,
    const std::optional<std::filesystem::path>& home);

// The roots the agent's tools may reach once the pane's shell is in `dir`: the project
// root that holds `dir` when there is one (never the file system's root); a directory in
// no project keeps `current`, so `cd /` never opens the disk to the agent. With no
// roots yet and no project, the directory itself, or none at the file system's root.
std::vector<std::filesystem::path> agent_roots_for_directory(
    const std::vector<std::filesystem::path>& current, const std::filesystem::path& dir,
    const std::optional<std::filesystem::path>& project_root);

// The repository facts of a git status that the project scan is told.
std::optional<agent::context::GitSnapshot> git_snapshot_of(
    const std::optional<git_status::GitRepoStatus>& status);

// Whether a finished block starts the proactive self-heal scan, the conditions tested in
// this order: it was not a command the agent ran; it failed; it was not interrupted,
// stopped by a broken pipe or terminated (exit codes 130, 141, 143); scanning is on in
// the settings; self-heal has not touched the block yet (no entry, or one that is Idle).
struct ProactiveScanInputs {
  bool agent_command = false;
  bool failed = false;
  std::optional<std::int32_t> exit_code;
  bool scanning_enabled = false;
  std::optional<SelfHealKind> self_heal_entry;
};
bool proactive_scan_wanted(const ProactiveScanInputs& inputs);

// "[self-heal] proactive scan triggered — block 7 (`make` exited Some(2))".
std::string proactive_scan_log_line(const model::BlockContextSnapshot& snapshot);

// Whether the newest finished command block failed (blocks still running are passed
// over; false when there is none).
bool newest_finished_block_failed(const model::TerminalSessionState& state);

// The recorded analysis context of a finished block; none for an unknown block or one
// that has not finished.
std::shared_ptr<const model::BlockContextSnapshot> block_analysis_context(
    const model::TerminalSessionState& state, model::BlockId block);

// The automation bridge's port: only the first pane of the process that asks while
// KELMORA_AUTOMATION_PORT holds a port number (1..65535) gets it.
std::optional<std::uint16_t> claim_automation_port();
// The port number a KELMORA_AUTOMATION_PORT value names, if any.
std::optional<std::uint16_t> automation_port_from_text(std::string_view text);

// Runs the git status model's loads on the background executor and hands each
// completion to the owner's thread through a channel the owner drains.
class ChannelTaskSpawner final : public git_status::TaskSpawner {
 public:
  using Completion = std::move_only_function<void()>;
  ChannelTaskSpawner(pembraui_core::core::BackgroundExecutor& executor,
                     kelmora_common::Sender<Completion> completions)
      : executor_(&executor), completions_(std::move(completions)) {}
  void spawn(std::move_only_function<void()> work,
             std::move_only_function<void()> complete) override;

 private:
  pembraui_core::core::BackgroundExecutor* executor_;
  kelmora_common::Sender<Completion> completions_;
};

// The git status model of a pane with its spawner (the model keeps a reference to it).
struct PaneGitStatus {
  std::unique_ptr<ChannelTaskSpawner> spawner;
  std::unique_ptr<git_status::GitRepoStatusModel> model;
};

}  // namespace kelmora::terminal::view
