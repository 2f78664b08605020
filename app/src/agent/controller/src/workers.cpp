/*
 * Puts tool calls made by workers through the gates of the conversation that spawned them. A
 * worker's run finds its conversation's gate by session id, and its calls are checked against a
 * copy of that gate's state. A call that needs the user goes into the gate's inbox, and its worker
 * thread blocks there. The controller empties the inbox at its poll, shows a card per request, and
 * later sends the decision back through the channel stored with it. Gate fields are read and
 * written under the gate's mutex, which is released before waiting or running a tool.
 */
#include "kelmora/agent/controller/workers.hpp"

#include <map>

#include "kelmora/agent/tools/unasked_commands.hpp"
#include "kelmora_common/log.hpp"
#include "state.hpp"

namespace kelmora::agent::controller {

namespace {

using namespace std::chrono_literals;

// How often a worker waiting for the user looks at its cancel flag.
constexpr auto kDecisionPoll = 1s;

// Guards the map alone; what a gate holds is guarded by that gate's own mutex.
struct Gates {
  std::mutex mutex;
  std::map<Uuid, std::shared_ptr<WorkerGate>> by_session;
};

// Allocated once and never destroyed, so a worker thread still running while the program exits can
// lock the mutex.
Gates& gates() {
  static auto* g = new Gates;
  return *g;
}

// Gives back a shared owner, so a gate stays alive for its caller even when it is unregistered a
// moment later. Null when the session has none.
std::shared_ptr<WorkerGate> gate_of(const tools::AgentSessionId& session) {
  Uuid id;
  id.bytes = session.bytes;
  auto& g = gates();
  std::lock_guard lock(g.mutex);
  auto it = g.by_session.find(id);
  return it == g.by_session.end() ? nullptr : it->second;
}

// The gate's rules as they stood when a call arrived, copied so that the checks agree with each
// other without holding the lock.
struct GateView {
  bool ask_mode = false;
  bool plan_gate = false;
  memory::PermissionStore permissions;
  std::filesystem::path working_dir;
};

// Asks the conversation's user about one call and waits for the answer; a refusal
// text when nobody can answer any more or the worker was cancelled.
std::expected<WorkerDecision, std::string> ask_the_user(WorkerGate& gate,
                                                        const tools::WorkerRun& run,
                                                        WorkerApproval approval) {
  // One slot is enough: a request gets a single decision.
  auto [reply, decision] = kelmora_common::make_channel<WorkerDecision>(1);
  approval.reply = std::move(reply);
  {
    std::lock_guard lock(gate.mutex);
    // Tested under the same lock as the push, so no request can enter the inbox once `open` was
    // turned false under that lock.
    if (!gate.open) {
      return std::unexpected(
          std::string("Tool call refused: it needs the user's approval and the conversation that "
                      "could give it is closed."));
    }
    gate.inbox.push_back(std::move(approval));
  }
  for (;;) {
    // Looked at before the closed and cancelled checks, so an answer that has arrived wins over
    // both. A cancel is noticed after about one second at most.
    if (auto d = decision.recv_for(kDecisionPoll)) return std::move(*d);
    if (decision.is_closed()) {
      return std::unexpected(
          std::string("Tool call refused: the approval request was dropped before the user "
                      "answered it (the conversation was cleared or closed)."));
    }
    if (run.cancelled && run.cancelled->load()) {
      return std::unexpected(std::string("Tool cancelled by user."));
    }
  }
}

// One tool call of a worker, through the same gates as the conversation's own calls.
pipeline::ToolRun answer_call(WorkerGate& gate, const tools::WorkerRun& run, std::uint32_t& steps,
                              const pipeline::PipelineEvent& ev) {
  const std::string name = ev.tool_name.value_or("");
  const std::string arguments = ev.tool_args.value_or("");
  GateView view;
  {
    std::lock_guard lock(gate.mutex);
    view = GateView{gate.ask_mode, gate.plan_gate, gate.permissions, gate.working_dir};
  }
  auto refuse = [](std::string_view text) { return pipeline::ToolRun{std::string(text), true}; };
  const std::optional<std::string> command =
      name == "run_command" ? command_argument(arguments) : std::nullopt;
  const bool mutates = call_mutates(name, arguments, command);
  if (view.ask_mode && mutates) {
    kelmora_common::log_info(kLog, "[ask-mode] refused mutating tool {} of worker {}", name,
                             run.worker_id);
    return refuse(kAskModeRefusal);
  }
  // Read anew for each call, so a changed setting counts from the worker's next call.
  const auto settings = gate.services->autonomy();
  const std::uint32_t limit = settings::effective_max_agent_steps(settings);
  // With a limit of 3, calls arriving at 0, 1 and 2 steps pass and the fourth is refused. An Ask
  // mode refusal returned earlier and used no step.
  if (steps >= limit) {
    kelmora_common::log_info(kLog, "[steps] worker {} tool call refused — step limit {} reached",
                             run.worker_id, limit);
    return refuse(step_limit_refusal(limit));
  }
  const bool outside = call_reaches_outside(name, arguments, command, run.session);
  const bool prompt =
      call_asks(settings, name, arguments, command, ev.requires_approval.value_or(false), outside,
                view.ask_mode, view.plan_gate, gate.services->confines_commands());
  kelmora_common::log_info(kLog, "[subagent] worker {} tool={} -> {}", run.worker_id, name,
                           prompt ? "PROMPT" : "AUTO-RUN");
  // Counted before the remaining gates, so calls stopped by the plan gate, a permanent denial or
  // the user use up steps too.
  ++steps;
  if (view.plan_gate && mutates) return refuse(kPlanGateRefusal);
  // Comes before the prompt, so the user is not asked about a tool already denied for good.
  if (view.permissions.is_always_denied(name)) return refuse(kPermanentDenial);
  // Declared outside the branch below because the approval has to last until `execute_tool`
  // returns.
  std::optional<tools::ScopedOutsideReadApproval> approved;
  if (prompt && !call_always_allowed(view.permissions, name, arguments, command, run.session,
                                     view.working_dir)) {
    auto decision =
        ask_the_user(gate, run,
                     WorkerApproval{run.worker_id,
                                    name,
                                    arguments,
                                    ev.args_summary.value_or(""),
                                    outside && reads_outside_roots(arguments, run.session),
                                    {},
                                    run.session});
    if (!decision) return refuse(decision.error());
    if (!decision->approved) return refuse(rejection_text(decision->feedback));
    if (auto path = outside ? outside_read_path(arguments, run.session) : std::nullopt) {
      approved.emplace(*path);
    }
  }
  std::optional<tools::ScopedUnaskedCall> unasked;
  // `prompt` stays true for a call the user always allows, so that call is not treated as unasked.
  // The marker must also live through `execute_tool`.
  if (runs_confined(settings, name, prompt)) unasked.emplace();
  auto outcome = gate.services->execute_tool(name, arguments, run.session);
  return pipeline::ToolRun{std::move(outcome.output), outcome.is_error};
}

class GatedWorkers final : public tools::WorkerRunner {
 public:
  explicit GatedWorkers(WorkerTaskRunner run_task) : run_task_(std::move(run_task)) {}

  // Blocks the calling thread until the worker ends. The local `gate` pointer keeps the gate alive
  // throughout, even if the conversation is unregistered meanwhile.
  std::pair<std::string, bool> run(const tools::WorkerRun& run) override {
    auto gate = gate_of(run.session);
    if (!gate) return {"Worker failed: the conversation that spawned it is closed", true};
    {
      std::lock_guard lock(gate->mutex);
      // The check and the increment share one lock; otherwise two workers starting together could
      // both take the last place.
      if (gate->running >= kMaxWorkersPerConversation) {
        kelmora_common::log_warn(kLog, "[subagent] worker {} refused: {} already running",
                                 run.worker_id, gate->running);
        return {"Worker failed: " + std::to_string(kMaxWorkersPerConversation) +
                    " workers of this conversation are already running; wait for one to finish "
                    "before spawning another",
                true};
      }
      ++gate->running;
    }
    // Starts at zero for each worker. The callback holds this counter and `gate` by reference, so
    // it must not be kept beyond `run_task_`.
    std::uint32_t steps = 0;
    pipeline::WorkerTask task{
        run.model_name, run.query,
        [&](const pipeline::PipelineEvent& ev) { return answer_call(*gate, run, steps, ev); },
        std::chrono::seconds(120)};
    pipeline::WorkerResult result = run_task_(task);
    {
      std::lock_guard lock(gate->mutex);
      --gate->running;
    }
    return {std::move(result.text), result.is_error};
  }

 private:
  WorkerTaskRunner run_task_;
};

}  // namespace

std::shared_ptr<tools::WorkerRunner> make_gated_worker_runner(WorkerTaskRunner run_task) {
  return std::make_shared<GatedWorkers>(std::move(run_task));
}

// Registering a session again replaces its gate for new runs; workers already running keep the one
// they found.
void register_worker_gate(const Uuid& session, std::shared_ptr<WorkerGate> gate) {
  auto& g = gates();
  std::lock_guard lock(g.mutex);
  g.by_session[session] = std::move(gate);
}

// Only keeps new workers from starting: running ones hold their own pointer, and `open` is what
// turns their requests away.
void unregister_worker_gate(const Uuid& session) {
  auto& g = gates();
  std::lock_guard lock(g.mutex);
  g.by_session.erase(session);
}

// --- the controller's side ------------------------------------------------------------

void AgentController::State::sync_worker_gate() {
  // Needed after a change to any of these four; until then workers are judged by the old values. A
  // call that has already copied the gate keeps its copy.
  std::lock_guard lock(worker_gate->mutex);
  worker_gate->ask_mode = ask_mode;
  worker_gate->plan_gate = plan_gate;
  worker_gate->permissions = permissions;
  worker_gate->working_dir = working_dir;
}

void AgentController::State::take_worker_approvals(Context& cx) {
  std::deque<WorkerApproval> waiting;
  {
    std::lock_guard lock(worker_gate->mutex);
    // Swapping keeps the lock short, so workers can queue further requests while the cards are
    // built.
    waiting.swap(worker_gate->inbox);
  }
  if (waiting.empty()) return;
  for (auto& approval : waiting) {
    Uuid action = Uuid::new_v4();
    // Shown at once and decided on its own: the conversation's run is not held for it.
    // The card shows what approving runs; the backend's summary only stands beside it.
    std::string shown = approval_text(approval.name, approval.arguments, approval.session);
    std::string reason = approval_reason_beside(
        approval_reason("Worker " + approval.worker_id, approval.name, approval.outside_read) +
            command_folder_note(approval.name, approval.arguments),
        approval.summary, shown);
    push_block(
        ApprovalRequest{action, std::move(shown), std::move(reason), ApprovalStatus::Pending},
        conversation_or_loose());
    // Moved last, since the card's texts are built from it. The stored entry owns the reply
    // sender, so dropping it ends the worker's wait with a refusal.
    worker_calls.emplace(action, std::move(approval));
  }
  emit_changed(cx);
  cx.notify();
}

// False leaves everything untouched, so the caller can tell that the id belongs to no worker's
// request.
bool AgentController::State::decide_worker_call(const Uuid& action_id, ApprovalStatus status,
                                                const std::optional<std::string>& feedback,
                                                Context& cx) {
  auto it = worker_calls.find(action_id);
  if (it == worker_calls.end()) return false;
  // Taken out of the map before anything else happens, so a second decision on the same id finds
  // nothing and returns false.
  WorkerApproval call = std::move(it->second);
  worker_calls.erase(it);
  // Whatever is not `Rejected` approves, `Pending` included, so only a final status may be passed.
  const bool approved = status != ApprovalStatus::Rejected;
  resolve_approval(action_id, status);
  call.reply.send(WorkerDecision{approved, feedback});
  cx.emit(event::ApprovalResolved{approved, action_id});
  emit_changed(cx);
  return true;
}

}  // namespace kelmora::agent::controller
