/*
 * Holds the rules a pane follows for its folders, its automation port and its self-heal state.
 * Most functions decide from their arguments alone; the exceptions read the environment, call the
 * git, index and context services, or hand work to an executor. The folder rules all compare paths
 * through same_directory. For self-heal, one group decides whether a failed command is scanned and
 * another turns the stored entries into what is shown.
 */
#include "kelmora/terminal/view/pane/pane_services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "kelmora/agent/context/context_builder.hpp"
#include "kelmora/git_status/git.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_index/manager.hpp"

namespace kelmora::terminal::view {

ProjectServices ProjectServices::real() {
  ProjectServices services;
  services.find_git_root = [](const std::filesystem::path& dir) {
    return git_status::repo_root(dir);
  };
  services.ensure_index_root = [](const std::filesystem::path& root, std::uint64_t max_files) {
    kelmora_index::index_manager().add_root(root, max_files);
  };
  services.prebuild_static_context = [](const std::filesystem::path& dir) {
    agent::context::context_builder::prebuild_static_context(dir);
  };
  return services;
}

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto normal = [](const std::filesystem::path& p) {
    // Only the spelling is compared: the disk is not read, links are not resolved and relative
    // paths stay relative. "/a/./b/" becomes "/a/b/", whose file name is empty, and parent_path
    // then gives "/a/b". The root is left as it is.
    std::filesystem::path n = p.lexically_normal();
    if (!n.has_filename() && n != n.root_path()) n = n.parent_path();
    return n;
  };
  return normal(a) == normal(b);
}

std::vector<std::filesystem::path> candidate_search_paths(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& root) {
  std::vector<std::filesystem::path> paths{dir};
  // `dir` stays first, and a root that is the same folder is not listed twice.
  if (root && !same_directory(*root, dir)) paths.push_back(*root);
  return paths;
}

bool block_list_virtualized() {
  const char* value = std::getenv("KELMORA_BLOCK_LIST_VIRTUALIZED");
  if (value == nullptr) return true;
  const std::string_view text(value);
  return text != "0" && !kelmora_common::ascii_iequals(text, "false");
}

std::optional<std::filesystem::path> code_index_root(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& git_root,
    const std::optional<std::filesystem::path>& home) {
  std::filesystem::path root = git_root.value_or(dir);
  // Neither the whole disk nor the home folder is indexed, even when a git repository has its root
  // there.
  if (root.empty() || same_directory(root, root.root_path())) return std::nullopt;
  if (home && !home->empty() && same_directory(root, *home)) return std::nullopt;
  return root;
}

std::vector<std::filesystem::path> agent_roots_for_directory(
    const std::vector<std::filesystem::path>& current, const std::filesystem::path& dir,
    const std::optional<std::filesystem::path>& project_root) {
  // The project root wins unless it is the disk's root. Otherwise the roots the agent already has
  // are kept, so moving to a folder outside a project does not change them; `dir` serves only when
  // there are none.
  if (project_root && !same_directory(*project_root, project_root->root_path())) {
    return {*project_root};
  }
  if (!current.empty()) return current;
  // A pane opened at the disk's root has no folder of its own: its agent gets no root,
  // so whatever it reaches for asks first.
  if (same_directory(dir, dir.root_path())) return {};
  return {dir};
}

std::optional<agent::context::GitSnapshot> git_snapshot_of(
    const std::optional<git_status::GitRepoStatus>& status) {
  if (!status) return std::nullopt;
  return agent::context::GitSnapshot{status->branch, status->changed, status->untracked};
}

bool proactive_scan_wanted(const ProactiveScanInputs& inputs) {
  if (inputs.agent_command || !inputs.failed) return false;
  // Shells report a command ended by a signal as 128 plus its number: 130 is SIGINT (Ctrl-C), 141
  // SIGPIPE and 143 SIGTERM. These are interruptions, not errors to diagnose.
  if (inputs.exit_code &&
      (*inputs.exit_code == 130 || *inputs.exit_code == 141 || *inputs.exit_code == 143)) {
    return false;
  }
  // An entry in any state but Idle holds back another scan of the block.
  return inputs.scanning_enabled &&
         (!inputs.self_heal_entry || *inputs.self_heal_entry == SelfHealKind::Idle);
}

std::string proactive_scan_log_line(const model::BlockContextSnapshot& snapshot) {
  const std::string code =
      snapshot.exit_code ? fmt::format("Some({})", *snapshot.exit_code) : std::string("None");
  return fmt::format("[self-heal] proactive scan triggered \u2014 block {} (`{}` exited {})",
                     snapshot.block_id, snapshot.command, code);
}

bool newest_finished_block_failed(const model::TerminalSessionState& state) {
  // Goes from the newest block back, skipping those still running. The first finished one decides,
  // so an older failure behind a success does not count; a block without context counts as not
  // failed.
  for (auto it = state.blocks.rbegin(); it != state.blocks.rend(); ++it) {
    if (!it->status.is_finished()) continue;
    return it->context && it->context->failed;
  }
  return false;
}

std::shared_ptr<const model::BlockContextSnapshot> block_analysis_context(
    const model::TerminalSessionState& state, model::BlockId block) {
  const model::Block* found = state.find_block(block);
  // The caller shares ownership, so the snapshot stays valid even if the block goes away. Null
  // means either no such block or no context on it.
  return found ? found->context : nullptr;
}

std::optional<std::uint16_t> automation_port_from_text(std::string_view text) {
  unsigned value = 0;
  // The whole text must be a number: "80a" stops before the end, and a sign or a leading space
  // fails at once. 70000 parses but is above the port range, and 0 is refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> claim_automation_port() {
  const char* text = std::getenv("KELMORA_AUTOMATION_PORT");
  if (text == nullptr) return std::nullopt;
  const auto port = automation_port_from_text(text);
  if (!port) return std::nullopt;
  // One claim for the whole process: the first caller with a valid port gets it and later ones get
  // nothing. Text that does not parse returns earlier and does not use up the claim.
  static std::atomic<bool> claimed{false};
  if (claimed.exchange(true)) return std::nullopt;
  return port;
}

void ChannelTaskSpawner::spawn(std::move_only_function<void()> work,
                               std::move_only_function<void()> complete) {
  // The job owns both callbacks and its own copy of the sender, so it does not reach back into the
  // spawner. `complete` is not run on the executor: it is sent over the channel once `work` has
  // returned.
  auto job = [work = std::move(work), complete = std::move(complete),
              completions = completions_]() mutable {
    work();
    (void)completions.send(std::move(complete));
  };
  (void)executor_->spawn(std::move(job));
}

std::string_view self_heal_kind_name(SelfHealKind kind) {
  // A name's position is its enum value, so a kind added or moved in the enum needs the same
  // change here.
  static constexpr std::array<std::string_view, 7> kNames{
      "Idle", "Analyzing", "AgentRunning", "Ready", "ReadyCollapsed", "Error", "Dismissed"};
  return kNames[static_cast<std::size_t>(kind)];
}

SelfHealState clone_self_heal_entry(const SelfHealState& stored, bool auto_fix, bool proactive,
                                    bool revealed) {
  // Only an unrevealed proactive entry, with automatic fixing off, is toned down; all others are
  // shown as stored.
  if (!proactive || auto_fix || revealed) return stored;
  switch (stored.kind) {
    case SelfHealKind::Ready:
    case SelfHealKind::ReadyCollapsed: {
      // Works on a copy: the stored entry keeps its kind, so a Ready result appears in full once
      // revealed.
      SelfHealState shown = stored;
      shown.kind = SelfHealKind::ReadyCollapsed;
      return shown;
    }
    case SelfHealKind::Dismissed:
      return stored;
    default:
      // A background scan that is still running or has failed shows as a default state, so the
      // user sees nothing of it.
      return SelfHealState{};
  }
}

std::vector<SelfHealProgressRow> self_heal_progress_rows(const SelfHealEntries& entries) {
  std::vector<SelfHealProgressRow> rows;
  for (const auto& [block, state] : entries) {
    if (state.kind == SelfHealKind::Analyzing) {
      rows.push_back({"analyzing failed command", block, false});
    } else if (state.kind == SelfHealKind::AgentRunning) {
      // Rounds count from 0, so round 0 reads "step 1".
      rows.push_back({fmt::format("fixing \u2014 step {} (diagnosing, editing, verifying)",
                                  static_cast<unsigned>(state.round) + 1),
                      block, true});
    }
  }
  return rows;
}

std::vector<SelfHealProgressRow> self_heal_strip_rows(const SelfHealEntries& entries) {
  std::vector<SelfHealProgressRow> rows = self_heal_progress_rows(entries);
  // Sorting before the cut makes the strip keep the lowest block ids whatever order the entries
  // come in. With room for two, blocks 9, 4 and 7 would leave 4 and 7.
  std::ranges::stable_sort(rows, {}, &SelfHealProgressRow::block_id);
  if (rows.size() > kSelfHealStripRows) rows.resize(kSelfHealStripRows);
  return rows;
}

}  // namespace kelmora::terminal::view
