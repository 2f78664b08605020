// Folder names typed into a `cd` for the user, run for real in each installed shell: the
// shell must end up in exactly that folder and run nothing the name holds.

#include "kelmora/terminal/view/input/shell_quoting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelmora/terminal/view/input/shell_input.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::terminal::view {
namespace {

// Names a program could print or a repository could hold, each trying another way out of
// a quoted word: quotes of every kind, expansions, substitutions, separators, globs,
// options, escapes, line breaks and other control bytes, history expansion.
const std::vector<std::string> kHostileNames = {
    "plain",
    "two words",
    "it's",
    "'",
    "''",
    "a\\'b",
    "back\\slash\\",
    "\"double\"",
    "$(touch pwned)",
    "`touch pwned`",
    "$HOME",
    "${IFS}x",
    "a;touch pwned",
    "a&&touch pwned",
    "a|touch pwned",
    "x\ntouch pwned",
    "tab\there",
    "cr\rx",
    "esc\x1b[31m",
    "*",
    "?",
    "[ab]",
    "{a,b}",
    "~",
    "-rf",
    "--",
    "!!",
    "!$",
    "%1",
    "#hash",
    "(paren)",
    "<in>",
    "\xe2\x80\x98typographic\xe2\x80\x99",
    "caf\xc3\xa9",
};

struct ShellCase {
  ShellKind kind;
  std::string program;
  std::vector<std::string> argv_prefix;  // then the command text
};

std::vector<ShellCase> installed_shells() {
  std::vector<ShellCase> shells;
  const auto add = [&](ShellKind kind, std::string_view name, std::vector<std::string> prefix) {
    if (auto found = kelmora_common::find_program_on_path(name)) {
      prefix.insert(prefix.begin(), found->string());
      shells.push_back({kind, std::string(name), std::move(prefix)});
    }
  };
  add(ShellKind::Bash, "bash", {"--norc", "--noprofile", "-c"});
  add(ShellKind::Zsh, "zsh", {"-f", "-c"});
  add(ShellKind::Fish, "fish", {"--no-config", "-c"});
  add(ShellKind::PowerShell, "pwsh", {"-NoProfile", "-NonInteractive", "-Command"});
  add(ShellKind::Nushell, "nu", {"--no-config-file", "-c"});
  return shells;
}

std::string print_directory(ShellKind kind) {
  switch (kind) {
    case ShellKind::PowerShell:
      return "[Console]::Out.Write((Get-Location).ProviderPath)";
    case ShellKind::Nushell:
      return "print -n (pwd)";
    default:
      return "printf %s \"$PWD\"";
  }
}

TEST(ShellQuoting, EveryInstalledShellEntersTheNamedFolderAndRunsNothing) {
  kelmora_common::testing::TempHome home;
  const auto shells = installed_shells();
  ASSERT_GE(shells.size(), 3u) << "bash, zsh and fish are installed by the install script";
  for (const auto& shell : shells) {
    const std::filesystem::path base = home.root() / ("work-" + shell.program);
    std::filesystem::create_directories(base);
    for (const auto& name : kHostileNames) {
      SCOPED_TRACE(shell.program + " with name [" + name + "]");
      const std::filesystem::path target = base / name;
      // "~" and "--" are folder names here too; a name of "." or ".." is not one.
      std::filesystem::create_directories(target);
      const std::string line = cd_command_line(target.string(), shell.kind);
      // The line as it reaches the shell: one line, nothing it could read as another.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
      kelmora_common::SpawnOptions options;
      options.argv = shell.argv_prefix;
      options.argv.push_back(line + "\n" + print_directory(shell.kind));
      options.cwd = base;
      options.env = {{"HOME", home.home().string()},
                     {"XDG_CONFIG_HOME", home.config().string()},
                     {"XDG_DATA_HOME", home.data().string()}};
      auto ran = kelmora_common::run_process(options, {}, std::chrono::seconds(20));
      ASSERT_TRUE(ran.has_value()) << ran.error().message();
      EXPECT_TRUE(ran->status.success()) << ran->err;
      EXPECT_EQ(std::filesystem::path(ran->out), target) << ran->err;
      EXPECT_FALSE(std::filesystem::exists(base / "pwned"));
      EXPECT_FALSE(std::filesystem::exists(target / "pwned"));
    }
  }
}

TEST(ShellQuoting, RelativeNamesThatLookLikeOptionsStayPaths) {
  EXPECT_EQ(cd_command_line("-rf", ShellKind::Bash), "cd './-rf'");
  EXPECT_EQ(cd_command_line("-", ShellKind::Fish), "cd './-'");
  EXPECT_EQ(cd_command_line("a'b", ShellKind::PowerShell), "Set-Location -LiteralPath 'a''b'");
}

}  // namespace
}  // namespace kelmora::terminal::view
