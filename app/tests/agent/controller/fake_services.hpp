#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/agent/controller/controller.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/core/headless.hpp"

// A scripted backend and tool dispatcher for the controller, and a headless runtime on a
// manual clock that drives its polls.
namespace kelmora::agent::controller::testing {

struct PostedResult {
  std::string task_id;
  std::string call_id;
  std::string output;
  bool is_error = false;
};

class FakeServices final : public AgentServices {
 public:
  explicit FakeServices(kelmora_common::Clock& clock) : clock_(clock) {}

  kelmora_common::Receiver<pipeline::PipelineMsg> start_turn(
      pipeline::TurnRequest request) override;
  std::expected<void, pipeline::PipelineError> post_tool_result(const std::string& task_id,
                                                                const std::string& call_id,
                                                                const std::string& output,
                                                                bool is_error) override;
  tools::ToolOutcome execute_tool(const std::string& name, const std::string& arguments,
                                  const tools::AgentSessionId& session) override;
  settings::AgentAutonomySettings autonomy() override;
  bool confines_commands() override { return confines_commands_.load(); }
  // Whether the fake claims a sandbox for unasked commands (it does by default).
  void set_confines_commands(bool confines) { confines_commands_ = confines; }
  // Whether the tool call `name` ran last under the unasked-command scope.
  bool ran_unasked(const std::string& name);
  void consolidate_memories(std::string model, std::filesystem::path project_dir) override;
  void extract_memories(std::string model, std::vector<pipeline::ChatMessage> history,
                        std::filesystem::path project_dir) override;
  kelmora_common::Clock& clock() override { return clock_; }

  // The sending end of the n-th turn started (0-based); fails the test when none.
  kelmora_common::Sender<pipeline::PipelineMsg>& turn(std::size_t n);
  std::size_t turn_count();
  pipeline::TurnRequest& request(std::size_t n);
  // Waits (generously) until `count` results were posted, then returns them all.
  std::vector<PostedResult> wait_for_results(std::size_t count);
  std::vector<PostedResult> results();
  // Whether `count` results were posted within `timeout`.
  bool wait_for_result_count(std::size_t count, std::chrono::milliseconds timeout);
  // Tool calls the dispatcher was asked to run, by name.
  std::vector<std::string> executed();
  std::size_t consolidations();
  std::size_t extractions();
  // The project folder each memory extraction was started for, in order.
  std::vector<std::filesystem::path> extraction_dirs();
  // The history each memory extraction was given, in order.
  std::vector<std::vector<pipeline::ChatMessage>> extraction_histories();

  void set_autonomy(settings::AgentAutonomySettings settings);
  // A tool body for `name`; by default a tool answers "ran <name>".
  using ToolBody =
      std::function<tools::ToolOutcome(const std::string& arguments, const tools::AgentSessionId&)>;
  void on_tool(const std::string& name, ToolBody body);

 private:
  kelmora_common::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<kelmora_common::Sender<pipeline::PipelineMsg>> senders_;
  std::vector<pipeline::TurnRequest> requests_;
  std::vector<PostedResult> results_;
  std::vector<std::string> executed_;
  std::map<std::string, ToolBody> tools_;
  settings::AgentAutonomySettings autonomy_;
  std::atomic<bool> confines_commands_{true};
  std::map<std::string, bool> unasked_;
  std::size_t consolidations_ = 0;
  std::size_t extractions_ = 0;
  std::vector<std::filesystem::path> extraction_dirs_;
  std::vector<std::vector<pipeline::ChatMessage>> extraction_histories_;
};

// Pipeline events, written briefly.
pipeline::PipelineEvent text(std::string delta);
pipeline::PipelineEvent thinking(std::string delta);
pipeline::PipelineEvent task_marker(std::string task_id);
pipeline::PipelineEvent tool_call(std::string id, std::string name, std::string args,
                                  std::string summary = {});
pipeline::PipelineEvent tool_end(std::string id, std::optional<std::string> summary = {},
                                 std::optional<std::int64_t> duration = {});
pipeline::PipelineEvent done(std::int64_t input = 0, std::int64_t output = 0);
pipeline::PipelineEvent stream_error(std::optional<std::string> text);

// A headless app with one controller over the fake services.
class ControllerFixture {
 public:
  // `prepare` runs in the fresh home folder before the controller is made.
  explicit ControllerFixture(std::function<void()> prepare = {});
  ~ControllerFixture();

  pembraui_core::core::App& app() { return loop_->app(); }
  kelmora_common::ManualClock& clock() { return clock_; }
  FakeServices& services() { return *services_; }
  const std::filesystem::path& project() const { return project_; }
  AgentController::Context* context = nullptr;

  // Runs `f(controller, cx)` inside one update.
  template <typename F>
  decltype(auto) update(F&& f) {
    return app().update([&](pembraui_core::core::AppContext& app) -> decltype(auto) {
      return app.update_model(
          handle_, [&](AgentController& c, AgentController::Context& cx) -> decltype(auto) {
            return f(c, cx);
          });
    });
  }
  const AgentController& controller();

  // Moves the manual clock on by `d` in steps of 10 ms, running what became due.
  void advance(std::chrono::milliseconds d);
  // Runs the loop (with clock steps) until `done` holds; false after a generous deadline.
  bool run_until(const std::function<bool()>& done);

  void submit(const std::string& text);
  // The events emitted so far, in order.
  const std::vector<AgentControllerEvent>& events() const { return *events_; }
  std::size_t count_blocks_changed() const;

 private:
  kelmora_common::testing::TempHome home_;
  kelmora_common::ManualClock clock_;
  std::optional<pembraui_core::core::HeadlessLoop> loop_;
  std::shared_ptr<FakeServices> services_;
  std::filesystem::path project_;
  pembraui_core::core::ModelHandle<AgentController> handle_;
  std::shared_ptr<std::vector<AgentControllerEvent>> events_;
};

// Every block of the tree, depth first.
std::vector<const AgentBlock*> all_blocks(const std::vector<AgentBlock>& blocks);
template <typename K>
std::vector<const K*> all_of(const std::vector<AgentBlock>& blocks) {
  std::vector<const K*> out;
  for (const auto* b : all_blocks(blocks)) {
    if (const auto* k = std::get_if<K>(&b->kind)) out.push_back(k);
  }
  return out;
}

}  // namespace kelmora::agent::controller::testing
