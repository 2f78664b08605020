// The real program on a private X server, signed in to the loopback backend: a request
// typed into the pane's agent input is answered and its blocks are stored under the
// pane's own uuid; after a restart the pane has that conversation back, and the next
// request goes on in it, with the earlier exchange sent to the model as history.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "automation_client.hpp"
#include "fake_backend.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/database.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
namespace kp = kelmora_persistence;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;

constexpr std::string_view kFirstQuery = "which fruit grows here";
constexpr std::string_view kFirstAnswer = "Quinces grow in this orchard.";
constexpr std::string_view kSecondQuery = "and when are they ripe";
constexpr std::string_view kSecondAnswer = "They ripen in late autumn.";

std::string sse_event(unsigned id, const nlohmann::json& event) {
  return "id: " + std::to_string(id) + "\ndata: " + event.dump() + "\n\n";
}

// The backend's tasks: the n-th task created answers the n-th reply and ends.
class ScriptedTasks {
 public:
  ScriptedTasks(kelmora::testing::FakeBackend& backend, std::vector<std::string_view> replies) {
    backend.route("POST", "/api/v1/agent/tasks", [this](const kelmora::testing::Recorded& r) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(nlohmann::json::parse(r.body, nullptr, false));
      return kelmora::testing::Reply{
          200, nlohmann::json{{"task_id", "task-" + std::to_string(bodies_.size())},
                              {"status", "running"}}
                   .dump()};
    });
    for (std::size_t i = 0; i < replies.size(); ++i) {
      const std::string stream =
          sse_event(1, {{"kind", "agent.text_delta"}, {"text", std::string(replies[i])}}) +
          sse_event(
              2, {{"kind", "agent.done"}, {"total_input_tokens", 1}, {"total_output_tokens", 1}});
      backend.route("GET", "/api/v1/agent/tasks/task-" + std::to_string(i + 1) + "/stream",
                    [stream](const kelmora::testing::Recorded&) {
                      return kelmora::testing::Reply{200, stream, "text/event-stream"};
                    });
    }
  }

  std::vector<nlohmann::json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> bodies_;
};

// The only pane of the stored layout.
std::optional<kp::Uuid> stored_pane(const kp::RestoredSession& s) {
  if (s.layout.tabs.size() != 1) return std::nullopt;
  const auto uuids = kp::pane_uuids(s.layout.tabs[0].root);
  if (uuids.size() != 1) return std::nullopt;
  return uuids.front();
}

// The stored blocks of the pane's latest conversation that hold `text`.
std::size_t blocks_holding(const kp::RestoredSession& s, std::string_view text) {
  const auto pane = stored_pane(s);
  if (!pane) return 0;
  const auto found = s.agent_blocks.find(*pane);
  if (found == s.agent_blocks.end()) return 0;
  std::size_t n = 0;
  for (const auto& block : found->second) {
    if (block.kind_json.find(text) != std::string::npos) ++n;
  }
  return n;
}

// The request and its answer are stored, and the answer's turn has ended: a finished turn
// keeps its answer as a row of its own, after the rewritten turn group.
bool answered(const kp::RestoredSession& s, std::string_view query, std::string_view answer) {
  if (blocks_holding(s, query) == 0) return false;
  const auto pane = stored_pane(s);
  const auto found = s.agent_blocks.find(*pane);
  return std::ranges::any_of(found->second, [&](const kp::ConversationBlock& block) {
    return block.kind_json.starts_with("{\"AgentMessage\"") &&
           block.kind_json.find(answer) != std::string::npos;
  });
}

// Types a request into the pane's agent input, which "/agent" switches to and keeps.
void ask_agent(std::string_view query) {
  type_command("/agent");
  type_command(std::string(query));
}

TEST(AgentRestoreProgram, TheConversationComesBackAfterARestartAndGoesOn) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const auto db_path = kp::default_db_path();
  ASSERT_TRUE(db_path.has_value());
  kelmora::testing::FakeBackend backend;
  backend.add_refresh_token("refresh-restore");
  ScriptedTasks tasks(backend, {kFirstAnswer, kSecondAnswer});
  Env env = loopback_backend_env(backend.origin(), "refresh-restore");
  env.emplace_back("KELMORA_AUTOMATION_PORT", "0");

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, env, run));
  ASSERT_NO_FATAL_FAILURE(ask_agent(kFirstQuery));
  ASSERT_TRUE(wait_for_session(
      *db_path, [](const auto& s) { return answered(s, kFirstQuery, kFirstAnswer); }, 120s))
      << run->log();
  const auto first = stored_session(*db_path);
  ASSERT_TRUE(first.has_value());
  const auto pane = stored_pane(*first);
  ASSERT_TRUE(pane.has_value());
  const auto first_blocks = first->agent_blocks.at(*pane);
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  // The second start signs in with the token the first one was given in exchange (and
  // stored), as the one it started with is spent.
  Env restarted = env;
  std::erase_if(restarted,
                [](const auto& entry) { return entry.first == "KELMORA_REFRESH_TOKEN"; });
  std::optional<ProgramRun> again;
  ASSERT_NO_FATAL_FAILURE(start_program(home, restarted, again));
  // Before anything new is asked, the pane holds the restored exchange; the window is kept
  // beside the test for a look.
  const int port = kelmora::automation::testing::listening_port(*again);
  ASSERT_GT(port, 0) << again->log();
  const auto state =
      kelmora::automation::testing::run_client(port, {{{"open", "a"}},
                                                      {{"on", "a"},
                                                       {"until", R"({"cmd":"agent_state"})"},
                                                       {"contains", std::string(kFirstAnswer)},
                                                       {"timeout", 60}}});
  ASSERT_EQ(state.size(), 1u) << ::testing::PrintToString(state) << again->log();
  const std::string restored =
      kelmora::automation::testing::reply_of(state[0])["state"]["blocks"].dump();
  EXPECT_NE(restored.find(kFirstQuery), std::string::npos) << restored;
  EXPECT_NE(restored.find(kFirstAnswer), std::string::npos) << restored;
  screenshot(*again, fs::current_path() / "restored_agent_pane.png");
  ASSERT_NO_FATAL_FAILURE(ask_agent(kSecondQuery));
  // The pane's latest conversation holds both exchanges: the second went on in the
  // restored one, whose stored rows are kept as they were.
  ASSERT_TRUE(wait_for_session(
      *db_path,
      [](const auto& s) {
        return answered(s, kFirstQuery, kFirstAnswer) && answered(s, kSecondQuery, kSecondAnswer);
      },
      120s))
      << again->log();
  const auto second = stored_session(*db_path);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(stored_pane(*second), pane) << "the restored pane keeps its uuid";
  const auto& all = second->agent_blocks.at(*pane);
  ASSERT_GT(all.size(), first_blocks.size());
  EXPECT_EQ(
      std::vector(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first_blocks.size())),
      first_blocks);
  for (const auto& block : all)
    EXPECT_EQ(block.conversation_id, first_blocks.front().conversation_id);

  // The model was given the earlier exchange with the second request.
  const auto bodies = tasks.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].value("query", ""), kFirstQuery);
  EXPECT_EQ(bodies[1].value("query", ""), kSecondQuery);
  const std::string history = bodies[1].value("messages", nlohmann::json::array()).dump();
  EXPECT_NE(history.find(kFirstQuery), std::string::npos) << history;
  EXPECT_NE(history.find(kFirstAnswer), std::string::npos) << history;
  ASSERT_NO_FATAL_FAILURE(close_program(*again));
}

}  // namespace
}  // namespace kelmora::workspace
