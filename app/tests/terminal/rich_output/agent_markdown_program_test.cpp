// The real program drawing an agent reply with markdown and a mermaid diagram, and an
// approval of a disguised command (the driver's runs in agent_markdown_program.cpp), as a
// harness sees it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string_view>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace fs = std::filesystem;
using namespace kelmora::testing::program;

// Runs the driver's program with `extra` in its environment until it exits, checks that
// its recording of `test` logged each of `expected`, and keeps each of `shots` beside the
// build for a look.
void run_driver(const kelmora_common::testing::TempHome& home, Env extra, const std::string& test,
                std::initializer_list<std::string_view> expected,
                std::initializer_list<const char*> shots) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  const fs::path artifacts = home.root() / "artifacts";
  const fs::path release = home.root() / "release";
  extra.push_back({"PEMBRA_INTEGRATION_TEST_ARTIFACTS_DIR", artifacts.string()});
  extra.push_back({"DRIVER_RELEASE_FILE", release.string()});
  extra.push_back({"no_proxy", "127.0.0.1"});
  extra.push_back({"NO_PROXY", "127.0.0.1"});
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home, extra, run, fs::path(std::getenv("RICH_OUTPUT_PROGRAM"))));
  std::ofstream(release) << "go";
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->code, 0) << run->log();

  const fs::path test_folder = artifacts / test;
  ASSERT_TRUE(fs::is_directory(test_folder)) << run->log();
  std::vector<fs::path> runs(fs::directory_iterator(test_folder), fs::directory_iterator{});
  ASSERT_EQ(runs.size(), 1u);
  const std::string log = read_text(runs.front() / "recording.log");
  for (const std::string_view line : expected) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  const char* keep = std::getenv("RICH_OUTPUT_SCREENSHOT");
  for (const char* shot : shots) {
    ASSERT_TRUE(fs::exists(runs.front() / shot)) << shot << "\n" << run->log();
    if (keep) {
      fs::copy_file(runs.front() / shot, fs::path(keep).parent_path() / shot,
                    fs::copy_options::overwrite_existing);
    }
  }
}

TEST(AgentMarkdownProgramTest, AReplyWithMarkdownAndADiagramIsDrawnInThePane) {
  if (!kelmora_common::find_program_on_path("chromium")) GTEST_SKIP() << "chromium not installed";
  kelmora_common::testing::TempHome home;
  run_driver(home, {{"KELMORA_MERMAID_BIN", std::getenv("KELMORA_TEST_MERMAID")}}, "agent_markdown",
             {"] Assertion passed: the reply is drawn as markdown\n",
              "] Assertion passed: the diagram is rendered and its picture decoded\n",
              "] Step succeeded: screenshot the reply\n"},
             {"agent_markdown.png"});
}

// The conversation reads a file and asks to run a command disguised by a right-to-left
// override: the approval card writes the override out, and the rejection ends the turn.
TEST(AgentMarkdownProgramTest, AnApprovalOfADisguisedCommandWritesOutItsOverride) {
  kelmora_common::testing::TempHome home;
  const fs::path notes = home.home() / "notes.txt";
  std::ofstream(notes) << "build/ holds the objects\n";
  run_driver(home, {{"DRIVER_SCENARIO", "approval"}, {"DRIVER_NOTES_FILE", notes.string()}},
             "agent_approval",
             {"] Assertion passed: the approval writes out the override\n",
              "] Step succeeded: screenshot the approval\n",
              "] Assertion passed: the turn ends with its reply\n",
              "] Step succeeded: screenshot the turn\n"},
             {"agent_approval.png", "agent_turn.png"});
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
