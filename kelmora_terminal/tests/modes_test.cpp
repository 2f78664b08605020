/*
 * Drives the terminal with mode, screen, report and keyboard sequences and checks the state or
 * queued events that result. Most tests feed bytes to a small Terminal and read its mode flags,
 * its primary and alternate screens or its events; mouse encoding is also tested as a plain
 * function of event, mode and encoding. Positions in escape sequences count from 1, while
 * cursor_row, cursor_col and mouse events count from 0. Tables build a new Terminal per sequence
 * under test, so no case inherits modes or cursor positions from the one before.
 */
#include <gtest/gtest.h>

#include "kelmora_terminal/terminal.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

using testing::events_of;
using testing::feed;
using testing::row_text;
using testing::screen_text;

struct ModeCase {
  std::uint16_t mode;
  std::uint32_t flag;
};

TEST(Modes, PrivateModesSetAndReset) {
  const ModeCase cases[] = {
      {1, TermModes::APP_CURSOR_KEYS},
      {5, TermModes::REVERSE_SCREEN},
      {6, TermModes::ORIGIN},
      {20, TermModes::LINE_FEED_NEW_LINE},
      {1000, TermModes::MOUSE_NORMAL},
      {1002, TermModes::MOUSE_BUTTON},
      {1003, TermModes::MOUSE_ANY},
      {1004, TermModes::FOCUS_REPORTING},
      {1006, TermModes::MOUSE_SGR},
      {1007, TermModes::ALTERNATE_SCROLL},
      {1015, TermModes::MOUSE_URXVT},
      {2004, TermModes::BRACKETED_PASTE},
      {2026, TermModes::SYNCHRONIZED_OUTPUT},
      {2048, TermModes::IN_BAND_RESIZE},
  };
  for (const ModeCase& c : cases) {
    Terminal term(4, 10, 10);
    feed(term, "\x1b[?" + std::to_string(c.mode) + "h");
    EXPECT_TRUE(term.modes().has(c.flag)) << c.mode;
    feed(term, "\x1b[?" + std::to_string(c.mode) + "l");
    EXPECT_FALSE(term.modes().has(c.flag)) << c.mode;
  }
  Terminal term(4, 10, 10);
  // One sequence may carry several modes. Autowrap is visible in two places, the mode flags and
  // the active screen, and the two must agree after a change.
  feed(term, "\x1b[?25;7l");
  EXPECT_FALSE(term.modes().has(TermModes::CURSOR_VISIBLE));
  EXPECT_FALSE(term.modes().has(TermModes::AUTOWRAP));
  EXPECT_FALSE(term.active().autowrap());
  feed(term, "\x1b[?1;2;3;99999h");  // unknown numbers are skipped, known ones still apply
  EXPECT_TRUE(term.modes().has(TermModes::APP_CURSOR_KEYS));
  // Smooth scrolling is only a speed: it must not turn on insert mode.
  feed(term, "\x1b[?4hab\rc");
  EXPECT_FALSE(term.modes().has(TermModes::INSERT));
  EXPECT_EQ(row_text(term.active().row(0)), "cb");
}

TEST(Modes, KeypadModeThroughEsc) {
  Terminal term(4, 10, 10);
  feed(term, "\x1b=");
  EXPECT_TRUE(term.modes().has(TermModes::APP_KEYPAD));
  feed(term, "\x1b>");
  EXPECT_FALSE(term.modes().has(TermModes::APP_KEYPAD));
}

TEST(Modes, MouseModeAndEncodingAreSingleValues) {
  Terminal term(4, 10, 10);
  feed(term, "\x1b[?1000;1006h");
  EXPECT_EQ(term.mouse_mode(), kMouseNormal);
  EXPECT_EQ(term.mouse_encoding(), kMouseEncodingSgr);
  // Mode 1000 is the one in force, yet resetting 1002 turns reporting off: a reset clears the
  // single value whichever mouse mode it names. Encodings behave alike, as 1006 reset after 1015
  // shows.
  feed(term, "\x1b[?1002l");
  EXPECT_EQ(term.mouse_mode(), kMouseOff);
  feed(term, "\x1b[?1003;1015h\x1b[?1006l");
  EXPECT_EQ(term.mouse_mode(), kMouseAny);
  EXPECT_EQ(term.mouse_encoding(), kMouseEncodingDefault);
}

TEST(Modes, FullResetStopsMouseAndFocusReports) {
  Terminal term(4, 10, 10);
  // The literal is split because c is a hex digit: in one piece, \x1b and c would be read as a
  // single escape.
  feed(term,
       "\x1b[?1003;1006;1004h\x1b"
       "c");
  EXPECT_FALSE(term.modes().has(TermModes::MOUSE_ANY));
  EXPECT_EQ(term.mouse_report({1, 1, 0, 0}), std::nullopt);
  EXPECT_EQ(term.mouse_encoding(), kMouseEncodingDefault);
  EXPECT_FALSE(term.focus_reporting());
}

TEST(Modes, BracketedPasteAndSynchronizedOutputQueueEveryChange) {
  Terminal term(4, 10, 10);
  // Setting 2004 twice queues two events, so an event stands for a sequence received, not for a
  // change of state.
  feed(term, "\x1b[?2004h\x1b[?2004h\x1b[?2026h\x1b[?2004l");
  const auto events = term.take_events();
  EXPECT_EQ(events_of<event::BracketedPaste>(events),
            (std::vector<event::BracketedPaste>{{true}, {true}, {false}}));
  EXPECT_EQ(events_of<event::SynchronizedOutput>(events),
            (std::vector<event::SynchronizedOutput>{{true}}));
}

TEST(Modes, FocusEventsOnlyWhileReporting) {
  Terminal term(4, 10, 10);
  feed(term, "\x1bI\x1bO");
  EXPECT_TRUE(term.take_events().empty());
  feed(term, "\x1b[?1004h\x1bI\x1bO");
  const auto events = term.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], TerminalEvent(event::FocusIn{}));
  EXPECT_EQ(events[1], TerminalEvent(event::FocusOut{}));
  EXPECT_TRUE(term.focus_reporting());
}

TEST(AlternateScreen, Mode1049SavesAndRestoresTheCursor) {
  Terminal term(5, 10, 100);
  feed(term, "prompt\x1b[3;4H");
  feed(term, "\x1b[?1049h");
  // The cursor position is carried over to the alternate screen: 3;4 in the sequence is row 2,
  // column 3 here, although the screen itself starts blank.
  EXPECT_TRUE(term.alt_active());
  EXPECT_TRUE(term.modes().has(TermModes::ALT_SCREEN));
  EXPECT_EQ(screen_text(term.active()), "\n\n\n\n\n");
  EXPECT_EQ(term.active().cursor_row(), 2u);
  EXPECT_EQ(term.active().cursor_col(), 3u);
  feed(term, "\x1b[5;9Hvi");
  EXPECT_EQ(row_text(term.primary().row(0)), "prompt");
  EXPECT_EQ(term.primary_line_range(0, 1)[0].text(), "prompt");
  EXPECT_EQ(term.alternate().visible_lines()[4].text(), "        vi");
  // A repeated entry must neither clear the screen nor save the cursor again. The cursor is now on
  // the last row, so a second save would make the restore below miss row 2, column 3.
  feed(term, "\x1b[?1049h");  // already there: nothing changes
  EXPECT_EQ(term.alternate().visible_lines()[4].text(), "        vi");
  feed(term, "\x1b[?1049l");
  EXPECT_FALSE(term.alt_active());
  EXPECT_EQ(term.active().cursor_row(), 2u);
  EXPECT_EQ(term.active().cursor_col(), 3u);
  EXPECT_EQ(row_text(term.active().row(0)), "prompt");
}

TEST(AlternateScreen, Modes47And1047KeepTheCursorAndTheContentUntilReentered) {
  for (const char* mode : {"47", "1047"}) {
    Terminal term(3, 10, 100);
    feed(term, "ab");
    feed(term, std::string("\x1b[?") + mode + "h");
    // The cursor arrives at column 2, after "ab", so the text lands as "  xy". It then moves to
    // the bottom left, so that going back to row 0, column 2 proves the primary cursor was kept.
    // The alternate text is still readable after leaving and is cleared on the next entry.
    feed(term, "xy\x1b[3;1H");
    feed(term, std::string("\x1b[?") + mode + "l");
    EXPECT_EQ(term.active().cursor_row(), 0u) << mode;
    EXPECT_EQ(term.active().cursor_col(), 2u) << mode;
    EXPECT_EQ(term.alternate().visible_lines()[0].text(), "  xy") << mode;
    feed(term, std::string("\x1b[?") + mode + "l");  // already on the primary screen
    EXPECT_FALSE(term.alt_active());
    feed(term, std::string("\x1b[?") + mode + "h");
    EXPECT_TRUE(term.alternate().visible_lines()[0].text().empty()) << mode;
  }
}

// Leaving with 1049 restores only a cursor that was saved: after entering with 47 the
// primary cursor stays where it was.
TEST(AlternateScreen, Mode1049LeavesAnUnsavedCursorWhereItIs) {
  Terminal term(5, 10, 100);
  feed(term, "ab\x1b[2;4H\x1b[?47h\x1b[5;9Hvi\x1b[?1049l");
  EXPECT_FALSE(term.alt_active());
  EXPECT_EQ(term.active().cursor_row(), 1u);
  EXPECT_EQ(term.active().cursor_col(), 3u);
}

// The flags a pop brings back show which stack it took them from.
TEST(AlternateScreen, KeyboardStacksBelongToTheirScreen) {
  Terminal term(3, 10, 10);
  feed(term, "\x1b[>3u\x1b[>1;4u");  // the primary screen's stack saves 3
  // Popping an empty stack gives flags 0. The pop after returning must still find the 3 saved on
  // the primary screen.
  feed(term, "\x1b[?1049h\x1b[>0;5u");
  EXPECT_EQ(term.modes().keyboard_flags, 0);  // the alternate screen's stack is empty
  feed(term, "\x1b[?1049l\x1b[>0;5u");
  EXPECT_EQ(term.modes().keyboard_flags, 3);
}

struct ReplyCase {
  const char* input;
  const char* reply;
};

// With margins 3 to 10 and origin mode on, moving to 2;2 lands on absolute row 3 + 2 - 1 = 4,
// hence the report 4;2. The parameter report starts with the request plus 2: 2 for request 0, 3
// for request 1. Requests with other parameters get no answer, as the three after the loop show.
TEST(Replies, DeviceAttributesStatusAndCursorReports) {
  const ReplyCase cases[] = {
      {"\x1b[c", "\x1b[?6c"},
      {"\x1b[0c", "\x1b[?6c"},
      {"\x1b[1c", "\x1b[?6c"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[6n", "\x1b[1;1R"},
      {"\x1b[4;7H\x1b[6n", "\x1b[4;7R"},
      {"\x1b[?6n", "\x1b[?1;1R"},
      // Reports are absolute: origin mode does not shift them to the top margin.
      {"\x1b[3;10r\x1b[?6h\x1b[2;2H\x1b[6n", "\x1b[4;2R"},
      {"\x1b[3;10r\x1b[?6h\x1b[2;2H\x1b[?6n", "\x1b[?4;2R"},
      {"\x1b[>c", "\x1b[>0;0;0c"},
      {"\x1b[=c", "\x1bP!|00000000\x1b\\"},
      {"\x1b[x", "\x1b[2;1;1;128;128;1;0x"},
      {"\x1b[1x", "\x1b[3;1;1;128;128;1;0x"},
  };
  for (const ReplyCase& c : cases) {
    Terminal term(24, 80, 10);
    feed(term, c.input);
    EXPECT_EQ(events_of<event::Reply>(term.take_events()), (std::vector<event::Reply>{{c.reply}}))
        << c.input;
  }
  Terminal term(24, 80, 10);
  feed(term, "\x1b[7n\x1b[2x\x1b[>1c");
  EXPECT_TRUE(term.take_events().empty());
}

TEST(Replies, CursorShape) {
  // A missing parameter and 0 both mean style 1, 1 to 6 stand for themselves, and 7, past the
  // range, is reported as 0.
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"\x1b[ q", 1}, {"\x1b[0 q", 1}, {"\x1b[4 q", 4}, {"\x1b[6 q", 6}, {"\x1b[7 q", 0}};
  for (const auto& [input, style] : cases) {
    Terminal term(2, 2, 0);
    feed(term, input);
    EXPECT_EQ(events_of<event::CursorShape>(term.take_events()),
              (std::vector<event::CursorShape>{{style}}))
        << input;
  }
  Terminal term(2, 2, 0);
  // Without the space before q this is a different sequence and must not touch the cursor shape.
  feed(term, "\x1b[4q");
  EXPECT_TRUE(term.take_events().empty());
}

TEST(KeyboardFlags, SetOrAndNotPushPop) {
  Terminal term(2, 2, 0);
  feed(term, "\x1b[>5u");
  // The second parameter picks the operation: 1 or none sets, 2 adds bits (5 | 2 = 7), 3 clears
  // bits (7 & ~7 = 0), 4 pushes and 5 pops.
  EXPECT_EQ(term.modes().keyboard_flags, 5);
  EXPECT_TRUE(term.modes().has(TermModes::KEYBOARD_ENHANCED));
  feed(term, "\x1b[>2;2u");
  EXPECT_EQ(term.modes().keyboard_flags, 7);
  feed(term, "\x1b[>7;3u");
  EXPECT_EQ(term.modes().keyboard_flags, 0);
  EXPECT_FALSE(term.modes().has(TermModes::KEYBOARD_ENHANCED));
  EXPECT_FALSE(term.modes().has(TermModes::IN_BAND_RESIZE));
  // Eight values are kept: the first push saves 0, the next seven 1, the ninth is dropped.
  for (int i = 0; i < 9; ++i) feed(term, "\x1b[>1;4u");
  // Had the ninth push displaced the oldest entry instead of being dropped, the eighth pop would
  // give 1, not 0.
  for (int i = 0; i < 7; ++i) feed(term, "\x1b[>0;5u");
  EXPECT_EQ(term.modes().keyboard_flags, 1);
  feed(term, "\x1b[>0;5u");
  EXPECT_EQ(term.modes().keyboard_flags, 0);  // the first push saved 0
  feed(term, "\x1b[>0;5u");                   // empty stack
  EXPECT_EQ(term.modes().keyboard_flags, 0);
  EXPECT_FALSE(term.modes().has(TermModes::KEYBOARD_ENHANCED));
  // An unknown operation leaves the flags alone.
  feed(term, "\x1b[>3;9u");
  EXPECT_EQ(term.modes().keyboard_flags, 0);
  feed(term, "\x1b[>33u");  // cut to 5 bits
  EXPECT_EQ(term.modes().keyboard_flags, 1);
}

// The event lists column, row, button, kind (0 press, 1 release, 2 motion) and then three modifier
// flags. An empty report means that the mode does not report this event.
struct MouseCase {
  const char* name;
  std::uint8_t mode;
  std::uint8_t encoding;
  MouseEvent event;
  std::optional<std::string> report;
};

// The default encoding adds 32 to the button and 33 to each zero-based position, one byte apiece:
// column 300 would be 333 and is clamped to 255, row 10 gives 43, or 0x2b. SGR sends decimal
// numbers without that limit and marks a release with a final m. Three modifiers add 4 + 8 + 16 to
// button 1, giving 29. Motion adds 32, so a hover, button 3, becomes 35.
TEST(Mouse, Encodings) {
  const MouseCase cases[] = {
      {"x10_clamped",
       kMouseNormal,
       kMouseEncodingDefault,
       {300, 10, 0, 0},
       std::string("\x1b[M\x20\xff\x2b")},
      {"sgr_press", kMouseNormal, kMouseEncodingSgr, {300, 10, 0, 0}, "\x1b[<0;301;11M"},
      {"sgr_release", kMouseNormal, kMouseEncodingSgr, {300, 10, 0, 1}, "\x1b[<0;301;11m"},
      {"urxvt", kMouseNormal, kMouseEncodingUrxvt, {4, 5, 2, 0}, "\x1b[34;5;6M"},
      {"modifiers",
       kMouseNormal,
       kMouseEncodingSgr,
       {0, 0, 1, 0, true, true, true},
       "\x1b[<29;1;1M"},
      {"off", kMouseOff, kMouseEncodingSgr, {0, 0, 0, 0}, std::nullopt},
      {"normal_ignores_motion", kMouseNormal, kMouseEncodingSgr, {0, 0, 0, 2}, std::nullopt},
      {"button_reports_drag", kMouseButton, kMouseEncodingSgr, {1, 1, 0, 2}, "\x1b[<32;2;2M"},
      {"button_ignores_hover", kMouseButton, kMouseEncodingSgr, {1, 1, 3, 2}, std::nullopt},
      {"any_reports_hover", kMouseAny, kMouseEncodingSgr, {1, 1, 3, 2}, "\x1b[<35;2;2M"},
  };
  for (const MouseCase& c : cases) {
    EXPECT_EQ(encode_mouse_report(c.event, c.mode, c.encoding), c.report) << c.name;
  }
  Terminal term(24, 80, 0);
  feed(term, "\x1b[?1002;1006h");
  EXPECT_EQ(term.mouse_report({1, 1, 0, 2}), std::optional<std::string>("\x1b[<32;2;2M"));
}

}  // namespace
}  // namespace kelmora_terminal
