/*
 * Checks how a shell's aliases and command words are obtained, first from fixed listings and then
 * by starting real shells. The real-shell tests write start-up files into a temporary home, run
 * the loader and look for the names those files define. A shell that is missing or too slow shows
 * up as an empty result, so callers get no separate error.
 */
#include "console/shell_aliases.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace kelmora::console {
namespace {

using kelmora_common::testing::write_text_file;

TEST(ShellAliases, ParsesEachShellsListing) {
  struct Case {
    AliasFormat format;
    const char* output;
    ShellAliases expected;
  };
  // In the Posix listing the second ll replaces the first, a repeated "alias" word is skipped, and
  // a lone quote stays as the value. The empty value, the line without "alias" and the line
  // without "=" are dropped. The carriage return after the first line does not end up in its
  // value.
  const Case cases[] = {
      {AliasFormat::Posix,
       "alias ll='ls -la'\r\nalias gs=\"git status\"\nalias alias x=y\nalias q='\n"
       "alias e=\nll2='ls -la'\nnoequals\nalias ll='ls -l'\n",
       {{"ll", "ls -l"}, {"gs", "git status"}, {"x", "y"}, {"q", "'"}}},
      {AliasFormat::Zsh,
       "ll='ls -la'\ngs=git\nrun-help=man\n",
       {{"ll", "ls -la"}, {"gs", "git"}, {"run-help", "man"}}},
      {AliasFormat::Fish,
       "alias ll 'ls -la'\nalias gs git\nalias lone\n",
       {{"ll", "ls -la"}, {"gs", "git"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_alias_output(c.output, c.format), c.expected) << c.output;
  }
}

TEST(ShellAliases, FormatFollowsShellName) {
  EXPECT_EQ(alias_format_for_shell("/usr/bin/zsh"), AliasFormat::Zsh);
  EXPECT_EQ(alias_format_for_shell("/usr/bin/fish"), AliasFormat::Fish);
  EXPECT_EQ(alias_format_for_shell("/bin/bash"), AliasFormat::Posix);
}

TEST(ShellAliases, ExpandsFirstWordOnly) {
  const ShellAliases aliases = {{"ll", "ls -la"}};
  EXPECT_EQ(expand_alias(aliases, "ll"), "ls -la");
  // Leading blanks and the words after the alias are carried over unchanged. When no alias applies
  // the result is nullopt rather than the input.
  EXPECT_EQ(expand_alias(aliases, "  ll -h"), "  ls -la -h");
  EXPECT_EQ(expand_alias(aliases, "lll"), std::nullopt);
  EXPECT_EQ(expand_alias(aliases, "echo ll"), std::nullopt);
}

TEST(ShellAliases, ReadsAliasesFromRealShells) {
  kelmora_common::testing::TempHome home;
  write_text_file(home.home() / ".bashrc", "alias ll='ls -la'\nalias gs='git status'\n");
  write_text_file(home.home() / ".zshrc", "alias ll='ls -la'\nalias gs='git status'\n");
  write_text_file(home.config() / "fish" / "config.fish",
                  "alias ll 'ls -la'\nalias gs 'git status'\n");
  const ShellAliases expected = {{"ll", "ls -la"}, {"gs", "git status"}};
  for (const char* shell : {"/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
    // A shell that is not installed is passed over, so this test can succeed without having
    // checked all three.
    if (!std::filesystem::exists(shell)) continue;
    SCOPED_TRACE(shell);
    auto aliases = load_shell_aliases_in_background({shell}).get();
    // Looks up the expected names instead of comparing whole maps, because system-wide start-up
    // files may define further aliases.
    for (const auto& [name, value] : expected) {
      ASSERT_TRUE(aliases.contains(name));
      EXPECT_EQ(aliases.at(name), value);
    }
  }
}

TEST(ShellAliases, MissingOrHungShellGivesNoAliases) {
  kelmora_common::testing::TempHome home;
  EXPECT_TRUE(load_shell_aliases({"/nonexistent/shell"}).empty());
  // The loop never ends, so the 300 ms limit has to stop the shell. The alias is defined before
  // the loop: the empty result shows that a shell cut off halfway contributes nothing, not a
  // partial list.
  write_text_file(home.home() / ".bashrc",
                  "alias ll='ls'\nwhile :; do read -t 1 x </dev/zero; done\n");
  EXPECT_TRUE(load_shell_aliases({"/bin/bash", std::chrono::milliseconds(300)}).empty());
}

// The words each shell runs as commands besides the programs on PATH, as it lists them:
// its own builtins and keywords and the user's aliases and functions.
TEST(ShellAliases, ReadsCommandWordsFromRealShells) {
  kelmora_common::testing::TempHome home;
  write_text_file(home.home() / ".bashrc", "alias gco='git checkout'\nmyfn() { :; }\n");
  write_text_file(home.home() / ".zshrc", "alias gco='git checkout'\nmyfn() { :; }\n");
  write_text_file(home.config() / "fish" / "config.fish",
                  "alias gco 'git checkout'\nfunction myfn\nend\nabbr -a gp git push\n");
  // The fish list also holds gp, which its config defines with abbr, so abbreviations count as
  // command words there.
  const std::pair<const char*, std::vector<const char*>> shells[] = {
      {"/bin/bash", {"cd", "shopt", "compgen", "if", "gco", "myfn"}},
      {"/usr/bin/zsh", {"cd", "setopt", "print", "if", "gco", "myfn"}},
      {"/usr/bin/fish", {"cd", "and", "string", "if", "gco", "myfn", "gp"}},
  };
  // Unlike the alias test, this loop skips no shell, so all three have to be installed.
  for (const auto& [shell, expected] : shells) {
    SCOPED_TRACE(shell);
    const ShellWords words = load_shell_words({shell});
    for (const char* word : expected) EXPECT_TRUE(words.contains(word)) << word;
    EXPECT_FALSE(words.contains("frobnicate"));
  }
  // /bin/sh gives an empty set, and so does a path that does not exist even though its file name
  // is bash.
  EXPECT_TRUE(load_shell_words({"/bin/sh"}).empty());
  EXPECT_TRUE(load_shell_words({"/nonexistent/bash"}).empty());
  // A line with blanks inside, such as a greeting printed at start-up, is not taken for a word;
  // carriage returns and empty lines fall away too.
  EXPECT_EQ(parse_shell_words("cd\r\n\nWelcome to my shell\nll\n"), (ShellWords{"cd", "ll"}));
}

}  // namespace
}  // namespace kelmora::console
