#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelmora/agent/api/backend.hpp"
#include "kelmora/agent/controller/blocks.hpp"
#include "kelmora/agent/controller/checkpoint_changes.hpp"
#include "kelmora/agent/controller/services.hpp"
#include "kelmora/agent/memory/checkpoint_store.hpp"
#include "kelmora/agent/memory/permission_store.hpp"
#include "kelmora/agent/memory/transcript.hpp"
#include "kelmora/agent/tools/background.hpp"
#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "pembraui_core/core/app.hpp"

// One terminal pane's agent conversation: a model of the UI runtime, living on the main
// thread. It takes the pane's requests (queued while a run is busy), runs turns through
// the pipeline, records their events as agent blocks, gates every tool call, runs the
// admitted ones on threads of their own and applies the user's decisions.
namespace kelmora::agent::controller {

enum class RunState : std::uint8_t { Idle, Running, AwaitingApproval, AwaitingAnswers };

namespace event {
struct BlocksChanged {};
struct ApprovalResolved {
  bool approved = false;
  Uuid action_id;
};
struct StreamError {
  std::string text;
};
struct SessionExpired {};
struct BudgetUpdated {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint32_t turns = 0;
};
// The pane runs an approved shell command itself and answers the call when it ends.
struct RunInTerminal {
  std::string task_id;
  std::string call_id;
  std::string command;
};
}  // namespace event

using AgentControllerEvent =
    std::variant<event::BlocksChanged, event::ApprovalResolved, event::StreamError,
                 event::SessionExpired, event::BudgetUpdated, event::RunInTerminal>;

// A tool call waiting for the user, tied to the task and run it came from.
struct PendingToolCall {
  std::string call_id;
  std::string name;
  std::string arguments;
  std::string task_id;
  std::uint64_t generation = 0;
  // The backend's short description of the call, shown on its step once it runs.
  std::string summary;
};

// A finished command block of the pane, as the controller reads it.
// A command block the pane finished: its output, exit code and the command it ran.
struct FinishedCommand {
  std::string output_text;
  std::optional<std::int32_t> exit_code;
  std::string command;
};

// One stored top-level block handed to a restore, in stored order.
struct RestoreRow {
  std::string kind_json;
  Uuid conversation_id;
  std::int64_t created_at_unix_ms = 0;
  // The row's own key when the caller knows it; a block restored without one is
  // shown but never written back, so it cannot land on another row.
  std::optional<std::int64_t> sort_order;
};

// The rows the session database gives back (at start-up or for a resume), each with its
// own key, so the restored blocks are saved back onto their rows.
std::vector<RestoreRow> restore_rows(
    const std::vector<kelmora_persistence::ConversationBlock>& stored);

using SystemPromptBuilder = std::move_only_function<std::string()>;

class AgentController {
 public:
  using Event = AgentControllerEvent;
  using Context = pembraui_core::core::ModelContext<AgentController>;

  static constexpr std::size_t kMaxQueued = 12;
  static constexpr std::uint32_t kMaxTurns = 200;

  // Spawns the controller's background-notice poll on `cx`.
  AgentController(std::vector<std::filesystem::path> allowed_roots,
                  std::filesystem::path working_dir, std::shared_ptr<AgentServices> services,
                  std::shared_ptr<api::AgentApiBackend> backend, Context& cx);
  AgentController(AgentController&&) noexcept;
  AgentController& operator=(AgentController&&) noexcept;
  ~AgentController();

  // --- set-up by the workspace and the terminal view
  void attach_persistence(const Uuid& pane_id, kelmora_persistence::PersistenceWriter writer);
  void set_roots(std::vector<std::filesystem::path> allowed_roots);
  // "Agent", "Plan", "Debug", "Multitask" or "Ask", before every submit.
  void set_mode(std::string_view mode);
  // Builds the pane's full system prompt; turns the controller starts on its own (after
  // notices, a plan approval, a nudge) use it while no turn has cached one yet.
  void set_system_prompt_source(std::function<std::string()> source);

  // --- requests
  void submit(std::string text, std::vector<pipeline::ChatAttachment> attachments,
              std::string model, SystemPromptBuilder build_system_prompt, Context& cx);
  // The same, made in the pane's directory `working_dir` (the shell's current directory
  // when the request was made): the request's tools, roots, transcript and memory work
  // there. An empty path keeps the directory of the request before.
  void submit(std::string text, std::vector<pipeline::ChatAttachment> attachments,
              std::string model, SystemPromptBuilder build_system_prompt,
              std::filesystem::path working_dir, Context& cx);
  void cancel_queued_message(const Uuid& queue_id, Context& cx);
  void stop_run(Context& cx);

  // --- decisions
  void answer_approval(const Uuid& action_id, bool approved, std::optional<std::string> feedback,
                       Context& cx);
  // Without a backend task: the command to run in the pane, or none (the user is told
  // to send the request again when the call is no longer live).
  std::optional<std::string> approve_in_terminal(const Uuid& action_id, Context& cx);
  void reject_without_task(const Uuid& action_id, std::optional<std::string> feedback, Context& cx);
  void allow_tool_always(const Uuid& action_id, Context& cx);
  void approve_plan(const Uuid& plan_id, Context& cx);
  void refine_plan(const Uuid& plan_id, Context& cx);
  void pick_question_option(const Uuid& action_id, const std::string& option, Context& cx);
  void submit_question_text(const Uuid& action_id, std::string_view text, Context& cx);
  // Confirms the answers picked for the current question of `action_id` (a question that
  // takes several answers waits for this): the next question follows, or all are posted.
  void submit_question_answers(const Uuid& action_id, Context& cx);
  bool toggle_group_expanded(std::uint64_t block_id, Context& cx);

  // --- the pane's own terminal
  void record_command_result(const FinishedCommand& block, Context& cx);
  void show_working_indicator(Context& cx);
  // Answers a RunInTerminal call with the command's output, on a thread of its own;
  // `is_error` tells the model that the command failed. A build or test that ran counts
  // for the session's edits as one the command tool ran.
  void post_command_output(std::string task_id, std::string call_id, const FinishedCommand& block,
                           bool is_error) const;

  // --- checkpoints and the conversation
  // The restore summary, or the error text to show.
  std::expected<std::string, std::string> revert_last_turn();
  std::expected<std::string, std::string> restore_to_message(std::uint64_t block_id);
  std::expected<std::string, std::string> revert_to_checkpoint(std::uint64_t block_id);
  void reset_turn_state(Context& cx);
  // The user's clear: the conversation is reset and a fresh one begins, stored at once so
  // that a restart shows the fresh one and not the cleared turns.
  void clear_conversation(Context& cx);
  // Replaces the conversation with stored rows; `stored_max` is the pane's largest
  // stored sort order (none when unknown: new blocks then wait with their saves until
  // a restore knows it).
  void load_persisted_blocks(const std::vector<RestoreRow>& rows,
                             std::optional<std::int64_t> stored_max);
  // A conversation resumed from the history panel: its rows under its own id.
  void resume_conversation(const Uuid& conversation_id, const std::vector<RestoreRow>& rows,
                           std::optional<std::int64_t> stored_max, Context& cx);

  // --- block store
  std::uint64_t push_block(AgentBlockKind kind, const Uuid& conversation_id);
  std::uint64_t insert_step(AgentBlockKind kind, bool direct, const Uuid& conversation_id);
  void persist_block(std::uint64_t id);
  std::optional<std::uint64_t> close_turn_group(std::optional<std::string> status_note);

  // --- reading
  const std::vector<AgentBlock>& blocks() const;
  RunState run_state() const;
  const std::optional<std::string>& task_id() const;
  const std::optional<Uuid>& conversation_id() const;
  const Uuid& session_id() const;
  bool coordinator_mode() const;
  std::uint8_t response_style() const;
  std::uint32_t turns_started() const;
  std::uint64_t input_tokens() const;
  std::uint64_t cached_input_tokens() const;
  std::uint64_t output_tokens() const;
  std::uint64_t context_tokens() const;
  const std::string& turn_model() const;
  const std::vector<std::string>& edited_paths() const;
  // The user accepted the agent's changes: the edited files are no longer pending.
  void clear_pending_changes();
  const std::vector<pipeline::ChatMessage>& history() const;
  const std::map<Uuid, PendingToolCall>& pending_calls() const;
  // Whether the request with this block id has files to restore.
  bool has_restore_point(std::uint64_t block_id) const;
  // What a restore to the request `block_id` would revert, read from the disk now: the
  // files that differ from their restore point and the requests after it; none when the
  // request has no restore point.
  std::optional<CheckpointChanges> checkpoint_changed_files(std::uint64_t block_id) const;
  // The requests of the conversation that have a restore point.
  std::set<std::uint64_t> restorable_message_ids() const;
  // The newest request whose restore point holds files: the one a revert of the last
  // turn goes back to.
  std::optional<std::uint64_t> last_checkpoint() const;
  // The lines the agent itself changed in each file it wrote, from what its oldest restore
  // point saved to what its last write left, whatever was written there after.
  std::vector<CheckpointFileChange> agent_line_counts() const;
  const memory::PermissionStore& permissions() const;

  struct State;

 private:
  friend struct State;
  std::unique_ptr<State> state_;
};

// Diagram renders running in the process: the rich-output renderer raises it while a
// render runs; after a run the controller keeps refreshing while it is above zero.
std::atomic<std::uint32_t>& diagram_renders_in_progress();

// "Searching…", "Reading…", "Writing…", "Running…", "Searching web…" or "Working…".
std::string_view loading_label_for_tool(std::string_view name);
// "read_file" → "Read File"; MCP, prompt and resource names lose prefix and server.
std::string tool_display_name(std::string_view name);
// The member "command" of JSON arguments when it is a string.
std::optional<std::string> command_argument(std::string_view arguments);
bool is_exploration_tool(std::string_view name);
bool is_edit_tool(std::string_view name);
// The tools Ask mode and the plan gate refuse: the built-in tools that run code or
// change files; a read-only shell command is not among them.
bool is_mutating_tool(std::string_view name, const std::optional<std::string>& command);
// Whether a call asks the user first (true) or runs at once.
bool needs_approval(const settings::AgentAutonomySettings& settings, std::string_view name,
                    const std::optional<std::string>& command, bool requires_approval,
                    bool out_of_directory_read);
// Whether a run_command call (its JSON arguments) may not run unasked where it would run:
// a word the shell would still expand, a program or option not known to only look, or a
// path outside the session's roots or in a key, credential or private place.
bool command_reaches_outside_roots(const std::string& arguments,
                                   const tools::AgentSessionId& session);
// The folder under which an always-allow of a run_command call (its JSON arguments) is
// kept and looked up: `project` itself when the command would run there, else the
// folder it would run in, so the same words allowed in one folder ask again elsewhere.
std::string command_permission_folder(const std::string& arguments,
                                      const tools::AgentSessionId& session,
                                      const std::filesystem::path& project);
// What approving a call runs, as its card shows it: the exact command; for a file tool
// the path and the whole change; for any other tool its name and every argument.
std::string approval_text(std::string_view name, const std::string& arguments,
                          const tools::AgentSessionId& session);
// " in DIR" when a command call names the folder it runs in, which changes what it does.
std::string command_folder_note(std::string_view name, const std::string& arguments);
// `reason` with a backend's own summary of the call beside it, when it says anything
// the shown text does not.
std::string approval_reason_beside(std::string reason, std::string_view summary,
                                   std::string_view shown);
// Where the message of each top-level request sits in `history`, in the requests' order:
// the two are walked together, each request taking the first user message after the one
// before that holds its text, so the controller's own follow-ups (nudges, notices) and the
// notes of a cut match no request. None for a request whose message is not there.
std::vector<std::optional<std::size_t>> request_messages(
    const std::vector<AgentBlock>& blocks, const std::vector<pipeline::ChatMessage>& history);
bool looks_like_directive(std::string_view message);
// The answers a typed text gives for a question with these options.
std::vector<std::string> read_typed_answer(std::string_view text,
                                           const std::vector<QuestionOption>& options);

}  // namespace kelmora::agent::controller
