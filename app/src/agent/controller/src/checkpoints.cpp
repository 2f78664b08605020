#include <algorithm>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "kelmora/agent/attachments/attachments.hpp"
#include "kelmora/agent/context/project_scan.hpp"
#include "kelmora/agent/memory/project_key.hpp"
#include "kelmora/agent/tools/background.hpp"
#include "kelmora/agent/tools/edit_diff.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "state.hpp"

namespace kelmora::agent::controller {

namespace {

constexpr std::string_view kNoRestorePoint =
    "That message has no restore point (it changed no files).";

// The clocks as one restore reads them: once for all its blocks.
struct RestoreTime {
  std::int64_t wall_ms;
  Instant now;
};

// A block rebuilt from a stored row, its monotonic reading as far back as its age but never
// before `not_before`: the pane lays blocks out by that reading, and blocks saved within
// one millisecond (a request and its turn) must keep the order they were stored in.
AgentBlock restored_block(AgentBlockKind kind, std::uint64_t id, const Uuid& conversation,
                          std::int64_t created_at_unix_ms, const RestoreTime& time,
                          std::optional<Instant> not_before) {
  std::int64_t age = time.wall_ms - created_at_unix_ms;
  if (age < 0) age = 0;
  auto back = std::chrono::milliseconds(age);
  Instant created = time.now.time_since_epoch() > back ? time.now - back : time.now;
  if (not_before) created = std::max(created, *not_before);
  return AgentBlock{id, conversation, created_at_unix_ms, std::move(kind), created};
}

// What a path holds on disk now; none when nothing is there. Whatever cannot be read as
// a file (a directory the agent made) counts as present and empty, since a restore
// removes it too.
std::optional<std::string> current_content(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  auto content = kelmora_common::read_file(path);
  return content ? std::move(*content) : std::string();
}

// The turns a conversation shows: each started turn has its turn group.
std::uint32_t turns_shown(const std::vector<AgentBlock>& blocks) {
  return static_cast<std::uint32_t>(
      std::count_if(blocks.begin(), blocks.end(),
                    [](const AgentBlock& b) { return std::holds_alternative<TurnGroup>(b.kind); }));
}

}  // namespace

std::vector<std::optional<std::size_t>> request_messages(
    const std::vector<AgentBlock>& blocks, const std::vector<pipeline::ChatMessage>& history) {
  std::vector<std::optional<std::size_t>> at;
  std::size_t from = 0;
  for (const auto& b : blocks) {
    const auto* query = std::get_if<UserQuery>(&b.kind);
    if (!query) continue;
    std::optional<std::size_t> found;
    for (std::size_t i = from; i < history.size() && !found; ++i) {
      if (history[i].role == "user" && history[i].content == query->text) found = i;
    }
    if (found) from = *found + 1;
    at.push_back(found);
  }
  return at;
}

std::optional<CheckpointChanges> AgentController::checkpoint_changed_files(
    std::uint64_t block_id) const {
  const auto& s = *state_;
  const auto* saved = s.checkpoints.snapshots(block_id);
  if (!saved || saved->empty()) return std::nullopt;
  CheckpointChanges changes;
  for (const auto& snapshot : *saved) {
    const auto now = current_content(snapshot.path);
    // The counts are the agent's own changes: from the saved file to what its last write
    // left, whatever was changed there after.
    const auto left = s.agent_left.find(snapshot.path);
    const auto& agent = left != s.agent_left.end() ? left->second : now;
    // A file the agent's writes leave as it was has nothing of the agent's to revert.
    if (agent == snapshot.content) continue;
    const auto [added, removed] =
        tools::diff_line_counts(snapshot.content.value_or(""), agent.value_or(""));
    changes.files.push_back(
        {snapshot.path.string(), added, removed, s.changed_since_agent(snapshot)});
  }
  auto at = std::find_if(s.blocks.begin(), s.blocks.end(),
                         [&](const AgentBlock& b) { return b.id == block_id; });
  if (at != s.blocks.end()) {
    changes.later_messages =
        static_cast<std::size_t>(std::count_if(at + 1, s.blocks.end(), [](const AgentBlock& b) {
          return std::holds_alternative<UserQuery>(b.kind);
        }));
  }
  return changes;
}

std::vector<CheckpointFileChange> AgentController::agent_line_counts() const {
  const auto& s = *state_;
  std::vector<CheckpointFileChange> counts;
  for (const auto& [path, left] : s.agent_left) {
    for (const std::uint64_t id : s.checkpoints.order()) {
      const auto* saved = s.checkpoints.snapshots(id);
      if (!saved) continue;
      const auto it = std::find_if(saved->begin(), saved->end(),
                                   [&](const memory::FileSnapshot& f) { return f.path == path; });
      if (it == saved->end()) continue;
      const auto [added, removed] =
          tools::diff_line_counts(it->content.value_or(""), left.value_or(""));
      counts.push_back({path.string(), added, removed, s.changed_since_agent(*it)});
      break;
    }
  }
  return counts;
}

std::set<std::uint64_t> AgentController::restorable_message_ids() const {
  std::set<std::uint64_t> ids;
  for (const auto& b : state_->blocks) {
    if (std::holds_alternative<UserQuery>(b.kind) && has_restore_point(b.id)) ids.insert(b.id);
  }
  return ids;
}

std::expected<std::string, std::string> AgentController::revert_to_checkpoint(
    std::uint64_t block_id) {
  auto& s = *state_;
  const auto root = s.checkpoint_roots.find(block_id);
  // What someone else changed after the agent's last write is theirs: it stays.
  std::vector<std::filesystem::path> keep;
  if (const auto* saved = s.checkpoints.snapshots(block_id)) {
    for (const auto& snapshot : *saved) {
      if (s.changed_since_agent(snapshot)) {
        keep.push_back(snapshot.path);
      } else if (s.agent_left.contains(snapshot.path)) {
        // The file holds the saved bytes again, as the revert left it.
        s.agent_left[snapshot.path] = snapshot.content;
      }
    }
  }
  auto summary = memory::checkpoint_store::restore(
      s.checkpoints, block_id, root == s.checkpoint_roots.end() ? s.working_dir : root->second,
      keep);
  if (!summary) return std::unexpected(std::string(kNoRestorePoint));
  s.edited_paths.clear();
  s.edit_paths_by_call.clear();
  auto at = std::find_if(s.blocks.begin(), s.blocks.end(),
                         [&](const AgentBlock& b) { return b.id == block_id; });
  if (at == s.blocks.end()) return *summary;
  std::size_t kept =
      static_cast<std::size_t>(std::count_if(s.blocks.begin(), at + 1, [](const AgentBlock& b) {
        return std::holds_alternative<UserQuery>(b.kind);
      }));
  // After a restart the history is still in the stored transcript: it is read now, so the
  // cut below applies to it as to a history sent before.
  s.take_resumed_history();
  s.cut_history_to(static_cast<std::size_t>(at - s.blocks.begin()));
  // What the restore drops goes from the stored conversation too, so a restart shows and
  // sends what the pane shows now; requests still waiting were typed after it and go too.
  std::set<std::uint64_t> dropped_ids;
  for (auto dropped = at + 1; dropped != s.blocks.end(); ++dropped) {
    s.forget_stored_row(*dropped);
    dropped_ids.insert(dropped->id);
  }
  s.blocks.erase(at + 1, s.blocks.end());
  s.reopen_reverted_plans();
  std::erase_if(s.message_queue,
                [&](const QueuedRequest& r) { return dropped_ids.contains(r.block_id); });
  s.end_dropped_run();
  s.turns_started = turns_shown(s.blocks);
  if (s.transcript && s.conversation_id) {
    std::vector<memory::HistoryMessage> messages;
    for (const auto& m : s.history) messages.push_back({m.role, m.content});
    memory::transcript::rewrite(*s.transcript, s.session_id.to_string(),
                                s.conversation_id->to_string(), messages);
  }
  s.last_query_block_id = block_id;
  kelmora_common::log_info(kLog,
                           "[checkpoint] conversation truncated to message {} ({} user turns kept)",
                           block_id, kept);
  return *summary;
}

void AgentController::State::note_edit_targets(const std::string& call_id, const std::string& name,
                                               const std::string& arguments) {
  if (!is_edit_tool(name) && name != "delete_file") return;
  EditTargets targets;
  targets.paths = context::paths_touched_by_tool_call(name, arguments, working_dir);
  const auto* saved = last_query_block_id ? checkpoints.snapshots(*last_query_block_id) : nullptr;
  for (const auto& path : targets.paths) {
    const bool held = saved && std::any_of(saved->begin(), saved->end(),
                                           [&](const auto& f) { return f.path == path; });
    if (!held) targets.first_saved.push_back(path);
  }
  edit_targets_by_call[call_id] = std::move(targets);
}

void AgentController::State::note_edit_end(const std::string& call_id, bool failed) {
  const auto it = edit_targets_by_call.find(call_id);
  if (it == edit_targets_by_call.end()) return;
  const EditTargets targets = std::move(it->second);
  edit_targets_by_call.erase(it);
  if (!failed) {
    for (const auto& path : targets.paths) agent_left[path] = current_content(path);
    return;
  }
  // A refused or failed edit changed nothing: what its capture alone saved is no restore
  // point, and a request left without one offers none.
  if (!last_query_block_id || targets.first_saved.empty()) return;
  const std::uint64_t id = *last_query_block_id;
  for (const auto& path : targets.first_saved) checkpoints.forget(id, path);
  const auto* saved = checkpoints.snapshots(id);
  if (saved && saved->empty()) {
    if (AgentBlock* b = find_block(id)) {
      if (auto* query = std::get_if<UserQuery>(&b->kind); query && query->checkpoint) {
        query->checkpoint.reset();
        persist_block(id);
      }
    }
  }
  save_checkpoints();
}

void AgentController::State::reopen_reverted_plans() {
  // A plan approved for a turn the revert took away is no longer being implemented: it
  // waits for the user's decision again.
  bool turn_after = false;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (std::holds_alternative<TurnGroup>(it->kind)) turn_after = true;
    auto* plan = std::get_if<PlanReview>(&it->kind);
    if (!plan || plan->status != PlanStatus::Approved || turn_after) continue;
    plan->status = PlanStatus::Pending;
    pending_plans[plan->plan_id] = plan->content;
    save_top_level(*it);
  }
}

bool AgentController::State::changed_since_agent(const memory::FileSnapshot& saved) const {
  const auto left = agent_left.find(saved.path);
  return left != agent_left.end() && current_content(saved.path) != left->second;
}

void AgentController::State::cut_history_to(std::size_t position) {
  const auto& block = blocks[position];
  // The requests up to the chosen block; the one at it is the request the restore keeps.
  std::size_t requests = 0;
  for (std::size_t i = 0; i <= position; ++i) {
    requests += std::holds_alternative<UserQuery>(blocks[i].kind) ? 1 : 0;
  }
  const auto at = request_messages(blocks, history);
  std::optional<std::size_t> end;
  if (std::holds_alternative<UserQuery>(block.kind) && requests > 0 && at[requests - 1]) {
    // The request stays, as on the screen; everything the agent answered to it goes.
    end = *at[requests - 1] + 1;
  } else {
    for (std::size_t i = requests; i < at.size() && !end; ++i) end = at[i];
  }
  if (!end) {
    // No request of the screen is in the history any more (a cut dropped them): count the
    // user messages instead.
    std::size_t users = 0;
    for (std::size_t i = 0; i < history.size(); ++i) {
      if (history[i].role == "user" && ++users == requests + 1) {
        end = i;
        break;
      }
    }
  }
  if (end && *end < history.size()) history.resize(*end);
}

void AgentController::State::end_dropped_run() {
  pending_nudge.reset();
  if (run_state == RunState::Idle) return;
  // A running turn follows the request it was cut back to, so the cut dropped it: its late
  // events and answers must not bring it back.
  cancel_flag->store(true);
  cancel_flag = std::make_shared<std::atomic<bool>>(false);
  ++run_generation;
  run_state = RunState::Idle;
  task_id.reset();
  loading_block_id.reset();
  thinking_block_id.reset();
  pending_calls.clear();
  queued_approvals.clear();
}

void AgentController::State::forget_stored_row(const AgentBlock& block) {
  if (std::holds_alternative<Loading>(block.kind) ||
      std::holds_alternative<QueuedMessage>(block.kind)) {
    return;
  }
  save_top_level(AgentBlock{block.id, block.conversation_id, block.created_at_unix_ms, Empty{},
                            block.created_instant});
}

void AgentController::State::take_resumed_history() {
  if (!history.empty() || transcript || !conversation_id || !std::exchange(resume_pending, false)) {
    return;
  }
  auto stored = memory::transcript::load_conversation(working_dir, session_id.to_string(),
                                                      conversation_id->to_string());
  if (!stored) return;
  for (auto& m : stored->messages) {
    history.push_back(pipeline::ChatMessage{std::move(m.role), std::move(m.content), {}});
  }
  // The conversation goes on in the file it was read from, wherever the pane is now.
  transcript = std::move(stored->transcript);
}

std::optional<std::uint64_t> AgentController::last_checkpoint() const {
  const auto& order = state_->checkpoint_order;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (has_restore_point(*it)) return *it;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> AgentController::revert_last_turn() {
  if (const auto newest = last_checkpoint()) return revert_to_checkpoint(*newest);
  return std::unexpected(std::string("No agent checkpoint to revert."));
}

std::expected<std::string, std::string> AgentController::restore_to_message(
    std::uint64_t block_id) {
  return revert_to_checkpoint(block_id);
}

void AgentController::reset_turn_state(Context& cx) {
  state_->reset_turn_state(cx);
}

void AgentController::clear_conversation(Context& cx) {
  auto& s = *state_;
  s.reset_turn_state(cx);
  // A fresh conversation begins at once and is stored with a blank first row: the pane's
  // newest stored conversation is then this one, and a restart shows it, not the cleared.
  // The row takes the key of the next block, which replaces it once the user asks.
  s.conversation_id = Uuid::new_v4();
  if (!s.persistence || s.saves_held) return;
  const std::uint64_t key = s.next_block_id;
  auto text = kind_to_json_text(Empty{});
  if (!text) return;
  s.persistence->send(kelmora_persistence::SaveAgentBlock{
      kelmora_persistence::PersistedAgentBlock{std::move(*text), *s.conversation_id, s.now_ms()},
      s.session_id, static_cast<std::int64_t>(key)});
}

std::int64_t AgentController::State::storage_key_of(std::uint64_t id) const {
  if (auto it = storage_keys.find(id); it != storage_keys.end() && it->second) return *it->second;
  return static_cast<std::int64_t>(id);
}

std::filesystem::path AgentController::State::checkpoint_file() const {
  return memory::data_dir() / "checkpoints" /
         ((conversation_id ? conversation_id->to_string() : std::string("none")) + ".json");
}

void AgentController::State::save_checkpoints() const {
  // Only a stored conversation comes back after a restart, and its checkpoints with it.
  if (!persistence || !conversation_id) return;
  namespace att = attachments;
  nlohmann::json list = nlohmann::json::array();
  for (const std::uint64_t id : checkpoints.order()) {
    const auto* files = checkpoints.snapshots(id);
    if (!files || files->empty()) continue;
    nlohmann::json saved = nlohmann::json::array();
    for (const auto& file : *files) {
      // Paths and contents are bytes, not text: both travel as base64.
      saved.push_back({{"path", att::base64_encode(file.path.native())},
                       {"content", file.content ? nlohmann::json(att::base64_encode(*file.content))
                                                : nlohmann::json(nullptr)}});
    }
    const auto root = checkpoint_roots.find(id);
    list.push_back(
        {{"key", storage_key_of(id)},
         {"root", att::base64_encode(root == checkpoint_roots.end() ? working_dir.native()
                                                                    : root->second.native())},
         {"files", std::move(saved)}});
  }
  const nlohmann::json out = {
      {"conversation", conversation_id ? conversation_id->to_string() : std::string()},
      {"checkpoints", std::move(list)}};
  const auto file = checkpoint_file();
  if (auto made = kelmora_common::create_dirs(file.parent_path(), 0700); !made) {
    kelmora_common::log_warn(kLog, "[checkpoint] save: {}", made.error().message());
    return;
  }
  if (auto written = kelmora_common::write_file_atomically(file, out.dump()); !written) {
    kelmora_common::log_warn(kLog, "[checkpoint] save: {}", written.error().message());
  }
}

void AgentController::State::load_checkpoints() {
  namespace att = attachments;
  auto text = kelmora_common::read_file(checkpoint_file());
  if (!text || !conversation_id) return;
  const auto in = nlohmann::json::parse(*text, nullptr, false);
  if (!in.is_object() || in.value("conversation", std::string()) != conversation_id->to_string()) {
    return;
  }
  // The stored keys are the rows' keys; the restored blocks carry new ids.
  std::map<std::int64_t, std::uint64_t> by_key;
  for (const auto& [id, key] : storage_keys) {
    if (key) by_key[*key] = id;
  }
  const auto list = in.find("checkpoints");
  if (list == in.end() || !list->is_array()) return;
  for (const auto& entry : *list) {
    if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_number_integer()) continue;
    const auto block = by_key.find(entry["key"].get<std::int64_t>());
    if (block == by_key.end()) continue;
    std::vector<memory::FileSnapshot> files;
    const auto saved = entry.find("files");
    if (saved == entry.end() || !saved->is_array()) continue;
    bool readable = true;
    for (const auto& file : *saved) {
      const auto path = file.is_object() && file.contains("path") && file["path"].is_string()
                            ? att::base64_decode(file["path"].get_ref<const std::string&>())
                            : std::nullopt;
      const auto content = file.is_object() ? file.find("content") : file.end();
      if (!path || content == file.end()) {
        readable = false;
        break;
      }
      if (content->is_null()) {
        files.push_back({*path, std::nullopt});
        continue;
      }
      auto bytes = content->is_string() ? att::base64_decode(content->get_ref<const std::string&>())
                                        : std::nullopt;
      if (!bytes) {
        readable = false;
        break;
      }
      files.push_back({*path, std::move(*bytes)});
    }
    const auto root = entry.contains("root") && entry["root"].is_string()
                          ? att::base64_decode(entry["root"].get_ref<const std::string&>())
                          : std::nullopt;
    if (!readable || files.empty() || !root) continue;
    checkpoints.put(block->second, std::move(files));
    checkpoint_order.push_back(block->second);
    checkpoint_roots[block->second] = *root;
  }
  std::erase_if(checkpoint_order,
                [&](std::uint64_t c) { return checkpoints.snapshots(c) == nullptr; });
  std::erase_if(checkpoint_roots,
                [&](const auto& entry) { return checkpoints.snapshots(entry.first) == nullptr; });
}

void AgentController::State::reset_turn_state(Context& cx) {
  if (run_state != RunState::Idle) {
    // Clearing the conversation ends its run: its tools are told and its late events
    // are ignored.
    cancel_flag->store(true);
    cancel_flag = std::make_shared<std::atomic<bool>>(false);
    ++run_generation;
  }
  blocks.clear();
  storage_keys.clear();
  conversation_id.reset();
  run_state = RunState::Idle;
  pending_command_result = false;
  pending_command.reset();
  checkpoints = memory::CheckpointStore{};
  checkpoint_order.clear();
  checkpoint_roots.clear();
  resume_pending = false;
  next_typed_query.reset();
  turn_typed_query.reset();
  last_query_block_id.reset();
  thinking_block_id.reset();
  loading_block_id.reset();
  history.clear();
  pending_plans.clear();
  pending_calls.clear();
  // Waiting workers hear that their requests are gone, shown or not yet taken.
  worker_calls.clear();
  std::deque<WorkerApproval> untaken;
  {
    std::lock_guard lock(worker_gate->mutex);
    untaken.swap(worker_gate->inbox);
  }
  queued_approvals.clear();
  message_queue.clear();
  background_notices.clear();
  task_id.reset();
  reply_text.clear();
  new_segment = false;
  turns_started = 0;
  tool_steps = 0;
  edited_paths.clear();
  edit_paths_by_call.clear();
  edit_targets_by_call.clear();
  agent_left.clear();
  transcript.reset();
  tools::reset_session_command_state(to_session(session_id));
  // The conversation's background work goes with it: a task that ended later would start
  // a turn nobody asked for, carrying the emptied conversation's output.
  for (const auto& item : tools::background_items(to_session(session_id))) {
    dropped_background_tasks.insert(item.id);
    if (tools::kill_task(item.id) == tools::KillResult::Failed) {
      kelmora_common::log_warn(kLog, "[reset] could not stop background task {}", item.id);
    }
  }
  emit_changed(cx);
}

std::vector<RestoreRow> restore_rows(
    const std::vector<kelmora_persistence::ConversationBlock>& stored) {
  std::vector<RestoreRow> rows;
  rows.reserve(stored.size());
  for (const auto& b : stored) {
    rows.push_back({b.kind_json, b.conversation_id, b.created_at_unix_ms, b.sort_order});
  }
  return rows;
}

void AgentController::load_persisted_blocks(const std::vector<RestoreRow>& rows,
                                            std::optional<std::int64_t> stored_max) {
  auto& s = *state_;
  s.blocks.clear();
  s.storage_keys.clear();
  s.next_block_id = 0;
  s.conversation_id.reset();
  const RestoreTime time{unix_ms(s.clock->wall_now()), s.clock->now()};
  std::optional<Instant> previous;
  for (const auto& row : rows) {
    auto kind = kind_from_json_text(row.kind_json, *s.clock);
    if (!kind) {
      kelmora_common::log_warn(kLog, "[agent] failed to deserialize persisted block: {}",
                               kind.error().message());
      continue;
    }
    std::uint64_t id = s.take_id();
    if (!s.conversation_id) s.conversation_id = row.conversation_id;
    s.blocks.push_back(restored_block(std::move(*kind), id, row.conversation_id,
                                      row.created_at_unix_ms, time, previous));
    previous = s.blocks.back().created_instant;
    s.storage_keys[id] = row.sort_order;
  }
  std::uint64_t next = s.next_block_id;
  auto raise = [&](const std::vector<AgentBlock>& list) {
    for (const auto& b : list) next = std::max(next, b.id + 1);
  };
  for (const auto& b : s.blocks) {
    if (const auto* turn = std::get_if<TurnGroup>(&b.kind)) {
      raise(turn->children);
      for (const auto& child : turn->children) {
        if (const auto* g = std::get_if<ActivityGroup>(&child.kind)) raise(g->blocks);
      }
    } else if (const auto* group = std::get_if<ActivityGroup>(&b.kind)) {
      raise(group->blocks);
    }
  }
  if (stored_max) {
    next = std::max<std::uint64_t>(next, *stored_max < 0 ? 0 : *stored_max + 1);
  }
  s.next_block_id = next;
  // Without the stored numbering a new block could take the key of a stored row.
  s.saves_held = !stored_max.has_value();
  s.end_unfinished_turns();
  // The restored conversation brings back its restore points and, with its next
  // request, its stored history.
  s.checkpoints = memory::CheckpointStore{};
  s.checkpoint_order.clear();
  s.checkpoint_roots.clear();
  s.load_checkpoints();
  for (auto& b : s.blocks) {
    auto* query = std::get_if<UserQuery>(&b.kind);
    if (query && query->checkpoint && !s.checkpoints.snapshots(b.id)) query->checkpoint.reset();
  }
  s.resume_pending = s.conversation_id.has_value();
  // The turn counter goes on from the turns the restored conversation holds.
  s.turns_started = turns_shown(s.blocks);
}

void AgentController::resume_conversation(const Uuid& conversation_id,
                                          const std::vector<RestoreRow>& rows,
                                          std::optional<std::int64_t> stored_max, Context& cx) {
  auto& s = *state_;
  // A running turn would go on writing into the conversation that replaces it.
  if (s.run_state != RunState::Idle) s.reset_turn_state(cx);
  // The resumed conversation goes on with its own history, not the one shown before.
  s.history.clear();
  s.transcript.reset();
  load_persisted_blocks(rows, stored_max);
  s.conversation_id = conversation_id;
  s.resume_pending = true;
  s.emit_changed(cx);
  cx.notify();
}

}  // namespace kelmora::agent::controller
