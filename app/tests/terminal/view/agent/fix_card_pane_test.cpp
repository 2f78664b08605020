// A pane with bash and the program's self-heal store over a stand-in for the backend: a
// failed block's analysis comes back as the fix card under the block, and its buttons,
// clicked where the frame drew them, run the fix agent, answer its question and close
// the card.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "drawn_text.hpp"
#include "kelmora/agent/api/backend.hpp"
#include "kelmora/terminal/rich_output/look.hpp"
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#include "kelmora/terminal/view/agent/agent_pane_parts.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::terminal::view {
namespace {

namespace core = pembraui_core::core;
namespace api = agent::api;
using namespace std::chrono_literals;
using rich_output::kWeightMedium;
using rich_output::kWeightRegular;

// The backend: the analysis suggests a command (or fails with `analysis_error`); the fix
// agent first asks to run a command, then gives its final answer. Called from worker
// threads.
class FixBackend final : public api::AgentApiBackend {
 public:
  api::LlmResult<api::AgentQueryResponse> query(api::AgentQuery) override {
    return std::unexpected(api::LlmCallError::not_applicable());
  }
  api::LlmResult<api::BlockAnalysis> report_block_completed(
      api::BlockCompletedReport report) override {
    std::unique_lock lock(mutex_);
    analysed_.push_back(report.block.command);
    released_.wait(lock, [this] { return !hold_; });
    if (analysis_error_) {
      return std::unexpected(
          api::LlmCallError{api::LlmCallError::Kind::InvalidRequest, *analysis_error_});
    }
    api::BlockAnalysis analysis;
    analysis.explanation = "The folder out is missing.";
    analysis.suggested_command = "  mkdir out  ";
    return analysis;
  }
  api::LlmResult<api::AgentQueryResponse> submit_tool_results(
      api::Uuid, std::vector<api::ActionResult>) override {
    return std::unexpected(api::LlmCallError::not_applicable());
  }
  api::LlmResult<api::AgentStepResponse> agent_step(api::AgentStepRequest request) override {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(request));
    api::AgentStepResponse response;
    if (steps_.size() == 1) {
      response.tool_calls.push_back({"call-1", "run_command", R"({"command":"touch fixed.txt"})"});
    } else {
      response.content = "Created fixed.txt.";
    }
    return response;
  }

  // While held, an analysis is counted and then waits.
  void hold_analyses(bool hold) {
    {
      std::lock_guard lock(mutex_);
      hold_ = hold;
    }
    released_.notify_all();
  }
  void fail_analyses_with(std::string message) {
    std::lock_guard lock(mutex_);
    analysis_error_ = std::move(message);
  }
  std::vector<std::string> analysed() {
    std::lock_guard lock(mutex_);
    return analysed_;
  }
  std::vector<api::AgentStepRequest> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  std::optional<std::string> analysis_error_;
  std::vector<std::string> analysed_;
  std::vector<api::AgentStepRequest> steps_;
};

// Settings for one test; the defaults go back after.
class AgentSettings {
 public:
  AgentSettings(bool scanning, bool auto_fix) {
    settings::AppSettings changed = settings::AppSettings::load();
    changed.agent.proactive_error_scanning = scanning;
    changed.agent.auto_fix_on_failure = auto_fix;
    EXPECT_TRUE(settings::AppSettings::save(changed).has_value());
  }
  ~AgentSettings() { (void)settings::AppSettings::save(settings::AppSettings{}); }
};

class FixCardPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pane's agent indexes its project with the real code index, whose model would be
    // fetched from the internet; these tests need no index and reach only loopback.
    ::setenv("KELMORA_INDEX_DISABLE", "1", 1);
    auto loop = core::HeadlessLoop::create(kelmora_common::real_clock());
    ASSERT_TRUE(loop.has_value()) << loop.error().message();
    loop_.emplace(std::move(*loop));
    auto store = pembraui_core::fonts::FontStore::create();
    ASSERT_TRUE(store.has_value()) << store.error().message();
    fonts_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
  }
  void TearDown() override {
    view_.reset();
    if (loop_) loop_->shut_down();
    ::unsetenv("KELMORA_INDEX_DISABLE");
  }

  // A pane whose self-heal store is the one a program's pane gets, over `backend_`.
  void open_pane() {
    const std::filesystem::path cwd = home_.home();
    auto opened = loop_->app().update([&](core::AppContext& cx) {
      cx.register_singleton(pembraui_core::fonts::FontCache{fonts_});
      cx.register_singleton(PaneAgentServices{{nullptr, backend_, {}}});
      core::AddWindowOptions options;
      options.bounds = core::WindowBounds::exact_size({900, 700});
      return cx.add_window<TerminalView>(std::move(options), [&](TerminalView::Context& vcx) {
        TerminalViewParts parts;
        auto editor = std::make_unique<PlainInputEditor>();
        editor_ = editor.get();
        parts.input_editor = std::move(editor);
        parts.fonts = std::make_shared<TerminalFonts>(fonts_);
        add_agent_stack_parts(vcx.app(), cwd, parts);
        return std::make_unique<TerminalView>(cwd, "/bin/bash", std::move(parts), vcx);
      });
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    window_ = opened->first;
    view_.emplace(std::move(opened->second));
  }

  const TerminalView& view() {
    const TerminalView* v = nullptr;
    loop_->app().read([&](const core::AppContext& cx) { v = cx.read_view(*view_); });
    return *v;
  }
  bool wait_for(const std::function<bool()>& done) { return loop_->run_until(done, 30s); }

  // Runs a shell command from the input and waits for its finished block.
  void run_command(const std::string& command) {
    const auto finished = [&] {
      std::lock_guard lock(view().session()->mutex);
      return std::ranges::any_of(view().session()->state.blocks,
                                 [&](const auto& b) { return b.command == command && b.context; });
    };
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lock(view().session()->mutex);
      const auto& s = view().session()->state;
      return s.first_prompt_seen && !s.running_block;
    }));
    editor_->set_text(command);
    loop_->app().update([&](core::AppContext& cx) {
      EXPECT_TRUE(cx.update_view(
          *view_, [](TerminalView& v, TerminalView::Context& vcx) { v.submit_input(vcx); }));
    });
    ASSERT_TRUE(wait_for(finished));
  }

  // Where the last frame drew `text` in the pane's font at `weight`.
  std::optional<core::Vector2F> drawn(std::string_view text, std::uint8_t weight) {
    const auto font =
        fonts_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal, weight);
    return testing::drawn_text_at(*loop_, window_, *fonts_, font, text);
  }
  bool shows(std::string_view text, std::uint8_t weight = kWeightMedium) {
    return drawn(text, weight).has_value();
  }
  // Clicks the label of a button where the last frame drew it.
  void click(std::string_view label, std::uint8_t weight = kWeightMedium) {
    std::optional<core::Vector2F> at;
    ASSERT_TRUE(wait_for([&] { return (at = drawn(label, weight)).has_value(); })) << label;
    // The glyphs' origin is on the baseline: a little up and right is inside the button.
    testing::click_at(*loop_, window_, {at->x + 3, at->y - 4});
    loop_->run_until_idle();
  }

  kelmora_common::testing::TempHome home_;
  std::optional<core::HeadlessLoop> loop_;
  std::shared_ptr<pembraui_core::fonts::FontStore> fonts_;
  std::shared_ptr<FixBackend> backend_ = std::make_shared<FixBackend>();
  std::optional<core::ViewHandle<TerminalView>> view_;
  core::WindowId window_{};
  PlainInputEditor* editor_ = nullptr;
};

TEST_F(FixCardPaneTest, TheCardsButtonsRunTheFixAgentAskBeforeItsCommandAndDismissTheCard) {
  AgentSettings settings(false, true);
  open_pane();
  run_command("ls out");
  // The header's Fix asks for the analysis; it comes back as the full card.
  click("Fix");
  ASSERT_TRUE(wait_for([&] { return shows("The folder out is missing.", kWeightRegular); }));
  EXPECT_EQ(backend_->analysed(), std::vector<std::string>{"ls out"});
  EXPECT_TRUE(shows("$ mkdir out"));
  for (const char* label : {"Rerun command", "Open in Agent", "Dismiss"}) {
    EXPECT_TRUE(shows(label)) << label;
  }

  // The fix agent starts with the model the user picked and the failed command; it asks
  // before its command runs, and nothing has run yet.
  click("Fix with agent");
  ASSERT_TRUE(wait_for([&] { return shows("Approve"); }));
  EXPECT_TRUE(shows("touch fixed.txt"));
  EXPECT_FALSE(shows("The folder out is missing.", kWeightRegular));
  EXPECT_FALSE(std::filesystem::exists(home_.home() / "fixed.txt"));
  auto steps = backend_->steps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].model_name, settings::AppSettings{}.selected_model);
  ASSERT_FALSE(steps[0].messages.empty());
  EXPECT_TRUE(steps[0].messages[0].content.starts_with(
      "The following command failed:\n\nCommand: ls out\nDirectory: " + home_.home().string()))
      << steps[0].messages[0].content;

  // Approved, the command runs in the block's folder and the agent's answer becomes the
  // card: without a command it offers the automatic fix.
  click("Approve");
  ASSERT_TRUE(wait_for([&] { return shows("Created fixed.txt.", kWeightRegular); }));
  EXPECT_TRUE(std::filesystem::exists(home_.home() / "fixed.txt"));
  steps = backend_->steps();
  ASSERT_EQ(steps.size(), 2u);
  const auto& answered = steps[1].messages.back();
  EXPECT_EQ(answered.role, api::StepRole::Tool);
  EXPECT_EQ(answered.tool_call_id, std::optional<std::string>("call-1"));
  EXPECT_TRUE(shows("Fix automatically"));
  EXPECT_FALSE(shows("Rerun command"));

  click("Dismiss");
  ASSERT_TRUE(wait_for([&] { return !shows("Created fixed.txt.", kWeightRegular); }));
  EXPECT_FALSE(shows("Fix automatically"));
  // The header offers a new analysis once the dismissed fix has left the block's state,
  // which can be a frame after the card is gone.
  EXPECT_TRUE(wait_for([&] { return shows("Fix"); }));
}

// Declined, the step does not run; the agent is told so and answers without it.
TEST_F(FixCardPaneTest, ADeclinedStepDoesNotRunAndTheAgentHearsWhy) {
  AgentSettings settings(false, true);
  open_pane();
  run_command("ls out");
  click("Fix");
  click("Fix with agent");
  click("Decline");
  ASSERT_TRUE(wait_for([&] { return shows("Created fixed.txt.", kWeightRegular); }));
  EXPECT_FALSE(std::filesystem::exists(home_.home() / "fixed.txt"));
  const auto steps = backend_->steps();
  ASSERT_EQ(steps.size(), 2u);
  const auto& answered = steps[1].messages.back();
  EXPECT_EQ(answered.role, api::StepRole::Tool);
  EXPECT_EQ(answered.tool_call_id, std::optional<std::string>("call-1"));
  EXPECT_NE(answered.content.find("declined"), std::string::npos) << answered.content;
}

// While the block's analysis runs the pane says so at once; clicking the block's Fix
// button again, or asking for the analysis again, starts no second one, and the one card
// follows.
TEST_F(FixCardPaneTest, AFixAskedForWhileTheAnalysisRunsStartsNoSecondOne) {
  AgentSettings settings(false, true);
  open_pane();
  run_command("ls out");
  backend_->hold_analyses(true);
  click("Fix");
  ASSERT_TRUE(wait_for([&] { return shows("analyzing failed command", kWeightRegular); }));
  // The button's place again: it now reads "Fix…".
  click("Fix");
  std::uint64_t block = 0;
  {
    std::lock_guard lock(view().session()->mutex);
    for (const auto& b : view().session()->state.blocks) {
      if (b.command == "ls out") block = b.id;
    }
  }
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(*view_, [&](TerminalView& v, TerminalView::Context& vcx) {
      v.handle_action(actions::AnalyzeBlock{block}, vcx);
    });
  });
  loop_->run_until_idle();
  backend_->hold_analyses(false);
  ASSERT_TRUE(wait_for([&] { return shows("The folder out is missing.", kWeightRegular); }));
  EXPECT_EQ(backend_->analysed(), std::vector<std::string>{"ls out"});
}

// A background scan with the automatic fix off shows nothing until its fix is ready,
// then the collapsed bar, which opens to the full card; a failed analysis shows its
// message with Dismiss.
TEST_F(FixCardPaneTest, ABackgroundFixShowsCollapsedUntilViewedAndAFailureShowsItsMessage) {
  AgentSettings settings(true, false);
  open_pane();
  run_command("ls out");
  ASSERT_TRUE(wait_for([&] { return shows("View fix"); }));
  EXPECT_TRUE(shows("Fix available", kWeightRegular));
  EXPECT_FALSE(shows("The folder out is missing.", kWeightRegular));
  click("View fix");
  ASSERT_TRUE(wait_for([&] { return shows("The folder out is missing.", kWeightRegular); }));
  EXPECT_FALSE(shows("View fix"));
  click("Dismiss");
  ASSERT_TRUE(wait_for([&] { return !shows("The folder out is missing.", kWeightRegular); }));

  // Asked for by the user, a failed analysis shows in full.
  backend_->fail_analyses_with("no model");
  click("Fix");
  ASSERT_TRUE(wait_for([&] { return shows("invalid request: no model", kWeightRegular); }));
  click("Dismiss");
  ASSERT_TRUE(wait_for([&] { return !shows("invalid request: no model", kWeightRegular); }));
}

}  // namespace
}  // namespace kelmora::terminal::view
