// The automation port of the real program, driven over loopback by a Python client as a
// local script would drive it: every command, the token, the peer's user, long lines,
// two clients at once, a silent client, and "quit" through the normal shutdown.

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "automation_client.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::automation {
namespace {

using namespace kelmora::testing::program;
using namespace kelmora::automation::testing;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kToken = "s3cret-automation-token";

std::string with_token(json request) {
  request["token"] = kToken;
  return request.dump();
}

struct AutomationProgram {
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  int port = 0;
};

// The program with the port left to the system (its log names the bound one).
void start_automation_program(AutomationProgram& program) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  ASSERT_NO_FATAL_FAILURE(start_program(program.home,
                                        {{"KELMORA_AUTOMATION_PORT", "0"},
                                         {"KELMORA_AUTOMATION_TOKEN", std::string(kToken)},
                                         {"KELMORA_AUTOMATION_READ_TIMEOUT_MS", "3000"}},
                                        program.run));
  program.port = listening_port(*program.run);
  ASSERT_GT(program.port, 0) << program.run->log();
}

class AutomationServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program_ = new AutomationProgram;
    start_automation_program(*program_);
  }
  static void TearDownTestSuite() {
    if (program_->run && !program_->run->window.empty()) close_program(*program_->run);
    delete program_;
  }
  void SetUp() override {
    if (program_->port == 0) GTEST_SKIP() << "the program did not start";
  }
  static json open_a() { return {{"open", "a"}}; }
  static json send_a(std::string line, bool reply = true) {
    return {{"on", "a"}, {"send", std::move(line)}, {"reply", reply}};
  }
  static json until_a(std::string line, std::string contains) {
    return {{"on", "a"},
            {"until", std::move(line)},
            {"contains", std::move(contains)},
            {"timeout", 90}};
  }
  static AutomationProgram* program_;
};
AutomationProgram* AutomationServerTest::program_ = nullptr;

TEST_F(AutomationServerTest, EveryCommandIsAnsweredWithItsReplyOrItsError) {
  const auto lines = run_client(
      program_->port,
      {open_a(),
       send_a(with_token({{"cmd", "ping"}})),
       until_a(R"j({"cmd":"run","text":"echo automation-$((6*7))"})j", "\"ok\":true"),
       until_a(R"({"cmd":"blocks"})", "automation-42"),
       send_a(R"({"cmd":"scrollback_stats"})"),
       send_a(R"({"cmd":"index_status"})"),
       send_a(R"({"cmd":"context_probe","query":"where is main"})"),
       send_a(R"({"cmd":"agent_state"})"),
       send_a(R"({"cmd":"sync_settings"})"),
       send_a(R"({"cmd":"auto_fix_last"})"),
       until_a(R"({"cmd":"run","text":"ls /nonexistent-automation-dir"})", "\"ok\":true"),
       until_a(R"({"cmd":"auto_fix_last"})", "\"ok\":true"),
       send_a(R"({"cmd":"ui","action":"agent_input"})"),
       send_a(R"({"cmd":"ui","action":"no_such_action"})"),
       send_a(R"({"cmd":"resolve_approval"})"),
       send_a(R"({"cmd":"resolve_approval","approve":"yes"})"),
       send_a(R"({"cmd":"resolve_approval","approve":true})"),
       send_a(R"({"cmd":"run"})"),
       send_a(R"({"cmd":"stop"})"),
       send_a(R"({"cmd":7})"),
       send_a("[1,2]"),
       send_a("{not json"),
       // Well-formed but nested past the reader's limit: refused unread.
       send_a("{\"cmd\":" + std::string(300, '[') + std::string(300, ']') + "}"),
       send_a("   ", false),
       send_a(R"({"cmd":"ping"})")});
  ASSERT_EQ(lines.size(), 23u) << ::testing::PrintToString(lines);
  EXPECT_EQ(reply_of(lines[0]), json({{"ok", true}}));
  EXPECT_EQ(reply_of(lines[1]), json({{"ok", true}}));

  const auto blocks = reply_of(lines[2]);
  ASSERT_TRUE(blocks.value("ok", false)) << lines[2];
  EXPECT_TRUE(blocks.contains("running"));
  const auto& last = blocks["blocks"].back();
  EXPECT_EQ(last["command"], "echo automation-$((6*7))");
  EXPECT_EQ(last["text"], "automation-42");
  EXPECT_EQ(last["complete"], true);
  // Replies list their keys in ascending order.
  EXPECT_LT(lines[2].find("\"blocks\""), lines[2].find("\"ok\""));
  EXPECT_LT(lines[2].find("\"ok\""), lines[2].find("\"running\""));

  const auto stats = reply_of(lines[3]);
  EXPECT_TRUE(stats.value("ok", false)) << lines[3];
  EXPECT_TRUE(stats["scrollback_len"].is_number());
  EXPECT_TRUE(stats["evicted"].is_number());
  EXPECT_EQ(stats["blocks"].back()["command"], "echo automation-$((6*7))");

  EXPECT_TRUE(reply_of(lines[4])["repos"].is_array()) << lines[4];
  const auto probe = reply_of(lines[5]);
  EXPECT_EQ(probe["cwd"], program_->home.home().string()) << lines[5];
  EXPECT_TRUE(probe["chunks"].is_array());
  EXPECT_TRUE(probe["scope"].is_string());

  const auto state = reply_of(lines[6]);
  ASSERT_TRUE(state.value("ok", false)) << lines[6];
  EXPECT_EQ(state["state"]["streaming"], false);
  EXPECT_TRUE(state["state"]["pending_approval"].is_null());
  EXPECT_EQ(reply_of(lines[7]), json({{"ok", true}}));
  EXPECT_EQ(reply_of(lines[8]), json({{"error", "no failed block found"}, {"ok", false}}));
  const auto fixed = reply_of(lines[10]);
  EXPECT_TRUE(fixed.value("ok", false)) << lines[10];
  EXPECT_TRUE(fixed["block"].is_number());
  EXPECT_EQ(reply_of(lines[11]), json({{"ok", true}}));
  EXPECT_EQ(reply_of(lines[12])["error"], "unknown ui action: no_such_action");

  // An approval is answered only on an explicit yes or no.
  EXPECT_EQ(reply_of(lines[13])["error"], "resolve_approval requires approve as true or false");
  EXPECT_EQ(reply_of(lines[14])["error"], "resolve_approval requires approve as true or false");
  EXPECT_EQ(reply_of(lines[15])["error"], "no approval is pending");
  EXPECT_EQ(reply_of(lines[16])["error"], "run requires text");
  EXPECT_EQ(reply_of(lines[17])["error"], R"(unknown cmd: Some("stop"))");
  EXPECT_EQ(reply_of(lines[18])["error"], "unknown cmd: None");
  EXPECT_EQ(reply_of(lines[19])["error"], "unknown cmd: None");
  EXPECT_TRUE(reply_of(lines[20])["error"].get<std::string>().starts_with("bad json: "));
  EXPECT_TRUE(reply_of(lines[21])["error"].get<std::string>().starts_with("bad json: ")) << lines[21];
  // The blank line got no reply: the next reply answers the ping after it.
  EXPECT_EQ(reply_of(lines[22]), json({{"ok", true}}));
}

TEST_F(AutomationServerTest, AFirstLineWithoutTheTokenEndsTheConnection) {
  const auto lines =
      run_client(program_->port,
                 {open_a(),
                  send_a(R"({"cmd":"ping"})"),
                  {{"on", "a"}, {"closed", true}},
                  {{"open", "b"}},
                  {{"on", "b"}, {"send", R"({"cmd":"ping","token":"s3cret-automation-tokeX"})"}},
                  {{"on", "b"}, {"closed", true}}});
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(reply_of(lines[0])["error"], "token required");
  EXPECT_EQ(lines[1], "a: CLOSED");
  EXPECT_EQ(reply_of(lines[2])["error"], "token required");
  EXPECT_EQ(lines[3], "b: CLOSED");
}

TEST_F(AutomationServerTest, ALineBeyondTheCapIsRefusedAndEndsOnlyItsConnection) {
  const std::string near_cap = json({{"cmd", "ping"}, {"pad", std::string(60000, 'p')}}).dump();
  const auto lines =
      run_client(program_->port, {open_a(),
                                  send_a(with_token({{"cmd", "ping"}})),
                                  send_a(near_cap),
                                  {{"on", "a"}, {"flood", 4 * 1024 * 1024}},
                                  {{"on", "a"}, {"closed", true}},
                                  {{"open", "b"}},
                                  {{"on", "b"}, {"send", with_token({{"cmd", "ping"}})}}});
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(reply_of(lines[1]), json({{"ok", true}}));
  // The refusal may come before the flood is all sent; either way it is the last answer
  // on that connection, which then ends, and another client is served.
  EXPECT_EQ(reply_of(lines[2])["error"], "line longer than 65536 bytes")
      << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[lines.size() - 2], "a: CLOSED");
  EXPECT_EQ(reply_of(lines.back()), json({{"ok", true}}));
}

TEST_F(AutomationServerTest, ASilentClientHoldsUpNobodyAndIsClosedAfterTheReadTimeOut) {
  const auto lines =
      run_client(program_->port, {open_a(),
                                  send_a(with_token({{"cmd", "ping"}})),
                                  {{"open", "b"}},
                                  {{"on", "b"}, {"send", with_token({{"cmd", "ping"}})}},
                                  {{"on", "b"}, {"send", R"({"cmd":"blocks"})"}},
                                  {{"on", "a"}, {"closed", true}},
                                  {{"on", "b"}, {"closed", true}}});
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(reply_of(lines[0]), json({{"ok", true}}));
  EXPECT_EQ(reply_of(lines[1]), json({{"ok", true}}));
  EXPECT_TRUE(reply_of(lines[2]).value("ok", false)) << lines[2];
  EXPECT_EQ(lines[3], "a: CLOSED");
  EXPECT_EQ(lines[4], "b: CLOSED");
  EXPECT_TRUE(wait_for_log(*program_->run, "connection ended: read time-out", 30s));
}

TEST_F(AutomationServerTest, AConnectionOfAnotherUserIsClosedWithoutAnAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the client as another user needs root";
  const auto lines = run_client(
      program_->port,
      {open_a(), send_a(with_token({{"cmd", "ping"}}), false), {{"on", "a"}, {"closed", true}}},
      true);
  ASSERT_EQ(lines, std::vector<std::string>{"a: CLOSED"});
  EXPECT_TRUE(wait_for_log(*program_->run, "refused a connection that is not our own user's", 30s));
}

TEST(AutomationQuitTest, QuitEndsTheProgramThroughItsNormalShutdown) {
  AutomationProgram program;
  ASSERT_NO_FATAL_FAILURE(start_automation_program(program));
  const auto lines =
      run_client(program.port, {{{"open", "a"}},
                                {{"on", "a"}, {"send", with_token({{"cmd", "ping"}})}},
                                {{"on", "a"},
                                 {"until", R"({"cmd":"run","text":"echo before-quit"})"},
                                 {"contains", "\"ok\":true"},
                                 {"timeout", 90}},
                                {{"on", "a"},
                                 {"until", R"({"cmd":"blocks"})"},
                                 {"contains", "\"text\":\"before-quit\""},
                                 {"timeout", 90}},
                                {{"on", "a"}, {"send", R"({"cmd":"quit"})"}},
                                {{"on", "a"}, {"closed", true}}});
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(reply_of(lines[3]), json({{"ok", true}, {"quit", true}}));
  const auto status = program.run->child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << program.run->log();
  // The application's own end ran (its will-terminate hook flushes what is queued), not
  // an exit from the automation thread.
  EXPECT_NE(program.run->log().find("application will terminate"), std::string::npos)
      << program.run->log();
}

}  // namespace
}  // namespace kelmora::automation
