#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "kelmora/agent/self_heal/self_heal_store.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace {

namespace sh = kelmora::agent::self_heal;
namespace api = kelmora::agent::api;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

api::StepToolCall call(std::string id, std::string name, nlohmann::json args) {
  return {std::move(id), std::move(name), args.dump()};
}

api::AgentStepResponse tool_step(std::vector<api::StepToolCall> calls) {
  api::AgentStepResponse r;
  r.tool_calls = std::move(calls);
  r.content = "let me look";
  return r;
}

api::AgentStepResponse final_answer(std::string text) {
  api::AgentStepResponse r;
  r.content = std::move(text);
  return r;
}

// The backend's model step, scripted: answers are handed out in order; once they run
// out every step calls a harmless tool. `hold` keeps each step waiting until released.
class ScriptedBackend : public api::AgentApiBackend {
 public:
  template <typename T>
  using Result = api::LlmResult<T>;

  Result<api::AgentStepResponse> agent_step(api::AgentStepRequest request) override {
    std::unique_lock lock(mutex);
    requests.push_back(std::move(request));
    released.wait(lock, [this] { return !hold; });
    if (answers.empty()) return tool_step({call("again", "list_directory", {{"path", "."}})});
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
  Result<sh::BlockAnalysis> report_block_completed(api::BlockCompletedReport) override {
    return std::unexpected(api::LlmCallError::not_applicable());
  }
  Result<api::AgentQueryResponse> query(api::AgentQuery) override {
    return std::unexpected(api::LlmCallError::not_applicable());
  }
  Result<api::AgentQueryResponse> submit_tool_results(api::Uuid,
                                                      std::vector<api::ActionResult>) override {
    return std::unexpected(api::LlmCallError::not_applicable());
  }

  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    released.notify_all();
  }
  std::vector<api::AgentStepRequest> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }

  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;
  std::deque<Result<api::AgentStepResponse>> answers;
  std::vector<api::AgentStepRequest> requests;
};

class FixLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    ASSERT_TRUE(kelmora_common::write_file_atomically(project / "config.txt", "mode=broken\n"));
  }

  void TearDown() override {
    backend->release();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (backend.use_count() > 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(backend.use_count(), 2);  // the fixture and the store
  }

  // A real check that fails until config.txt says "fixed".
  sh::SelfHealContext failed_check() {
    auto run = kelmora_common::run_process({.argv = {"sh", "-c", kCheck}, .cwd = project});
    EXPECT_TRUE(run.has_value());
    sh::SelfHealContext context;
    context.snapshot = {.block_id = 7,
                        .command = kCheck,
                        .cwd = project,
                        .exit_code = run->status.code,
                        .output_text = run->out + run->err,
                        .failed = !run->status.success()};
    context.project = kelmora::agent::context::project_context::scan_project(project, nullptr, "");
    return context;
  }

  // Polls until the fix waits on the user or has ended.
  void poll_until_quiet() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (store.has_pending() && std::chrono::steady_clock::now() < deadline) {
      store.poll();
      std::this_thread::yield();
    }
    ASSERT_FALSE(store.has_pending());
  }

  template <typename State>
  const State* entry_as(sh::BlockId block = 7) {
    const auto* e = store.entry(block);
    return e ? std::get_if<State>(e) : nullptr;
  }

  static constexpr const char* kCheck = "grep -q mode=fixed config.txt";
  kelmora_common::testing::TempHome home;
  fs::path project = home.root() / "project";
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  kelmora_common::ManualClock clock;
  std::vector<std::string> events;
  std::vector<int> rounds;
  sh::SelfHealStore store{
      backend, project, clock, [this](const sh::SelfHealEvent& e) {
        if (std::holds_alternative<sh::TokensRotated>(e)) {
          events.push_back("tokens");
        } else if (std::holds_alternative<sh::AnalysisReady>(e)) {
          events.push_back("ready");
        } else if (const auto* running = entry_as<sh::state::AgentRunning>();
                   running && (rounds.empty() || rounds.back() != running->round)) {
          rounds.push_back(running->round);
        }
      }};
};

TEST_F(FixLoopTest, EditsAfterApprovalVerifiesAndAnswers) {
  auto first = tool_step({call("c1", "read_file", {{"path", "config.txt"}})});
  first.rotated_refresh_token = "r2";
  first.rotated_access_token = "a2";
  first.rotated_access_token_expires_in = 3600;
  backend->answers.push_back(first);
  backend->answers.push_back(
      tool_step({call("c2", "edit_file",
                      {{"path", "config.txt"}, {"old_str", "broken"}, {"new_str", "fixed"}}),
                 call("c3", "run_command", {{"command", std::string("sh -c '") + kCheck + "'"}})}));
  backend->answers.push_back(final_answer("config.txt said broken.\n```bash\n  " +
                                          std::string(kCheck) + "  \n```\nPASSED"));
  const auto context = failed_check();
  ASSERT_EQ(context.snapshot.exit_code, 1);
  store.start_fix(7, context, "model-x");

  poll_until_quiet();
  const auto* edit = store.pending_fix_approval(7);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->id, "c2");
  EXPECT_EQ(kelmora_common::read_file(project / "config.txt").value(), "mode=broken\n");
  store.resolve_fix_approval(7, true);
  poll_until_quiet();
  ASSERT_NE(store.pending_fix_approval(7), nullptr);
  EXPECT_EQ(store.pending_fix_approval(7)->name, "run_command");
  store.resolve_fix_approval(7, true);
  poll_until_quiet();

  const auto* ready = entry_as<sh::state::Ready>();
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->analysis.suggested_command, kCheck);
  EXPECT_FLOAT_EQ(ready->analysis.confidence, 0.9F);
  EXPECT_FALSE(ready->analysis.rotated_refresh_token.has_value());
  EXPECT_EQ(kelmora_common::read_file(project / "config.txt").value(), "mode=fixed\n");
  EXPECT_EQ(events, (std::vector<std::string>{"tokens", "ready"}));
  EXPECT_EQ(rounds, (std::vector<int>{0, 1, 2}));

  // The edited file was saved before the edit, under the block's id.
  const auto* saved = store.checkpoints().snapshots(7);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->at(0).content, "mode=broken\n");

  const auto requests = backend->seen();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].model_name, "model-x");
  EXPECT_EQ(requests[0].messages.at(0).content,
            "The following command failed:\n\nCommand: " + std::string(kCheck) +
                "\nDirectory: " + project.string() + "\nExit code: 1\n\nOutput:\n");
  const auto& last = requests[2].messages;
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ(last[1].role, api::StepRole::Assistant);
  EXPECT_EQ(last[1].content, "");  // text sent with tool calls is not kept
  EXPECT_EQ(last[2].tool_call_id, "c1");
  EXPECT_NE(last[2].content.find("mode=broken"), std::string::npos);
  EXPECT_EQ(last[3].tool_calls.size(), 2u);
  EXPECT_EQ(last[4].tool_call_id, "c2");
  EXPECT_EQ(last[5].tool_call_id, "c3");
  EXPECT_TRUE(last[5].content.starts_with("PASSED (exit 0)")) << last[5].content;
}

TEST_F(FixLoopTest, ADeclinedCallIsToldToTheModelAndNothingIsWritten) {
  backend->answers.push_back(
      tool_step({call("w", "write_file", {{"path", "new.txt"}, {"content", "x"}})}));
  backend->answers.push_back(final_answer("No fix without writing, sorry."));
  store.start_fix(7, failed_check(), "m");
  poll_until_quiet();
  store.resolve_fix_approval(7, false);
  poll_until_quiet();
  const auto* ready = entry_as<sh::state::Ready>();
  ASSERT_NE(ready, nullptr);
  EXPECT_FALSE(ready->analysis.suggested_command.has_value());
  EXPECT_EQ(ready->analysis.explanation, "No fix without writing, sorry.");
  EXPECT_FALSE(fs::exists(project / "new.txt"));
  EXPECT_EQ(store.checkpoints().snapshots(7), nullptr);
  EXPECT_EQ(backend->seen().at(1).messages.back().content,
            "The user declined this write_file call; it was not run.");
}

TEST_F(FixLoopTest, AModelThatNeverAnswersStopsAtTheRoundLimit) {
  store.start_fix(7, failed_check(), "m");
  poll_until_quiet();
  const auto* error = entry_as<sh::state::Error>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "Agent loop hit maximum rounds (10) without a final answer.");
  EXPECT_EQ(backend->seen().size(), 10u);
  EXPECT_EQ(rounds, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(FixLoopTest, ARoundPastItsDeadlineFailsAndItsLateAnswerIsDropped) {
  backend->hold = true;
  kelmora_common::testing::LogCapture logs;
  store.start_fix(7, failed_check(), "m");
  store.poll();
  clock.advance(sh::SelfHealStore::kRoundTimeout);
  store.poll();  // exactly at the deadline is not past it
  ASSERT_TRUE(store.has_pending());
  clock.advance(1ms);
  store.poll();
  EXPECT_FALSE(store.has_pending());
  const auto* error = entry_as<sh::state::Error>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "The fix agent's request timed out after 120s. Try again.");
  EXPECT_TRUE(logs.contains("[self-heal] agent_step round 0 timed out"));
  backend->answers.push_back(final_answer("late"));
  backend->release();
  store.poll();
  EXPECT_NE(entry_as<sh::state::Error>(), nullptr);
}

TEST_F(FixLoopTest, ModelErrorsAreShownInTheUsersWords) {
  backend->answers.push_back(
      std::unexpected(api::LlmCallError::backend_unavailable("connection refused")));
  kelmora_common::testing::LogCapture logs;
  store.start_fix(7, failed_check(), "m");
  poll_until_quiet();
  const auto* error = entry_as<sh::state::Error>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "Couldn't reach the service. Check your connection and try again.");
  EXPECT_TRUE(logs.contains(
      "[self-heal] agent_step error round=0: backend unavailable: connection refused"));
}

TEST_F(FixLoopTest, OneFixPerBlockAndDismissEndsIt) {
  backend->hold = true;
  auto context = failed_check();
  context.snapshot.exit_code.reset();
  store.start_fix(7, context, "m");
  store.start_fix(7, context, "m");
  store.dismiss(7);
  EXPECT_FALSE(store.has_pending());
  store.analyze_block(7, context);
  store.start_fix(7, context, "m");  // refused while the block is analysed
  backend->answers.push_back(final_answer("```sh\nlate\n```"));
  backend->release();
  poll_until_quiet();
  // Only the analysis lands; the dismissed fix's answer does not.
  const auto* error = entry_as<sh::state::Error>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "Analysis not applicable for this block.");
  EXPECT_EQ(std::count(events.begin(), events.end(), "ready"), 0);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (backend->seen().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  const auto requests = backend->seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].messages[0].content.find("\nExit code: -1\n"), std::string::npos);
}

TEST(FixAgent, TheFinalAnswersCommandIsTheFirstNonEmptyFence) {
  struct Case {
    const char* answer;
    std::optional<std::string> command;
  } cases[] = {
      {"Run:\n```bash\n   npm ci   \n```", "npm ci"},
      {"```shell\n\n```\nor\n```sh\nmake\n```", "make"},
      {"```shell\nnpm test\n```\n```bash\nnpm ci\n```", "npm test"},
      {"```bash\nno closing fence", std::nullopt},
      {"```\ncargo build\n```", "cargo build"},
      {"Nothing to run.", std::nullopt},
      {"```python\nprint(1)\n```", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(sh::fenced_command(c.answer), c.command);
  }
}

TEST(FixAgent, ToolsAndPromptAreFixed) {
  const auto tools = sh::self_heal_tools();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"search_codebase", "explore", "read_file", "list_directory",
                                      "grep", "edit_file", "write_file", "run_command"}));
  EXPECT_EQ(tools[7].parameters_json,
            R"({"type":"object","properties":{"command":{"type":"string","description":)"
            R"("The shell command to run to verify the fix"}},"required":["command"]})");
  const auto explore = nlohmann::json::parse(tools[1].parameters_json);
  EXPECT_EQ(explore["properties"]["tasks"]["items"]["properties"]["kind"]["enum"].size(), 5u);
  EXPECT_TRUE(tools[1].parameters_json.find(R"("kind":{"type":"string","enum":)") !=
              std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(tools[3].parameters_json)["properties"]["recursive"]["type"],
            "boolean");

  kelmora::agent::context::ProjectScan project;
  const auto bare = sh::fix_system_prompt(project);
  EXPECT_TRUE(bare.starts_with("You are an expert software engineer"));
  EXPECT_TRUE(bare.ends_with("\nBe concise."));
  EXPECT_NE(
      bare.find("\n\nSEARCH STRATEGY — pick the right tool for the job:\n  • search_codebase"),
      std::string::npos);
  project.root = "/w/app";
  project.branch = "main";
  project.changed_files = 3;
  EXPECT_TRUE(sh::fix_system_prompt(project).ends_with(
      "Be concise.\nProject root: /w/app\nGit branch: main\nModified files: 3"));
}

}  // namespace
