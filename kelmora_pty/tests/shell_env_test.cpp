#include "kelmora_pty/shell_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "scoped_env.hpp"

namespace kelmora_pty {
namespace {

namespace fs = std::filesystem;
using kelmora_common::testing::TempHome;

void make_file(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

TEST(ShellCatalogue, FindsShellsThroughShellPathAndShellsFileInFixedOrder) {
  TempHome home;
  const fs::path a = home.root() / "a";
  const fs::path b = home.root() / "b";
  const fs::path other = home.root() / "other";
  make_file(a / "fish", 0755);
  make_file(a / "bash", 0755);
  make_file(b / "bash", 0755);
  make_file(b / "zsh", 0644);  // not executable: PATH skips it
  make_file(other / "zsh", 0755);
  make_file(other / "nu", 0755);
  const fs::path shells_file = home.root() / "shells";
  std::ofstream(shells_file) << "# comment\n/nonexistent/pwsh\n" << (other / "nu").string() << "\n";

  const std::string path_var = a.string() + ":" + b.string() + ":" + a.string();
  const auto shells = build_shell_catalogue(path_var, (other / "zsh").string(), shells_file);

  EXPECT_EQ(shells, (std::vector<ShellEntry>{
                        {"Bash", (a / "bash").string()},
                        {"Zsh", (other / "zsh").string()},
                        {"Fish", (a / "fish").string()},
                        {"Nushell", (other / "nu").string()},
                    }));
}

TEST(ShellCatalogue, IsEmptyWhenNothingIsInstalled) {
  TempHome home;
  EXPECT_TRUE(build_shell_catalogue(home.root().string(), "", home.root() / "missing").empty());
}

TEST(ShellCatalogue, ListsTheInstalledShellsOfThisMachine) {
  const auto& shells = available_shells();
  ASSERT_FALSE(shells.empty());
  EXPECT_EQ(&shells, &available_shells()) << "built once";
  for (const ShellEntry& entry : shells) EXPECT_TRUE(fs::exists(entry.path)) << entry.path;
}

TEST(AddLoginFlag, OnlyBashAndZshAreLoginShells) {
  struct Case {
    std::string_view program;
    bool login;
  };
  for (const Case c : {Case{"/usr/bin/bash", true}, Case{"/opt/Git/bin/BASH.EXE", true},
                       Case{"zsh", true}, Case{"/usr/bin/fish", false}, Case{"pwsh.exe", false},
                       Case{"bash5", false}, Case{"/usr/bin/zsh-5.9", false}}) {
    std::vector<std::string> args{"x"};
    add_login_flag(args, c.program);
    EXPECT_EQ(args.size() == 2 && args[1] == "-l", c.login) << c.program;
  }
}

TEST(FindExecutable, SearchesPathForBareNamesOnly) {
  TempHome home;
  const fs::path bin = home.root() / "bin";
  make_file(bin / "tool", 0755);
  make_file(bin / "data", 0644);
  EXPECT_EQ(find_executable("tool", "/nonexistent:" + bin.string()), (bin / "tool").string());
  EXPECT_EQ(find_executable("data", bin.string()), std::nullopt);
  EXPECT_EQ(find_executable((bin / "tool").string(), ""), (bin / "tool").string());
  EXPECT_EQ(find_executable("bin/tool", bin.string()), std::nullopt) << "relative to cwd, not PATH";
  EXPECT_EQ(find_executable("", bin.string()), std::nullopt);
}

TEST(ResolveShell, PrefersTheGivenShellThenShellThenTheCatalogue) {
  TempHome home;
  const fs::path login = home.root() / "login-shell";
  const fs::path mine = home.root() / "my-shell";
  make_file(login, 0755);
  make_file(mine, 0755);
  const std::string missing = (home.root() / "missing" / "zsh").string();

  struct Case {
    std::optional<std::string> preferred;
    std::optional<std::string> shell_var;
    std::string expected;  // "" means the first catalogue entry
    std::string stderr_text;
  };
  const Case cases[] = {
      {mine.string(), login.string(), mine.string(), ""},
      {missing, login.string(), login.string(),
       "kelmora: preferred shell not found: " + missing + "\n"},
      {"", login.string(), login.string(), ""},
      {std::nullopt, login.string(), login.string(), ""},
      {std::nullopt, missing, "", ""},
      {std::nullopt, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv shell("SHELL", c.shell_var);
    ::testing::internal::CaptureStderr();
    const std::string resolved = resolve_shell(c.preferred);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(resolved, c.expected.empty() ? available_shells().front().path : c.expected)
        << c.preferred.value_or("<none>") << " / " << c.shell_var.value_or("<unset>");
  }
}

TEST(ResolveShell, AcceptsABareNameThatPathFinds) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_shell("bash"), "bash");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ShellEnv, LeavesOutWhatTunesTheTerminalItself) {
  ScopedEnv cleared("KELMORA_PTY_OWN_TUNING", std::nullopt);
  kelmora_common::set_own_environment_default("KELMORA_PTY_OWN_TUNING", "4");
  ASSERT_STREQ(std::getenv("KELMORA_PTY_OWN_TUNING"), "4");
  EXPECT_FALSE(Environment::from_process().get("KELMORA_PTY_OWN_TUNING").has_value());
  EXPECT_TRUE(Environment::from_process().get("PATH").has_value());
}

TEST(ShellEnv, MarksTheChildAndCarriesHome) {
  TempHome home;
  Environment env;
  env.set("TERM", "dumb");
  apply_shell_env(env);
  EXPECT_EQ(env.get("TERM"), "xterm-256color");
  EXPECT_EQ(env.get("TERM_PROGRAM"), "kelmora");
  EXPECT_EQ(env.get("KELMORA_CONPTY"), "1");
  EXPECT_EQ(env.get("HOME"), home.home().string());

  ScopedEnv empty_home("HOME", "");
  Environment bare;
  apply_shell_env(bare);
  EXPECT_EQ(bare.get("HOME"), std::nullopt) << "an empty HOME is not carried over";
}

TEST(ShellEnv, AgentCommandsGetTheProgramEnvironmentWithTheMarks) {
  ScopedEnv marker("KELMORA_PTY_TEST_MARKER", "kept");
  const Environment env = build_shell_env();
  EXPECT_EQ(env.get("KELMORA_PTY_TEST_MARKER"), "kept");
  EXPECT_EQ(env.get("KELMORA_CONPTY"), "1");
  const auto entries = env.entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TERM_PROGRAM=kelmora"), entries.end());
}

}  // namespace
}  // namespace kelmora_pty
