#include "kelmora/terminal/view/agent/agent_controller_port.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "kelmora/agent/context/project_scan.hpp"
#include "kelmora/agent/memory/transcript.hpp"
#include "kelmora/agent/tools/background.hpp"
#include "kelmora/terminal/rich_output/diagrams.hpp"
#include "kelmora/terminal/view/agent/agent_block_heights.hpp"
#include "kelmora/terminal/view/agent/agent_system_prompt.hpp"
#include "kelmora/terminal/view/pane/pane_services.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
namespace ctl = agent::controller;

namespace {

// The newest approval block that still waits for its answer.
const ctl::ApprovalRequest* newest_pending_approval(const std::vector<ctl::AgentBlock>& blocks) {
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    const auto* approval = std::get_if<ctl::ApprovalRequest>(&it->kind);
    if (approval && approval->status == ctl::ApprovalStatus::Pending) return approval;
  }
  return nullptr;
}

// The inputs of the pane's last request, for the turns the controller starts on its own.
struct LastPrompt {
  std::mutex mutex;
  AgentPromptInputs inputs;
};

class ControllerPort final : public AgentPort {
 public:
  ControllerPort(core::AppContext& app, core::ModelHandle<ctl::AgentController> controller,
                 std::shared_ptr<LastPrompt> last, agent::context::PromptSources prompt,
                 AgentBlockStore block_store)
      : app_(&app),
        controller_(std::move(controller)),
        last_(std::move(last)),
        prompt_(std::move(prompt)),
        block_store_(std::move(block_store)) {}

  void set_mode_flags(bool plan, bool ask, bool coordinator) override {
    const std::string_view mode = plan ? "Plan" : ask ? "Ask" : coordinator ? "Multitask" : "Agent";
    update([&](ctl::AgentController& c, auto&) { c.set_mode(mode); });
  }
  bool coordinator() const override { return read().coordinator_mode(); }
  std::string conversation_title(std::optional<std::string_view> first_block_json) const override {
    return ctl::conversation_title(first_block_json);
  }
  AgentTurnCounts turn_counts() const override {
    const ctl::AgentController& c = read();
    return {c.turns_started(), c.input_tokens() + c.cached_input_tokens() + c.output_tokens(),
            c.run_state() != ctl::RunState::Idle, c.context_tokens(), c.turn_model()};
  }
  ResponseStyle response_style() const override {
    const std::uint8_t style = read().response_style();
    return style <= 3 ? static_cast<ResponseStyle>(style) : ResponseStyle::Default;
  }
  void submit(AgentRequest request) override {
    std::vector<agent::pipeline::ChatAttachment> attachments;
    for (auto& a : request.attachments) {
      attachments.push_back({std::move(a.media_type), std::move(a.data), std::move(a.name),
                             a.path.empty() ? std::nullopt : std::optional(std::move(a.path))});
    }
    AgentPromptInputs inputs = prompt_inputs_for(request.context);
    // The request works where the pane's shell is now, not where the pane opened.
    std::filesystem::path working_dir = request.context.project_root;
    {
      std::lock_guard lock(last_->mutex);
      last_->inputs = inputs;
    }
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.submit(
          std::move(request.query), std::move(attachments), std::move(request.model),
          [inputs = std::move(inputs), prompt = prompt_] {
            return build_agent_system_prompt(inputs, prompt);
          },
          std::move(working_dir), cx);
    });
  }
  void block_finished(const model::BlockContextSnapshot& snapshot) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.record_command_result({snapshot.output_text, snapshot.exit_code, snapshot.command}, cx);
    });
  }
  void agent_command_finished(const std::string& task_id, const std::string& tool_call_id,
                              const model::BlockContextSnapshot& snapshot, bool goes_on) override {
    read().post_command_output(task_id, tool_call_id,
                               {snapshot.output_text, snapshot.exit_code, snapshot.command},
                               snapshot.failed);
    // The agent goes on with the result: the conversation shows it at work again. A run
    // stopped meanwhile (the user's stop or Ctrl+C on this command) goes on no more.
    if (!goes_on) return;
    update([](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.show_working_indicator(cx);
    });
  }
  void append_prompt_history(const std::string& query,
                             const std::filesystem::path& project_root) override {
    agent::memory::prompt_history::append(query, project_root);
  }
  void set_search_roots(std::vector<std::filesystem::path> roots) override {
    update([&](ctl::AgentController& c, auto&) { c.set_roots(std::move(roots)); });
  }
  std::vector<HeightEntry> block_heights() const override {
    return agent_block_height_list(read().blocks(), flipped_steps_);
  }
  std::vector<AgentBlockText> block_texts() const override {
    return agent_block_texts(read().blocks(), read().restorable_message_ids(), flipped_steps_);
  }
  std::optional<CheckpointChanges> checkpoint_changed_files(std::uint64_t block_id) const override {
    auto changes = read().checkpoint_changed_files(block_id);
    if (!changes) return std::nullopt;
    CheckpointChanges shown{{}, changes->later_messages};
    for (auto& file : changes->files) {
      shown.files.push_back({std::move(file.path), file.added, file.removed, file.changed_since});
    }
    return shown;
  }
  std::optional<std::uint64_t> last_checkpoint() const override { return read().last_checkpoint(); }
  std::vector<CheckpointChanges::File> agent_line_counts() const override {
    std::vector<CheckpointChanges::File> counts;
    for (auto& file : read().agent_line_counts()) {
      counts.push_back({std::move(file.path), file.added, file.removed, file.changed_since});
    }
    return counts;
  }
  std::vector<std::string> edited_files() const override { return read().edited_paths(); }
  void clear_pending_changes() override {
    update([](ctl::AgentController& c, auto&) { c.clear_pending_changes(); });
  }
  std::vector<BackgroundTask> running_background_tasks() const override {
    agent::tools::AgentSessionId session;
    session.bytes = read().session_id().bytes;
    std::vector<BackgroundTask> tasks;
    for (agent::tools::BackgroundItem& item : agent::tools::background_items(session)) {
      const bool worker = item.label.starts_with("worker: ");
      tasks.push_back({std::move(item.id), std::move(item.label), item.elapsed_secs, worker});
    }
    return tasks;
  }
  std::size_t background_task_count_anywhere() const override {
    return agent::tools::background_items(std::nullopt).size();
  }
  bool cancel_background_task(const std::string& task_id) override {
    return agent::tools::kill_task(task_id) == agent::tools::KillResult::Killed;
  }
  AgentStateSummary state_summary() const override {
    const auto& controller = read();
    AgentStateSummary summary;
    summary.streaming = controller.run_state() != ctl::RunState::Idle;
    if (const auto* pending = newest_pending_approval(controller.blocks())) {
      summary.pending_approval = pending->action_id.to_string();
    }
    nlohmann::json blocks = nlohmann::json::array();
    for (const auto& block : controller.blocks()) {
      auto value = ctl::block_to_json_value(block);
      if (!value) return summary;
      blocks.push_back(std::move(*value));
    }
    summary.blocks_json = blocks.dump();
    return summary;
  }
  std::shared_ptr<rich_output::DiagramRenderer> diagrams() const override {
    if (!app_->has_singleton<rich_output::DiagramRendererModel>()) return nullptr;
    return app_->singleton<rich_output::DiagramRendererModel>().renderer;
  }
  std::string revert_last_agent_turn() override {
    std::string message;
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      auto reverted = c.revert_last_turn();
      message = reverted ? *reverted : reverted.error();
      cx.emit(ctl::event::BlocksChanged{});
      cx.notify();
    });
    return message;
  }
  bool answer_approval(const std::string& action_id, bool approve) override {
    const auto* pending = newest_pending_approval(read().blocks());
    if (pending == nullptr || pending->action_id.to_string() != action_id) return false;
    const auto id = pending->action_id;
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.answer_approval(id, approve, std::nullopt, cx);
    });
    return true;
  }

  std::optional<std::string> approve_action(const Uuid& action_id) override {
    std::optional<std::string> line;
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      if (turn_waits_on(c, action_id)) {
        c.answer_approval(action_id, true, std::nullopt, cx);
      } else {
        line = c.approve_in_terminal(action_id, cx);
      }
    });
    return line;
  }
  std::optional<std::string> allow_tool_always(const Uuid& action_id) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.allow_tool_always(action_id, cx);
    });
    return approve_action(action_id);
  }
  void reject_action(const Uuid& action_id, std::optional<std::string> feedback) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      if (turn_waits_on(c, action_id)) {
        c.answer_approval(action_id, false, std::move(feedback), cx);
      } else {
        c.reject_without_task(action_id, std::move(feedback), cx);
      }
    });
  }
  std::optional<Uuid> open_question() const override {
    // The oldest open question is answered first, in the order the agent asked.
    for (const auto& block : read().blocks()) {
      const auto* question = std::get_if<ctl::UserQuestion>(&block.kind);
      if (question && question->status == ctl::QuestionStatus::Pending) return question->action_id;
    }
    return std::nullopt;
  }
  std::optional<Uuid> pending_approval_id() const override {
    const auto* pending = newest_pending_approval(read().blocks());
    if (pending == nullptr) return std::nullopt;
    return pending->action_id;
  }
  void pick_question_option(const Uuid& action_id, const std::string& option) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.pick_question_option(action_id, option, cx);
    });
  }
  void submit_question_text(const Uuid& action_id, std::string_view text) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.submit_question_text(action_id, text, cx);
    });
  }
  void submit_question_answers(const Uuid& action_id) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.submit_question_answers(action_id, cx);
    });
  }
  void cancel_queued_message(const Uuid& queue_id) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.cancel_queued_message(queue_id, cx);
    });
  }
  void approve_plan(const Uuid& plan_id) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.approve_plan(plan_id, cx);
    });
  }
  void refine_plan(const Uuid& plan_id) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.refine_plan(plan_id, cx);
    });
  }
  void reset_conversation() override {
    update([](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.clear_conversation(cx);
    });
  }
  void stop_run() override {
    update([](ctl::AgentController& c, ctl::AgentController::Context& cx) { c.stop_run(cx); });
  }
  std::string restore_to_message(std::uint64_t block_id) override {
    std::string message;
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      auto restored = c.restore_to_message(block_id);
      message = restored ? *restored : restored.error();
      cx.emit(ctl::event::BlocksChanged{});
      cx.notify();
    });
    return message;
  }
  void resume_conversation(const Uuid& conversation_id,
                           const std::vector<kelmora_persistence::ConversationBlock>& blocks,
                           std::int64_t stored_max) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.resume_conversation(conversation_id, ctl::restore_rows(blocks), stored_max, cx);
      cx.emit(ctl::event::BlocksChanged{});
      cx.notify();
    });
  }
  void adopt_pane(const Uuid& pane,
                  const std::vector<kelmora_persistence::ConversationBlock>& stored) override {
    auto writer = block_store_ ? block_store_() : std::nullopt;
    if (!writer) return;
    update([&](ctl::AgentController& c, auto&) { c.attach_persistence(pane, std::move(*writer)); });
    if (stored.empty()) return;
    // New blocks are numbered past every stored row of the pane, so none lands on one.
    const std::int64_t stored_max =
        std::ranges::max(stored, {}, &kelmora_persistence::ConversationBlock::sort_order)
            .sort_order;
    restore_agent_conversation(*app_, controller_, stored, stored_max);
  }
  bool toggle_expanded(std::uint64_t block_id) override {
    bool found = false;
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      found = c.toggle_group_expanded(block_id, cx);
    });
    if (found) return true;
    // The controller folds groups only: a tool or thinking step's fold is the pane's,
    // kept here as the steps the user flipped from the way their block has it.
    if (!is_step(read().blocks(), block_id)) return false;
    if (!flipped_steps_.erase(block_id)) flipped_steps_.insert(block_id);
    return true;
  }

 private:
  const ctl::AgentController& read() const { return app_->read_model(controller_); }
  template <typename F>
  void update(F&& f) {
    app_->update_model(controller_, std::forward<F>(f));
  }
  // A tool call of the running turn waits for this answer (else the approval is of a
  // command the agent only suggested).
  static bool turn_waits_on(const ctl::AgentController& c, const Uuid& action_id) {
    return c.task_id().has_value() && c.pending_calls().contains(action_id);
  }

  static bool is_step(const std::vector<ctl::AgentBlock>& blocks, std::uint64_t id) {
    for (const ctl::AgentBlock& b : blocks) {
      if (b.id == id) {
        return std::holds_alternative<ctl::ToolStep>(b.kind) ||
               std::holds_alternative<ctl::ThinkingStep>(b.kind);
      }
      if (const auto* turn = std::get_if<ctl::TurnGroup>(&b.kind);
          turn && is_step(turn->children, id)) {
        return true;
      }
      if (const auto* group = std::get_if<ctl::ActivityGroup>(&b.kind);
          group && is_step(group->blocks, id)) {
        return true;
      }
    }
    return false;
  }

  core::AppContext* app_;
  core::ModelHandle<ctl::AgentController> controller_;
  std::set<std::uint64_t> flipped_steps_;
  std::shared_ptr<LastPrompt> last_;
  agent::context::PromptSources prompt_;
  AgentBlockStore block_store_;
};

void on_controller_event(TerminalView& view, const ctl::AgentControllerEvent& event,
                         TerminalView::Context& cx) {
  // The run's clocks and the background tasks it starts keep the pane ticking.
  view.start_activity_ticker(cx);
  if (const auto* run = std::get_if<ctl::event::RunInTerminal>(&event)) {
    view.run_agent_command(run->task_id, run->call_id, run->command, cx);
  } else if (std::holds_alternative<ctl::event::BlocksChanged>(event)) {
    view.rebuild_block_heights(cx);
    cx.notify();
    if (view.stick_to_bottom) view.schedule_follow_bottom(cx);
  } else if (std::holds_alternative<ctl::event::ApprovalResolved>(event)) {
    cx.notify();
  } else if (std::holds_alternative<ctl::event::SessionExpired>(event)) {
    kelmora_common::log_warn(kViewLogTarget, "[agent] session expired \u2014 logging out");
    view.sign_out();
    cx.notify();
  } else if (const auto* error = std::get_if<ctl::event::StreamError>(&event)) {
    // The conversation already shows the failure in its error block.
    kelmora_common::log_warn(kViewLogTarget, "[agent] {}", error->text);
    cx.notify();
  } else if (const auto* budget = std::get_if<ctl::event::BudgetUpdated>(&event)) {
    kelmora_common::log_debug(kViewLogTarget, "[agent] budget: {} turns, {} in, {} out tokens",
                              budget->turns, budget->input_tokens, budget->output_tokens);
    view.fetch_account();
    cx.notify();
  }
}

}  // namespace

std::vector<std::filesystem::path> agent_search_paths(const std::filesystem::path& cwd) {
  return agent_roots_for_directory(
      {}, cwd, agent::context::project_context::scan_project(cwd, nullptr, {}).root);
}

core::ModelHandle<ctl::AgentController> add_pane_agent_controller(core::AppContext& app,
                                                                  const std::filesystem::path& cwd,
                                                                  const PaneAgentSetup& setup) {
  auto controller = app.add_model<ctl::AgentController>([&](ctl::AgentController::Context& mcx) {
    return ctl::AgentController(agent_search_paths(cwd), cwd, setup.services, setup.backend, mcx);
  });
  if (auto writer = setup.sources.block_store ? setup.sources.block_store() : std::nullopt) {
    app.update_model(controller, [&](ctl::AgentController& c, auto&) {
      c.attach_persistence(kelmora_persistence::Uuid::new_v4(), std::move(*writer));
    });
  }
  return controller;
}

std::shared_ptr<AgentPort> connect_agent_controller(
    TerminalView::Context& cx, core::ModelHandle<ctl::AgentController> controller,
    const std::filesystem::path& cwd, agent::context::PromptSources prompt,
    AgentBlockStore block_store) {
  cx.subscribe_to_model(controller,
                        [](TerminalView& view, const auto&, const ctl::AgentControllerEvent& event,
                           TerminalView::Context& cx) { on_controller_event(view, event, cx); });
  auto last = std::make_shared<LastPrompt>();
  last->inputs = {{}, cwd, "linux", shell_label(), {}, {}};
  cx.app().update_model(controller, [&](ctl::AgentController& c, auto&) {
    c.set_system_prompt_source([last, prompt] {
      AgentPromptInputs inputs;
      {
        std::lock_guard lock(last->mutex);
        inputs = last->inputs;
      }
      return build_agent_system_prompt(inputs, prompt);
    });
  });
  return std::make_shared<ControllerPort>(cx.app(), std::move(controller), std::move(last),
                                          std::move(prompt), std::move(block_store));
}

void register_pane_agent_services(core::AppContext& app, agent::pipeline::Services backend,
                                  std::shared_ptr<agent::api::AgentApiBackend> api,
                                  PaneAgentSources sources) {
  if (!backend) backend = agent::pipeline::default_services();
  // One diagram renderer for every pane; while it renders, the controllers keep redrawing.
  rich_output::DiagramRendererOptions diagrams;
  diagrams.in_flight = &ctl::diagram_renders_in_progress();
  app.register_singleton(rich_output::DiagramRendererModel{
      std::make_shared<rich_output::DiagramRenderer>(std::move(diagrams))});
  auto services = ctl::make_default_services(std::move(backend), sources.tools);
  app.register_singleton(
      PaneAgentServices{{std::move(services), std::move(api), std::move(sources)}});
}

std::shared_ptr<AgentPort> pane_agent_port(TerminalView::Context& cx,
                                           const std::filesystem::path& cwd) {
  if (!cx.app().has_singleton<PaneAgentServices>()) return nullptr;
  const PaneAgentSetup setup = cx.app().singleton<PaneAgentServices>().setup;
  auto controller = add_pane_agent_controller(cx.app(), cwd, setup);
  return connect_agent_controller(cx, std::move(controller), cwd, setup.sources.prompt,
                                  setup.sources.block_store);
}

void restore_agent_conversation(core::AppContext& app,
                                const core::ModelHandle<ctl::AgentController>& controller,
                                const std::vector<kelmora_persistence::ConversationBlock>& stored,
                                std::optional<std::int64_t> stored_max) {
  app.update_model(controller, [&](ctl::AgentController& c, ctl::AgentController::Context& mcx) {
    c.load_persisted_blocks(ctl::restore_rows(stored), stored_max);
    // The pane places the restored blocks like any changed conversation.
    mcx.emit(ctl::event::BlocksChanged{});
    mcx.notify();
  });
}

}  // namespace kelmora::terminal::view
