#include "console/shell_command.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/command_specs.hpp"

namespace kelmora::console {
namespace {

// The catalogue's own answer for a word that no earlier rule settles.
bool catalogue_knows(std::string_view word) {
  return console::find_top_level_spec(word) != nullptr || console::is_path_command(word);
}

TEST(LooksLikeShellCommand, SettledByTheFirstWord) {
  struct Case {
    std::string_view text;
    bool expected;
  } cases[] = {
      {"", false},
      {"   \t ", false},
      {"./configure --prefix=/usr", true},
      {"../build/run what is this", true},
      {"/usr/bin/env python3", true},
      {"/", true},
      {"~/bin/tool", true},
      {"  ./x  ", true},
      {"train.py --epochs 3", true},
      {"deploy.sh", true},
      {"app.js", true},
      {"report.pl", true},
      {"tool.rb", true},
      {".sh", true},  // three bytes are enough for a script name
      {"x=1 cd /tmp", true},
      {"A=1 B=2 echo hi", true},
      {"sudo apt update", true},
      {"nohup server &", true},
      {"git status", true},
      {"cd", true},
      {"kelmora-no-such-word please explain this error", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_shell_command(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(LooksLikeShellCommand, EveryFixedWordCounts) {
  for (auto word : kShellCommandWords) {
    EXPECT_TRUE(looks_like_shell_command(std::string(word) + " x")) << word;
  }
}

TEST(LooksLikeShellCommand, OtherWordsAreLeftToTheCatalogue) {
  // A capital letter leaves the fixed list and a bare extension is no script name;
  // an assignment alone has no command word.
  for (std::string_view word : {"ls", "Cd", "py", "ECHO"}) {
    EXPECT_EQ(looks_like_shell_command(word), catalogue_knows(word)) << word;
  }
  EXPECT_FALSE(looks_like_shell_command("A=1"));
}

}  // namespace
}  // namespace kelmora::console
