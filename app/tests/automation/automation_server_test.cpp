// The automation port of the real program, driven over loopback by a Python client as a
// local script would drive it: every command, the token, the peer's user, long lines,
// two clients at once, a silent client, and "quit" through the normal shutdown.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

// Given to the program through its environment and put into requests by with_token(), so both
// sides must keep using this one constant.
constexpr std::string_view kToken = "s3cret-automation-token";

// The request is taken by value, so the caller's object stays unchanged; a "token" it already
// holds is overwritten. The tests show the token on a connection's first line and leave it out of
// the lines after that.
std::string with_token(json request) {
  request["token"] = kToken;
  return request.dump();
}

// Members are destroyed in reverse order, so the run goes before the home folder it was started
// in. The port stays 0 until the log has named one, which the fixture reads as "not started".
struct AutomationProgram {
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  int port = 0;
};

// The program with the port left to the system (its log names the bound one).
void start_automation_program(AutomationProgram& program) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  // The ASSERT macros return from the enclosing function, which must therefore return void; that
  // is why the result goes into `program`. After a failed start the function ends here or at the
  // next step, before the empty `run` could be dereferenced.
  ASSERT_FALSE(display.error()) << *display.error();
  ASSERT_NO_FATAL_FAILURE(start_program(program.home,
                                        {{"KELMORA_AUTOMATION_PORT", "0"},
                                         {"KELMORA_AUTOMATION_TOKEN", std::string(kToken)},
                                         {"KELMORA_AUTOMATION_READ_TIMEOUT_MS", "3000"}},
                                        program.run));
  // With port 0 requested, the number is known only once the server has bound, so it has to be
  // read back from the log.
  program.port = listening_port(*program.run);
  ASSERT_GT(program.port, 0) << program.run->log();
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// What a web page's POST to the port sends: the request line, headers, and a body line
// that would run a command in the pane.
std::string http_post(int port, const json& body) {
  // The newline is part of the body and is counted in Content-Length. It also makes the JSON a
  // complete line of its own, one that would be a valid command if the server read on past the
  // headers.
  const std::string text = body.dump() + "\n";
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n\r\n" + text;
}

// The POST's connection is closed at its request line, and its body never reaches the
// pane: a command sent after it runs, the body's command does not.
void expect_post_runs_nothing(int port, const kelmora_common::testing::TempHome& home,
                              const ProgramRun& run, std::optional<std::string_view> token) {
  // The marker lies in the test's own home folder, so its existence can only come from the posted
  // command.
  const auto marker = home.root() / "posted-marker";
  json body = {{"cmd", "run"}, {"text", "touch " + marker.string()}};
  // A given token goes into the body, so the post is refused even though it carries the right one.
  // Without one, the program has made its own, and run_client() passes that file to the client.
  if (token) body["token"] = *token;
  const auto posted = run_client(port, {{{"open", "web"}},
                                        {{"on", "web"}, {"raw", http_post(port, body)}},
                                        {{"on", "web"}, {"closed", true}}});
  ASSERT_FALSE(posted.empty());
  EXPECT_TRUE(reply_of(posted.front()).value("error", "").starts_with("bad json: "))
      << ::testing::PrintToString(posted);
  EXPECT_EQ(posted.back(), "web: CLOSED");
  EXPECT_TRUE(wait_for_log(run, "connection ended: a line that is not a command", 30s));

  // The shell turns $((6*7)) into 42, so "after-the-post-42" can match the command's output but
  // not the command as it was typed. The quote after 42 in the awaited text pins the end of the
  // output string.
  json after = {{"cmd", "run"}, {"text", "echo after-the-post-$((6*7))"}};
  if (token) after["token"] = *token;
  const auto lines = run_client(
      port, {{{"open", "a"}},
             {{"on", "a"}, {"until", after.dump()}, {"contains", "\"ok\":true"}, {"timeout", 90}},
             {{"on", "a"},
              {"until", R"({"cmd":"blocks"})"},
              {"contains", "after-the-post-42\""},
              {"timeout", 90}}});
  // Opening a connection prints no line, so the two lines answer "run" and "blocks".
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  const auto blocks = reply_of(lines[1])["blocks"];
  ASSERT_TRUE(blocks.is_array()) << lines[1];
  // The later command has already finished here, so a posted command accepted before it would show
  // up in this list. The missing file confirms the same from outside the program.
  for (const auto& block : blocks) {
    EXPECT_FALSE(has(block.value("command", ""), "posted-marker")) << block.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The tests of this fixture share one running program, started before the first and closed after
// the last. Each opens new connections, but the pane, its shell and its list of blocks carry over,
// so a test must leave the pane at a prompt and look for its own blocks at the end of the list.
class AutomationServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program_ = new AutomationProgram;
    // A fatal failure in here only returns to this point; the port is then still 0 and SetUp()
    // skips the tests.
    start_automation_program(*program_);
  }
  static void TearDownTestSuite() {
    // A start that failed early leaves `run` empty or without a window, and then there is nothing
    // to close.
    if (program_->run && !program_->run->window.empty()) close_program(*program_->run);
    delete program_;
  }
  void SetUp() override {
    if (program_->port == 0) GTEST_SKIP() << "the program did not start";
  }
  static json open_a() { return {{"open", "a"}}; }
  // Pass false for `reply` when the server is expected to stay silent, as for a blank line; such a
  // step adds no line to the output, which matters when counting indices.
  static json send_a(std::string line, bool reply = true) {
    return {{"on", "a"}, {"send", std::move(line)}, {"reply", reply}};
  }
  // For answers that take time to become true, such as a block that shows a command's output.
  // However long it takes, the step adds one line to the output, the reply that contained the
  // text.
  static json until_a(std::string line, std::string contains) {
    return {{"on", "a"},
            {"until", std::move(line)},
            {"contains", std::move(contains)},
            {"timeout", 90}};
  }
  static AutomationProgram* program_;
};
AutomationProgram* AutomationServerTest::program_ = nullptr;

// Walks through the commands on a single connection, with the token on its first line only. The
// order matters: the failing "ls" has to come after the check that no failed block exists and
// before the one that finds it. The raw strings with the delimiter j hold a )" of their own, which
// would end a plain R"( literal early.
TEST_F(AutomationServerTest, EveryCommandIsAnsweredWithItsReplyOrItsError) {
  const auto lines = run_client(
      program_->port,
      {open_a(), send_a(with_token({{"cmd", "ping"}})),
       until_a(R"j({"cmd":"run","text":"echo automation-$((6*7))"})j", "\"ok\":true"),
       until_a(R"({"cmd":"blocks"})", "automation-42"), send_a(R"({"cmd":"scrollback_stats"})"),
       send_a(R"({"cmd":"index_status"})"),
       send_a(R"({"cmd":"context_probe","query":"where is main"})"),
       send_a(R"({"cmd":"agent_state"})"), send_a(R"({"cmd":"sync_settings"})"),
       send_a(R"({"cmd":"auto_fix_last"})"),
       until_a(R"({"cmd":"run","text":"ls /nonexistent-automation-dir"})", "\"ok\":true"),
       until_a(R"({"cmd":"auto_fix_last"})", "\"ok\":true"),
       send_a(R"({"cmd":"ui","action":"agent_input"})"),
       send_a(R"({"cmd":"ui","action":"no_such_action"})"), send_a(R"({"cmd":"resolve_approval"})"),
       send_a(R"({"cmd":"resolve_approval","approve":"yes"})"),
       send_a(R"({"cmd":"resolve_approval","approve":true})"), send_a(R"({"cmd":"run"})"),
       send_a(R"({"cmd":"stop"})"), send_a(R"({"cmd":7})"), send_a("   ", false),
       // No-break and ideographic spaces are white space too: skipped, not "bad json".
       send_a("\u00A0\u3000", false), send_a(R"({"cmd":"ping"})"),
       // Opened and closed again, so the later tests find the pane as it was.
       send_a(R"({"cmd":"ui","action":"toggle_mode_menu"})"),
       send_a(R"({"cmd":"ui","action":"toggle_mode_menu"})")});
  // There are 25 steps, but opening the connection and the two blank lines print nothing, which
  // leaves 22 lines. The indices below count replies, not steps: lines[0] is the first ping and
  // lines[2] the first "blocks".
  ASSERT_EQ(lines.size(), 22u) << ::testing::PrintToString(lines);
  EXPECT_EQ(reply_of(lines[0]), json({{"ok", true}}));
  EXPECT_EQ(reply_of(lines[1]), json({{"ok", true}}));

  const auto blocks = reply_of(lines[2]);
  ASSERT_TRUE(blocks.value("ok", false)) << lines[2];
  EXPECT_TRUE(blocks.contains("running"));
  // The block keeps the command as typed and the output as printed, so $((6*7)) stays in the first
  // and 42 appears in the second.
  const auto& last = blocks["blocks"].back();
  EXPECT_EQ(last["command"], "echo automation-$((6*7))");
  EXPECT_EQ(last["text"], "automation-42");
  EXPECT_EQ(last["complete"], true);
  // Replies list their keys in ascending order.
  EXPECT_LT(lines[2].find("\"blocks\""), lines[2].find("\"ok\""));
  // The raw line is searched because a parsed json object sorts its own keys, so the parsed reply
  // would look ordered whatever the server sent.
  EXPECT_LT(lines[2].find("\"ok\""), lines[2].find("\"running\""));

  const auto stats = reply_of(lines[3]);
  EXPECT_TRUE(stats.value("ok", false)) << lines[3];
  // Only the types are checked, as the numbers depend on what the shell has printed so far.
  EXPECT_TRUE(stats["scrollback_len"].is_number());
  EXPECT_TRUE(stats["evicted"].is_number());
  EXPECT_EQ(stats["blocks"].back()["command"], "echo automation-$((6*7))");

  EXPECT_TRUE(reply_of(lines[4])["repos"].is_array()) << lines[4];
  const auto probe = reply_of(lines[5]);
  // The probe reports the folder the shell is in, which is still the test's home because no
  // command has changed it.
  EXPECT_EQ(probe["cwd"], program_->home.home().string()) << lines[5];
  EXPECT_TRUE(probe["chunks"].is_array());
  EXPECT_TRUE(probe["scope"].is_string());

  const auto state = reply_of(lines[6]);
  ASSERT_TRUE(state.value("ok", false)) << lines[6];
  EXPECT_EQ(state["state"]["streaming"], false);
  EXPECT_TRUE(state["state"]["pending_approval"].is_null());
  EXPECT_EQ(reply_of(lines[7]), json({{"ok", true}}));
  // Only a successful echo has run so far. A command that failed earlier in this shared pane would
  // change the answer.
  EXPECT_EQ(reply_of(lines[8]), json({{"error", "no failed block found"}, {"ok", false}}));
  // lines[9], the reply to the "ls" of a missing folder, is passed over. Its failure is what gives
  // this second "auto_fix_last" a block to name; the step waits because the command may still be
  // running when "run" is answered.
  const auto fixed = reply_of(lines[10]);
  EXPECT_TRUE(fixed.value("ok", false)) << lines[10];
  EXPECT_TRUE(fixed["block"].is_number());
  EXPECT_EQ(reply_of(lines[11]), json({{"ok", true}}));
  EXPECT_EQ(reply_of(lines[12])["error"], "unknown ui action: no_such_action");

  // An approval is answered only on an explicit yes or no.
  EXPECT_EQ(reply_of(lines[13])["error"], "resolve_approval requires approve as true or false");
  // The string "yes" gets the same error as a missing field: nothing but a JSON boolean counts as
  // an answer.
  EXPECT_EQ(reply_of(lines[14])["error"], "resolve_approval requires approve as true or false");
  // A real boolean passes the argument check and gets as far as the question whether an approval
  // is waiting.
  EXPECT_EQ(reply_of(lines[15])["error"], "no approval is pending");
  EXPECT_EQ(reply_of(lines[16])["error"], "run requires text");
  EXPECT_EQ(reply_of(lines[17])["error"], R"(unknown cmd: Some("stop"))");
  EXPECT_EQ(reply_of(lines[18])["error"], "unknown cmd: None");
  // The blank lines got no reply: the next reply answers the ping after them.
  EXPECT_EQ(reply_of(lines[19]), json({{"ok", true}}));
  EXPECT_EQ(reply_of(lines[20]), json({{"ok", true}})) << "the mode menu is a ui action";
  EXPECT_EQ(reply_of(lines[21]), json({{"ok", true}}));
}

// "run" with an empty text is a bare Enter for whatever reads the pane's terminal: here it
// ends a program waiting for one line, and the next text goes to the shell again.
TEST_F(AutomationServerTest, AnEmptyRunIsABareEnterForWhatReadsThePane) {
  // The wait for "complete":false makes sure that head is already reading when the empty text
  // arrives; sent sooner, the Enter could go to the shell and head would go on waiting. The
  // awaited texts span two neighbouring keys, so they rely on replies that list keys in ascending
  // order and without spaces.
  const auto lines = run_client(
      program_->port, {open_a(), send_a(with_token({{"cmd", "ping"}})),
                       until_a(R"({"cmd":"run","text":"head -n 1"})", "\"ok\":true"),
                       until_a(R"({"cmd":"blocks"})", R"("command":"head -n 1","complete":false)"),
                       send_a(R"({"cmd":"run","text":""})"),
                       until_a(R"({"cmd":"blocks"})", R"("command":"head -n 1","complete":true)"),
                       until_a(R"j({"cmd":"run","text":"echo after-$((6*7))"})j", "\"ok\":true"),
                       until_a(R"({"cmd":"blocks"})", "after-42\"")});
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines) << program_->run->log();
  EXPECT_EQ(reply_of(lines[3]), json({{"ok", true}}));
  const auto blocks = reply_of(lines[6])["blocks"];
  // The size is unsigned, so with fewer than two blocks the subtraction below would wrap round to
  // a huge index.
  ASSERT_GE(blocks.size(), 2u) << lines[6];
  // The echo is the newest block and head the one before it. Counting from the end leaves out
  // blocks of earlier tests.
  const auto& head = blocks[blocks.size() - 2];
  EXPECT_EQ(head["command"], "head -n 1");
  EXPECT_EQ(head["text"], "") << "head read an empty line and printed it";
  EXPECT_EQ(blocks.back()["command"], "echo after-$((6*7))");
  EXPECT_EQ(blocks.back()["text"], "after-42");
}

// Each case needs a connection of its own, since the server ends it after the bad line. The ping
// before it shows the token, so the error is about the line and not about a missing token. "[1,2]"
// is valid JSON but has no command name, and it ends the connection just like text that does not
// parse.
TEST_F(AutomationServerTest, ALineThatIsNotAJsonObjectIsAnsweredOnceAndEndsItsConnection) {
  const struct {
    std::string line;
    std::string error;  // how the reply's error begins
  } cases[] = {
      {"POST / HTTP/1.1", "bad json: "},
      {"Host: 127.0.0.1:" + std::to_string(program_->port), "bad json: "},
      {"[1,2]", "unknown cmd: None"},
      {"{not json", "bad json: "},
      // Well-formed but nested past the reader's limit: refused unread.
      {"{\"cmd\":" + std::string(300, '[') + std::string(300, ']') + "}", "bad json: "},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 characters because the nested case is 608 long.
    SCOPED_TRACE(c.line.substr(0, 40));
    const auto lines = run_client(program_->port, {open_a(),
                                                   send_a(with_token({{"cmd", "ping"}})),
                                                   send_a(c.line),
                                                   {{"on", "a"}, {"closed", true}}});
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(reply_of(lines[0]), json({{"ok", true}}));
    // Only the beginning is compared, as "bad json: " is followed by the details of what went
    // wrong.
    EXPECT_TRUE(reply_of(lines[1]).value("error", "").starts_with(c.error)) << lines[1];
    EXPECT_EQ(lines[2], "a: CLOSED");
  }
}

TEST_F(AutomationServerTest, AnHttpPostWhoseBodyCarriesTheTokenRunsNothing) {
  ASSERT_NO_FATAL_FAILURE(
      expect_post_runs_nothing(program_->port, program_->home, *program_->run, kToken));
}

TEST_F(AutomationServerTest, ThePanesShellInheritsNoneOfThePortsVariables) {
  // The program was started with three variables of this prefix. If the shell had inherited one,
  // grep would print it above "env-42" and the exact comparison of the text below would fail. The
  // semicolon lets echo run even though grep finds nothing and exits with an error.
  const auto lines = run_client(
      program_->port,
      {open_a(), send_a(with_token({{"cmd", "ping"}})),
       until_a(R"j({"cmd":"run","text":"env | grep KELMORA_AUTOMATION; echo env-$((6*7))"})j",
               "\"ok\":true"),
       until_a(R"({"cmd":"blocks"})", "env-42\"")});
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  const auto blocks = reply_of(lines[2])["blocks"];
  ASSERT_TRUE(blocks.is_array()) << lines[2];
  EXPECT_EQ(blocks.back()["text"], "env-42") << lines[2];
}

TEST_F(AutomationServerTest, AFirstLineWithoutTheTokenEndsTheConnection) {
  // Connection a shows no token. Connection b shows one of the right length that differs only in
  // its last character, so a check of the length or of a prefix would let it through.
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
  // The rest of the object adds 23 bytes to the 60000 of padding, so the line has 60023 and stays
  // under the cap of 65536. It has to be answered like any short ping.
  const std::string near_cap = json({{"cmd", "ping"}, {"pad", std::string(60000, 'p')}}).dump();
  const auto lines =
      run_client(program_->port, {open_a(),
                                  send_a(with_token({{"cmd", "ping"}})),
                                  send_a(near_cap),
                                  {{"on", "a"}, {"flood", 4 * 1024 * 1024}},
                                  {{"on", "a"}, {"closed", true}},
                                  {{"open", "b"}},
                                  {{"on", "b"}, {"send", with_token({{"cmd", "ping"}})}}});
  // The number of lines is left open because the flood may be cut off part way. The checks on the
  // closing and on connection b therefore count from the end.
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(reply_of(lines[1]), json({{"ok", true}}));
  // The refusal may come before the flood is all sent; either way it is the last answer
  // on that connection, which then ends, and another client is served.
  EXPECT_EQ(reply_of(lines[2])["error"], "line longer than 65536 bytes")
      << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[lines.size() - 2], "a: CLOSED");
  EXPECT_EQ(reply_of(lines.back()), json({{"ok", true}}));
}

// Connection a sends one ping and then nothing, while b opens and gets two answers. Both are then
// left idle until the server closes them, 3000 ms being the read time-out set in
// start_automation_program(). That a is closed although it has shown the token proves that the
// limit also holds after the first line.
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
  // The request carries the right token, so the user is the one thing wrong with it. The last
  // argument runs the client as nobody, which only root can do.
  const auto lines = run_client(
      program_->port,
      {open_a(), send_a(with_token({{"cmd", "ping"}}), false), {{"on", "a"}, {"closed", true}}},
      true);
  // The whole output is compared: an error reply before the closing would be a second line and
  // fail the test.
  ASSERT_EQ(lines, std::vector<std::string>{"a: CLOSED"});
  EXPECT_TRUE(wait_for_log(*program_->run, "refused a connection that is not our own user's", 30s));
}

// Needs a program of its own, because the fixture's is given a token and so would not show this
// behaviour.
TEST(AutomationTokenTest, WithoutAGivenTokenThePortMakesOneOnlyItsUserCanRead) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  AutomationProgram program;
  ASSERT_NO_FATAL_FAILURE(
      start_program(program.home, {{"KELMORA_AUTOMATION_PORT", "0"}}, program.run));
  program.port = listening_port(*program.run);
  ASSERT_GT(program.port, 0) << program.run->log();
  // The file is named after the bound port, so its path can be built only once the log has named
  // that port.
  const auto path =
      program.home.runtime() / "kelmora" / "automation" / (std::to_string(program.port) + ".token");
  ASSERT_TRUE(wait_for_log(*program.run, "the port's token is in " + path.string(), 60s))
      << program.run->log();

  struct stat file_info {};
  struct stat dir_info {};
  ASSERT_EQ(::stat(path.c_str(), &file_info), 0);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &dir_info), 0);
  // The mask 07777 keeps the set-id and sticky bits along with the permissions, so the comparison
  // also fails if one of those is set.
  EXPECT_EQ(file_info.st_mode & 07777, 0600u);
  EXPECT_EQ(dir_info.st_mode & 07777, 0700u);
  std::ifstream in(path);
  std::string token;
  std::getline(in, token);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_FALSE(has(program.run->log(), token)) << "the log shows the token";

  // A client that does not show it is turned away; one that read the file is served.
  const auto refused = run_client(program.port, {{{"open", "a"}},
                                                 {{"on", "a"}, {"raw", "{\"cmd\":\"ping\"}\n"}},
                                                 {{"on", "a"}, {"closed", true}}});
  // The refusal is compared as text, which also fixes the order of its keys. The request went out
  // as "raw", with its own newline and no token.
  EXPECT_EQ(refused,
            (std::vector<std::string>{R"(a: {"error":"token required","ok":false})", "a: CLOSED"}));
  // The body carries no token here. The command sent after the post is served because run_client()
  // finds this port's token file and names it to the client.
  ASSERT_NO_FATAL_FAILURE(
      expect_post_runs_nothing(program.port, program.home, *program.run, std::nullopt));

  // The home folder still exists after this, so a missing file means that the program removed it
  // on its way out, not that the folder was cleaned up.
  close_program(*program.run);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the token outlived its server";
}

TEST(AutomationBindTest, APortTakenByAnotherProgramIsReportedAndTheProgramRunsOn) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  // A listener of our own holds a port of the system's choice.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port in the zeroed address is 0, so bind() picks a free one and getsockname() reads it
  // back into the same struct. The address is the loopback one the program itself binds, as
  // otherwise the two might not collide.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  AutomationProgram program;
  ASSERT_NO_FATAL_FAILURE(start_program(
      program.home, {{"KELMORA_AUTOMATION_PORT", std::to_string(port)}}, program.run));
  // The text stops after "failed: " because the reason that follows comes from the system.
  // listening_port() is not used here, as it would wait a full minute for a line that must not
  // come.
  const std::string expected = "[automation] bind 127.0.0.1:" + std::to_string(port) + " failed: ";
  EXPECT_TRUE(wait_for_log(*program.run, expected, 60s)) << program.run->log();
  // Looking for a missing line proves something only after the failure has been logged, hence the
  // wait before it.
  EXPECT_FALSE(has(program.run->log(), "[automation] listening on")) << program.run->log();
  // Closing the program in the usual way shows that it went on running without its port. The
  // socket is released only afterwards, so the port stays taken for the program's whole life.
  close_program(*program.run);
  ::close(taken);
}

// Uses a program of its own, since "quit" would end the one the fixture's tests share. A command
// is run to its end first, so the shutdown starts from a pane that has been used.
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
  // The reply to "quit" reaches the client before the connection closes, so a script can tell an
  // accepted quit from a lost connection.
  EXPECT_EQ(reply_of(lines[3]), json({{"ok", true}, {"quit", true}}));
  // Waits for the process to end by itself; close_program() is not called, so the exit code 0
  // below is the result of "quit" alone.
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
