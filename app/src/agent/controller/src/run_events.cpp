/*
 * Turns what a running agent turn streams back into the blocks of the conversation. A timer set by
 * schedule_poll calls drain_run_events, which empties the receiver, passes events to
 * apply_pipeline_event, and then either sets the next timer or ends the run. The handlers share
 * State, chiefly blocks, run_state, reply_text and pending_calls; setting run_state to Idle is how
 * they tell the loop that the turn is over. A finished turn, a server error or a lost stream leads
 * to run_end, while a PipelineError goes through fail_run.
 */
#include <array>

#include "kelmora/agent/api/error_display.hpp"
#include "kelmora_common/log.hpp"
#include "state.hpp"

namespace kelmora::agent::controller {

namespace {

using namespace std::chrono_literals;
using pipeline::PipelineError;
using pipeline::PipelineEvent;
using pipeline::PipelineEventKind;

constexpr std::string_view kPlanMarker = "<!-- plan_ready -->";
constexpr auto kPollInterval = 50ms;
constexpr auto kInactivityLimit = 120s;
constexpr auto kTickInterval = 220ms;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// The first matching group wins, so the order of the checks matters: "Connection refused: 401"
// gives Auth, not Network. The text is lowered first, so the parts listed here must be lower case.
ErrorKind kind_of_stream_error(std::string_view text) {
  std::string lower = api::lower_unicode(text);
  if (contains_any(lower, {"unauthorized", "401", "unauthenticated", "authentication required",
                           "session expired"})) {
    return ErrorKind::Auth;
  }
  if (contains_any(lower, {"rate limit", "please wait", "allowance", "credit", "402"})) {
    return ErrorKind::InsufficientCredits;
  }
  if (contains_any(lower,
                   {"tls", "connection", "timeout", "network", "provider returned", "tcp"})) {
    return ErrorKind::Network;
  }
  return ErrorKind::Internal;
}

// Only a few kinds show error.detail to the user; the others get fixed text. A time-out is
// reported as a Network error, and the return after the switch answers a kind that has no case.
std::pair<std::string, ErrorKind> failure_text(const PipelineError& error) {
  using K = PipelineError::Kind;
  switch (error.kind) {
    case K::SignInRequired:
      return {"You're not signed in. Please sign in and try again.", ErrorKind::Auth};
    case K::InsufficientCredits:
      return {error.detail, ErrorKind::InsufficientCredits};
    case K::UsageLimit:
      if (error.detail.empty()) {
        return {"You've hit the usage limit. Please try again later.",
                ErrorKind::InsufficientCredits};
      }
      return {"You've hit the usage limit. Try again after " + error.detail + ".",
              ErrorKind::InsufficientCredits};
    case K::Network:
      return {"Connection error. Please try again.", ErrorKind::Network};
    case K::TimedOut:
      return {"The server stopped responding. Please try again.", ErrorKind::Network};
    case K::Parse:
      return {"Something went wrong. Please try again.", ErrorKind::Internal};
    case K::Configuration:
      // The detail tells the user which key or setting is missing.
      return {error.detail, ErrorKind::Internal};
  }
  return {"Something went wrong. Please try again.", ErrorKind::Internal};
}

// A plain cast would turn -1 into 18446744073709551615 and ruin the running token totals.
std::uint64_t non_negative(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Searches from the back, so the newest streaming message is found. The pointer leads into the
// list and is valid only until the list is changed.
AgentMessage* streaming_message_in(std::vector<AgentBlock>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto* m = std::get_if<AgentMessage>(&it->kind);
    if (m && m->is_streaming) return m;
  }
  return nullptr;
}

}  // namespace

std::string_view loading_label_for_tool(std::string_view name) {
  // The size must match the entries. Too small does not compile; too large leaves empty pairs at
  // the end, and an empty tool name would then get an empty label.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kLabels = {{
      {"grep", "Searching…"},
      {"find", "Searching…"},
      {"search_files", "Searching…"},
      {"search_codebase", "Searching…"},
      {"read_file", "Reading…"},
      {"get_file_info", "Reading…"},
      {"list_directory", "Reading…"},
      {"directory_tree", "Reading…"},
      {"read_multiple_files", "Reading…"},
      {"list_allowed_directories", "Reading…"},
      {"list_directory_with_sizes", "Reading…"},
      {"edit_file", "Writing…"},
      {"move_file", "Writing…"},
      {"write_file", "Writing…"},
      {"batch_edit", "Writing…"},
      {"apply_patch", "Writing…"},
      {"create_directory", "Writing…"},
      {"run_command", "Running…"},
      {"fetch_url", "Searching web…"},
      {"web_search", "Searching web…"},
  }};
  for (const auto& [tool, label] : kLabels) {
    if (tool == name) return label;
  }
  return "Working…";
}

// The poll state, receiver included, moves into the timer and from there into the next drain, so
// one pending timer holds it at a time.
void AgentController::State::schedule_poll(PollState poll, std::chrono::milliseconds delay,
                                           Context& cx) {
  cx.spawn_timer(delay, [poll = std::move(poll)](AgentController& c, std::optional<Instant>,
                                                 Context& inner) mutable {
    State::of(c).drain_run_events(std::move(poll), inner);
  });
}

void AgentController::State::drain_run_events(PollState poll, Context& cx) {
  // A timer can fire after its run was replaced. Returning without a new timer ends that chain and
  // drops its receiver, so old events never reach the new run.
  if (poll.generation != run_generation) return;
  bool changed = false;
  bool idle = false;
  for (;;) {
    auto next = poll.receiver->try_recv();
    if (!next) {
      // A closed channel is an ordinary end when a handler has already set Idle. In any other
      // state the turn was cut off, so an error block is added before run_end.
      if (next.error() == kelmora_common::TryRecvError::Closed) {
        if (run_state != RunState::Idle) {
          kelmora_common::log_warn(
              kLog, "[agent-stream] SSE stream closed unexpectedly while agent was still active");
          mark_stream_lost();
          changed = true;
        }
        if (changed) emit_changed(cx);
        run_end(cx);
        return;
      }
      // The turn ended during this pass and the queue is now empty, so the run ends without
      // waiting for the sender to close the channel.
      if (idle) {
        if (changed) emit_changed(cx);
        run_end(cx);
        return;
      }
      auto silent = clock->now() - poll.last_event_at;
      // Only Running is timed; other states may stay silent for as long as they like. The limit
      // must be passed, so exactly 120 s of silence still polls again.
      if (run_state == RunState::Running && silent > kInactivityLimit) {
        kelmora_common::log_warn(
            kLog, "[agent-stream] inactivity timeout after {}s — no SSE events received",
            std::chrono::duration_cast<std::chrono::seconds>(silent).count());
        mark_stream_lost();
        emit_changed(cx);
        run_end(cx);
        return;
      }
      // One notification covers all events drained in this pass, however many there were.
      if (changed) emit_changed(cx);
      schedule_poll(std::move(poll), kPollInterval, cx);
      return;
    }
    // fail_run sends its own change notice, so `changed` is not needed here. No timer is set, so
    // whatever is still queued is dropped with the receiver.
    if (auto* error = std::get_if<PipelineError>(&*next)) {
      fail_run(*error, cx);
      return;
    }
    auto& ev = std::get<PipelineEvent>(*next);
    // Set before the markers are filtered out, so pings and task id markers also count as signs of
    // life and hold off the inactivity limit.
    poll.last_event_at = clock->now();
    // A TextDelta that also carries an error may be a control marker rather than reply text. One
    // that is neither marker falls through and is applied like other text.
    if (ev.kind == PipelineEventKind::TextDelta && ev.error) {
      if (auto id = pipeline::marker_task_id(ev)) {
        task_id = std::string(*id);
        continue;
      }
      if (pipeline::is_ping_marker(ev)) continue;
    }
    if (apply_pipeline_event(ev, poll.conversation_id, cx)) changed = true;
    // The loop does not stop here: messages already queued behind the final event are still
    // drained before the run is ended.
    if (run_state == RunState::Idle) idle = true;
  }
}

// The turn is closed before the error block is pushed, and queued requests are released last, when
// the state is Idle and the listeners have been told. This path does not pass through run_end, so
// it emits no BudgetUpdated.
void AgentController::State::fail_run(const PipelineError& error, Context& cx) {
  kelmora_common::log_warn(kLog, "[agent-stream] error: {}", error.message());
  end_failed_turn();
  auto [message, kind] = failure_text(error);
  if (error.kind == PipelineError::Kind::SignInRequired) {
    kelmora_common::log_warn(kLog, "[agent-stream] auth failure — emitting SessionExpired");
    cx.emit(event::SessionExpired{});
  }
  push_block(ErrorBlock{message, kind}, conversation_or_loose());
  emit_changed(cx);
  cx.emit(event::StreamError{message});
  release_queued(cx);
}

// Common to fail_run and mark_stream_lost. Running steps and pending approvals are settled before
// the group is closed as "Failed". The partial reply is not added to history; turn_done does that
// for a finished answer.
void AgentController::State::end_failed_turn() {
  run_state = RunState::Idle;
  task_id.reset();
  remove_loading_blocks();
  dismiss_pending_question();
  fail_running_steps();
  expire_pending_approvals();
  close_turn_group("Failed");
}

// Has no Context and so notifies nobody: the caller must follow it with emit_changed and run_end.
void AgentController::State::mark_stream_lost() {
  end_failed_turn();
  pending_calls.clear();
  new_segment = false;
  push_block(
      ErrorBlock{"Connection to the agent service was lost. Please try again.", ErrorKind::Network},
      conversation_or_loose());
}

void AgentController::State::run_end(Context& cx) {
  cx.emit(event::BudgetUpdated{input_tokens, output_tokens, turns_started});
  // The exchange empties the slot before start_turn runs, so a nudge is used once and one set
  // during the start is not lost. A nudge goes before queued requests, which are not released on
  // this path.
  if (auto nudge = std::exchange(pending_nudge, std::nullopt)) {
    start_turn(std::move(*nudge), turn_model, cached_prompt_builder(), false, true, cx);
    return;
  }
  release_queued(cx);
  emit_changed(cx);
  // Also when a queued request took over: late rendering work of the run that ended (a
  // diagram still being drawn) is picked up by these ticks, not by the new run's events.
  refresh_ticks(5, cx);
}

// One counter for the whole process, shared by all controllers. It is atomic so that it can be
// changed on other threads while the ticks read it.
std::atomic<std::uint32_t>& diagram_renders_in_progress() {
  static std::atomic<std::uint32_t> count{0};
  return count;
}

// Called with 5 and nothing rendering, it notifies at about 220, 440, 660, 880 and 1100 ms; the
// sixth timer finds 0 left and stops the chain.
void AgentController::State::refresh_ticks(int remaining, Context& cx, bool was_rendering) {
  // After the counted ticks, ticking goes on while a diagram is still rendering, and once
  // more after the last render ends, so the view picks up the picture that landed since.
  cx.spawn_timer(kTickInterval, [remaining, was_rendering](AgentController& c,
                                                           std::optional<Instant>, Context& inner) {
    const bool rendering = diagram_renders_in_progress().load() != 0;
    if (remaining <= 0 && !rendering && !was_rendering) return;
    auto& s = State::of(c);
    s.emit_changed(inner);
    s.refresh_ticks(remaining > 0 ? remaining - 1 : 0, inner, rendering);
  });
}

// The message may sit inside a turn, but saving works on top-level blocks. So after clearing the
// flag, the loop looks for the block that holds it, by address rather than by text, and saves that
// one.
void AgentController::State::end_streaming_message() {
  TurnGroup* turn = open_turn();
  AgentMessage* message = turn ? streaming_message_in(turn->children) : nullptr;
  if (!message) message = streaming_message_in(blocks);
  if (!message) return;
  message->is_streaming = false;
  for (const auto& b : blocks) {
    bool holds = false;
    if (const auto* t = std::get_if<TurnGroup>(&b.kind)) {
      for (const auto& child : t->children) {
        holds = holds || std::get_if<AgentMessage>(&child.kind) == message;
      }
    }
    if (holds || std::get_if<AgentMessage>(&b.kind) == message) {
      save_top_level(b);
      return;
    }
  }
}

// reply_text gathers the whole segment and replaces the block's text each time: after "Hel" and
// "lo" the block is set to "Hello", not appended to.
void AgentController::State::text_delta(const std::string& text, const Uuid& conversation) {
  remove_loading_blocks();
  // Clearing reply_text here means turn_done later sees only the last segment as the answer. The
  // old message must stop streaming first, or the new text would overwrite it.
  if (new_segment) {
    new_segment = false;
    reply_text.clear();
    end_streaming_message();
  }
  reply_text += text;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    auto* turn = std::get_if<TurnGroup>(&it->kind);
    // A turn that has a duration is closed; text goes to the newest one still open, and to the top
    // level below when there is none.
    if (!turn || turn->duration_ms) continue;
    auto* last =
        turn->children.empty() ? nullptr : std::get_if<AgentMessage>(&turn->children.back().kind);
    if (last && last->is_streaming) {
      last->text = reply_text;
    } else {
      turn->children.push_back(make_block(AgentMessage{reply_text, true}, take_id(), conversation));
    }
    save_top_level(*it);
    return;
  }
  auto* last = blocks.empty() ? nullptr : std::get_if<AgentMessage>(&blocks.back().kind);
  if (last && last->is_streaming) {
    last->text = reply_text;
    save_top_level(blocks.back());
  } else {
    push_block(AgentMessage{reply_text, true}, conversation);
  }
}

void AgentController::State::turn_done(const PipelineEvent& ev, const Uuid& conversation) {
  remove_loading_blocks();
  // Input, cached and output counts add up over turns, while context_tokens is replaced by the
  // latest value. A count the event leaves out changes nothing.
  if (ev.total_input_tokens) input_tokens += non_negative(*ev.total_input_tokens);
  if (ev.total_cached_input_tokens) {
    cached_input_tokens += non_negative(*ev.total_cached_input_tokens);
  }
  if (ev.total_output_tokens) output_tokens += non_negative(*ev.total_output_tokens);
  if (ev.context_tokens) context_tokens = non_negative(*ev.context_tokens);

  bool marker = reply_text.find(kPlanMarker) != std::string::npos;
  // The marker is for the program, so every copy is cut before the answer is stored. A reply made
  // of the marker alone becomes empty and adds nothing to history.
  std::string answer = reply_text;
  if (marker) {
    for (auto at = answer.find(kPlanMarker); at != std::string::npos;
         at = answer.find(kPlanMarker)) {
      answer.erase(at, kPlanMarker.size());
    }
    answer = trim_white(answer);
  }
  if (!answer.empty()) {
    history.push_back(pipeline::ChatMessage{"assistant", answer, {}});
    if (transcript) memory::transcript::append(*transcript, memory::assistant_entry(answer));
  }
  end_streaming_message();

  if (marker) {
    Uuid plan_id = Uuid::new_v4();
    // The same id goes into the review block, which ties the card to the stored plan text.
    pending_plans[plan_id] = answer;
    PlanReview review{plan_id, answer, PlanStatus::Pending};
    std::optional<std::uint64_t> turn_id;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      auto* turn = std::get_if<TurnGroup>(&it->kind);
      if (!turn || turn->duration_ms) continue;
      // The id is kept instead of the pointer because the push_back below may move the blocks.
      turn_id = it->id;
      for (auto c = turn->children.rbegin(); c != turn->children.rend(); ++c) {
        if (std::holds_alternative<AgentMessage>(c->kind)) {
          // A reverse iterator's base() points one past its element, so std::next is needed to
          // erase this very message. The review card takes its place.
          turn->children.erase(std::next(c).base());
          break;
        }
      }
      break;
    }
    if (turn_id) {
      std::uint64_t id = take_id();
      blocks.push_back(make_block(std::move(review), id, conversation));
      persist_new_block(id, blocks.back().kind, conversation);
      persist_block(*turn_id);
    } else {
      // With no open turn, the newest top-level message itself becomes the review and keeps its
      // block id.
      for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (std::holds_alternative<AgentMessage>(it->kind)) {
          it->kind = std::move(review);
          save_top_level(*it);
          break;
        }
      }
    }
  }

  run_state = RunState::Idle;
  // A call still waiting when the backend ends the turn was decided by nobody: its card
  // stays as it was, and with its call forgotten a late click on it runs nothing.
  queued_approvals.clear();
  // The last message left in the closed turn moves out to a block of its own after it. The lookup
  // relies on the returned id being that of a TurnGroup still in blocks.
  if (auto closed = close_turn_group(std::nullopt)) {
    auto group = std::find_if(blocks.begin(), blocks.end(),
                              [&](const AgentBlock& b) { return b.id == *closed; });
    auto& children = std::get<TurnGroup>(group->kind).children;
    for (auto c = children.rbegin(); c != children.rend(); ++c) {
      auto* message = std::get_if<AgentMessage>(&c->kind);
      if (!message) continue;
      AgentMessage moved = std::move(*message);
      children.erase(std::next(c).base());
      // The group must be saved before the push_back, which may move the blocks and leave `group`
      // and `children` dangling.
      save_top_level(*group);
      std::uint64_t id = take_id();
      blocks.push_back(make_block(std::move(moved), id, conversation));
      persist_new_block(id, blocks.back().kind, conversation);
      break;
    }
  }
  task_id.reset();
  reply_text.clear();
  new_segment = false;
  thinking_block_id.reset();
  pending_calls.clear();
  plan_gate = false;
  sync_worker_gate();
  // The step count is reset for the next turn, but its old value is still needed by the checks,
  // which run last, on cleared state.
  std::uint32_t old_steps = std::exchange(tool_steps, 0);
  turn_end_checks(old_steps, marker);
}

// Returns whether the view has to be redrawn; empty text or thinking changes nothing and gives
// false.
bool AgentController::State::apply_pipeline_event(const PipelineEvent& ev, const Uuid& conversation,
                                                  Context&) {
  switch (ev.kind) {
    case PipelineEventKind::Thinking: {
      if (!ev.text || ev.text->empty()) return false;
      remove_loading_blocks();
      // Later pieces extend the same step while its block can still be found; otherwise a new step
      // is inserted and its id remembered.
      if (thinking_block_id) {
        if (AgentBlock* b = find_block(*thinking_block_id)) {
          if (auto* thinking = std::get_if<ThinkingStep>(&b->kind)) {
            thinking->content += *ev.text;
            persist_block(b->id);
            return true;
          }
        }
      }
      thinking_block_id = insert_step(ThinkingStep{*ev.text, false, false}, true, conversation);
      persist_block(*thinking_block_id);
      return true;
    }
    case PipelineEventKind::ToolCallStarted:
      set_loading_label(loading_label_for_tool(ev.tool_name ? *ev.tool_name : "tool"));
      return true;
    case PipelineEventKind::ToolCall:
      if (ev.tool_id && ev.tool_name) {
        note_edit_targets(*ev.tool_id, *ev.tool_name, ev.tool_args.value_or(""));
      }
      tool_call(ev, conversation);
      return true;
    case PipelineEventKind::ToolEnd: {
      // The runner notes a failure before it posts the result, so the note is there by now. take
      // also erases it, so it is read once and the answer handed on.
      std::string call_id = ev.tool_id.value_or("");
      // A refused or failed call is shown as failed, never as done.
      const bool failed = failed_calls->take(call_id);
      take_back_failed_edit(call_id, failed);
      note_edit_end(call_id, failed);
      if (AgentBlock* b = find_tool_step(call_id)) {
        auto& step = std::get<ToolStep>(b->kind);
        auto diff = tools::edit_diff::get_diff(call_id);
        step.status = failed ? ToolStepStatus::Error : ToolStepStatus::Done;
        step.result_summary = ev.result_summary;
        step.duration_ms = ev.duration_ms;
        // Without a recorded diff, the one the step already has is kept.
        if (diff) step.diff = std::move(diff);
        persist_block(b->id);
      }
      remove_loading_blocks();
      // Shows that the run goes on between a tool's end and the next output; the handlers for
      // text, thinking, Done and Error remove it.
      loading_block_id = push_block(Loading{"Working…"}, conversation);
      return true;
    }
    case PipelineEventKind::TextDelta:
      if (!ev.text || ev.text->empty()) return false;
      text_delta(*ev.text, conversation);
      return true;
    case PipelineEventKind::Done:
      turn_done(ev, conversation);
      return true;
    // An error sent by the server as an event, unlike a PipelineError. It sets Idle, so the drain
    // loop ends the run through run_end. The kind is judged from the raw text, while the user sees
    // the humanized one.
    case PipelineEventKind::Error: {
      remove_loading_blocks();
      fail_running_steps();
      expire_pending_approvals();
      close_turn_group("Failed");
      std::string text = ev.error.value_or("stream error");
      kelmora_common::log_warn(kLog, "[agent-stream] server error: {}", text);
      run_state = RunState::Idle;
      task_id.reset();
      pending_calls.clear();
      push_block(ErrorBlock{api::humanize_agent_error(text), kind_of_stream_error(text)},
                 conversation);
      return true;
    }
  }
  return false;
}

}  // namespace kelmora::agent::controller
