// The real program drawing an agent reply with markdown and a mermaid diagram (the
// driver's run in agent_markdown_program.cpp), as a harness sees it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace fs = std::filesystem;
using namespace kelmora::testing::program;

TEST(AgentMarkdownProgramTest, AReplyWithMarkdownAndADiagramIsDrawnInThePane) {
  if (!kelmora_common::find_program_on_path("chromium")) GTEST_SKIP() << "chromium not installed";
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path artifacts = home.root() / "artifacts";
  const fs::path release = home.root() / "release";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home,
                    {{"PEMBRA_INTEGRATION_TEST_ARTIFACTS_DIR", artifacts.string()},
                     {"DRIVER_RELEASE_FILE", release.string()},
                     {"KELMORA_MERMAID_BIN", std::getenv("KELMORA_TEST_MERMAID")},
                     {"no_proxy", "127.0.0.1"},
                     {"NO_PROXY", "127.0.0.1"}},
                    run, fs::path(std::getenv("RICH_OUTPUT_PROGRAM"))));
  std::ofstream(release) << "go";
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->code, 0) << run->log();

  const fs::path test_folder = artifacts / "agent_markdown";
  ASSERT_TRUE(fs::is_directory(test_folder)) << run->log();
  std::vector<fs::path> runs(fs::directory_iterator(test_folder), fs::directory_iterator{});
  ASSERT_EQ(runs.size(), 1u);
  const std::string log = read_text(runs.front() / "recording.log");
  for (const std::string_view expected :
       {"] Assertion passed: the reply is drawn as markdown\n",
        "] Assertion passed: the diagram is rendered and its picture decoded\n",
        "] Step succeeded: screenshot the reply\n"}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
  const fs::path shot = runs.front() / "agent_markdown.png";
  ASSERT_TRUE(fs::exists(shot)) << run->log();
  // Kept beside the build for a look.
  if (const char* keep = std::getenv("RICH_OUTPUT_SCREENSHOT")) {
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
