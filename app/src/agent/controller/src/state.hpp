#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelmora/agent/controller/controller.hpp"
#include "kelmora/agent/pipeline/turn.hpp"
#include "kelmora/agent/tools/paths.hpp"

namespace kelmora::agent::controller {

inline constexpr std::string_view kLog = "kelmora::agent::controller";

using Context = AgentController::Context;

struct QueuedRequest {
  std::string text;
  std::vector<pipeline::ChatAttachment> attachments;
  std::string model;
  SystemPromptBuilder build_system_prompt;
  // The pane's directory when it was made; empty: the directory of the request before.
  std::filesystem::path working_dir;
  Uuid queue_id;
  std::uint64_t block_id = 0;
};

struct QueuedApproval {
  ApprovalRequest request;
  Uuid conversation_id;
};

// What one poll of a run hands to the next.
struct PollState {
  Uuid conversation_id;
  std::shared_ptr<kelmora_common::Receiver<pipeline::PipelineMsg>> receiver;
  std::uint64_t generation = 0;
  Instant last_event_at{};
};

// The calls of a conversation answered as failed (refused, or a failed run) whose end
// the stream has not reported yet; tool threads note them, the main thread takes them.
struct FailedCalls {
  std::mutex mutex;
  std::set<std::string> ids;
  void note(const std::string& call_id);
  bool take(const std::string& call_id);
};

// What a tool thread needs to answer one call; every member is its own copy.
struct ToolJob {
  std::string name;
  std::string call_id;
  std::string arguments;
  std::string task_id;
  tools::AgentSessionId session;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  // The one file outside the roots the user approved this call to read.
  std::optional<std::filesystem::path> approved_outside_read;
  std::shared_ptr<FailedCalls> failures;
  // The command rule let it run without the user's approval: a command runs confined.
  bool unasked = false;
};

// A worker's tool call waiting for the user's decision.
struct WorkerDecision {
  bool approved = false;
  std::optional<std::string> feedback;
};
struct WorkerApproval {
  std::string worker_id;
  std::string name;
  std::string arguments;
  std::string summary;
  bool outside_read = false;
  kelmora_common::Sender<WorkerDecision> reply;
  // The worker's own session, which its relative paths start from.
  tools::AgentSessionId session{};
};

// What a conversation's workers read of it, shared with their threads and kept current
// by the controller; the controller takes the approvals they ask for at its next poll.
struct WorkerGate {
  std::shared_ptr<AgentServices> services;
  std::mutex mutex;
  bool open = true;
  bool ask_mode = false;
  bool plan_gate = false;
  memory::PermissionStore permissions;
  std::filesystem::path working_dir;
  std::size_t running = 0;
  std::deque<WorkerApproval> inbox;
};
void register_worker_gate(const Uuid& session, std::shared_ptr<WorkerGate> gate);
void unregister_worker_gate(const Uuid& session);

// The texts every gate answers with.
inline constexpr std::string_view kAskModeRefusal =
    "Tool refused: Ask mode is read-only. Answer from what you can read; if changes are needed, "
    "describe them and suggest switching to Agent mode.";
inline constexpr std::string_view kPlanGateRefusal =
    "Tool call blocked: present a plan first. The user must approve the plan before any write or "
    "execute tools run.";
inline constexpr std::string_view kPermanentDenial = "Operation permanently denied.";
std::string step_limit_refusal(std::uint32_t limit);
std::string rejection_text(const std::optional<std::string>& feedback);
// The string member `key` of a call's JSON arguments; none when the arguments are not an
// object or the member is missing or not a string.
std::optional<std::string> string_member(const std::string& arguments, const char* key);
// The gates of one tool call, the same for the conversation's own calls and its workers'.
// Whether the call writes or runs: what Ask mode and the plan gate refuse. Input fed to a
// running task counts, since the task's own program (a shell, an interpreter) runs it.
bool call_mutates(std::string_view name, const std::string& arguments,
                  const std::optional<std::string>& command);
// Whether the call reads, or its command looks, outside the session's roots.
bool call_reaches_outside(std::string_view name, const std::string& arguments,
                          const std::optional<std::string>& command,
                          const tools::AgentSessionId& session);
// Whether the call asks the user: as the settings say; also a server's tool while Ask mode
// or the plan gate holds (it may change anything), input fed to a running task unless
// approvals are automatic, and a command the command rule would let run unasked when
// commands cannot be confined (`can_confine` false).
bool call_asks(const settings::AgentAutonomySettings& settings, std::string_view name,
               const std::string& arguments, const std::optional<std::string>& command,
               bool backend_flag, bool outside, bool ask_mode, bool plan_gate, bool can_confine);
// Whether a call that does not ask (`asks` false) runs only because the command rule judged
// its command safe, and so runs confined: every unasked command but under automatic
// approvals, where the user's setting lets every command run as it is.
bool runs_confined(const settings::AgentAutonomySettings& settings, std::string_view name,
                   bool asks);
// Whether the user always allows the call; a command only under the folder it runs in.
bool call_always_allowed(const memory::PermissionStore& permissions, std::string_view name,
                         const std::string& arguments, const std::optional<std::string>& command,
                         const tools::AgentSessionId& session,
                         const std::filesystem::path& working_dir);
// Whether a read_file call's "path" lies outside what the session may read.
bool reads_outside_roots(const std::string& arguments, const tools::AgentSessionId& session);
// The resolved path of a read_file call that reads outside the session's roots.
std::optional<std::filesystem::path> outside_read_path(const std::string& arguments,
                                                       const tools::AgentSessionId& session);
// "Agent wants to run a shell command" and the like, with `who` in place of "Agent".
std::string approval_reason(std::string_view who, std::string_view name, bool outside_read);

tools::AgentSessionId to_session(const Uuid& id);
// `text` without Unicode White_Space at either end (a no-break or ideographic space too).
std::string trim_white(std::string_view text);

struct AgentController::State {
  // Set-up.
  std::shared_ptr<AgentServices> services;
  std::shared_ptr<api::AgentApiBackend> backend;
  kelmora_common::Clock* clock = nullptr;
  std::vector<std::filesystem::path> allowed_roots;
  std::filesystem::path working_dir;
  Uuid session_id;
  std::optional<kelmora_persistence::PersistenceWriter> persistence;
  // Stored keys of restored blocks; a restored block mapped to none is never saved.
  std::map<std::uint64_t, std::optional<std::int64_t>> storage_keys;
  // New blocks are not saved while the pane's stored numbering is unknown.
  bool saves_held = false;

  // The conversation.
  std::vector<AgentBlock> blocks;
  std::uint64_t next_block_id = 0;
  std::optional<Uuid> conversation_id;
  RunState run_state = RunState::Idle;
  Uuid awaited_action_id;
  std::uint64_t run_generation = 0;
  std::optional<std::uint64_t> thinking_block_id;
  std::optional<std::uint64_t> loading_block_id;
  std::optional<std::uint64_t> last_query_block_id;
  std::string reply_text;
  std::vector<pipeline::ChatMessage> history;
  std::string turn_model;
  std::vector<pipeline::ChatAttachment> pending_attachments;
  std::deque<QueuedRequest> message_queue;
  std::deque<QueuedApproval> queued_approvals;
  std::map<Uuid, PendingToolCall> pending_calls;
  std::map<Uuid, std::string> pending_plans;
  std::optional<std::string> pending_command;
  Uuid pending_command_action_id;
  bool pending_command_result = false;
  std::vector<std::string> background_notices;
  // Background tasks stopped with the conversation that started them: their ends, still
  // to come, are reported to nobody.
  std::set<std::string> dropped_background_tasks;
  std::vector<std::string> edited_paths;
  // The paths each running edit call added to `edited_paths`: a call that fails or is
  // refused takes them back, so the edits card never lists a file nothing changed.
  std::map<std::string, std::vector<std::string>> edit_paths_by_call;
  // The files each edit call in flight writes, and which of them its turn's checkpoint saved
  // for it first: its end records what the agent left there, and a call that failed or was
  // refused takes back the restore point it alone made.
  struct EditTargets {
    std::vector<std::filesystem::path> paths;
    std::vector<std::filesystem::path> first_saved;
  };
  std::map<std::string, EditTargets> edit_targets_by_call;
  // What the agent's last write left at each path it wrote (none: it removed the file). A
  // file that holds anything else was changed since by someone else, and a revert keeps it.
  std::map<std::filesystem::path, std::optional<std::string>> agent_left;
  memory::CheckpointStore checkpoints;
  std::vector<std::uint64_t> checkpoint_order;  // ids captured, oldest first
  // The directory each checkpoint's turn worked in: its restore stays inside it.
  std::map<std::uint64_t, std::filesystem::path> checkpoint_roots;
  // Whether the next turn takes its history from the stored transcript of the restored
  // conversation (after a restart or a resume, never after a clear).
  bool resume_pending = false;
  // What the user typed for the request that starts the next turn, and for the turn that
  // runs: the memory extraction looks for standing instructions only there, never in the
  // texts the controller sends by itself.
  std::optional<std::string> next_typed_query;
  std::optional<std::string> turn_typed_query;
  memory::PermissionStore permissions;
  std::optional<std::string> task_id;
  std::optional<memory::Transcript> transcript;
  std::optional<std::string> pending_nudge;
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t context_tokens = 0;
  std::uint32_t turns_started = 0;
  std::uint32_t tool_steps = 0;
  std::uint8_t evidence_nudges = 0;
  bool new_segment = false;
  bool plan_gate = false;
  bool plan_mode = false;
  bool ask_mode = false;
  bool coordinator_mode = false;
  std::uint8_t response_style = 0;
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<pipeline::SystemPromptCache> system_prompt_cache =
      std::make_shared<pipeline::SystemPromptCache>();
  std::shared_ptr<std::atomic<std::uint32_t>> compaction_failures =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  std::function<std::string()> system_prompt_source;
  std::shared_ptr<WorkerGate> worker_gate = std::make_shared<WorkerGate>();
  std::shared_ptr<FailedCalls> failed_calls = std::make_shared<FailedCalls>();
  // Workers' calls the user decides on, by the action id of their request.
  std::map<Uuid, WorkerApproval> worker_calls;

  static State& of(AgentController& c) { return *c.state_; }

  // --- time and blocks (controller.cpp)
  std::int64_t now_ms() const;
  AgentBlock make_block(AgentBlockKind kind, std::uint64_t id, const Uuid& conversation) const;
  std::uint64_t take_id() { return next_block_id++; }
  Uuid conversation_or_loose() const;
  TurnGroup* open_turn();
  AgentBlock* find_block(std::uint64_t id);
  // The top-level block that holds `id` (itself, or one level or two down).
  AgentBlock* top_level_holder(std::uint64_t id);
  AgentBlock* find_tool_step(std::string_view call_id);
  std::uint64_t push_block(AgentBlockKind kind, const Uuid& conversation);
  std::uint64_t insert_step(AgentBlockKind kind, bool direct, const Uuid& conversation);
  std::uint64_t fold_at_top(AgentBlockKind kind, const Uuid& conversation);
  void persist_new_block(std::uint64_t id, const AgentBlockKind& kind, const Uuid& conversation);
  void persist_block(std::uint64_t id);
  void save_top_level(const AgentBlock& block);
  std::optional<std::uint64_t> close_turn_group(std::optional<std::string> note);
  void remove_loading_blocks();
  void set_loading_label(std::string_view text);
  void close_thinking();
  void dismiss_pending_question();
  void fail_running_steps();
  // Ends what a stored conversation left running when the program stopped: its turn shows
  // as stopped and its waiting approvals and questions can no longer be answered.
  void end_unfinished_turns();
  void expire_pending_approvals();
  void emit_changed(Context& cx) { cx.emit(event::BlocksChanged{}); }

  // --- requests and turns (controller.cpp)
  void start_turn(std::string query, std::string model, SystemPromptBuilder builder,
                  bool plan_gate_arg, bool hide_query, Context& cx);
  void release_queued(Context& cx);
  // Makes `dir` the directory of the coming turn: the tools resolve paths in it and the
  // transcript and memory are kept under its key. Empty: nothing changes.
  void enter_directory(const std::filesystem::path& dir);
  SystemPromptBuilder cached_prompt_builder() const;
  void cut_history_if_large();

  // --- the run (run_events.cpp)
  void schedule_poll(PollState poll, std::chrono::milliseconds delay, Context& cx);
  void drain_run_events(PollState poll, Context& cx);
  bool apply_pipeline_event(const pipeline::PipelineEvent& event, const Uuid& conversation,
                            Context& cx);
  void fail_run(const pipeline::PipelineError& error, Context& cx);
  void mark_stream_lost();
  // What every failed turn undoes: the run is idle, its loading blocks, open question,
  // running steps and waiting approvals end, and its turn group closes as failed.
  void end_failed_turn();
  void run_end(Context& cx);
  void refresh_ticks(int remaining, Context& cx, bool was_rendering = false);
  void end_streaming_message();
  void text_delta(const std::string& text, const Uuid& conversation);
  void turn_done(const pipeline::PipelineEvent& event, const Uuid& conversation);

  // --- tool calls (gating.cpp)
  void tool_call(const pipeline::PipelineEvent& event, const Uuid& conversation);
  void ask_user(const std::string& call_id, const std::string& arguments, const Uuid& conversation);
  void request_approval(const std::string& call_id, const std::string& name,
                        const std::string& arguments, const std::string& summary,
                        bool out_of_directory_read, const Uuid& conversation);
  void capture_checkpoint_for_edit(const std::string& name, const std::string& arguments);
  // Before an edit call is gated: the files it will write.
  void note_edit_targets(const std::string& call_id, const std::string& name,
                         const std::string& arguments);
  // When an edit call has ended: what it left, or, failed, the restore point it alone made.
  void note_edit_end(const std::string& call_id, bool failed);
  // After a revert: plans whose implementing turn went wait for a decision again.
  void reopen_reverted_plans();
  // Whether the file a checkpoint saved holds something other than the agent's last write.
  bool changed_since_agent(const memory::FileSnapshot& saved) const;
  // Notes the paths an edit call that runs names (approved or not); `take_back_failed_edit`
  // forgets them again when that call ended without changing anything.
  void note_edited_paths(const std::string& call_id, const std::string& name,
                         const std::string& arguments);
  void take_back_failed_edit(const std::string& call_id, bool failed);
  void turn_end_checks(std::uint32_t old_tool_steps, bool plan_marker);
  ToolJob job_for(const std::string& name, const std::string& call_id,
                  const std::string& arguments) const;

  // --- decisions (decisions.cpp)
  std::optional<std::string> resolve_approval(const Uuid& action_id, ApprovalStatus status);
  void submit_question_answers(const Uuid& action_id, Context& cx);
  // The top-level pending question with this id whose current question can be answered.
  AgentBlock* pending_question(const Uuid& action_id);
  void take_background_notices(kelmora_common::Receiver<tools::BackgroundCompletion>& rx,
                               Context& cx);
  void continue_after_notices(Context& cx);
  void schedule_notice_poll(
      std::shared_ptr<kelmora_common::Receiver<tools::BackgroundCompletion>> rx, Context& cx);

  // --- workers (workers.cpp)
  void sync_worker_gate();
  void take_worker_approvals(Context& cx);
  // Hands the decision to the waiting worker; false when the action is no worker's.
  bool decide_worker_call(const Uuid& action_id, ApprovalStatus status,
                          const std::optional<std::string>& feedback, Context& cx);

  // --- checkpoints and restore (checkpoints.cpp)
  void reset_turn_state(Context& cx);
  // Reads the restored conversation's stored history, once, while no turn has sent one.
  void take_resumed_history();
  // Cuts the history back to what the blocks up to `position` show.
  void cut_history_to(std::size_t position);
  // Ends the run of a turn a restore dropped, and the nudge waiting after it.
  void end_dropped_run();
  // Stores an empty row in place of a block the conversation dropped.
  void forget_stored_row(const AgentBlock& block);
  // The checkpoints are kept beside the stored conversation, by the rows' keys, so a
  // restart keeps the restore points.
  void save_checkpoints() const;
  void load_checkpoints();
  std::int64_t storage_key_of(std::uint64_t id) const;
  std::filesystem::path checkpoint_file() const;
};

// Whether a user message of the history is one the controller wrote itself: a nudge or
// note ("[system] "), a finished background task, or the stand-in of messages a cut or a
// compaction dropped.
bool is_controller_text(std::string_view content);
// What a memory extraction is given of the history: the user's own words (an attached
// file by its name only, never its text) and the agent's answers, without the
// controller's messages.
std::vector<pipeline::ChatMessage> extraction_history(
    const std::vector<pipeline::ChatMessage>& history);

// --- tool threads (runners.cpp). Each posts exactly one result and ends.
void start_tool_runner(std::shared_ptr<AgentServices> services, ToolJob job);
// Runs a call the user approved and posts its result.
void start_approved_runner(std::shared_ptr<AgentServices> services, ToolJob job);
void start_poster(std::shared_ptr<AgentServices> services, std::string task_id, std::string call_id,
                  std::string output, bool is_error, std::string log_label,
                  std::shared_ptr<FailedCalls> failures = nullptr);
// The time-out of a tool call by name.
std::chrono::seconds tool_timeout(std::string_view name);

}  // namespace kelmora::agent::controller
