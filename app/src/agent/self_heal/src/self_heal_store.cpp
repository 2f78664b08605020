/*
 * Keeps one state per block in entries_ and moves it along through two kinds of work: a single
 * analysis request, and a fix that alternates model steps with tool runs. Requests and tools run
 * on detached threads that own what they use and answer through a channel, so entries_, pending_
 * and fixes_ change only inside the store's own methods, which take no lock. Results land only
 * when poll is called. A fix goes from start_fix to run_round, then through poll_fix and
 * advance_tools, which runs a tool, waits for resolve_fix_approval or starts the next round, until
 * an answer has no tool calls.
 */
#include "kelmora/agent/self_heal/self_heal_store.hpp"

#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/command_policy.hpp"
#include "kelmora/agent/tools/search.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/thread.hpp"
#include "platform/command_sandbox.hpp"

namespace kelmora::agent::self_heal {
namespace {

constexpr std::string_view kLog = "kelmora::agent::self_heal";
constexpr std::chrono::milliseconds kNoDeadline = std::chrono::milliseconds::max();
using Outcome = api::LlmResult<BlockAnalysis>;
using StepOutcome = api::LlmResult<api::AgentStepResponse>;

api::BlockCompletedReport report_of(const SelfHealContext& context) {
  const auto& s = context.snapshot;
  api::BlockCompletedReport report;
  // Filled by position, so this order must match the members of the block type.
  report.block = {s.command, s.cwd, s.output_text, s.exit_code, s.failed};
  report.relevant_files = context.project.mentioned_files;
  report.git_branch = context.project.branch;
  report.changed_count = context.project.changed_files;
  report.untracked_count = context.project.untracked_files;
  report.file_contents = context.related_files;
  return report;
}

// A template because both answer types, the analysis and the agent step, carry the same three
// optional token fields.
template <typename Answer>
void emit_rotated_tokens(const Answer& answer,
                         const std::function<void(const SelfHealEvent&)>& emit) {
  // The three values are passed on together or not at all; an answer with only some of them emits
  // nothing.
  if (answer.rotated_refresh_token && answer.rotated_access_token &&
      answer.rotated_access_token_expires_in) {
    // A negative lifetime becomes 0 before the cast: -5 gives 0, where a bare cast to unsigned
    // would give an enormous number.
    emit(TokensRotated{*answer.rotated_refresh_token, *answer.rotated_access_token,
                       static_cast<std::uint64_t>(
                           std::max<std::int64_t>(0, *answer.rotated_access_token_expires_in))});
  }
}

// Edits and writes change the user's files; a command may do anything unless it only looks,
// and even then it runs unasked only where the sandbox can confine it.
bool needs_approval(const api::StepToolCall& call, const std::filesystem::path& working_dir,
                    bool can_confine) {
  if (call.name == "edit_file" || call.name == "write_file") return true;
  // Tools other than the two above and run_command go ahead without a question.
  if (call.name != "run_command") return false;
  if (!can_confine) return true;
  // Arguments that do not parse become a discarded value, which is not an object, so the check
  // below asks the user instead of throwing.
  const auto args = kelmora_common::parse_json_limited(call.args_json)
                        .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
  if (!args.is_object() || !args.contains("command") || !args["command"].is_string()) {
    return true;
  }
  // The fix runs its commands in the block's folder; they look only inside it.
  tools::CommandScope scope;
  scope.roots = {working_dir};
  scope.cwd = working_dir;
  scope.home = kelmora_common::paths::home_dir();
  scope.private_dirs = {kelmora_common::paths::roaming_dir(), kelmora_common::paths::local_dir()};
  // The policy returns a reason to ask, or nothing; a value here therefore means approval is
  // needed.
  return tools::command_asks_because(args["command"].get<std::string>(), scope).has_value();
}

}  // namespace

// One analysis in flight. Destroying it drops the receiver, after which the worker's answer has
// nowhere to go.
struct SelfHealStore::Pending {
  BlockId block = 0;
  kelmora_common::Receiver<Outcome> results;
  kelmora_common::Clock::Instant started;
};

// One block's fix: the conversation so far and what it waits on, exactly one of a
// model step, the user's approval of calls[next_call], or that call's tool run.
struct SelfHealStore::FixLoop {
  BlockId block = 0;
  SelfHealContext context;
  std::string model;
  // The whole conversation, sent again in each round. Each handled call adds a Tool message with
  // that call's id, whether it ran, failed or was declined.
  std::vector<api::StepMessage> messages;
  std::vector<api::StepTool> tools;
  // Model steps whose tool calls are all dealt with, starting at 0; checked against kMaxFixRounds
  // before the next step.
  std::uint8_t round = 0;
  std::optional<kelmora_common::Receiver<StepOutcome>> step;
  // Applies to the model step only and is set anew in each round.
  kelmora_common::Clock::Instant deadline;
  // The calls of the latest model answer, handled strictly one after another. next_call is a valid
  // index while an approval or a tool run is outstanding.
  std::vector<api::StepToolCall> calls;
  std::size_t next_call = 0;
  bool awaiting_approval = false;
  std::optional<kelmora_common::Receiver<std::string>> tool_run;
};

SelfHealStore::SelfHealStore(std::shared_ptr<api::AgentApiBackend> api,
                             std::filesystem::path working_dir, const kelmora_common::Clock& clock,
                             std::function<void(const SelfHealEvent&)> emit,
                             std::chrono::milliseconds analysis_timeout)
    : api_(std::move(api)),
      working_dir_(std::move(working_dir)),
      clock_(clock),
      emit_(std::move(emit)),
      analysis_timeout_(analysis_timeout) {}

// Defined here, where Pending and FixLoop are complete types, because destroying the unique_ptrs
// that hold them needs their definitions.
SelfHealStore::~SelfHealStore() = default;

// The pointer looks into entries_, so a later set for the same block changes what it shows; null
// means the block has no state yet.
const SelfHealState* SelfHealStore::entry(BlockId block) const {
  const auto it = entries_.find(block);
  return it == entries_.end() ? nullptr : &it->second;
}

// Tells whether poll has something to wait for. A fix that awaits approval does not count, as only
// the user's answer can move it.
bool SelfHealStore::has_pending() const {
  if (!pending_.empty()) return true;
  for (const auto& [block, loop] : fixes_) {
    if (loop->step || loop->tool_run) return true;
  }
  return false;
}

// Stores first and emits second, so a listener that reads the entry sees the new state. The
// listener runs inside this call and may call back into the store.
void SelfHealStore::set(BlockId block, SelfHealState state) {
  entries_.insert_or_assign(block, std::move(state));
  emit_(Changed{});
}

// A repeated request during a running analysis is ignored; any other state is replaced and the
// analysis starts afresh.
void SelfHealStore::analyze_block(BlockId block, SelfHealContext context) {
  if (const auto* current = entry(block);
      current && std::holds_alternative<state::Analyzing>(*current)) {
    return;
  }
  set(block, state::Analyzing{});
  auto [sender, receiver] = kelmora_common::make_channel<Outcome>();
  // The report is built here on the calling thread, and the worker holds its own share of the
  // backend, so it never touches the store.
  kelmora_common::spawn_thread("self-heal-anlz", [api = api_, report = report_of(context),
                                                  sender = std::move(sender)]() mutable {
    // A store that stopped waiting (time-out, view closed) has dropped the
    // receiver; the send then simply fails.
    (void)sender.send(api->report_block_completed(std::move(report)));
  }).detach();
  pending_.push_back(std::make_unique<Pending>(Pending{block, std::move(receiver), clock_.now()}));
}

void SelfHealStore::poll() {
  // Work on copies of the lists: emitted events may start new work.
  auto pending = std::move(pending_);
  // A moved-from vector has no guaranteed content; clearing it makes sure that only unfinished
  // items and new work end up in it.
  pending_.clear();
  for (auto& item : pending) {
    auto message = item->results.try_recv();
    if (!message) {
      // Closed means the worker ended without sending, so waiting longer would be pointless.
      if (message.error() == kelmora_common::TryRecvError::Closed) {
        kelmora_common::log_error(kLog, "[self-heal] analyze thread disconnected for block {}",
                                  item->block);
        set(item->block, state::Error{"Analysis failed unexpectedly."});
      } else if (clock_.now() - item->started >= analysis_timeout_) {
        kelmora_common::log_warn(kLog, "[self-heal] analysis of block {} timed out", item->block);
        set(item->block, state::Error{"Analysis timed out."});
      } else {
        // Still running and within its time: back into the list for the next poll.
        pending_.push_back(std::move(item));
      }
      continue;
    }
    auto& outcome = *message;
    if (!outcome) {
      if (outcome.error().kind == LlmCallError::Kind::NotApplicable) {
        kelmora_common::log_warn(
            kLog, "[self-heal] analyze_block block_id={} returned NotApplicable", item->block);
        set(item->block, state::Error{"Analysis not applicable for this block."});
      } else {
        const auto text = outcome.error().message();
        kelmora_common::log_warn(kLog, "[self-heal] analyze_block error: {}", text);
        set(item->block, state::Error{text});
      }
      continue;
    }
    const auto& analysis = *outcome;
    emit_rotated_tokens(analysis, emit_);
    // Emitted before the state becomes Ready, so a listener that looks at the entry during this
    // event still finds the earlier state.
    emit_(AnalysisReady{analysis, item->block});
    set(item->block, state::Ready{analysis});
  }

  // Ids are collected first because handling a fix erases from and inserts into fixes_, which
  // could invalidate a running iteration.
  std::vector<BlockId> waiting;
  for (const auto& [block, loop] : fixes_) {
    if (loop->step || loop->tool_run) waiting.push_back(block);
  }
  for (const auto block : waiting) {
    auto it = fixes_.find(block);
    // An event emitted for an earlier block may have removed this fix in the meantime.
    if (it == fixes_.end()) continue;
    auto loop = std::move(it->second);
    fixes_.erase(it);
    // A returned loop is still waiting and goes back into the map. Null means the fix has ended or
    // has already been put back by the next step.
    if (auto going_on = poll_fix(std::move(loop))) {
      const auto id = going_on->block;
      fixes_.insert_or_assign(id, std::move(going_on));
    }
  }
}

void SelfHealStore::dismiss(BlockId block) {
  // The workers of a dismissed fix find their receivers gone; nothing of theirs lands.
  fixes_.erase(block);
  set(block, state::Dismissed{});
}

void SelfHealStore::start_fix(BlockId block, SelfHealContext context, std::string model) {
  if (const auto* current = entry(block);
      current && (std::holds_alternative<state::Analyzing>(*current) ||
                  std::holds_alternative<state::AgentRunning>(*current))) {
    return;
  }
  // The state alone does not decide: a loop still held for the block also blocks a second one.
  if (fixes_.contains(block)) return;
  set(block, state::AgentRunning{0});
  auto loop = std::make_unique<FixLoop>();
  loop->block = block;
  // Refers into context, so the message must be finished before context is moved into the loop
  // below. A missing exit code is written as -1.
  const auto& s = context.snapshot;
  api::StepMessage first;
  first.role = api::StepRole::User;
  first.content =
      "The following command failed:\n\nCommand: " + s.command + "\nDirectory: " + s.cwd.string() +
      "\nExit code: " + std::to_string(s.exit_code.value_or(-1)) + "\n\nOutput:\n" + s.output_text;
  loop->messages.push_back(std::move(first));
  loop->context = std::move(context);
  loop->model = std::move(model);
  loop->tools = self_heal_tools();
  run_round(std::move(loop));
}

// Starts one model step and parks the loop in fixes_. With a limit of 3, rounds 0, 1 and 2 each
// get a step, and arriving here with round 3 ends in the error.
void SelfHealStore::run_round(std::unique_ptr<FixLoop> loop) {
  if (loop->round >= kMaxFixRounds) {
    set(loop->block, state::Error{"Agent loop hit maximum rounds (" +
                                  std::to_string(kMaxFixRounds) + ") without a final answer."});
    return;
  }
  // The messages and tools are copied, since the loop keeps them for later rounds while the worker
  // owns the request.
  api::AgentStepRequest request{loop->model, fix_system_prompt(loop->context.project),
                                loop->messages, loop->tools};
  auto [sender, receiver] = kelmora_common::make_channel<StepOutcome>();
  kelmora_common::spawn_thread("self-heal-step", [backend = api_, request = std::move(request),
                                                  sender = std::move(sender)]() mutable {
    api::agent_step_thread(std::move(sender), std::move(request), std::move(backend));
  }).detach();
  loop->step = std::move(receiver);
  loop->deadline = clock_.now() + kRoundTimeout;
  const auto block = loop->block;
  fixes_.insert_or_assign(block, std::move(loop));
}

// Takes ownership of the loop and returns it only if nothing has arrived yet; on every other path
// it returns null.
std::unique_ptr<SelfHealStore::FixLoop> SelfHealStore::poll_fix(std::unique_ptr<FixLoop> loop) {
  if (loop->tool_run) {
    auto output = loop->tool_run->try_recv();
    // Only Empty means wait. A closed channel falls through and becomes an error text for the
    // model, so the fix carries on.
    if (!output && output.error() == kelmora_common::TryRecvError::Empty) return loop;
    const auto& call = loop->calls[loop->next_call];
    api::StepMessage answer;
    answer.role = api::StepRole::Tool;
    answer.content = output ? std::move(*output) : "Error: the tool stopped without an answer";
    answer.tool_call_id = call.id;
    loop->messages.push_back(std::move(answer));
    loop->tool_run.reset();
    ++loop->next_call;
    advance_tools(std::move(loop));
    return nullptr;
  }
  auto message = loop->step->try_recv();
  const auto round = loop->round;
  if (!message) {
    if (message.error() == kelmora_common::TryRecvError::Empty) {
      // Checked only after try_recv found nothing, so an answer that has already arrived is used
      // even past the deadline.
      if (clock_.now() <= loop->deadline) return loop;
      kelmora_common::log_warn(kLog, "[self-heal] agent_step round {} timed out", round);
      set(loop->block, state::Error{"The fix agent's request timed out after 120s. Try again."});
    } else {
      set(loop->block, state::Error{"Agent loop thread disconnected."});
    }
    return nullptr;
  }
  // Cleared so that the loop waits on one thing at a time; the code above and in poll tells the
  // phases apart by these optionals.
  loop->step.reset();
  auto& outcome = *message;
  if (!outcome) {
    const auto text = outcome.error().message();
    kelmora_common::log_warn(kLog, "[self-heal] agent_step error round={}: {}", round, text);
    set(loop->block, state::Error{api::humanize_agent_error(text)});
    return nullptr;
  }
  emit_rotated_tokens(*outcome, emit_);
  // An answer without tool calls is the final one.
  if (outcome->tool_calls.empty()) {
    finish_fix(*loop, *outcome);
    return nullptr;
  }
  // The assistant's calls enter the conversation before their results, so that each tool_call_id
  // refers to a call already listed. They are copied here and moved into the loop afterwards; the
  // reverse order would record an empty list.
  api::StepMessage calls;
  calls.role = api::StepRole::Assistant;
  calls.tool_calls = outcome->tool_calls;
  loop->messages.push_back(std::move(calls));
  loop->calls = std::move(outcome->tool_calls);
  loop->next_call = 0;
  advance_tools(std::move(loop));
  return nullptr;
}

// Handles the call at next_call, or closes the round when none is left. With two calls, indexes 0
// and 1 are handled, and at 2 the round goes up by one and the model is asked again.
void SelfHealStore::advance_tools(std::unique_ptr<FixLoop> loop) {
  const auto block = loop->block;
  if (loop->next_call >= loop->calls.size()) {
    loop->calls.clear();
    ++loop->round;
    set(block, state::AgentRunning{loop->round});
    run_round(std::move(loop));
    return;
  }
  // Without a sandbox, or with one that is unavailable, can_confine is false and each run_command
  // waits for the user.
  if (needs_approval(loop->calls[loop->next_call], working_dir_,
                     sandbox_ && sandbox_->available())) {
    loop->awaiting_approval = true;
    // Stored before the event, so that a listener calling pending_fix_approval finds the call.
    fixes_.insert_or_assign(block, std::move(loop));
    emit_(Changed{});
    return;
  }
  run_tool(std::move(loop), true);
}

// Runs the current call on a worker and parks the loop until poll collects the output. `unasked`
// is true when no approval was given and is passed on to the tool's context.
void SelfHealStore::run_tool(std::unique_ptr<FixLoop> loop, bool unasked) {
  const auto& call = loop->calls[loop->next_call];
  const std::vector<std::filesystem::path> roots{working_dir_};
  tools::HealToolContext confined{roots, roots,       roots,    roots,
                                  roots, code_index_, sandbox_, unasked};
  auto [sender, receiver] = kelmora_common::make_channel<std::string>();
  // Name, arguments and base folder are copied into the worker, which can outlive the loop if the
  // fix is dismissed.
  kelmora_common::spawn_thread("self-heal-tool", [confined = std::move(confined), name = call.name,
                                                  args = call.args_json,
                                                  base = loop->context.snapshot.cwd,
                                                  sender = std::move(sender)]() mutable {
    (void)sender.send(tools::execute_heal_tool(confined, name, args, base));
  }).detach();
  loop->tool_run = std::move(receiver);
  const auto block = loop->block;
  fixes_.insert_or_assign(block, std::move(loop));
}

// The pointer leads into the loop's own calls, so it must not be kept once the approval is
// resolved or the fix dismissed.
const api::StepToolCall* SelfHealStore::pending_fix_approval(BlockId block) const {
  const auto it = fixes_.find(block);
  if (it == fixes_.end() || !it->second->awaiting_approval) return nullptr;
  return &it->second->calls[it->second->next_call];
}

void SelfHealStore::resolve_fix_approval(BlockId block, bool approved) {
  auto it = fixes_.find(block);
  // Without a waiting approval this does nothing, so a second answer to the same question has no
  // effect.
  if (it == fixes_.end() || !it->second->awaiting_approval) return;
  auto loop = std::move(it->second);
  fixes_.erase(it);
  loop->awaiting_approval = false;
  const auto& call = loop->calls[loop->next_call];
  if (approved) {
    // The capture comes before the tool starts; afterwards the files could already hold the tool's
    // changes.
    checkpoints_.capture(block, context::paths_touched_by_tool_call(call.name, call.args_json,
                                                                    loop->context.snapshot.cwd));
    run_tool(std::move(loop), false);
    emit_(Changed{});
    return;
  }
  // A refusal does not end the fix: the model gets it as the answer to that call, and the
  // remaining calls of the round still follow.
  api::StepMessage declined;
  declined.role = api::StepRole::Tool;
  declined.content = "The user declined this " + call.name + " call; it was not run.";
  declined.tool_call_id = call.id;
  loop->messages.push_back(std::move(declined));
  ++loop->next_call;
  advance_tools(std::move(loop));
}

// Turns the last answer into the same result an analysis gives: the full text as explanation and
// the command fenced_command finds in it. The confidence is a fixed 0.9, not something the model
// reported.
void SelfHealStore::finish_fix(FixLoop& loop, const api::AgentStepResponse& answer) {
  BlockAnalysis analysis;
  analysis.explanation = answer.content;
  analysis.suggested_command = fenced_command(answer.content);
  analysis.confidence = 0.9F;
  // The event uses analysis before the next line moves it into the state.
  emit_(AnalysisReady{analysis, loop.block});
  set(loop.block, state::Ready{std::move(analysis)});
}

}  // namespace kelmora::agent::self_heal
