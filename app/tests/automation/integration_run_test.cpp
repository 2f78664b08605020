// The driver's run of the real program (integration_program.cpp) as a harness sees it:
// the exit status, and the artifacts the run leaves: the action log, the screenshot a
// step asked for and the recorded frames as numbered PNG images.

#include <gtest/gtest.h>

#include <fstream>

#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::automation {
namespace {

namespace fs = std::filesystem;
using namespace kelmora::testing::program;
using namespace std::chrono_literals;

bool is_png(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  return in && std::string_view(head, 8) == "\x89PNG\r\n\x1a\n";
}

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
                    run, fs::path(std::getenv("INTEGRATION_PROGRAM"))));
  // The run's first step waits for this: the harness is done with the window.
  std::ofstream(release) << "go";
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->code, 0) << run->log();

  const fs::path test_folder = artifacts / "command_and_agent";
  ASSERT_TRUE(fs::is_directory(test_folder)) << run->log();
  std::vector<fs::path> runs(fs::directory_iterator(test_folder), fs::directory_iterator{});
  ASSERT_EQ(runs.size(), 1u);
  const fs::path folder = runs.front();

  const std::string log = read_text(folder / "recording.log");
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
  EXPECT_TRUE(log.starts_with("[+00:00.")) << log;

  EXPECT_TRUE(is_png(folder / "command_block.png")) << run->log();
  EXPECT_TRUE(is_png(folder / "agent_reply.png")) << run->log();
  EXPECT_TRUE(is_png(folder / "recording_frames" / "recording_0000.png")) << run->log();
  EXPECT_TRUE(fs::exists(folder / "recording_frames" / "recording_0001.png"));
  // No video is encoded, so none is named.
  EXPECT_FALSE(fs::exists(folder / "recording.mp4"));
}

}  // namespace
}  // namespace kelmora::automation
