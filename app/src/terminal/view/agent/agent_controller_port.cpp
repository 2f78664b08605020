#include "kelmora/terminal/view/agent_controller_port.hpp"

#include <chrono>

#include "fmt/chrono.h"
#include "fmt/format.h"
#include "kelmora_common/log.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
namespace ctl = agent::controller;

namespace {

class ControllerPort final : public AgentPort {
 public:
  ControllerPort(core::AppContext& app, core::ModelHandle<ctl::AgentController> controller)
      : app_(&app), controller_(std::move(controller)) {}

  void set_mode_flags(bool plan, bool ask, bool coordinator) override {
    const std::string_view mode = plan ? "Plan" : ask ? "Ask" : coordinator ? "Multitask" : "Agent";
    update([&](ctl::AgentController& c, auto&) { c.set_mode(mode); });
  }
  bool coordinator() const override { return read().coordinator_mode(); }
  ResponseStyle response_style() const override {
    const std::uint8_t style = read().response_style();
    return style <= 3 ? static_cast<ResponseStyle>(style) : ResponseStyle::Default;
  }
  void submit(AgentRequest request) override {
    std::vector<agent::pipeline::ChatAttachment> attachments;
    for (auto& a : request.attachments) {
      attachments.push_back({std::move(a.media_type), std::move(a.data)});
    }
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.submit(
          std::move(request.query), std::move(attachments), std::move(request.model),
          [context = std::move(request.context)] { return system_prompt_for(context); }, cx);
    });
  }
  void block_finished(const model::BlockContextSnapshot& snapshot) override {
    update([&](ctl::AgentController& c, ctl::AgentController::Context& cx) {
      c.record_command_result({snapshot.output_text, snapshot.exit_code}, cx);
    });
  }
  void agent_command_finished(const std::string& task_id, const std::string& tool_call_id,
                              const model::BlockContextSnapshot& snapshot) override {
    read().post_command_output(task_id, tool_call_id, snapshot.output_text);
  }
  void append_prompt_history(const std::string&, const std::filesystem::path&) override {}
  std::vector<HeightEntry> block_heights() const override { return {}; }

 private:
  const ctl::AgentController& read() const { return app_->read_model(controller_); }
  template <typename F>
  void update(F&& f) {
    app_->update_model(controller_, std::forward<F>(f));
  }

  core::AppContext* app_;
  core::ModelHandle<ctl::AgentController> controller_;
};

}  // namespace

std::shared_ptr<AgentPort> connect_agent_controller(
    TerminalView::Context& cx, core::ModelHandle<ctl::AgentController> controller) {
  cx.subscribe_to_model(controller,
                        [](TerminalView& view, const auto&, const ctl::AgentControllerEvent& event,
                           TerminalView::Context& cx) {
                          if (const auto* run = std::get_if<ctl::event::RunInTerminal>(&event)) {
                            view.run_agent_command(run->task_id, run->call_id, run->command, cx);
                          } else if (std::holds_alternative<ctl::event::BlocksChanged>(event)) {
                            view.rebuild_block_heights(cx);
                            cx.notify();
                          }
                        });
  return std::make_shared<ControllerPort>(cx.app(), std::move(controller));
}

std::string system_prompt_for(const QueryContext& context) {
  std::string prompt;
  if (!context.response_style.empty()) {
    prompt += "\n**Response style:** " + context.response_style;
  }
  prompt += context.mode_preamble;
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::string dir = context.project_root.string();
  prompt += fmt::format(
      "\n---\nEnvironment: {} \u00b7 {}\nWorking directory: {}\nDate: {:%Y-%m-%d}\nIMPORTANT: "
      "Always use full absolute paths for all file operations. The working directory is `{}`.\n",
      context.os, context.shell, dir, today, dir);
  return prompt;
}

}  // namespace kelmora::terminal::view
