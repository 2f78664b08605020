#include "console/command_intel.hpp"

#include <gtest/gtest.h>

namespace kelmora::console {
namespace {

TEST(CommandIntel, MarksUnknownCommandsAndFlags) {
  struct Case {
    const char* input;
    std::vector<CommandDiagnostic> expected;
  };
  const Case cases[] = {
      {"gti status", {{0, 3, "gti"}}},
      {"  gti status", {{2, 5, "gti"}}},
      {"FOO=1 gti", {{6, 9, "gti"}}},
      {"./build.sh", {}},
      {"../x", {}},
      {"~/bin/tool", {}},
      {"/usr/bin/env", {}},
      {"a/b", {}},
      {"/", {}},
      {".", {}},
      {"echo hi", {}},
      {"sudo ls", {}},
      {"echo hi | gti", {}},
      {"git commit -x", {{11, 13, "-x"}}},
      {"git commit -m", {}},
      {"git commit -m message -x", {}},
      {"git commit -am x", {}},
      {"git commit -am", {{11, 14, "-am"}}},
      {"ls -l --bogus -a", {{6, 13, "--bogus"}}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_diagnostics(c.input), c.expected) << c.input;
  }
}

TEST(CommandIntel, CharRangesPerDisplayedLine) {
  const std::vector<CommandDiagnostic> diags = {{4, 7, "abc"}};
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(diagnostic_char_ranges(0, "git abc", diags), (Ranges{{4, 7}}));
  // Two-byte characters before the finding count once each.
  EXPECT_EQ(diagnostic_char_ranges(0, "éé abc", {{5, 8, "abc"}}), (Ranges{{3, 6}}));
  // A finding that ends before the line starts, or is cut by the line's end.
  EXPECT_EQ(diagnostic_char_ranges(10, "next line", diags), Ranges{});
  EXPECT_EQ(diagnostic_char_ranges(5, "bcdef", diags), (Ranges{{0, 2}}));
}

// The hint names what the word at the cursor does: the command, a subcommand, or a
// flag of the subcommand it follows.
TEST(CommandIntel, HintForTheWordAtTheCursor) {
  struct Case {
    const char* input;
    std::size_t cursor;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"git", 3, "Version control system"},
      {"git", 0, "Version control system"},
      {"  git status", 1, std::nullopt},  // before the first word
      {"git status", 6, "Show working tree status"},
      {"git commit -m hi", 12, "Commit message"},
      {"git commit -m", 13, "Commit message"},
      {"git commit --message=hi", 15, "Commit message"},
      {"git status -s", 13, "Short format"},
      {"git commit -s", 13, std::nullopt},  // commit has no -s
      {"git --version", 8, "Print version"},
      {"git commit -m hi", 15, std::nullopt},  // an argument
      {"gti status", 2, std::nullopt},
      {"git commit ", 11, std::nullopt},  // between words
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_hint(c.input, c.cursor), c.expected) << c.input << " @" << c.cursor;
  }
}

TEST(CommandIntel, ResolvesNestedSubcommands) {
  auto* pop = resolve_command_spec({"git", "-C", "stash", "pop"});
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(pop->name, "pop");
  EXPECT_EQ(resolve_command_spec({"git", "nope"}), nullptr);
  EXPECT_EQ(resolve_command_spec({"notacommand"}), nullptr);
  EXPECT_TRUE(is_shell_builtin("."));
  EXPECT_FALSE(is_shell_builtin("ls"));
}

}  // namespace
}  // namespace kelmora::console
