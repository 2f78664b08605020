// The side shell's rules that need no shell: the clear command, its history, the Stop
// chip's time and the lines its card shows of an emulator.

#include "kelmora/terminal/view/side_shell/side_shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::terminal::view {
namespace {

using namespace std::chrono_literals;
namespace sc = pembraui_core::scene;

TEST(SideShell, OnlyClsAndClearInAnyAsciiCaseAreTheClearCommand) {
  const struct {
    std::string_view text;
    bool clear;
  } cases[] = {
      {"clear", true},
      {"CLEAR", true},
      {"cLeAr", true},
      {"cls", true},
      {"CLS", true},
      {"clear ", false},
      {" clear", false},
      {"clear -x", false},
      {"clears", false},
      {"cl", false},
      {"", false},
      {"reset", false},
      // Only ASCII letters fold: a fullwidth letter is another word.
      {"\uff43lear", false},
  };
  // The failing text is streamed because the loop would otherwise not show which row broke. Blanks
  // around the word and any argument after it make it an ordinary command.
  for (const auto& c : cases) EXPECT_EQ(is_side_clear_command(c.text), c.clear) << c.text;
}

TEST(SideShell, HistoryKeepsNoEqualNeighboursAndNoEmptyEntries) {
  std::vector<std::string> history;
  // Only the entry just before counts: the second "ls" is dropped, but the one after "pwd" is
  // kept, and so is the last "pwd", which has an earlier twin further back.
  for (std::string_view text : {"ls", "ls", "", "pwd", "ls", "ls -la", "ls -la", "pwd"}) {
    push_side_shell_history(history, text);
  }
  EXPECT_EQ(history, (std::vector<std::string>{"ls", "pwd", "ls", "ls -la", "pwd"}));
}

TEST(SideShell, StopChipShowsForOneAndAHalfSecondsAfterTheLastActivity) {
  const pembraui_core::core::Instant at{std::chrono::seconds(1000)};
  EXPECT_TRUE(side_stop_chip_shown(at, at));
  // The limit itself is outside: 1499 ms after the activity the chip still shows, at 1500 ms it is
  // gone.
  EXPECT_TRUE(side_stop_chip_shown(at, at + 1499ms));
  EXPECT_FALSE(side_stop_chip_shown(at, at + 1500ms));
  EXPECT_FALSE(side_stop_chip_shown(at, at + 60s));
  // An activity time after now counts as no time elapsed.
  EXPECT_TRUE(side_stop_chip_shown(at + 60s, at));
}

class SideCardLinesTest : public ::testing::Test {
 protected:
  static constexpr sc::ColorU kPlain{1, 2, 3, 229};

  // The terminal keeps its state between calls within a test, so a second call shows the screen
  // after both outputs, not after its own alone.
  std::vector<SideCardLine> lines_after(std::string_view output) {
    terminal_.process_bytes(output);
    return side_card_lines(terminal_, colors_, kPlain);
  }

  // Joins the runs of each line and drops their colours; a line without runs becomes an empty
  // string.
  static std::vector<std::string> texts(const std::vector<SideCardLine>& lines) {
    std::vector<std::string> out;
    for (const SideCardLine& line : lines) {
      std::string text;
      for (const SideCardRun& run : line) text += run.text;
      out.push_back(std::move(text));
    }
    return out;
  }

  static sc::ColorU table_color(const model::ColorTable& table, std::size_t index) {
    const model::Rgba c = table.colors[index];
    return {c.r, c.g, c.b, c.a};
  }

  kelmora_terminal::Terminal terminal_ =
      kelmora_terminal::Terminal::with_size(kSideShellRows, kSideShellCols, kSideShellScrollback);
  model::ColorTable colors_ = model::ColorTable::default_dark();
};

TEST_F(SideCardLinesTest, AShellThatPrintedOnlyBlankRowsShowsNoLines) {
  EXPECT_TRUE(lines_after("").empty());
  // This goes to the same terminal as the empty output above. A tab, a no-break space and an
  // ideographic space count as blank too.
  EXPECT_TRUE(lines_after("   \r\n\t\r\n\u00a0\u3000\r\n").empty());
}

TEST_F(SideCardLinesTest, TrailingBlankRowsAndSpacesGoAndBlankLinesBetweenTextStay) {
  const auto lines = lines_after("first   \r\n\r\n  second\u00a0\u3000 \r\n$ ");
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"first", "", "  second", "$"}));
  // texts() gives "" both for no runs and for a run of empty text, so the blank line is checked
  // here to have no runs.
  EXPECT_TRUE(lines[1].empty());
}

TEST_F(SideCardLinesTest, OnlyTheLastThousandOfScrollbackAndScreenShow) {
  std::string output;
  for (int i = 0; i < 1200; ++i) {
    if (i > 0) output += "\r\n";
    output += "line " + std::to_string(i);
  }
  const auto shown = texts(lines_after(output));
  ASSERT_EQ(shown.size(), kSideCardMaxLines);
  EXPECT_EQ(shown.front(), "line 200");
  EXPECT_EQ(shown.back(), "line 1199");
}

TEST_F(SideCardLinesTest, AFullScreenProgramShowsOnlyTheAlternateScreen) {
  lines_after("on the primary screen\r\n");
  // Mode 1049 switches to the alternate screen and, when reset, back to the primary one, whose
  // text must still be there.
  EXPECT_EQ(texts(lines_after("\x1b[?1049h\x1b[H\x1b[2Jfull screen")),
            (std::vector<std::string>{"full screen"}));
  EXPECT_EQ(texts(lines_after("\x1b[?1049l")), (std::vector<std::string>{"on the primary screen"}));
}

TEST_F(SideCardLinesTest, RunsKeepTheirForegroundOnlyAndKeywordsAreColoured) {
  const auto lines = lines_after(
      "\x1b[31mred\x1b[0m \x1b[1;4;44mbold\x1b[0m\r\n"
      "error: it broke\r\n");
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(lines[0][0], (SideCardRun{"red", table_color(colors_, model::ColorTable::kRed)}));
  // Background, bold and underline are not shown: the rest is plain text.
  EXPECT_EQ(lines[0][1], (SideCardRun{" ", kPlain}));
  // Same colour as the blank before it, yet a run of its own: the three runs asserted above rely
  // on the two not being merged.
  EXPECT_EQ(lines[0][2], (SideCardRun{"bold", kPlain}));
  // This line carries no colour codes, so its red comes from the keyword colouring, and it must
  // cover every run, not just "error".
  for (const SideCardRun& run : lines[1]) {
    EXPECT_EQ(run.color, table_color(colors_, model::ColorTable::kRed)) << run.text;
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
