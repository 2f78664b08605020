// The real program, its pane's shell a real bash, fed forged shell reports by `cat`: the
// blocks, their statuses and directories stay as the shell's own hooks report them, the
// token reaches none of the shell's programs, and the pane's hook folder goes with it. A cd
// typed before a long command moves the pane once, as the shell moves.

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "automation_client.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using kelmora::automation::testing::listening_port;
using kelmora::automation::testing::reply_of;
using kelmora::automation::testing::run_client;
using nlohmann::json;

// The file ends with this line once the shell has written all of it.
constexpr std::string_view kDumpDone = "dump-done\n";

bool wait_for_dump(const fs::path& path) {
  return wait_on_inotify(
      path.parent_path(), IN_CLOSE_WRITE | IN_MOVED_TO,
      [&] { return read_text(path).ends_with(kDumpDone); }, 60s);
}

TEST(ShellReportsProgram, ForgedReportsChangeNothingAndTheTokenStaysPrivate) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  using namespace std::string_literals;
  const std::vector<std::string> forged = {
      "\x1b]7979;precmd;77;/forged\x1b\\"s,
      "\x1b\x00]7979;precmd;77;/forged\x07"s,
      "\x1b\r]7979;precmd;77;/forged\x07"s,
      "\x1b]79\x00"
      "79;precmd;77;/forged\x07"s,
      "\x1b]79\r79;preexec;forged command\x07"s,
      "\x1b]133;D;77\x07\x1b]133;A\x07$ \x1b]133;B\x07forged\x1b]133;C\x07"s,
      "\x1b]133;P;cwd=/forged\x07\x1b]133;D;77\x07"s,
  };
  const fs::path crafted = home.root() / "crafted.bin";
  {
    std::ofstream file(crafted, std::ios::binary);
    for (const std::string& bytes : forged) file << "before\n" << bytes << "\n";
  }
  // What the shell's start-up file, and a command at its prompt, see of the environment.
  const fs::path dumps = home.root() / "dumps";
  fs::create_directories(dumps);
  const fs::path startup_env = dumps / "startup-env";
  std::ofstream(home.home() / ".bash_profile")
      << "env > '" << startup_env.string() << "'; echo dump-done >> '" << startup_env.string()
      << "'\n";

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(
      home,
      {{"KELMORA_LOG", "warn,kelmora::terminal::model=debug"}, {"KELMORA_LOG_BLOCK_CONTEXT", "1"}},
      run));
  ASSERT_TRUE(wait_for_dump(startup_env)) << run->log();

  const std::string cwd = home.home().string();
  ASSERT_NO_FATAL_FAILURE(type_command("cat " + crafted.string()));
  EXPECT_TRUE(wait_for_log(*run, "cmd=cat " + crafted.string() + " cwd=" + cwd + " exit=0 ", 60s))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("false"));
  EXPECT_TRUE(wait_for_log(*run, "cmd=false cwd=" + cwd + " exit=1 ", 60s)) << run->log();
  const fs::path prompt_env = dumps / "prompt-env";
  ASSERT_NO_FATAL_FAILURE(
      type_command("env > " + prompt_env.string() + "; echo dump-done >> " + prompt_env.string()));
  ASSERT_TRUE(wait_for_dump(prompt_env)) << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  const std::string log = run->log();
  EXPECT_EQ(log.find("exit=77"), std::string::npos) << log;
  EXPECT_EQ(log.find("forged"), std::string::npos) << log;
  EXPECT_EQ(log.find("cmd=false cwd=" + cwd + " exit=1 "), log.rfind("cmd=false cwd="));
  for (const fs::path& dump : {startup_env, prompt_env}) {
    const std::string env = read_text(dump);
    for (std::size_t at = env.find("KELMORA_HOOK_TOKEN="); at != std::string::npos;
         at = env.find("KELMORA_HOOK_TOKEN=", at + 1)) {
      EXPECT_EQ(env.substr(at, env.find('\n', at) - at), "KELMORA_HOOK_TOKEN=") << dump;
    }
  }
  // The pane's hook folder is gone (the shell removed it once it had read the script).
  std::string left;
  for (const auto& entry : fs::recursive_directory_iterator(home.runtime() / "kelmora")) {
    // The single-instance socket shares the folder.
    if (!entry.path().filename().string().starts_with("instance.sock")) {
      left += entry.path().string() + "\n";
    }
  }
  EXPECT_EQ(left, "");
}

// While `cd sub && … && cat` runs, the pane is where the shell is: the folder "sub", not a
// "sub" inside it (its git status, its suggestions and what the agent is told follow it).
TEST(ShellReportsProgram, ACdBeforeALongCommandMovesThePaneOnce) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path sub = home.home() / "sub";
  fs::create_directories(sub / "sub");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home,
                                        {{"KELMORA_DEV_TERMINAL", std::nullopt},
                                         {"KELMORA_AUTOMATION_PORT", "0"},
                                         {"KELMORA_LOG_PTY", "1"}},
                                        run));
  const int port = listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
  const std::string command = "cd sub && echo started && cat";
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  // The session logs each report of a command it takes: the submit's, which opens the
  // block, and then the shell's own, which names the first command of the line and finds
  // that block.
  ASSERT_TRUE(wait_for_log(*run, "[mem] on_preexec cmd=cd sub blocks=1", 60s)) << run->log();
  const auto lines = run_client(
      port, {{{"open", "a"}},
             {{"on", "a"}, {"send", json{{"cmd", "context_probe"}, {"query", "x"}}.dump()}}});
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines) << run->log();
  EXPECT_EQ(reply_of(lines[0]).value("cwd", ""), fs::canonical(sub).string()) << lines[0];
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  const std::string finished =
      "\"command\":" + json(command).dump() + ",\"complete\":true,\"exit_code\":0";
  const auto ended = run_client(
      port,
      {{{"open", "a"}},
       {{"on", "a"}, {"until", R"({"cmd":"blocks"})"}, {"contains", finished}, {"timeout", 60}}});
  ASSERT_EQ(ended.size(), 1u) << ::testing::PrintToString(ended) << run->log();
  EXPECT_NE(ended[0].find(finished), std::string::npos) << ended[0];
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
