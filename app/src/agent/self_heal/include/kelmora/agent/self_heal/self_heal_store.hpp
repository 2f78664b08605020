#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelmora/agent/api/backend.hpp"
#include "kelmora/agent/attachments/block_context.hpp"
#include "kelmora/agent/context/project_scan.hpp"
#include "kelmora/agent/memory/checkpoint_store.hpp"
#include "kelmora_common/clock.hpp"

namespace kelmora::agent::tools {
class CodeIndex;
}
namespace kelmora::platform {
class CommandSandbox;
}

namespace kelmora::agent::self_heal {

using BlockId = std::uint64_t;
using api::BlockAnalysis;
using api::LlmCallError;
using attachments::BlockContextSnapshot;

// One failed block as the view hands it over. The backend client carries the
// session's tokens itself, so none travel here.
struct SelfHealContext {
  BlockContextSnapshot snapshot;
  context::ProjectScan project;
  std::optional<std::vector<api::FileContent>> related_files;
};

namespace state {
struct Analyzing {};
struct AgentRunning {
  std::uint8_t round = 0;
};
struct Ready {
  BlockAnalysis analysis;
};
struct Error {
  std::string message;
};
struct Dismissed {};
}  // namespace state
using SelfHealState = std::variant<state::Analyzing, state::AgentRunning, state::Ready,
                                   state::Error, state::Dismissed>;

struct AnalysisReady {
  BlockAnalysis analysis;
  BlockId block_id = 0;
};
struct TokensRotated {
  std::string refresh_token;
  std::string access_token;
  std::uint64_t expires_in = 0;
};
struct Changed {};
using SelfHealEvent = std::variant<AnalysisReady, TokensRotated, Changed>;

// Where self-heal stands for each failed block of one terminal view: one-shot
// analyses and the bounded fix agent. Lives on the UI thread; model calls and tools
// run on worker threads whose answers come back through channels that the owner
// drains by calling poll() every 20 ms while has_pending() holds.
//
// The fix agent asks before every edit, every write and every command that is not
// read-only: pending_fix_approval() names the call it waits on and
// resolve_fix_approval() answers it. The files an approved call changes are saved
// first under the block's id in checkpoints(), so the fix can be reverted.
// dismiss() ends a running fix; a block has at most one fix at a time.
class SelfHealStore {
 public:
  static constexpr std::chrono::seconds kAnalysisTimeout{120};
  static constexpr std::chrono::seconds kRoundTimeout{120};
  static constexpr std::uint8_t kMaxFixRounds = 10;

  SelfHealStore(std::shared_ptr<api::AgentApiBackend> api, std::filesystem::path working_dir,
                const kelmora_common::Clock& clock, std::function<void(const SelfHealEvent&)> emit,
                std::chrono::milliseconds analysis_timeout = kAnalysisTimeout);
  ~SelfHealStore();
  SelfHealStore(const SelfHealStore&) = delete;
  SelfHealStore& operator=(const SelfHealStore&) = delete;

  // Confines the fix agent's tools to `dir` from the next tool call on.
  void set_working_dir(std::filesystem::path dir) { working_dir_ = std::move(dir); }
  const std::filesystem::path& working_dir() const { return working_dir_; }
  // The code index the fix agent's codebase search asks (none: text matches only).
  void set_code_index(std::shared_ptr<tools::CodeIndex> index) { code_index_ = std::move(index); }
  // Confines the fix's commands that run unasked; without one they ask.
  void set_sandbox(std::shared_ptr<const platform::CommandSandbox> sandbox) {
    sandbox_ = std::move(sandbox);
  }

  void analyze_block(BlockId block, SelfHealContext context);
  void start_fix(BlockId block, SelfHealContext context, std::string model);
  void poll();
  bool has_pending() const;
  void dismiss(BlockId block);

  const api::StepToolCall* pending_fix_approval(BlockId block) const;
  void resolve_fix_approval(BlockId block, bool approved);

  const SelfHealState* entry(BlockId block) const;
  const std::unordered_map<BlockId, SelfHealState>& entries() const { return entries_; }
  const memory::CheckpointStore& checkpoints() const { return checkpoints_; }

 private:
  struct Pending;
  struct FixLoop;
  void set(BlockId block, SelfHealState state);
  void run_round(std::unique_ptr<FixLoop> loop);
  void advance_tools(std::unique_ptr<FixLoop> loop);
  // `unasked`: the command rule let the call run without the user's approval.
  void run_tool(std::unique_ptr<FixLoop> loop, bool unasked);
  // Returns the loop when it goes on.
  std::unique_ptr<FixLoop> poll_fix(std::unique_ptr<FixLoop> loop);
  void finish_fix(FixLoop& loop, const api::AgentStepResponse& answer);

  std::shared_ptr<api::AgentApiBackend> api_;
  std::filesystem::path working_dir_;
  std::shared_ptr<tools::CodeIndex> code_index_;
  std::shared_ptr<const platform::CommandSandbox> sandbox_;
  const kelmora_common::Clock& clock_;
  std::function<void(const SelfHealEvent&)> emit_;
  std::chrono::milliseconds analysis_timeout_;
  std::unordered_map<BlockId, SelfHealState> entries_;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::map<BlockId, std::unique_ptr<FixLoop>> fixes_;
  memory::CheckpointStore checkpoints_;
};

// The fix agent's eight tools and its system prompt for a block's project.
std::vector<api::StepTool> self_heal_tools();
std::string fix_system_prompt(const context::ProjectScan& project);
// The command of a final answer: the first non-empty fenced block, tried by opening
// marker (shell, bash, sh, bare).
std::optional<std::string> fenced_command(std::string_view answer);

}  // namespace kelmora::agent::self_heal
