// The driver's run of the real program (integration_program.cpp) as a harness sees it:
// the exit status, and the artifacts the run leaves: the action log, the screenshot a
// step asked for and the recorded frames as numbered PNG images. Also a run stopped by
// Ctrl+C, a run whose artifacts cannot be written, and an approval the agent asks for
// answered over the automation port while the driver holds the program.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "automation_client.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::automation {
namespace {

namespace fs = std::filesystem;
using namespace kelmora::testing::program;
using namespace kelmora::automation::testing;
using namespace std::chrono_literals;
using nlohmann::json;

// Each test starts the integration program in a temporary home with an environment of its own,
// waits for it to exit and judges the run by its status, its log and the files it left. The
// release file sets the timing: the program's first step holds until that file exists, so a test
// creates it only when it is done with the live program, and the Ctrl+C test never does. The log
// and the artifacts are judged after the exit, when they are complete. The PNG check reads just
// the eight signature bytes, and a shorter file fails because the stream does.
bool is_png(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  return in && std::string_view(head, 8) == "\x89PNG\r\n\x1a\n";
}

// The variable is read on the first call and kept for the later ones, so it must be set before any
// test runs.
const fs::path& integration_program() {
  static const fs::path program(std::getenv("INTEGRATION_PROGRAM"));
  return program;
}

// The one run folder the driver made for the test `name` under `artifacts`.
std::optional<fs::path> only_run_folder(const fs::path& artifacts, std::string_view name) {
  const fs::path test_folder = artifacts / std::string(name);
  if (!fs::is_directory(test_folder)) return std::nullopt;
  std::vector<fs::path> runs(fs::directory_iterator(test_folder), fs::directory_iterator{});
  // No run and several runs both give nothing, so a caller that gets a folder also knows that the
  // driver made exactly one.
  if (runs.size() != 1) return std::nullopt;
  return runs.front();
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(IntegrationRunTest, CtrlCEndsTheRunWithStatus130AfterItsRecordingsAndCleanUp) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path artifacts = home.root() / "artifacts";
  const fs::path shared = home.root() / "shared";
  // The file lies one level down, so the clean-up has to remove a whole tree and not just an empty
  // folder.
  fs::create_directories(shared / "inner");
  std::ofstream(shared / "inner" / "left.txt") << "left by the test";
  std::optional<ProgramRun> run;
  // A fatal assertion inside start_program returns only from that helper. The wrapper stops this
  // test too, which would otherwise go on to use an empty run.
  ASSERT_NO_FATAL_FAILURE(
      start_program(home,
                    {{"DRIVER_TEST", "released"},
                     {"DRIVER_RELEASE_FILE", (home.root() / "never").string()},
                     {"PEMBRA_INTEGRATION_TEST_ARTIFACTS_DIR", artifacts.string()},
                     {"DRIVER_SHARED_DIR", shared.string()},
                     {"DRIVER_SHARED_VARIABLE", "DRIVER_LEFT_BEHIND"},
                     {"DRIVER_LEFT_BEHIND", "1"}},
                    run, integration_program()));
  // The signal must land while the check is being repeated: sent earlier, the run would not be
  // interrupted "during assertion 'released'", which the log is searched for below.
  ASSERT_TRUE(wait_for_log(*run, "entering assertion loop for 'released'", 120s)) << run->log();
  ASSERT_EQ(::kill(run->child.pid(), SIGINT), 0);
  // The expected 130 is the shell convention of 128 plus the signal's number, with SIGINT being 2.
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  const std::string log = run->log();
  // A stopped run is never taken for a passed one.
  EXPECT_EQ(status->code, 130) << log;
  EXPECT_TRUE(has(log, "Received Ctrl+C in test driver")) << log;
  EXPECT_TRUE(has(log, "Test interrupted by Ctrl+C during assertion 'released'")) << log;
  // The line end right after the name shows that the variable's value, 1 here, is not logged with
  // it.
  EXPECT_TRUE(has(log, "Clearing env var DRIVER_LEFT_BEHIND\n")) << log;
  EXPECT_FALSE(fs::exists(shared)) << "the test's own folder is removed";

  // The folder is named after the test inside the program, released_run, not after the DRIVER_TEST
  // value.
  const auto folder = only_run_folder(artifacts, "released_run");
  ASSERT_TRUE(folder.has_value()) << log;
  const std::string recording = read_text(*folder / "recording.log");
  // The leading bracket closes the time stamp and the line end closes the entry, so the whole text
  // of the entry is matched whatever its time.
  EXPECT_TRUE(has(recording, "] Step started: wait for the harness\n")) << recording;
  EXPECT_TRUE(has(recording, "] Assertion started: released\n")) << recording;
  // The release file never came, so the step cannot have succeeded, and the screenshot that its
  // success would ask for must be missing as well.
  EXPECT_FALSE(has(recording, "Step succeeded")) << recording;
  EXPECT_FALSE(fs::exists(*folder / "released.png"));
}

TEST(IntegrationRunTest, ArtifactsThatCannotBeWrittenAreReportedAndTheRunStillPasses) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  // A file where the folder should be: no write below it succeeds, whoever runs the test.
  const fs::path plain = home.root() / "plain-file";
  std::ofstream(plain) << "not a folder";
  const fs::path release = home.root() / "release";
  // Lies in the home folder that is also given as the shared folder below, so it would be lost if
  // the clean-up removed that folder.
  const fs::path kept = home.home() / "kept.txt";
  std::ofstream(kept) << "the user's own";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home,
                    {{"DRIVER_TEST", "released"},
                     {"DRIVER_RELEASE_FILE", release.string()},
                     {"PEMBRA_INTEGRATION_TEST_ARTIFACTS_DIR", (plain / "artifacts").string()},
                     {"PEMBRA_INTEGRATION_TEST_VIDEO", "released_run"},
                     // A shared folder that is the home folder is never removed.
                     {"DRIVER_SHARED_DIR", home.home().string()}},
                    run, integration_program()));
  // Released once its window is up: released before, the run can end before the harness
  // has found the window it waits for.
  std::ofstream(release) << "go";
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  const std::string log = run->log();
  // Failed artifacts are reported but do not change the result, since the test's own check passed.
  EXPECT_EQ(status->code, 0) << log;
  // One message for each thing that goes wrong: the screenshot, the recorded frames, the action
  // log and the refused clean-up. The frames fail only because the video variable names this test
  // and so starts the recorder. The "create " at the end of the third pins the failure to making
  // the folder, not to writing the file.
  for (const std::string_view reported :
       {"VideoRecorder: failed to save screenshot to ", "VideoRecorder: finalization failed: ",
        "ActionLog: finalization failed: create ", "Could not cleanup directory "}) {
    EXPECT_TRUE(has(log, reported)) << reported << "\n" << log;
  }
  EXPECT_EQ(read_text(kept), "the user's own");
}

TEST(IntegrationRunTest, AnApprovalTheAgentAsksForIsAnsweredOverThePortUnderItsActionId) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  // Left uncreated until the approval is settled, which keeps the window and the port open for
  // both client runs.
  const fs::path release = home.root() / "release";
  const fs::path approved = home.root() / "approved.txt";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(
      home,
      {{"DRIVER_TEST", "released"},
       {"DRIVER_RELEASE_FILE", release.string()},
       {"DRIVER_APPROVAL_FILE", approved.string()},
       {"PEMBRA_INTEGRATION_TEST_ARTIFACTS_DIR", (home.root() / "artifacts").string()},
       {"KELMORA_AUTOMATION_PORT", "0"},
       // The stand-in backend is on loopback.
       {"no_proxy", "127.0.0.1"},
       {"NO_PROXY", "127.0.0.1"}},
      run, integration_program()));
  // The program was given port 0, which lets the system choose a free one, so the real number has
  // to be learnt from the run.
  const int port = listening_port(*run);
  ASSERT_GT(port, 0) << run->log();

  // The second wait looks for an opening quote after pending_approval, so a null value does not
  // end it. It gets the longer time because the agent's turn has to reach the tool call first.
  const auto asked = run_client(port, {{{"open", "a"}},
                                       {{"on", "a"},
                                        {"until", R"({"cmd":"agent","text":"run the command"})"},
                                        {"contains", "\"ok\":true"},
                                        {"timeout", 90}},
                                       {{"on", "a"},
                                        {"until", R"({"cmd":"agent_state"})"},
                                        {"contains", "\"pending_approval\":\""},
                                        {"timeout", 120}}});
  // Opening the connection gives no reply, so three entries make two replies.
  ASSERT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked) << run->log();
  const auto pending = reply_of(asked[1])["state"]["pending_approval"];
  // Asserted before get, which throws on a value that is not a string.
  ASSERT_TRUE(pending.is_string()) << asked[1];
  const std::string id = pending.get<std::string>();
  EXPECT_FALSE(fs::exists(approved)) << "nothing runs before the answer";

  // Takes a json value and not a string, so that an id of the wrong type, the number 7, can be
  // sent as well.
  auto resolve = [](json action_id) {
    return json{{"cmd", "resolve_approval"}, {"approve", true}, {"action_id", action_id}}.dump();
  };
  // The order matters: the two wrong ids go first and must leave the approval pending, the right
  // id then settles it, and the same id once more must find nothing left. The final wait runs
  // until the agent's closing text is there.
  const auto answered =
      run_client(port, {{{"open", "a"}},
                        {{"on", "a"}, {"send", resolve("00000000-0000-4000-8000-000000000000")}},
                        {{"on", "a"}, {"send", resolve(7)}},
                        {{"on", "a"}, {"send", resolve(id)}},
                        {{"on", "a"}, {"send", resolve(id)}},
                        {{"on", "a"},
                         {"until", R"({"cmd":"agent_state"})"},
                         {"contains", "The command ran."},
                         {"timeout", 120}}});
  // Six entries, of which the opening gives no reply.
  ASSERT_EQ(answered.size(), 5u) << ::testing::PrintToString(answered) << run->log();
  // An unknown id and an id of the wrong type get the same error, and it names the id that is
  // really pending.
  const std::string wrong = "action_id does not name the pending approval " + id;
  EXPECT_EQ(reply_of(answered[0]), json({{"error", wrong}, {"ok", false}}));
  EXPECT_EQ(reply_of(answered[1]), json({{"error", wrong}, {"ok", false}}));
  // The whole reply is compared, so an added or missing field fails too.
  EXPECT_EQ(reply_of(answered[2]), json({{"action_id", id}, {"approve", true}, {"ok", true}}));
  EXPECT_EQ(reply_of(answered[3])["error"], "no approval is pending");
  const auto state = reply_of(answered[4])["state"];
  EXPECT_TRUE(state["pending_approval"].is_null()) << answered[4];
  EXPECT_TRUE(has(state["blocks"].dump(), "The command ran.")) << answered[4];
  // The backend holds its closing text until the command's result is back, so once that text is
  // seen the file must already exist and needs no wait of its own.
  EXPECT_TRUE(fs::exists(approved)) << run->log();
  // What the user asked is not written to the log at its default level.
  EXPECT_FALSE(has(run->log(), "run the command")) << run->log();

  // Only now may the program finish: the release lets its single step pass, and the window closes.
  std::ofstream(release) << "go";
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << run->log();
}

// DRIVER_TEST is left out, so the program plays its full test. The video variable holds a list
// with a leading space, and the test's name must still be found in it.
TEST(IntegrationRunTest, TheDriverTypesACommandAsksTheAgentAndRecordsTheRun) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path artifacts = home.root() / "artifacts";
  const fs::path release = home.root() / "release";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home,
                    {{"PEMBRA_INTEGRATION_TEST_ARTIFACTS_DIR", artifacts.string()},
                     {"PEMBRA_INTEGRATION_TEST_VIDEO", " command_and_agent, other"},
                     {"DRIVER_RELEASE_FILE", release.string()},
                     // The stand-in backend is on loopback.
                     {"no_proxy", "127.0.0.1"},
                     {"NO_PROXY", "127.0.0.1"}},
                    run, integration_program()));
  // The run's first step waits for this: the harness is done with the window.
  std::ofstream(release) << "go";
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  // Fatal, because after a failed run the artifacts below would only add failures that follow from
  // it.
  ASSERT_EQ(status->code, 0) << run->log();

  const fs::path test_folder = artifacts / "command_and_agent";
  ASSERT_TRUE(fs::is_directory(test_folder)) << run->log();
  // The same look-up as only_run_folder, spelt out so that a missing folder and a wrong number of
  // runs fail separately.
  std::vector<fs::path> runs(fs::directory_iterator(test_folder), fs::directory_iterator{});
  ASSERT_EQ(runs.size(), 1u);
  const fs::path folder = runs.front();

  const std::string log = read_text(folder / "recording.log");
  // Each entry is looked for on its own, so their order is not checked. The command is logged as
  // typed, before the shell turns it into driver-42, and the enter key shows as an empty pair of
  // quotes.
  for (const std::string_view expected :
       {"] Recording started (auto via env var)\n", "] Step started: type a command\n",
        "] Event: TypedCharacters 'echo driver-$((6*7))'\n", "] Event: KeyDown ''\n",
        "] Assertion passed: its block holds the output\n", "] Step succeeded: type a command\n",
        "] Step started: open a second tab\n", "] Assertion passed: the window shows two tabs\n",
        "] Step started: switch the input to the agent\n", "] Action executed\n",
        "] Assertion passed: the input asks the agent\n",
        "] Event: TypedCharacters 'what does the driver answer'\n",
        "] Assertion passed: the reply block came\n", "] Step succeeded: ask the agent\n"}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
  // The first entry falls within the first second of the run; the milliseconds are left open.
  EXPECT_TRUE(log.starts_with("[+00:00.")) << log;

  // These names come from the success data of the command step and the agent step.
  EXPECT_TRUE(is_png(folder / "command_block.png")) << run->log();
  EXPECT_TRUE(is_png(folder / "agent_reply.png")) << run->log();
  // Two numbered frames are required, so the recorder kept going past its first one; only the
  // first is checked for being a PNG.
  EXPECT_TRUE(is_png(folder / "recording_frames" / "recording_0000.png")) << run->log();
  EXPECT_TRUE(fs::exists(folder / "recording_frames" / "recording_0001.png"));
  // No video is encoded, so none is named.
  EXPECT_FALSE(fs::exists(folder / "recording.mp4"));
}

}  // namespace
}  // namespace kelmora::automation
