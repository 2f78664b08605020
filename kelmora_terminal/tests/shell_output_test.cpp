// Control sequences printed by a real bash through a pseudo-terminal, read by the emulator
// as a pane reads them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelmora_terminal/terminal.hpp"
#include "pty_program.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

// Runs bash's printf with `format` (its escapes: \e, \r, \n) in a 24 x 80 pseudo-terminal;
// the program's terminal then shows what a pane would once bash has exited.
std::unique_ptr<testing::PtyProgram> print_in_bash(const std::string& format) {
  auto bash = std::make_unique<testing::PtyProgram>(
      24, 80,
      std::vector<std::string>{"bash", "--norc", "--noprofile", "-c", "printf '" + format + "'"});
  EXPECT_TRUE(bash->started());
  EXPECT_TRUE(bash->run_to_end());
  return bash;
}

const Cell& cell_at(const std::unique_ptr<testing::PtyProgram>& program, std::size_t row,
                    std::size_t col) {
  return program->terminal().active().row(row).cells[col];
}

TEST(ShellOutput, SemicolonsAreParametersAndColonsSubParameters) {
  const auto bash = print_in_bash("\\e[1;4;0mA\\e[4;3mB\\e[38:2::255:0:0mC\\e[0m\\e[4:3mD");
  EXPECT_EQ(cell_at(bash, 0, 0).flags & attr::VISIBLE_MASK, 0u);
  EXPECT_EQ(cell_at(bash, 0, 1).flags & attr::VISIBLE_MASK, attr::UNDERLINE | attr::ITALIC);
  EXPECT_EQ(cell_at(bash, 0, 2).fg, Color::rgb(255, 0, 0));
  EXPECT_EQ(cell_at(bash, 0, 3).flags & attr::VISIBLE_MASK, attr::CURLY_UNDERLINE);
}

TEST(ShellOutput, ScrolledInLinesAndErasedCellsTakeOnlyTheBackground) {
  const auto bash = print_in_bash("\\e[24;1Hx\\e[44;7;4m\\n\\e[5;1Hab\\r\\e[K\\e[m");
  for (std::size_t col : {0u, 79u}) {
    EXPECT_EQ(cell_at(bash, 23, col).bg, Color::indexed(4)) << col;
    EXPECT_EQ(cell_at(bash, 23, col).flags & attr::VISIBLE_MASK, 0u) << col;
    EXPECT_EQ(cell_at(bash, 4, col).bg, Color::indexed(4)) << col;
    EXPECT_EQ(cell_at(bash, 4, col).flags & attr::VISIBLE_MASK, 0u) << col;
  }
  EXPECT_EQ(testing::row_text(bash->terminal().active().row(22)), "x");
}

TEST(ShellOutput, InsertModeAndTabsKeepTheLastColumnAtTheWrap) {
  const std::string eighty(80, 'a');
  const auto bash = print_in_bash("\\e[4h" + eighty + "b\\e[4l\\r\\n" + eighty + "\\tc");
  const Grid& screen = bash->terminal().active();
  EXPECT_EQ(testing::row_text(screen.row(0)), eighty);
  EXPECT_EQ(testing::row_text(screen.row(1)), "b");
  EXPECT_EQ(testing::row_text(screen.row(2)), eighty);
  EXPECT_EQ(testing::row_text(screen.row(3)), "c");
}

// The largest count scrolls one screen into the scrollback, not 65,535 blank rows that
// would push the history out.
TEST(ShellOutput, HugeScrollCountsMoveOneScreen) {
  const auto bash = print_in_bash("text\\e[65535S\\e[65535S\\e[Hdone");
  const Grid& primary = bash->terminal().primary();
  EXPECT_EQ(testing::row_text(primary.row(0)), "done");
  EXPECT_EQ(primary.scrollback().size(), 48u);
  EXPECT_EQ(testing::row_text(*primary.line_at(0)), "text");
}

}  // namespace
}  // namespace kelmora_terminal
