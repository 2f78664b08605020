// The real program on a private X server with its pane changed into a repository whose
// configuration names a program at every place where git starts one. The pane still shows
// the repository's status, and nothing the repository names runs: not when the pane loads
// its status, nor the project sidebar, the watcher, the agent's context or the index.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automation_client.hpp"
#include "kelmora_common/testing/hostile_repository.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace at = kelmora::automation::testing;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;

TEST(HostileRepositoryProgram, APaneInTheRepositoryShowsItsStatusAndStartsNothingItNames) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const auto repo = kelmora_common::testing::make_hostile_repository(home.home());
  Env env = kWorkspaceWindow;
  env.emplace_back("SHELL", "/bin/bash");
  env.emplace_back("KELMORA_AUTOMATION_PORT", "0");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, env, run));
  const int port = at::listening_port(*run);
  ASSERT_GT(port, 0) << run->log();

  ASSERT_NO_FATAL_FAILURE(type_command("cd repo"));
  ASSERT_TRUE(wait_for_finished_block("cd repo", 60s)) << run->log();
  // The status the pane loads for the repository, once it has one.
  const auto lines = at::run_client(port, {{{"open", "a"}},
                                           {{"on", "a"},
                                            {"until", nlohmann::json{{"cmd", "git_status"}}.dump()},
                                            {"contains", "tracked.txt"},
                                            {"timeout", 60}}});
  EXPECT_EQ(repo.ran(), "");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines) << run->log();
  const auto status = at::reply_of(lines[0]).value("status", nlohmann::json());
  ASSERT_TRUE(status.is_object()) << lines[0];
  EXPECT_EQ(status.value("branch", ""), "main");
  EXPECT_EQ(status.value("ahead", 0), 1);
  EXPECT_EQ(status.value("untracked", 0), 1);
  EXPECT_EQ(status.value("files", nlohmann::json::array()),
            (nlohmann::json{"b.txt", "tracked.txt"}));
  // The watcher of the pane's repository has started, and with it every other reader.
  EXPECT_TRUE(wait_for_log(*run, "[git-watch] watching " + repo.root.string(), 60s)) << run->log();
  EXPECT_EQ(repo.ran(), "");

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
  EXPECT_EQ(repo.ran(), "");
}

}  // namespace
}  // namespace kelmora::workspace
