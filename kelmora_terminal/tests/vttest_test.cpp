// vttest in a pseudo-terminal, its output read by the emulator and the emulator's replies
// written back, as a pane runs it. Each check is what the screen vttest draws says it
// should look like ("there should be ...").

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "kelmora_terminal/terminal.hpp"
#include "pty_program.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

constexpr const char* kPrompt = "Push <RETURN>";
constexpr const char* kMenu = "Enter choice number";

class Vttest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access("/usr/bin/vttest", X_OK), 0) << "vttest is not installed";
    ASSERT_TRUE(vttest_.started());
    ASSERT_TRUE(vttest_.answer("", kMenu));
  }

  // Types a menu choice (or just Return) and waits for the screen that follows.
  void next(const std::string& keys, const char* marker = kPrompt) {
    ASSERT_TRUE(vttest_.answer(keys + "\r", marker)) << "after '" << keys << "'";
  }

  const Grid& screen() const { return vttest_.terminal().active(); }
  std::string row(std::size_t r) const { return testing::row_text(screen().row(r)); }
  const Cell& cell(std::size_t r, std::size_t c) const { return screen().row(r).cells[c]; }
  std::uint16_t attrs(std::size_t r, std::size_t c) const {
    return cell(r, c).flags & attr::VISIBLE_MASK;
  }
  bool screen_has(const std::string& text) const {
    return testing::screen_text(screen()).find(text) != std::string::npos;
  }

  testing::PtyProgram vttest_{24, 80, {"vttest"}};
};

std::string repeat(std::size_t n, char c) {
  return std::string(n, c);
}

TEST_F(Vttest, CursorMovements) {
  next("1");
  // A border of *'s and +'s around the edge and a frame of E's in the middle with one free
  // position around the text.
  EXPECT_EQ(row(0), repeat(80, '*'));
  EXPECT_EQ(row(23), repeat(80, '*'));
  EXPECT_EQ(row(1), "*" + repeat(78, '+') + "*");
  EXPECT_EQ(row(22), "*" + repeat(78, '+') + "*");
  for (std::size_t r = 2; r < 22; ++r) {
    const std::string text = testing::row_chars(screen().row(r));
    EXPECT_EQ(text.substr(0, 2), "*+") << r;
    EXPECT_EQ(text.substr(78, 2), "+*") << r;
  }
  EXPECT_EQ(row(8).substr(10, 60), repeat(60, 'E'));
  EXPECT_EQ(row(15).substr(10, 60), repeat(60, 'E'));
  for (std::size_t r = 9; r < 15; ++r) {
    EXPECT_EQ(row(r)[10], 'E') << r;
    EXPECT_EQ(row(r)[69], 'E') << r;
  }
  EXPECT_EQ(row(9).substr(11, 58), repeat(58, ' '));
  EXPECT_EQ(row(14).substr(11, 58), repeat(58, ' '));
  next("");  // the same in 132 columns, which this terminal leaves to its window

  // Autowrap mixed with control characters: letters in order down both margins.
  next("");
  EXPECT_EQ(row(0), "Test of autowrap, mixing control and print characters.");
  EXPECT_EQ(row(1), "The left/right margins should have letters in order:");
  for (std::size_t k = 0; k < 18; ++k) {
    const char upper = static_cast<char>('I' + k);
    EXPECT_EQ(row(2 + k), upper + repeat(78, ' ') + static_cast<char>(upper + 32)) << k;
  }
  EXPECT_EQ(row(20), "");
  next("");

  next("");
  EXPECT_EQ(row(0), "Test of cursor-control characters inside ESC sequences.");
  for (std::size_t r = 3; r < 7; ++r) EXPECT_EQ(row(r), "A B C D E F G H I") << r;

  next("");
  EXPECT_EQ(row(3), "This is a correct sentence");
  next("", kMenu);
}

TEST_F(Vttest, ScreenFeatures) {
  next("2");
  // Three identical lines of *'s filling the top of the screen without empty lines.
  for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(row(r), repeat(80, '*')) << r;
  EXPECT_EQ(row(3), "");

  next("");  // tab stops set and cleared: the two lines look the same
  EXPECT_EQ(row(0), row(1));
  EXPECT_EQ(row(0).substr(0, 13), "      *     *");

  next("");  // 132 columns, light background
  EXPECT_TRUE(vttest_.terminal().modes().has(TermModes::REVERSE_SCREEN));
  next("");
  EXPECT_TRUE(screen_has("This is 80 column mode, light background."));
  EXPECT_TRUE(vttest_.terminal().modes().has(TermModes::REVERSE_SCREEN));
  next("");
  next("");
  EXPECT_TRUE(screen_has("This is 80 column mode, dark background."));
  EXPECT_FALSE(vttest_.terminal().modes().has(TermModes::REVERSE_SCREEN));

  // Scrolling inside a two-line region and the whole screen (smooth scroll on, which
  // must not turn on insert mode), then the same with jump scroll.
  for (const char* kind : {"Soft", "Jump"}) {
    next("");
    for (std::size_t r = 0; r < 24; ++r) {
      if (r == 11) {
        EXPECT_EQ(row(r), kPrompt);
      } else if (r == 12) {
        EXPECT_EQ(row(r), std::string(kind) + " scroll down region [12..13] size 2 Line 29");
      } else {
        EXPECT_EQ(row(r), "") << kind << " " << r;
      }
    }
    next("");
    EXPECT_EQ(row(0), kPrompt);
    for (std::size_t r = 1; r < 24; ++r) {
      EXPECT_EQ(row(r), std::string(kind) + " scroll down region [1..24] size 24 Line " +
                            std::to_string(30 - r))
          << kind << " " << r;
    }
  }

  // Origin mode: rows count inside the region; outside it nothing moves.
  next("");
  EXPECT_EQ(row(22), "This line should be the one above the bottom of the screen. Push <RETURN>");
  EXPECT_EQ(row(23), "Origin mode test. This line should be at the bottom of the screen.");
  next("");
  EXPECT_EQ(row(0), "This line should be at the top of the screen. Push <RETURN>");
  EXPECT_EQ(row(23), "Origin mode test. This line should be at the bottom of the screen.");

  // The graphic rendition pattern, dark and then light background.
  next("");
  EXPECT_EQ(row(3), "vanilla                                bold");
  EXPECT_EQ(attrs(3, 0), 0u);
  EXPECT_EQ(attrs(3, 39), attr::BOLD);
  EXPECT_EQ(attrs(5, 5), attr::UNDERLINE);
  EXPECT_EQ(attrs(7, 0), attr::BLINK);
  EXPECT_EQ(attrs(11, 0), attr::INVERSE);
  EXPECT_EQ(attrs(17, 44), attr::BOLD | attr::UNDERLINE | attr::BLINK | attr::INVERSE);
  EXPECT_FALSE(vttest_.terminal().modes().has(TermModes::REVERSE_SCREEN));
  next("");
  EXPECT_EQ(attrs(17, 44), attr::BOLD | attr::UNDERLINE | attr::BLINK | attr::INVERSE);
  EXPECT_TRUE(vttest_.terminal().modes().has(TermModes::REVERSE_SCREEN));

  // Save and restore cursor: ten characters of each flavour and a 5 x 4 block of A's.
  next("");
  for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(row(r), "AAAAA") << r;
  EXPECT_EQ(row(4), "");
  const std::uint16_t flavours[] = {0, attr::BOLD, attr::UNDERLINE, attr::BLINK, attr::INVERSE};
  for (std::size_t f = 0; f < 5; ++f) {
    const std::size_t col = 11 + 12 * f;
    for (std::size_t c = col; c < col + 10; ++c) {
      EXPECT_EQ(cell(9, c).ch, U'*') << f;
      EXPECT_EQ(attrs(9, c), flavours[f]) << f;
      EXPECT_EQ(cell(11, c).ch, U'\u2500') << f;
      EXPECT_EQ(attrs(11, c), flavours[f]) << f;
      EXPECT_EQ(cell(15, c).ch, U'\u25c6') << f;
    }
  }
  next("", kMenu);
}

TEST_F(Vttest, CharacterSets) {
  next("3");
  // The British set shows a pound sign for '#', as G0 and as G1.
  EXPECT_EQ(row(3),
            "          !\"#$%&'()*+,-./0123456789:;<=>?       !\"#$%&'()*+,-./0123456789:;<=>?");
  EXPECT_EQ(row(7),
            "          !\"\u00a3$%&'()*+,-./0123456789:;<=>?       "
            "!\"\u00a3$%&'()*+,-./0123456789:;<=>?");
  const std::string graphics =
      "\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510\u250c\u2514"
      "\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264\u2265\u03c0"
      "\u2260\u00a3\u00b7";
  EXPECT_EQ(row(13), "         " + graphics + "       " + graphics);
  next("0", kMenu);
}

TEST_F(Vttest, TerminalReports) {
  struct Report {
    const char* choice;
    std::vector<std::string> lines;  // what vttest prints on reading the replies
  };
  const Report reports[] = {
      {"3",
       {"Report is: <27> [ 0 n  -- means \"TERMINAL OK\"", "Report is: <27> [ 5 ; 1 R  -- OK"}},
      {"4", {"Report is: <27> [ ? 6 c  -- means VT102"}},
      {"5", {"<27> [ > 0 ; 0 ; 0 c"}},
      {"6", {"<27> P ! | 0 0 0 0 0 0 0 0 <27> \\  ok"}},
      {"7",
       {"Report is: <27> [ 2 ; 1 ; 1 ; 1 2 8 ; 1 2 8 ; 1 ; 0 x  -- OK",
        "Report is: <27> [ 3 ; 1 ; 1 ; 1 2 8 ; 1 2 8 ; 1 ; 0 x  -- OK"}},
  };
  next("6", kMenu);
  for (const Report& report : reports) {
    next(report.choice);
    for (const std::string& line : report.lines) EXPECT_TRUE(screen_has(line)) << line;
    next("", kMenu);
  }
}

TEST_F(Vttest, InsertAndDeleteFeatures) {
  next("8");
  // The accordion: lines inserted and deleted until the screen is back in order.
  for (std::size_t r = 0; r < 24; ++r) {
    const char letter = static_cast<char>('A' + r);
    if (r == 3) {
      EXPECT_EQ(row(r),
                "Screen accordion test (Insert & Delete Line). Push <RETURN>" + repeat(21, letter));
    } else {
      EXPECT_EQ(row(r), repeat(80, letter)) << r;
    }
  }
  next("");
  EXPECT_EQ(row(0), repeat(80, 'A'));
  EXPECT_EQ(row(1), "Top line: A's, bottom line: X's, this line, nothing more. Push <RETURN>");
  for (std::size_t r = 2; r < 23; ++r) EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(row(23), repeat(80, 'X'));
  next("");
  EXPECT_EQ(row(0), "A" + repeat(78, '*') + "B");
  next("");
  EXPECT_EQ(row(0), "AB");
  // Right columns staggered by one: after deleting lines' last characters (DCH) and
  // inserting at the start of each line.
  next("");
  for (std::size_t r = 5; r < 24; ++r) {
    EXPECT_EQ(row(r), repeat(79 - r, static_cast<char>('A' + r))) << r;
  }
  next("");
  for (std::size_t r = 5; r < 24; ++r) {
    EXPECT_EQ(row(r), repeat(39 - r, static_cast<char>('A' + r))) << r;
  }
  next("");
  EXPECT_EQ(row(2), "  A B C D E F G H I J K L M N O P Q R S T U V W X Y Z");
  EXPECT_EQ(row(5), row(2));
}

TEST_F(Vttest, RepeatAndScrollingInAllDirections) {
  next("11", kMenu);
  next("7", kMenu);
  // REP: a diagonal of two +'s per row down to the ++ target in the row of *'s.
  next("2");
  for (std::size_t r = 0; r < 17; ++r) EXPECT_EQ(row(r), repeat(r + 1, ' ') + "++") << r;
  EXPECT_EQ(row(17), repeat(18, '*') + "++" + repeat(60, '*'));
  next("", kMenu);
  // SD: a row of *'s just above the message.
  next("3");
  for (std::size_t r = 0; r < 19; ++r) EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(row(19), repeat(20, '*'));
  next("", kMenu);
  // SL and SR: a vertical column of *'s centred above.
  for (const char* choice : {"4", "5"}) {
    next(choice);
    for (std::size_t r = 0; r < 20; ++r) EXPECT_EQ(row(r), repeat(39, ' ') + "*") << r;
    next("", kMenu);
  }
  // SU: a row of *'s on the top row.
  next("6");
  EXPECT_EQ(row(0), repeat(20, '*'));
  for (std::size_t r = 1; r < 20; ++r) EXPECT_EQ(row(r), "") << r;
  next("", kMenu);
}

}  // namespace
}  // namespace kelmora_terminal
