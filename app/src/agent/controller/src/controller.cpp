/*
 * Keeps the state of one agent conversation: the list of blocks shown to the user, the message
 * history sent to the model, the queue of waiting requests and the session's registrations with
 * the tools. A request enters through submit, which answers an open question, queues the text
 * while a run is busy, or calls start_turn; that pushes the blocks, extends the history and hands
 * the request to the services, whose replies are then polled. Blocks nest at most three deep
 * (turn, activity group, step), and only top-level blocks are saved, each with everything inside
 * it. The tools, the worker gate and the completion listener are keyed by session id, so a change
 * of id has to carry them along.
 */
#include <algorithm>
#include <cstdlib>

#include "kelmora/agent/context/project_scan.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"
#include "state.hpp"

namespace kelmora::agent::controller {

namespace {

using namespace std::chrono_literals;

// Decides which kinds push_block gathers into an activity group. An approval still pending is not
// folded, so it stands at top level, where expire_pending_approvals and end_unfinished_turns look
// for it; once decided it folds like any other step.
bool is_folded_step(const AgentBlockKind& kind) {
  if (std::holds_alternative<ActionResult>(kind) || std::holds_alternative<ToolStep>(kind) ||
      std::holds_alternative<ThinkingStep>(kind)) {
    return true;
  }
  const auto* approval = std::get_if<ApprovalRequest>(&kind);
  return approval && approval->status != ApprovalStatus::Pending;
}

// Visits blocks outermost first: a block, then its children, then the members of a group inside a
// turn. The callback may change a block but must not add or remove any, because the loops hold
// iterators into the same vectors.
template <typename F>
void for_each_step(std::vector<AgentBlock>& blocks, F&& f) {
  for (auto& b : blocks) {
    f(b);
    if (auto* g = std::get_if<ActivityGroup>(&b.kind)) {
      for (auto& inner : g->blocks) f(inner);
    } else if (auto* t = std::get_if<TurnGroup>(&b.kind)) {
      for (auto& child : t->children) {
        f(child);
        if (auto* ag = std::get_if<ActivityGroup>(&child.kind)) {
          for (auto& inner : ag->blocks) f(inner);
        }
      }
    }
  }
}

std::uint64_t estimate(const std::vector<pipeline::ChatMessage>& history) {
  return pipeline::estimate_tokens(history);
}

void remove_loading(std::vector<AgentBlock>& list) {
  std::erase_if(list, [](const AgentBlock& b) { return std::holds_alternative<Loading>(b.kind); });
}

}  // namespace

std::string trim_white(std::string_view text) {
  return std::string(kelmora_common::trim_unicode_white_space(text));
}

// Copies the bytes unchanged, so equal Uuids give equal tool sessions. Registrations made under
// one id can therefore be found again from the Uuid alone.
tools::AgentSessionId to_session(const Uuid& id) {
  tools::AgentSessionId session;
  session.bytes = id.bytes;
  return session;
}

// --- construction -------------------------------------------------------------------

AgentController::AgentController(std::vector<std::filesystem::path> allowed_roots,
                                 std::filesystem::path working_dir,
                                 std::shared_ptr<AgentServices> services,
                                 std::shared_ptr<api::AgentApiBackend> backend, Context& cx)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.services = std::move(services);
  s.backend = std::move(backend);
  s.clock = &cx.app().clock();
  // This id is provisional until attach_persistence replaces it with the pane's. It must be set
  // before set_roots and the registrations below, which all use it as their key.
  s.session_id = Uuid::new_v4();
  s.working_dir = std::move(working_dir);
  s.permissions = memory::PermissionStore::load();
  const char* coordinator = std::getenv("KELMORA_COORDINATOR_MODE");
  // Only the exact text "1" turns the mode on; unset, "true" or "01" leave it off. A later
  // set_mode overrides the result either way.
  s.coordinator_mode = coordinator != nullptr && std::string_view(coordinator) == "1";
  set_roots(std::move(allowed_roots));
  s.worker_gate->services = s.services;
  s.sync_worker_gate();
  register_worker_gate(s.session_id, s.worker_gate);
  auto rx = std::make_shared<kelmora_common::Receiver<tools::BackgroundCompletion>>(
      tools::register_completion_listener(to_session(s.session_id)));
  s.schedule_notice_poll(std::move(rx), cx);
}

namespace {

// Workers of a conversation that goes away can no longer be answered: their waiting
// calls are refused instead of waiting for ever.
void close_workers(std::unique_ptr<AgentController::State>& state) {
  if (!state) return;
  unregister_worker_gate(state->session_id);
  // Declared outside the locked scope so that the swapped-out approvals are destroyed after the
  // mutex is released. Whatever their destructors run then cannot meet a lock this thread still
  // holds.
  std::deque<WorkerApproval> dropped;
  {
    std::lock_guard lock(state->worker_gate->mutex);
    // The gate closes and the inbox empties under one lock, so a thread that takes the mutex sees
    // either an open gate with its inbox or a closed gate with none.
    state->worker_gate->open = false;
    dropped.swap(state->worker_gate->inbox);
  }
  state->worker_calls.clear();
}

}  // namespace

// Nothing has to be closed here: the new object owns no earlier state, and the source is left
// null, so its destructor does nothing.
AgentController::AgentController(AgentController&&) noexcept = default;
// The state being replaced has to be closed first, since after the assignment no controller owns
// it and its gate would stay registered. The self check keeps an assignment to itself from closing
// its own workers.
AgentController& AgentController::operator=(AgentController&& other) noexcept {
  if (this != &other) {
    close_workers(state_);
    state_ = std::move(other.state_);
  }
  return *this;
}
AgentController::~AgentController() {
  close_workers(state_);
}

// Adopts the pane's id as session id and starts saving blocks under it. When the id really
// changes, the completion listener, the extra roots and the worker gate move to the new key; with
// an equal id they are already in place and only the writer is stored.
void AgentController::attach_persistence(const Uuid& pane_id,
                                         kelmora_persistence::PersistenceWriter writer) {
  auto& s = *state_;
  Uuid old = s.session_id;
  s.session_id = pane_id;
  s.persistence = std::move(writer);
  if (old != pane_id) {
    tools::rekey_completion_listener(to_session(old), to_session(pane_id));
    tools::set_session_extra_roots(to_session(pane_id), s.allowed_roots);
    unregister_worker_gate(old);
    register_worker_gate(pane_id, s.worker_gate);
  }
}

// Keeps the controller's list and the tools' copy for this session in step. Code that changes
// allowed_roots directly, as enter_directory does, has to repeat the second call.
void AgentController::set_roots(std::vector<std::filesystem::path> allowed_roots) {
  auto& s = *state_;
  s.allowed_roots = std::move(allowed_roots);
  tools::set_session_extra_roots(to_session(s.session_id), s.allowed_roots);
}

void AgentController::set_system_prompt_source(std::function<std::string()> source) {
  state_->system_prompt_source = std::move(source);
}

// Exactly one flag is set for a known name, and any other text clears all three, which is the
// normal mode. Names are compared with case, so "plan" does not select plan mode. The gate is
// synced afterwards because workers read the mode from there.
void AgentController::set_mode(std::string_view mode) {
  auto& s = *state_;
  s.plan_mode = mode == "Plan";
  s.coordinator_mode = mode == "Multitask";
  s.ask_mode = mode == "Ask";
  s.sync_worker_gate();
}

// --- time and blocks ----------------------------------------------------------------

std::int64_t AgentController::State::now_ms() const {
  return unix_ms(clock->wall_now());
}

AgentBlock AgentController::State::make_block(AgentBlockKind kind, std::uint64_t id,
                                              const Uuid& conversation) const {
  return AgentBlock{id, conversation, now_ms(), std::move(kind), clock->now()};
}

// Without a conversation each call returns a fresh id that is not stored, so two blocks pushed
// this way do not share one.
Uuid AgentController::State::conversation_or_loose() const {
  return conversation_id ? *conversation_id : Uuid::new_v4();
}

// A turn is open as long as duration_ms is empty. The search runs from the back, so the newest
// open turn wins even when queued messages stand after it. The pointer is good only until blocks
// grows or shrinks.
TurnGroup* AgentController::State::open_turn() {
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    auto* turn = std::get_if<TurnGroup>(&it->kind);
    if (turn && !turn->duration_ms) return turn;
  }
  return nullptr;
}

// Finds a block at any depth and keeps the first match; the walk goes on to the end but changes
// nothing more. Adding or removing blocks can leave the returned pointer dangling, so callers keep
// the id and look it up again.
AgentBlock* AgentController::State::find_block(std::uint64_t id) {
  AgentBlock* found = nullptr;
  for_each_step(blocks, [&](AgentBlock& b) {
    if (!found && b.id == id) found = &b;
  });
  return found;
}

// Returns the top-level block that is, or contains, the given id. Storage works in whole top-level
// blocks, so this turns a changed step into the record to write. If step 7 sits in group 8 inside
// turn 5, the result is turn 5.
AgentBlock* AgentController::State::top_level_holder(std::uint64_t id) {
  for (auto& top : blocks) {
    bool holds = top.id == id;
    if (auto* g = std::get_if<ActivityGroup>(&top.kind)) {
      holds = holds || std::any_of(g->blocks.begin(), g->blocks.end(),
                                   [&](const AgentBlock& b) { return b.id == id; });
    } else if (auto* t = std::get_if<TurnGroup>(&top.kind)) {
      for (const auto& child : t->children) {
        holds = holds || child.id == id;
        if (const auto* ag = std::get_if<ActivityGroup>(&child.kind)) {
          holds = holds || std::any_of(ag->blocks.begin(), ag->blocks.end(),
                                       [&](const AgentBlock& b) { return b.id == id; });
        }
      }
    }
    if (holds) return &top;
  }
  return nullptr;
}

AgentBlock* AgentController::State::find_tool_step(std::string_view call_id) {
  AgentBlock* found = nullptr;
  for_each_step(blocks, [&](AgentBlock& b) {
    const auto* step = std::get_if<ToolStep>(&b.kind);
    if (!found && step && step->tool_id == call_id) found = &b;
  });
  return found;
}

// Appends the step to the last top-level block if that is an activity group, otherwise opens a new
// group for it. Either way the whole group is saved and the id of the step, not of the group, is
// returned. Starting at id 7, a first step gets 7 and its group 8; a second step joins the group
// as 9.
std::uint64_t AgentController::State::fold_at_top(AgentBlockKind kind, const Uuid& conversation) {
  std::uint64_t id = take_id();
  AgentBlock block = make_block(std::move(kind), id, conversation);
  if (!blocks.empty()) {
    if (auto* group = std::get_if<ActivityGroup>(&blocks.back().kind)) {
      group->blocks.push_back(std::move(block));
      persist_block(blocks.back().id);
      return id;
    }
  }
  std::uint64_t group_id = take_id();
  ActivityGroup group;
  group.blocks.push_back(std::move(block));
  blocks.push_back(make_block(std::move(group), group_id, conversation));
  persist_new_block(group_id, blocks.back().kind, conversation);
  return id;
}

std::uint64_t AgentController::State::push_block(AgentBlockKind kind, const Uuid& conversation) {
  // A loading block goes inside the open turn if there is one and is not saved, since it only
  // shows that work is under way.
  if (std::holds_alternative<Loading>(kind)) {
    std::uint64_t id = take_id();
    AgentBlock block = make_block(std::move(kind), id, conversation);
    if (auto* turn = open_turn()) {
      turn->children.push_back(std::move(block));
    } else {
      blocks.push_back(std::move(block));
    }
    return id;
  }
  // Folding happens at top level even while a turn is open; a step that belongs inside the turn
  // goes through insert_step instead.
  if (is_folded_step(kind)) return fold_at_top(std::move(kind), conversation);
  std::uint64_t id = take_id();
  blocks.push_back(make_block(std::move(kind), id, conversation));
  persist_new_block(id, blocks.back().kind, conversation);
  return id;
}

// Puts a step into the open turn, either straight among its children or, when not direct, into the
// activity group at their end, which is created if needed. Nothing is saved on these paths: the
// step reaches storage when persist_block or close_turn_group writes the turn. Without an open
// turn the step is folded at top level, where direct has no effect.
std::uint64_t AgentController::State::insert_step(AgentBlockKind kind, bool direct,
                                                  const Uuid& conversation) {
  TurnGroup* turn = open_turn();
  if (!turn) return fold_at_top(std::move(kind), conversation);
  std::uint64_t id = take_id();
  AgentBlock block = make_block(std::move(kind), id, conversation);
  if (direct) {
    turn->children.push_back(std::move(block));
    return id;
  }
  if (!turn->children.empty()) {
    if (auto* group = std::get_if<ActivityGroup>(&turn->children.back().kind)) {
      group->blocks.push_back(std::move(block));
      return id;
    }
  }
  std::uint64_t group_id = take_id();
  ActivityGroup group;
  group.blocks.push_back(std::move(block));
  turn->children.push_back(make_block(std::move(group), group_id, conversation));
  return id;
}

void AgentController::State::save_top_level(const AgentBlock& block) {
  // While saves_held is set, changes stay in memory only, just as they do when no writer is
  // attached.
  if (!persistence || saves_held) return;
  if (std::holds_alternative<Loading>(block.kind) ||
      std::holds_alternative<QueuedMessage>(block.kind)) {
    return;
  }
  std::int64_t key = static_cast<std::int64_t>(block.id);
  // A block is normally stored under its own id. An entry in storage_keys overrides that: a value
  // names the record to write instead, and an empty one means the block is not written at all.
  if (auto it = storage_keys.find(block.id); it != storage_keys.end()) {
    if (!it->second) return;
    key = *it->second;
  }
  auto text = kind_to_json_text(block.kind);
  if (!text) return;
  persistence->send(kelmora_persistence::SaveAgentBlock{
      kelmora_persistence::PersistedAgentBlock{std::move(*text), block.conversation_id,
                                               block.created_at_unix_ms},
      session_id, key});
}

// Matches top-level blocks only, so the block must already be in the list when this is called. An
// id that is not found there is ignored.
void AgentController::State::persist_new_block(std::uint64_t id, const AgentBlockKind& kind,
                                               const Uuid&) {
  if (std::holds_alternative<QueuedMessage>(kind) || std::holds_alternative<Loading>(kind)) return;
  for (const auto& b : blocks) {
    if (b.id == id) {
      save_top_level(b);
      return;
    }
  }
}

void AgentController::State::persist_block(std::uint64_t id) {
  if (AgentBlock* top = top_level_holder(id)) save_top_level(*top);
}

// Closes the newest open turn and returns its id, or nothing if none is open. Setting duration_ms
// is what closes it: from then on open_turn passes it over. A turn started at 1000 and closed at
// 4500 gets 3500 ms.
std::optional<std::uint64_t> AgentController::State::close_turn_group(
    std::optional<std::string> note) {
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    auto* turn = std::get_if<TurnGroup>(&it->kind);
    if (!turn || turn->duration_ms) continue;
    turn->duration_ms = now_ms() - turn->started_at_ms;
    turn->status_note = std::move(note);
    save_top_level(*it);
    return it->id;
  }
  return std::nullopt;
}

// Looks at top level and directly under turns, the two places where push_block puts loading
// blocks. The remembered id is dropped as well, so set_loading_label then does nothing.
void AgentController::State::remove_loading_blocks() {
  loading_block_id.reset();
  remove_loading(blocks);
  for (auto& b : blocks) {
    if (auto* turn = std::get_if<TurnGroup>(&b.kind)) remove_loading(turn->children);
  }
}

void AgentController::State::set_loading_label(std::string_view text) {
  if (!loading_block_id) return;
  if (AgentBlock* b = find_block(*loading_block_id)) {
    if (auto* loading = std::get_if<Loading>(&b->kind)) loading->message = std::string(text);
  }
}

// The id is forgotten even when its block no longer exists, so later reasoning text cannot be
// added to a finished step.
void AgentController::State::close_thinking() {
  if (thinking_block_id) {
    if (AgentBlock* b = find_block(*thinking_block_id)) {
      if (auto* thinking = std::get_if<ThinkingStep>(&b->kind)) thinking->complete = true;
    }
  }
  thinking_block_id.reset();
}

// Dismisses only the first pending question and drops its call from pending_calls in the same
// step, so that no call is left waiting for an answer the user can no longer give.
void AgentController::State::dismiss_pending_question() {
  for (auto& b : blocks) {
    auto* q = std::get_if<UserQuestion>(&b.kind);
    if (!q || q->status != QuestionStatus::Pending) continue;
    q->status = QuestionStatus::Dismissed;
    pending_calls.erase(q->action_id);
    save_top_level(b);
    return;
  }
}

// Walks the levels by hand instead of using for_each_step, because it must know which top-level
// block a change fell in. Each changed one is then saved once, however many of its steps were
// running.
void AgentController::State::fail_running_steps() {
  for (auto& top : blocks) {
    bool changed = false;
    auto mark = [&](AgentBlock& b) {
      auto* step = std::get_if<ToolStep>(&b.kind);
      if (step && step->status == ToolStepStatus::Running) {
        step->status = ToolStepStatus::Error;
        changed = true;
      }
    };
    mark(top);
    if (auto* g = std::get_if<ActivityGroup>(&top.kind)) {
      for (auto& inner : g->blocks) mark(inner);
    } else if (auto* t = std::get_if<TurnGroup>(&top.kind)) {
      for (auto& child : t->children) {
        mark(child);
        if (auto* ag = std::get_if<ActivityGroup>(&child.kind)) {
          for (auto& inner : ag->blocks) mark(inner);
        }
      }
    }
    if (changed) save_top_level(top);
  }
}

// Settles turns that were left open, with no live run behind them. For a turn started at 1000
// whose last step was created at 4200 the duration becomes 3200; a turn without children gets 0.
// If every turn is already closed, approvals and questions are left as they are.
void AgentController::State::end_unfinished_turns() {
  bool unfinished = false;
  for (auto& top : blocks) {
    auto* turn = std::get_if<TurnGroup>(&top.kind);
    if (!turn || turn->duration_ms) continue;
    unfinished = true;
    remove_loading(turn->children);
    std::int64_t last = turn->started_at_ms;
    auto settle = [&](AgentBlock& b) {
      last = std::max(last, b.created_at_unix_ms);
      if (auto* thinking = std::get_if<ThinkingStep>(&b.kind)) thinking->complete = true;
      if (auto* message = std::get_if<AgentMessage>(&b.kind)) message->is_streaming = false;
    };
    for (auto& child : turn->children) {
      settle(child);
      if (auto* group = std::get_if<ActivityGroup>(&child.kind)) {
        for (auto& inner : group->blocks) settle(inner);
      }
    }
    // The turn ran until its last stored step, as far as anything shows.
    turn->duration_ms = last - turn->started_at_ms;
    turn->status_note = "Stopped";
    save_top_level(top);
  }
  if (!unfinished) return;
  fail_running_steps();
  // What that turn waited for can no longer be answered: nothing would take the answer.
  for (auto& top : blocks) {
    if (auto* approval = std::get_if<ApprovalRequest>(&top.kind);
        approval && approval->status == ApprovalStatus::Pending) {
      approval->status = ApprovalStatus::Rejected;
      save_top_level(top);
    } else if (auto* question = std::get_if<UserQuestion>(&top.kind);
               question && question->status == QuestionStatus::Pending) {
      question->status = QuestionStatus::Dismissed;
      save_top_level(top);
    }
  }
}

void AgentController::State::expire_pending_approvals() {
  // A run that ended without its answers cannot take them any more: its waiting
  // approvals are closed as not run, so no later click runs them under another task.
  std::vector<Uuid> pending;
  // The ids are collected first, so that resolve_approval is not called while this loop still
  // walks the block list.
  for (const auto& b : blocks) {
    const auto* a = std::get_if<ApprovalRequest>(&b.kind);
    if (a && a->status == ApprovalStatus::Pending && pending_calls.contains(a->action_id)) {
      pending.push_back(a->action_id);
    }
  }
  for (const auto& id : pending) resolve_approval(id, ApprovalStatus::Rejected);
  pending_calls.clear();
  queued_approvals.clear();
}

// --- requests ---------------------------------------------------------------------------

void AgentController::submit(std::string text, std::vector<pipeline::ChatAttachment> attachments,
                             std::string model, SystemPromptBuilder build_system_prompt,
                             Context& cx) {
  submit(std::move(text), std::move(attachments), std::move(model), std::move(build_system_prompt),
         std::filesystem::path(), cx);
}

void AgentController::submit(std::string text, std::vector<pipeline::ChatAttachment> attachments,
                             std::string model, SystemPromptBuilder build_system_prompt,
                             std::filesystem::path working_dir, Context& cx) {
  auto& s = *state_;
  // This state has to be tested before the general busy check below, which would queue the text
  // instead of taking it as the answer. The attachments, model and directory passed along are not
  // used here, and blank text leaves the question open.
  if (s.run_state == RunState::AwaitingAnswers) {
    std::string trimmed = trim_white(text);
    if (trimmed.empty()) return;
    AgentBlock* block = s.pending_question(s.awaited_action_id);
    if (!block) return;
    auto& q = std::get<UserQuestion>(block->kind);
    auto answers = read_typed_answer(trimmed, q.questions[q.current].options);
    // A question that allows one choice keeps only the first answer read from the text, so two
    // recognised answers become one.
    if (!q.questions[q.current].multi_select && answers.size() > 1) answers.resize(1);
    q.answers[q.current] = std::move(answers);
    s.save_top_level(*block);
    s.emit_changed(cx);
    cx.notify();
    s.submit_question_answers(s.awaited_action_id, cx);
    return;
  }
  if (s.run_state != RunState::Idle) {
    Uuid conversation = s.conversation_or_loose();
    if (s.message_queue.size() >= kMaxQueued) {
      kelmora_common::log_warn(kLog, "[agent] message queue full ({}) — dropping submission",
                               kMaxQueued);
      s.push_block(
          ErrorBlock{"Too many queued messages — wait for some to finish.", ErrorKind::Busy},
          conversation);
      s.emit_changed(cx);
      cx.notify();
      return;
    }
    Uuid queue_id = Uuid::new_v4();
    // The block gets a copy of the text and the queue entry takes the original, so the push must
    // come first. Both carry queue_id, by which cancel_queued_message finds them; release_queued
    // uses block_id to remove the block.
    std::uint64_t block_id = s.push_block(QueuedMessage{queue_id, text}, conversation);
    s.message_queue.push_back(QueuedRequest{std::move(text), std::move(attachments),
                                            std::move(model), std::move(build_system_prompt),
                                            std::move(working_dir), queue_id, block_id});
    s.emit_changed(cx);
    cx.notify();
    return;
  }
  s.pending_attachments = std::move(attachments);
  // Each typed request begins with clean session facts and a fresh nudge count, so command results
  // noted for the request before do not weigh on this one. release_queued does the same for a
  // request that waited.
  tools::session_facts::clear_session(to_session(s.session_id));
  s.evidence_nudges = 0;
  s.enter_directory(working_dir);
  s.next_typed_query = text;
  s.start_turn(std::move(text), std::move(model), std::move(build_system_prompt), s.plan_mode,
               false, cx);
}

// Starts the oldest waiting request, and only when no run is active. Its queued block is removed
// first, because start_turn shows the same text again as a normal query.
void AgentController::State::release_queued(Context& cx) {
  if (run_state != RunState::Idle || message_queue.empty()) return;
  QueuedRequest entry = std::move(message_queue.front());
  message_queue.pop_front();
  std::erase_if(blocks, [&](const AgentBlock& b) { return b.id == entry.block_id; });
  pending_attachments = std::move(entry.attachments);
  tools::session_facts::clear_session(to_session(session_id));
  evidence_nudges = 0;
  // A waiting request runs in the modes the user chose last, not those of its queuing.
  enter_directory(entry.working_dir);
  next_typed_query = entry.text;
  start_turn(std::move(entry.text), std::move(entry.model), std::move(entry.build_system_prompt),
             plan_mode, false, cx);
  // start_turn appended the new query and turn behind the messages still waiting, so those are
  // moved to the end in their old order: [Q2, Q3, query, turn] becomes [query, turn, Q2, Q3].
  std::vector<AgentBlock> waiting;
  for (auto it = blocks.begin(); it != blocks.end();) {
    if (std::holds_alternative<QueuedMessage>(it->kind)) {
      waiting.push_back(std::move(*it));
      it = blocks.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& b : waiting) blocks.push_back(std::move(b));
}

void AgentController::State::enter_directory(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  // The roots follow the directory into its project. A directory in no project keeps the
  // roots there were (the tools reach the working directory itself anyway), so `cd /`
  // never opens the disk; with none yet, the directory, unless it is the disk's root.
  const auto project = context::project_context::scan_project(dir, nullptr, {}).root;
  // A project found at the disk's root does not count. For /etc with a project at /, existing
  // roots stay, and with none yet the only root becomes /etc. For /home/u/app/src with a project
  // at /home/u/app the root becomes /home/u/app.
  if (project && *project != project->root_path()) {
    allowed_roots = {*project};
  } else if (allowed_roots.empty() && dir != dir.root_path()) {
    allowed_roots = {dir};
  }
  tools::set_session_extra_roots(to_session(session_id), allowed_roots);
  // The roots are refreshed before this test, so re-entering the same directory still picks up a
  // project that has appeared there since.
  if (dir == working_dir) return;
  kelmora_common::log_info(kLog, "[agent] working directory {} -> {}",
                           kelmora_common::utf8_lossy(working_dir.native()),
                           kelmora_common::utf8_lossy(dir.native()));
  working_dir = dir;
  // The conversation's transcript stays the one file it began in, so a resume reads its
  // turns of every folder.
  sync_worker_gate();
}

void AgentController::cancel_queued_message(const Uuid& queue_id, Context& cx) {
  auto& s = *state_;
  auto before = s.message_queue.size();
  std::erase_if(s.message_queue, [&](const QueuedRequest& r) { return r.queue_id == queue_id; });
  // An unchanged size means the id is unknown or its request has already started, and then neither
  // blocks nor views are touched.
  if (s.message_queue.size() == before) return;
  std::erase_if(s.blocks, [&](const AgentBlock& b) {
    const auto* q = std::get_if<QueuedMessage>(&b.kind);
    return q && q->queue_id == queue_id;
  });
  s.emit_changed(cx);
  cx.notify();
}

// --- turn start -----------------------------------------------------------------------

SystemPromptBuilder AgentController::State::cached_prompt_builder() const {
  return [cache = system_prompt_cache, dir = working_dir,
          source = system_prompt_source]() -> std::string {
    {
      std::lock_guard lock(cache->mutex);
      if (!cache->text.empty()) return cache->text;
    }
    // After a restart or a restore no turn has built the prompt yet; a follow-up turn
    // must not go out without one.
    if (source) {
      std::string rebuilt = source();
      if (!rebuilt.empty()) return rebuilt;
    }
    kelmora_common::log_warn(kLog, "[agent] no cached system prompt; using the base prompt");
    return "You are the coding agent of the Kelmora terminal. The user's project directory is " +
           kelmora_common::utf8_lossy(dir.native()) + ".";
  };
}

void AgentController::State::cut_history_if_large() {
  std::uint64_t estimate_before = estimate(history);
  std::uint64_t threshold =
      turn_model.empty() || turn_model.find("claude") != std::string::npos ? 150000 : 75000;
  // Cutting keeps 2 messages from the start and 20 from the end, so 23 is the smallest size with
  // something to drop. Below 22 the unsigned subtraction that follows would wrap, and the two ends
  // could overlap and move a message twice.
  if (estimate_before < threshold || history.size() < 23) return;
  std::size_t dropped = history.size() - 22;
  std::vector<pipeline::ChatMessage> cut;
  // With 50 messages, 28 are dropped: numbers 0 and 1 stay, the note follows, then 30 to 49, which
  // makes 23. The note tells the model that file contents it read in the gap are no longer
  // available to it.
  cut.push_back(std::move(history[0]));
  cut.push_back(std::move(history[1]));
  cut.push_back(pipeline::ChatMessage{
      "user",
      "[Note: " + std::to_string(dropped) +
          " earlier messages were omitted to manage context length (~" +
          std::to_string(estimate_before) +
          " tokens estimated). The messages above are from the beginning of the session; the "
          "messages below are the most recent exchanges. Any file contents from the omitted "
          "messages are GONE — re-read a file with read_file before editing it.]",
      {}});
  for (std::size_t i = history.size() - 20; i < history.size(); ++i) {
    cut.push_back(std::move(history[i]));
  }
  history = std::move(cut);
  kelmora_common::log_info(kLog, "[compact] snip: dropped {} messages, {} remain, ~{} tokens",
                           dropped, history.size(), estimate(history));
  if (transcript) {
    memory::transcript::append(*transcript, memory::compact_boundary_entry(
                                                std::to_string(dropped) + " messages omitted (~" +
                                                    std::to_string(estimate_before) + " tokens)",
                                                dropped));
  }
}

void AgentController::State::start_turn(std::string query, std::string model,
                                        SystemPromptBuilder builder, bool plan_gate_arg,
                                        bool hide_query, Context& cx) {
  if (run_state != RunState::Idle) {
    // submit and release_queued arrive here only when idle. For any other caller the generation is
    // raised before the reset, so a poll started for the earlier run carries an outdated number.
    ++run_generation;
    reset_turn_state(cx);
  }
  // Tested before any query or turn block is pushed, so reaching the limit leaves only the message
  // and no turn that would stay open.
  if (turns_started >= kMaxTurns) {
    push_block(AgentMessage{"Session limit reached (200 turns). Use /clear to start a new "
                            "conversation.",
                            false},
               conversation_or_loose());
    emit_changed(cx);
    return;
  }
  plan_gate = plan_gate_arg;
  // Takes the typed text out of next_typed_query, so it applies to this turn alone. A turn started
  // without setting it has an empty turn_typed_query.
  turn_typed_query = std::exchange(next_typed_query, std::nullopt);
  sync_worker_gate();
  // Must run before turns_started is raised below; that way it happens on the first turn only.
  if (turns_started == 0) services->consolidate_memories(model, working_dir);
  tools::register_session_workdir(working_dir.native(), to_session(session_id));
  tools::reset_session_command_state(to_session(session_id));
  if (!conversation_id) conversation_id = Uuid::new_v4();
  Uuid conversation = *conversation_id;
  reply_text.clear();
  new_segment = false;
  thinking_block_id.reset();
  ++turns_started;
  if (!hide_query) {
    UserQuery request;
    request.text = query;
    for (const auto& a : pending_attachments) {
      request.attachments.push_back(UserBlockAttachment{a.name, true, a.path});
    }
    last_query_block_id = push_block(std::move(request), conversation);
  }
  // The query is pushed first so that it stands above its turn. The turn group must exist before
  // the loading block is pushed, because push_block places that in the open turn.
  std::uint64_t turn_id = take_id();
  blocks.push_back(
      make_block(TurnGroup{{}, true, now_ms(), std::nullopt, std::nullopt}, turn_id, conversation));
  persist_new_block(turn_id, blocks.back().kind, conversation);
  loading_block_id = push_block(Loading{"Working…"}, conversation);
  run_state = RunState::Running;
  emit_changed(cx);

  // Resumed messages have to be in the history before the new one is added, so that the user's
  // latest text comes last.
  take_resumed_history();
  history.push_back(pipeline::ChatMessage{"user", query, std::move(pending_attachments)});
  // A moved-from vector has no guaranteed content, so it is cleared explicitly to keep these
  // attachments out of the next turn.
  pending_attachments.clear();
  if (!transcript) {
    transcript = memory::transcript::create_for(working_dir, session_id.to_string(),
                                                conversation.to_string());
  }
  memory::transcript::append(*transcript, memory::user_entry(query));
  cut_history_if_large();
  turn_model = model;

  kelmora_common::log_info(kLog,
                           "[agent] spawning pipeline thread — history={} messages, ~{} tokens, "
                           "mode={}",
                           history.size(), estimate(history),
                           coordinator_mode ? "coordinator" : "normal");
  pipeline::TurnRequest request;
  // The pipeline gets its own copy, so the controller can go on changing history while the turn
  // runs. It is taken after cut_history_if_large, so the request carries the shortened form.
  request.history = history;
  request.model = std::move(model);
  request.query = std::move(query);
  request.submitted_at = clock->now();
  request.build_system_prompt = std::move(builder);
  request.system_prompt_cache = system_prompt_cache;
  request.compaction_failures = compaction_failures;
  request.coordinator = coordinator_mode;
  auto receiver = services->start_turn(std::move(request));
  // The poll keeps the conversation and run_generation as they are now. A restart raises the live
  // counter, while this copy still names the run it belongs to.
  PollState poll{
      conversation,
      std::make_shared<kelmora_common::Receiver<pipeline::PipelineMsg>>(std::move(receiver)),
      run_generation, clock->now()};
  schedule_poll(std::move(poll), 16ms, cx);
}

// --- the pane's terminal -----------------------------------------------------------------

void AgentController::show_working_indicator(Context& cx) {
  auto& s = *state_;
  if (!s.conversation_id) return;
  s.remove_loading_blocks();
  s.loading_block_id = s.push_block(Loading{"Working…"}, *s.conversation_id);
  s.emit_changed(cx);
}

// Turns the end of an approved terminal command into a result block with a short preview. Commands
// are compared with surrounding ASCII white space trimmed, so a trailing newline does not prevent
// a match. On a mismatch the pending state is kept and the wait goes on.
void AgentController::record_command_result(const FinishedCommand& block, Context& cx) {
  auto& s = *state_;
  if (!s.pending_command_result) return;
  // Another command may end first (one the user typed meanwhile, or one already
  // running): only the approved command's own block is its result.
  if (s.pending_command &&
      kelmora_common::ascii_trim(block.command) != kelmora_common::ascii_trim(*s.pending_command)) {
    return;
  }
  s.pending_command_result = false;
  auto command = std::exchange(s.pending_command, std::nullopt);
  if (!command) return;
  std::string preview;
  std::size_t start = 0;
  // Takes at most the first five lines and drops the carriage return of each line that ends in a
  // newline: "a\r\nb" becomes "a" and "b" joined by a newline. Since start may equal the size,
  // output ending in a newline yields one last empty line, after which the search finds nothing
  // and the loop stops.
  for (int line = 0; line < 5 && start <= block.output_text.size(); ++line) {
    auto end = block.output_text.find('\n', start);
    std::string_view piece =
        std::string_view(block.output_text)
            .substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty() && piece.back() == '\r' && end != std::string::npos) {
      piece.remove_suffix(1);
    }
    if (line > 0) preview += '\n';
    preview += piece;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  s.push_block(ActionResult{s.pending_command_action_id, *command, block.exit_code, preview},
               s.conversation_or_loose());
  s.emit_changed(cx);
}

// Sends a finished command's output back as the result of the tool call. The exit code is first
// noted in the session facts, and from a verdict of 2 upwards a note is appended to the output. It
// goes on a copy, so the text in the finished command stays as the terminal gave it.
void AgentController::post_command_output(std::string task_id, std::string call_id,
                                          const FinishedCommand& block, bool is_error) const {
  std::string output = block.output_text;
  const int verdict = tools::session_facts::note_command(to_session(state_->session_id),
                                                         block.command, block.exit_code);
  if (verdict >= 2) {
    output += tools::session_facts::kVerificationFailedNote;
  }
  start_poster(state_->services, std::move(task_id), std::move(call_id), std::move(output),
               is_error, "[agent] post_tool_result for run_command: ", state_->failed_calls);
}

// --- the block store as the view and tests see it ---------------------------------------

std::uint64_t AgentController::push_block(AgentBlockKind kind, const Uuid& conversation_id) {
  return state_->push_block(std::move(kind), conversation_id);
}

std::uint64_t AgentController::insert_step(AgentBlockKind kind, bool direct,
                                           const Uuid& conversation_id) {
  return state_->insert_step(std::move(kind), direct, conversation_id);
}

void AgentController::persist_block(std::uint64_t id) {
  state_->persist_block(id);
}

std::optional<std::uint64_t> AgentController::close_turn_group(
    std::optional<std::string> status_note) {
  return state_->close_turn_group(std::move(status_note));
}

// --- reading -------------------------------------------------------------------------

const std::vector<AgentBlock>& AgentController::blocks() const {
  return state_->blocks;
}
RunState AgentController::run_state() const {
  return state_->run_state;
}
const std::optional<std::string>& AgentController::task_id() const {
  return state_->task_id;
}
const std::optional<Uuid>& AgentController::conversation_id() const {
  return state_->conversation_id;
}
const Uuid& AgentController::session_id() const {
  return state_->session_id;
}
bool AgentController::coordinator_mode() const {
  return state_->coordinator_mode;
}
std::uint8_t AgentController::response_style() const {
  return state_->response_style;
}
std::uint32_t AgentController::turns_started() const {
  return state_->turns_started;
}
std::uint64_t AgentController::input_tokens() const {
  return state_->input_tokens;
}
std::uint64_t AgentController::cached_input_tokens() const {
  return state_->cached_input_tokens;
}
std::uint64_t AgentController::output_tokens() const {
  return state_->output_tokens;
}
std::uint64_t AgentController::context_tokens() const {
  return state_->context_tokens;
}
const std::string& AgentController::turn_model() const {
  return state_->turn_model;
}
const std::vector<std::string>& AgentController::edited_paths() const {
  return state_->edited_paths;
}

// Clears both records of edits together, so that no call still points to paths missing from the
// list.
void AgentController::clear_pending_changes() {
  state_->edited_paths.clear();
  state_->edit_paths_by_call.clear();
}
const std::vector<pipeline::ChatMessage>& AgentController::history() const {
  return state_->history;
}
const std::map<Uuid, PendingToolCall>& AgentController::pending_calls() const {
  return state_->pending_calls;
}
const memory::PermissionStore& AgentController::permissions() const {
  return state_->permissions;
}

// A block that has no snapshot list and one whose list is empty both count as having nothing to
// restore.
bool AgentController::has_restore_point(std::uint64_t block_id) const {
  const auto* list = state_->checkpoints.snapshots(block_id);
  return list && !list->empty();
}

}  // namespace kelmora::agent::controller
