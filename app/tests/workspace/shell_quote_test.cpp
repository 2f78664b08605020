// Quick-action commands as the shells of the panes read them: each hostile script name
// typed through a real bash, zsh and fish reaches the program as one unchanged argument
// and runs nothing else.

#include "workspace/project_sidebar/shell_quote.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::workspace::project_sidebar {
namespace {

namespace fs = std::filesystem;
using kelmora_shell_hooks::ShellKind;

// Each name becomes the last word of a printf command, which command_for_shell turns into the one
// line handed to the shell's -c. The bracketed output shows whether the argument survived, and the
// marker file shows whether an embedded touch ran.
TEST(ShellQuote, HostileScriptNamesReachTheProgramUnchangedInBashZshAndFish) {
  kelmora_common::testing::TempHome home;
  const fs::path marker = home.root() / "pwned";
  const std::string touch = "touch " + marker.string();
  // The fifth name tells the shells apart: bash's form 'a\'\''; touch ... #' would break in fish,
  // where \' inside single quotes is a literal quote, so the string would end before the semicolon
  // and touch would run.
  const std::vector<std::string> names{
      "x; " + touch,
      "$(" + touch + ")",
      "`" + touch + "`",
      "'; " + touch + "; '",
      "a\\'; " + touch + " #",
      "x && " + touch,
      "x | " + touch,
      "{a,b} ~ * ?",
      "!! $HOME %self",
      "\\",
      "it's \"quoted\"",
      "build:prod",
      "",
  };
  struct Shell {
    const char* program;
    ShellKind kind;
  };
  for (const Shell shell : {Shell{"bash", ShellKind::Bash}, Shell{"zsh", ShellKind::Zsh},
                            Shell{"fish", ShellKind::Fish}}) {
    auto program = kelmora_common::find_program_on_path(shell.program);
    if (!program) {
      // A shell that is not installed fails the test, but the loop goes on to check the others.
      ADD_FAILURE() << shell.program << " is not installed";
      continue;
    }
    for (const auto& name : names) {
      const std::vector<std::string> words{"printf", "[%s]", name};
      const std::string typed = command_for_shell(words, shell.kind);
      kelmora_common::SpawnOptions options;
      options.argv = {program->string(), "-c", typed};
      options.cwd = home.root();
      auto run = kelmora_common::run_process(std::move(options), {}, std::chrono::seconds(20));
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(run->out, "[" + name + "]") << shell.program << ": " << typed << "\n" << run->err;
      // Nothing removes the marker between runs, so once it exists each later check fails too; the
      // first failure names the command that ran it.
      EXPECT_FALSE(fs::exists(marker)) << shell.program << " ran extra commands for " << typed;
    }
  }
}

TEST(ShellQuote, PlainWordsStayBareAndEachShellGetsItsOwnQuotes) {
  struct Case {
    ShellKind kind;
    std::vector<std::string> words;
    const char* typed;
  };
  // Without the C++ escapes, bash gets 'it'\''s' and fish gets 'a\\\'b'. PowerShell doubles U+2019
  // as well as the plain quote, and Nushell changes to a raw string once the word holds a quote.
  const Case cases[] = {
      {ShellKind::Bash, {"go", "test", "./..."}, "go test ./..."},
      {ShellKind::Bash, {"npm", "run", "it's"}, "npm run 'it'\\''s'"},
      {ShellKind::Fish, {"npm", "run", "a\\'b"}, "npm run 'a\\\\\\'b'"},
      {ShellKind::PowerShell, {"npm", "run", "a'b\u2019c"}, "npm run 'a''b\u2019\u2019c'"},
      {ShellKind::Nushell, {"npm", "run", "a b"}, "npm run 'a b'"},
      {ShellKind::Nushell, {"npm", "run", "a'b"}, "npm run r#'a'b'#"},
      {ShellKind::Unknown, {"yarn", "x;y"}, "yarn 'x;y'"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_for_shell(c.words, c.kind), c.typed);
}

}  // namespace
}  // namespace kelmora::workspace::project_sidebar
