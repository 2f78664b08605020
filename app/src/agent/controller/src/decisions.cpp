/*
 * Applies the user's decisions to a conversation: approving or rejecting tool calls, answering
 * questions, accepting plans and stopping a run. It also feeds results of finished background
 * commands into new turns. An action id links a visible block to its waiting entry in
 * `pending_calls`, and that entry is removed before the call is acted on, so a repeated decision
 * finds nothing to run. The task id and run generation stored with a call tell a live one from one
 * whose run has ended. Commands, approved tools and answers then leave through an event, a runner
 * or a poster, while `run_state` tells whether a new turn may start.
 */
#include <charconv>

#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora_common/log.hpp"
#include "state.hpp"

namespace kelmora::agent::controller {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAnswerInstruction =
    "You now have the user's decision(s). Note: `selected` entries may be free-form text rather "
    "than one of the offered options — the user may explain WHY they chose an option, qualify it "
    "with conditions, or describe something different they actually want. Read the text "
    "carefully and honor it over the option list when they diverge. CONTINUE the task in this "
    "same turn using these answers — take the next concrete action (read/edit/run tools as "
    "needed) right now. Do NOT stop, and do NOT merely restate what you will do or ask for "
    "confirmation, unless there is another genuine decision that requires a new ask_user call.";

// Folds only the letters A to Z, by adding 32 ('A' is 65, 'a' is 97). Bytes outside ASCII must
// match exactly, so "É" and "é" count as different.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Pairs each question with its answer list by index. A question with no list at its index gets an
// empty `selected` array, so every question still appears in the result.
std::string answers_json(const UserQuestion& q) {
  nlohmann::json answers = nlohmann::json::array();
  for (std::size_t i = 0; i < q.questions.size(); ++i) {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& o : q.questions[i].options) labels.push_back(o.label);
    answers.push_back({{"header", q.questions[i].header},
                       {"options", std::move(labels)},
                       {"question", q.questions[i].question},
                       {"selected", i < q.answers.size() ? nlohmann::json(q.answers[i])
                                                         : nlohmann::json::array()}});
  }
  nlohmann::json result = {{"answers", std::move(answers)},
                           {"instruction", std::string(kAnswerInstruction)}};
  // Typed answers may hold invalid UTF-8. With the default handler `dump` would throw on it;
  // `replace` puts in the Unicode replacement character instead. The -1 keeps the output on one
  // line.
  return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Only a missing optional drops the feedback part; an empty string still yields the "Feedback:"
// wording with nothing after it.
std::string rejection_text(const std::optional<std::string>& feedback) {
  return feedback ? "Operation rejected by user. Feedback: " + *feedback
                  : std::string("Operation rejected by user.");
}

// Turns typed text into option labels when every comma-separated piece names an option, by
// position or by label; otherwise the whole text comes back as one free-form answer. With options
// Red, Green, Blue, "2), blue" gives Green and Blue, "1, red" gives Red once, and "1, maybe" gives
// the single entry "1, maybe". The result is never empty.
std::vector<std::string> read_typed_answer(std::string_view text,
                                           const std::vector<QuestionOption>& options) {
  std::vector<std::string> found;
  bool failed = false;
  std::size_t start = 0;
  while (!failed) {
    auto comma = text.find(',', start);
    std::string piece = trim_white(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // `number` and `digits` are views into `piece`, so they are valid only within this pass of the
    // loop. Trailing dots and brackets come off the number alone: "3.)" reads as 3, but a label is
    // compared with the full piece.
    std::string_view number = piece;
    while (!number.empty() && (number.back() == '.' || number.back() == ')')) {
      number.remove_suffix(1);
    }
    // `std::from_chars` does not accept a leading plus sign, so one is removed here to let "+2"
    // read as 2.
    std::string_view digits = number.starts_with('+') ? number.substr(1) : number;
    std::optional<std::string> answer;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The number must fill the whole piece: "2nd" stops early and is tried as a label. A value too
    // large for 64 bits also sets an error and falls through to the label test.
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
      // Positions count from 1, so 0 and anything above the option count leave `answer` empty.
      // With three options, "4" makes the whole text free-form and is not tried as a label.
      if (n >= 1 && n <= options.size()) {
        answer = options[n - 1].label;
      }
    } else {
      for (const auto& o : options) {
        if (equal_ignoring_ascii_case(o.label, piece)) {
          answer = o.label;
          break;
        }
      }
    }
    if (!answer) {
      failed = true;
      break;
    }
    if (std::find(found.begin(), found.end(), *answer) == found.end()) {
      found.push_back(std::move(*answer));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (failed || found.empty()) return {std::string(text)};
  return found;
}

// --- approvals ----------------------------------------------------------------------------

std::optional<std::string> AgentController::State::resolve_approval(const Uuid& action_id,
                                                                    ApprovalStatus status) {
  // Replaces the approval card with an `Empty` block and records the decided request as a step of
  // the conversation, if there is one. Returns the request's command text, or nullopt when no
  // block holds this action. As the card is gone afterwards, a second call for the same action
  // changes nothing and returns nullopt.
  for (auto& b : blocks) {
    auto* request = std::get_if<ApprovalRequest>(&b.kind);
    if (!request || request->action_id != action_id) continue;
    std::string command = request->command;
    // Both copies must be taken before `b.kind` is overwritten, because that assignment destroys
    // the request that `request` points to.
    ApprovalRequest taken = *request;
    taken.status = status;
    b.kind = Empty{};
    save_top_level(b);
    // Inserting a step can change `blocks` while it is being iterated, so `b` is not touched after
    // this and the function returns at once.
    if (conversation_id) persist_block(insert_step(std::move(taken), false, *conversation_id));
    return command;
  }
  return std::nullopt;
}

// Settles a decision for a call of the current task. Worker calls are handed off first; for the
// rest, the entry leaves `pending_calls` even when the run check then drops the call. After that
// the card is resolved, the next queued approval is shown, and the call goes to the terminal, to a
// runner or, if rejected, to a poster with the rejection text.
void AgentController::answer_approval(const Uuid& action_id, bool approved,
                                      std::optional<std::string> feedback, Context& cx) {
  auto& s = *state_;
  if (s.decide_worker_call(action_id,
                           approved ? ApprovalStatus::Approved : ApprovalStatus::Rejected, feedback,
                           cx)) {
    return;
  }
  auto it = s.pending_calls.find(action_id);
  if (it == s.pending_calls.end()) return;
  PendingToolCall call = std::move(it->second);
  s.pending_calls.erase(it);
  if (!s.task_id) return;
  if (call.task_id != *s.task_id || call.generation != s.run_generation) {
    // The call belongs to a run that is over; it must never run under another task.
    kelmora_common::log_warn(kLog, "[agent] dropping a decision for call {} of an ended run",
                             call.call_id);
    return;
  }
  std::string task = *s.task_id;
  s.resolve_approval(action_id, approved ? ApprovalStatus::Approved : ApprovalStatus::Rejected);
  // Queued approvals are shown one at a time. With another one waiting, the run stays in
  // `AwaitingApproval` although this call goes ahead; only an empty queue returns it to `Running`.
  if (!s.queued_approvals.empty()) {
    QueuedApproval next = std::move(s.queued_approvals.front());
    s.queued_approvals.pop_front();
    // The action id is read before `next.request` is moved into the block; after the move it could
    // no longer be relied on.
    s.awaited_action_id = next.request.action_id;
    s.push_block(std::move(next.request), next.conversation_id);
    s.run_state = RunState::AwaitingApproval;
  } else {
    s.run_state = RunState::Running;
  }
  cx.emit(event::ApprovalResolved{approved, action_id});
  s.emit_changed(cx);
  // The pane's shell runs in its own folder, so a call that names another one runs as the
  // tool, in the folder its card showed.
  if (approved && call.name == "run_command" && !string_member(call.arguments, "cwd")) {
    auto command = command_argument(call.arguments);
    // A missing or empty command does not go to the terminal and falls through to the tool runner
    // below.
    if (command && !command->empty()) {
      cx.emit(event::RunInTerminal{task, call.call_id, *command});
      return;
    }
  }
  if (approved) {
    // The approved call is a step of its turn like one that ran unasked: it shows how it
    // ended, and the turn's header and the edits card count what it changed.
    s.note_edited_paths(call.call_id, call.name, call.arguments);
    if (s.conversation_id) {
      const std::uint64_t step = s.insert_step(
          ToolStep{call.call_id, tool_display_name(call.name), "", call.summary,
                   ToolStepStatus::Running, std::nullopt, std::nullopt, false, std::nullopt},
          !is_exploration_tool(call.name), *s.conversation_id);
      s.persist_block(step);
      s.new_segment = true;
      s.emit_changed(cx);
    }
    // The job takes the current `cancel_flag`. `stop_run` sets that same flag and then swaps in a
    // new one, so a later run cannot clear the cancellation of this job.
    ToolJob job{call.name,     call.call_id, call.arguments, task, to_session(s.session_id),
                s.cancel_flag, std::nullopt, s.failed_calls};
    // An approved read carries the outside path worked out from its own arguments, so the approval
    // travels with this one job and is not stored as a lasting permission.
    if (call.name == "read_file") {
      job.approved_outside_read = outside_read_path(call.arguments, job.session);
    }
    start_approved_runner(s.services, std::move(job));
  } else {
    start_poster(s.services, task, call.call_id, rejection_text(feedback), true,
                 "[agent-stream] post_tool_result ", s.failed_calls);
  }
}

// Returns the command for the caller to run in the pane, or nullopt when there is nothing to run
// there. Unlike `answer_approval`, it starts no runner and posts no result: it records the command
// and its action id as pending and sets the run to `Idle`.
std::optional<std::string> AgentController::approve_in_terminal(const Uuid& action_id,
                                                                Context& cx) {
  auto& s = *state_;
  // A worker runs its own approved command; the pane runs nothing.
  if (s.decide_worker_call(action_id, ApprovalStatus::Approved, std::nullopt, cx)) {
    return std::nullopt;
  }
  std::optional<std::string> command;
  if (auto it = s.pending_calls.find(action_id);
      it != s.pending_calls.end() && it->second.name == "run_command") {
    command = command_argument(it->second.arguments);
    // The pane's shell runs in its own folder, so a call that names another one cannot run
    // there as its card said; it is not run at all.
    if (command && (command->empty() || string_member(it->second.arguments, "cwd"))) {
      command.reset();
    }
  }
  if (!command) {
    // A restored or ended approval has no call behind it: its shown summary is only a
    // description and is never run as a command.
    if (!s.resolve_approval(action_id, ApprovalStatus::Rejected)) return std::nullopt;
    s.pending_calls.erase(action_id);
    s.push_block(SystemNote{"This request is no longer running, so nothing was run. Send the "
                            "request again to continue."},
                 s.conversation_or_loose());
    // The state is reset only if the run was waiting for this very action; an old card must not
    // end the wait for another approval or stop a running turn.
    if (s.run_state == RunState::AwaitingApproval && s.awaited_action_id == action_id) {
      s.run_state = RunState::Idle;
    }
    cx.emit(event::ApprovalResolved{false, action_id});
    s.emit_changed(cx);
    return std::nullopt;
  }
  // The card must still be open for the command to be returned. The call is erased right after, so
  // the same action cannot hand out its command twice.
  if (!s.resolve_approval(action_id, ApprovalStatus::Approved)) return std::nullopt;
  s.pending_calls.erase(action_id);
  s.pending_command_result = true;
  s.pending_command_action_id = action_id;
  s.pending_command = command;
  s.run_state = RunState::Idle;
  cx.emit(event::ApprovalResolved{true, action_id});
  s.emit_changed(cx);
  return command;
}

// Rejects without needing a live task: the user sees a message in the conversation, nothing is
// posted as a tool result, and the run becomes `Idle`. The feedback appears only in that message,
// unless a worker call took the decision first.
void AgentController::reject_without_task(const Uuid& action_id,
                                          std::optional<std::string> feedback, Context& cx) {
  auto& s = *state_;
  if (s.decide_worker_call(action_id, ApprovalStatus::Rejected, feedback, cx)) return;
  s.resolve_approval(action_id, ApprovalStatus::Rejected);
  s.pending_calls.erase(action_id);
  s.push_block(AgentMessage{feedback ? "Command rejected. Feedback: " + *feedback
                                     : std::string("Command rejected."),
                            false},
               s.conversation_or_loose());
  s.run_state = RunState::Idle;
  cx.emit(event::ApprovalResolved{false, action_id});
  s.emit_changed(cx);
}

// Stores a lasting permission and then approves the waiting call. The store is updated first
// because `answer_approval` removes the entry that supplies the name and arguments. If neither map
// holds the action, no permission is stored.
void AgentController::allow_tool_always(const Uuid& action_id, Context& cx) {
  auto& s = *state_;
  auto allow = [&](const std::string& name, const std::string& arguments,
                   const tools::AgentSessionId& session) {
    if (name == memory::PermissionStore::kRunCommand) {
      // A shell command is allowed for good only as this exact command in the folder it
      // runs in.
      if (auto command = command_argument(arguments)) {
        s.permissions.allow_command_always(
            command_permission_folder(arguments, session, s.working_dir), *command);
      }
    } else {
      s.permissions.allow_always(name);
    }
    s.sync_worker_gate();
  };
  if (auto it = s.pending_calls.find(action_id); it != s.pending_calls.end()) {
    allow(it->second.name, it->second.arguments, to_session(s.session_id));
  } else if (auto w = s.worker_calls.find(action_id); w != s.worker_calls.end()) {
    allow(w->second.name, w->second.arguments, w->second.session);
  }
  // Resolving here records `ApprovedAlways`. `answer_approval` later tries to record plain
  // `Approved`, but the card is already `Empty` by then, so the first status stands.
  s.resolve_approval(action_id, ApprovalStatus::ApprovedAlways);
  answer_approval(action_id, true, std::nullopt, cx);
}

// Ends the current run and clears what was waiting on it. In the idle case only leftover loading
// blocks are removed, and the cancel flag and generation stay as they are.
void AgentController::stop_run(Context& cx) {
  auto& s = *state_;
  if (s.run_state == RunState::Idle) {
    s.remove_loading_blocks();
    s.emit_changed(cx);
    return;
  }
  // Jobs already started hold the old flag and see it set. The next run needs a fresh flag:
  // setting the shared one back to false would let cancelled jobs carry on.
  s.cancel_flag->store(true);
  s.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // Raising the generation and clearing the task id makes calls recorded under the old run fail
  // the checks in `answer_approval` and `submit_question_answers`.
  ++s.run_generation;
  s.task_id.reset();
  s.run_state = RunState::Idle;
  s.remove_loading_blocks();
  s.fail_running_steps();
  s.expire_pending_approvals();
  s.close_turn_group("Stopped");
  s.dismiss_pending_question();
  s.pending_calls.clear();
  s.queued_approvals.clear();
  s.emit_changed(cx);
  // Queued work is released last, once the state is `Idle` and the old run's calls and approvals
  // are gone, so that the clearing above cannot wipe anything it starts.
  s.release_queued(cx);
}

// --- questions ----------------------------------------------------------------------------

AgentBlock* AgentController::State::pending_question(const Uuid& action_id) {
  for (auto& b : blocks) {
    auto* q = std::get_if<UserQuestion>(&b.kind);
    if (q && q->action_id == action_id && q->status == QuestionStatus::Pending &&
        q->current < q->questions.size() && q->current < q->answers.size()) {
      return &b;
    }
  }
  return nullptr;
}

// In a multi-select question a pick toggles the option and waits for a separate submit. In a
// single-select one it replaces the answer and submits at once, which moves to the next question
// or finishes.
void AgentController::pick_question_option(const Uuid& action_id, const std::string& option,
                                           Context& cx) {
  auto& s = *state_;
  AgentBlock* block = s.pending_question(action_id);
  if (!block) return;
  auto& q = std::get<UserQuestion>(block->kind);
  bool multi = q.questions[q.current].multi_select;
  auto& list = q.answers[q.current];
  if (multi) {
    auto it = std::find(list.begin(), list.end(), option);
    if (it != list.end()) {
      list.erase(it);
    } else {
      list.push_back(option);
    }
  } else {
    list = {option};
  }
  s.save_top_level(*block);
  s.emit_changed(cx);
  cx.notify();
  if (!multi) s.submit_question_answers(action_id, cx);
}

// Blank text is ignored. For multi-select, typed answers are added to those already picked and
// never remove one, unlike a click: with Red picked, typing "1, 3" over Red, Green, Blue leaves
// Red and Blue.
void AgentController::submit_question_text(const Uuid& action_id, std::string_view text,
                                           Context& cx) {
  auto& s = *state_;
  std::string trimmed = trim_white(text);
  if (trimmed.empty()) return;
  AgentBlock* block = s.pending_question(action_id);
  if (!block) return;
  auto& q = std::get<UserQuestion>(block->kind);
  const bool multi = q.questions[q.current].multi_select;
  auto answers = read_typed_answer(trimmed, q.questions[q.current].options);
  auto& list = q.answers[q.current];
  if (multi) {
    for (auto& a : answers) {
      if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(std::move(a));
    }
  } else {
    // A single-select question keeps just the first match, so "2, 3" selects the second option.
    // Text that matches no option is kept whole as the answer.
    list = {answers.empty() ? trimmed : answers.front()};
  }
  s.save_top_level(*block);
  s.emit_changed(cx);
  cx.notify();
  if (!multi) s.submit_question_answers(action_id, cx);
}

void AgentController::submit_question_answers(const Uuid& action_id, Context& cx) {
  state_->submit_question_answers(action_id, cx);
}

// Moves to the next question or, after the last, posts all answers as the result of the waiting
// call. With three questions, `current` goes from 0 to 1 to 2, and the third submit finishes.
void AgentController::State::submit_question_answers(const Uuid& action_id, Context& cx) {
  AgentBlock* block = nullptr;
  for (auto& b : blocks) {
    auto* q = std::get_if<UserQuestion>(&b.kind);
    if (q && q->action_id == action_id && q->status == QuestionStatus::Pending) {
      block = &b;
      break;
    }
  }
  if (!block) return;
  auto& q = std::get<UserQuestion>(block->kind);
  // Adding 1 to `current` avoids subtracting from an unsigned size, which would wrap around for an
  // empty question list.
  if (q.current + 1 < q.questions.size()) {
    ++q.current;
    save_top_level(*block);
    emit_changed(cx);
    cx.notify();
    return;
  }
  save_top_level(*block);
  emit_changed(cx);
  cx.notify();
  auto it = pending_calls.find(action_id);
  if (it == pending_calls.end()) return;
  PendingToolCall call = std::move(it->second);
  pending_calls.erase(it);
  // Answers are posted only to the run that asked. If it has ended, its call is discarded here and
  // nothing is sent.
  if (!task_id || call.task_id != *task_id || call.generation != run_generation) return;
  std::string task = *task_id;
  q.status = QuestionStatus::Answered;
  // The result is built and the block saved before the loading block is pushed, since adding to
  // `blocks` may leave `q` and `block` dangling.
  std::string result = answers_json(q);
  save_top_level(*block);
  run_state = RunState::Running;
  loading_block_id = push_block(Loading{"Working…"}, conversation_or_loose());
  emit_changed(cx);
  cx.notify();
  start_poster(services, task, call.call_id, std::move(result), false,
               "[agent-stream] ask_user result ");
}

// --- plans ----------------------------------------------------------------------------------

void AgentController::approve_plan(const Uuid& plan_id, Context& cx) {
  auto& s = *state_;
  for (auto& b : s.blocks) {
    auto* plan = std::get_if<PlanReview>(&b.kind);
    if (!plan || plan->plan_id != plan_id) continue;
    plan->status = PlanStatus::Approved;
    s.save_top_level(b);
    break;
  }
  s.pending_plans.erase(plan_id);
  s.emit_changed(cx);
  s.start_turn("Approved. Please implement the plan now.", s.turn_model, s.cached_prompt_builder(),
               false, false, cx);
}

// Only changes the plan's status and drops it from the pending ones. No turn is started, so the
// refinement has to arrive as separate input.
void AgentController::refine_plan(const Uuid& plan_id, Context& cx) {
  auto& s = *state_;
  for (auto& b : s.blocks) {
    auto* plan = std::get_if<PlanReview>(&b.kind);
    if (!plan || plan->plan_id != plan_id) continue;
    plan->status = PlanStatus::Refining;
    s.save_top_level(b);
    break;
  }
  s.pending_plans.erase(plan_id);
  s.emit_changed(cx);
}

// Returns true only if the block exists and is a turn or activity group; other blocks are left
// alone and no change is announced.
bool AgentController::toggle_group_expanded(std::uint64_t block_id, Context& cx) {
  auto& s = *state_;
  AgentBlock* b = s.find_block(block_id);
  if (!b) return false;
  if (auto* turn = std::get_if<TurnGroup>(&b->kind)) {
    turn->expanded = !turn->expanded;
  } else if (auto* group = std::get_if<ActivityGroup>(&b->kind)) {
    group->expanded = !group->expanded;
  } else {
    return false;
  }
  s.emit_changed(cx);
  return true;
}

// --- background notices ------------------------------------------------------------------

void AgentController::State::schedule_notice_poll(
    std::shared_ptr<kelmora_common::Receiver<tools::BackgroundCompletion>> rx, Context& cx) {
  // Each timer runs one pass and then schedules the next, so passes do not overlap and the first
  // comes after half a second. The captured shared pointer keeps the receiver alive between
  // passes.
  cx.spawn_timer(500ms, [rx](AgentController& c, std::optional<Instant>, Context& inner) {
    auto& s = State::of(c);
    s.take_worker_approvals(inner);
    s.take_background_notices(*rx, inner);
    s.schedule_notice_poll(rx, inner);
  });
}

// Drains the finished background commands without blocking and turns each into a text notice for
// the model. Notices wait in `background_notices` until the run is `Idle`.
void AgentController::State::take_background_notices(
    kelmora_common::Receiver<tools::BackgroundCompletion>& rx, Context& cx) {
  while (auto notice = rx.try_recv()) {
    // `erase` returns 1 when the task was marked as dropped, so this test both skips its notice
    // and uses up the mark.
    if (notice->task_id.empty() || dropped_background_tasks.erase(notice->task_id)) continue;
    std::string status =
        notice->exit_code && *notice->exit_code == 0
            ? std::string("successfully")
            : "with exit code " +
                  (notice->exit_code ? std::to_string(*notice->exit_code) : std::string("?"));
    // The command is noted for the session before the conversation check, so its outcome is
    // recorded even if the notice text is then discarded.
    int verdict = tools::session_facts::note_command(to_session(session_id), notice->label,
                                                     notice->exit_code);
    std::string suffix =
        verdict == 2 ? std::string(tools::session_facts::kVerificationFailedNote) : std::string();
    std::string output = trim_white(notice->output);
    if (output.empty()) output = "(no output)";
    std::string text = "[Background task " + notice->task_id + " finished " + status +
                       "]\nCommand: " + notice->label + "\nOutput:\n" + output + suffix;
    if (!conversation_id) continue;
    background_notices.push_back(std::move(text));
    continue_after_notices(cx);
  }
  // This call is needed even when nothing arrived in this pass: notices held back while a run was
  // busy are sent on the first pass that finds it `Idle`.
  continue_after_notices(cx);
}

// Starts one turn for all waiting notices, joined by blank lines, so three commands that finished
// during a run lead to a single turn. Without a conversation, or while a run is active or awaiting
// approval, the notices stay queued.
void AgentController::State::continue_after_notices(Context& cx) {
  if (background_notices.empty() || !conversation_id || run_state != RunState::Idle) return;
  std::string joined;
  for (const auto& n : background_notices) {
    if (!joined.empty()) joined += "\n\n";
    joined += n;
  }
  // The queue is emptied before the turn starts, so a nested call cannot send the same notices
  // again.
  background_notices.clear();
  start_turn(std::move(joined), turn_model, cached_prompt_builder(), false, true, cx);
}

}  // namespace kelmora::agent::controller
