/*
 * Checks vim key handling at two levels: whole editors driven by key presses, and the key handler
 * called directly on a bare state. The table tests feed rows to a shared runner, which builds a
 * new editor for each row, brings it to Normal mode, places the cursor, sends the keys and
 * compares text, cursor and mode. Order matters there, because leaving Insert mode can itself move
 * the cursor. The other tests follow one editor through several mode switches, or look at the
 * count and pending keys between presses.
 */
#include <gtest/gtest.h>

#include "editor_fixture.hpp"

namespace kelmora::console::input_editor::testing {
namespace {

// The tables fill these members by position. The two cursors have the same type, so swapping them
// here would still compile and would change what each row means.
struct VimCase {
  const char* name;
  std::string text;
  std::size_t cursor;  // placed in Normal mode, before the keys
  std::vector<std::string> keys;
  std::string want_text;
  std::size_t want_cursor;
  VimMode want_mode;
};

class VimTable : public EditorTest {
 protected:
  // The editor comes back in Insert mode with the cursor after the last character, so a test of
  // Normal mode has to send escape first.
  core::ViewHandle<InputEditor> vim_editor(std::string text) {
    auto e = make(kind::TerminalInput{}, std::move(text));
    update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.enable_vim(cx); });
    return e;
  }
  // A new editor for each row keeps rows independent: "p with an empty register" expects no paste
  // although rows before it yank and delete.
  void run(const VimCase& c) {
    // All rows fail at the same few lines below, so the trace is what tells which row it was.
    SCOPED_TRACE(c.name);
    auto e = vim_editor(c.text);
    key(e, "escape");
    // Has to come after escape, which steps back from the end of the text and would move a cursor
    // placed earlier.
    update(e, [&](InputEditor& ed, InputEditor::Cx& cx) { ed.set_cursor(c.cursor, cx); });
    keys(e, c.keys);
    EXPECT_EQ(ed(e).text(), c.want_text);
    EXPECT_EQ(ed(e).cursor(), c.want_cursor);
    EXPECT_EQ(ed(e).vim_state().mode, c.want_mode);
  }
};

TEST_F(VimTable, NormalModeCommands) {
  constexpr auto N = VimMode::Normal;
  constexpr auto I = VimMode::Insert;
  const std::string four = "one\ntwo\nthree\nfour";
  // A count typed before an operator is dropped and one typed after it applies: 3dd on four lines
  // removes one line, d3d removes three. Normal mode keeps the cursor on a character, so x at
  // index 2 of "abc" ends at 1, while Insert may sit past the last one, as cc does at 3 in "ab\n".
  const VimCase cases[] = {
      {"count before the operator is used up", four, 0, {"3", "d", "d"}, "two\nthree\nfour", 0, N},
      {"count after the operator applies", four, 0, {"d", "3", "d"}, "four", 0, N},
      {"dd on a last line keeps the break before it", "a\nb", 2, {"d", "d"}, "a\n", 1, N},
      {"2x deletes two", "abcdef", 0, {"2", "x"}, "cdef", 0, N},
      {"x at the end deletes the last", "abc", 2, {"x"}, "ab", 1, N},
      {"X deletes before the cursor", "abc", 2, {"X"}, "ac", 1, N},
      {"10l moves ten", "abcdefghijklmn", 0, {"1", "0", "l"}, "abcdefghijklmn", 10, N},
      {"h stops at the start", "abc", 1, {"5", "h"}, "abc", 0, N},
      {"a lone 0 only starts a count", "abc", 1, {"0"}, "abc", 1, N},
      {"G without a count is the first line", "a\nb\nc", 4, {"G"}, "a\nb\nc", 0, N},
      {"gg is the first line", "a\nb\nc", 4, {"g", "g"}, "a\nb\nc", 0, N},
      {"3G is the third line", "a\nb\nc", 0, {"3", "G"}, "a\nb\nc", 4, N},
      {"9G past the end stays on the last character", "a\nb\nc", 0, {"9", "G"}, "a\nb\nc", 4, N},
      {"$ and ^", "  ls -la\nx", 3, {"$"}, "  ls -la\nx", 7, N},
      {"^ is the first non-blank", "  ls -la", 6, {"^"}, "  ls -la", 2, N},
      {"w", "foo bar baz", 0, {"w"}, "foo bar baz", 7, N},
      {"b", "foo bar baz", 8, {"b"}, "foo bar baz", 4, N},
      {"e", "foo bar", 0, {"e"}, "foo bar", 2, N},
      {"dw keeps the mode", "foo bar", 0, {"d", "w"}, " bar", 0, N},
      {"cw enters insert", "foo bar", 0, {"c", "w"}, " bar", 0, I},
      {"2dw: the count goes to d", "a b c", 0, {"2", "d", "w"}, " b c", 0, N},
      {"d2w", "a b c", 0, {"d", "2", "w"}, "b c", 0, N},
      {"cc empties the line", "ab\ncd", 4, {"c", "c"}, "ab\n", 3, I},
      {"unknown letter types in insert", "ab", 0, {"z"}, "zab", 1, I},
      {"shifted unknown letter is swallowed", "ab", 0, {"shift-z"}, "ab", 0, N},
      {"enter and escape are swallowed", "ab", 1, {"enter", "escape"}, "ab", 1, N},
      {"i", "ab", 1, {"i", "x"}, "axb", 2, I},
      {"a", "ab", 0, {"a", "x"}, "axb", 2, I},
      {"A", "ab\ncd", 0, {"shift-a", "x"}, "abx\ncd", 3, I},
      {"I", "ab\ncd", 4, {"shift-i", "x"}, "ab\nxcd", 4, I},
      {"o", "ab", 0, {"o"}, "ab\n", 3, I},
      {"O", "ab", 1, {"shift-o"}, "\nab", 1, I},
      {"yy then p", "ab\ncd", 0, {"y", "y", "p"}, "ab\nab\ncd", 3, N},
      {"yw then P inserts one further left", "ab", 1, {"y", "w", "shift-p"}, "bab", 1, N},
      {"p with an empty register", "ab", 0, {"p"}, "ab", 0, N},
      {"u undoes", "abc", 0, {"x", "u"}, "abc", 0, N},
      {"3j moves three lines", "a\nb\nc\nd\ne", 0, {"3", "j"}, "a\nb\nc\nd\ne", 6, N},
      {"k on the first line", "a\nb", 0, {"k"}, "a\nb", 0, N},
      {"named keys", "abc", 1, {"right", "left", "left"}, "abc", 0, N},
      {"home", "ab\ncd", 5, {"home"}, "ab\ncd", 3, N},
      {"ctrl passes through", "ab", 0, {"ctrl-z"}, "ab", 0, N},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(VimTable, VisualModes) {
  constexpr auto N = VimMode::Normal;
  // A selection stops short of the cursor: v l from 0 covers index 0 alone, so d turns "abc" into
  // "bc". With nothing selected, d changes neither text nor mode, which is why the rows for a bare
  // v and for j end in Visual.
  const VimCase cases[] = {
      {"v l d deletes one character", "abc", 0, {"v", "l", "d"}, "bc", 0, N},
      {"v l l x", "abcd", 1, {"v", "l", "l", "x"}, "ad", 1, N},
      {"V d keeps the line break", "ab\ncd", 4, {"shift-v", "d"}, "ab\n", 2, N},
      {"v y fills the register", "abc", 0, {"v", "l", "y", "$", "p"}, "abac", 3, N},
      {"d without a selection is swallowed", "abc", 1, {"v", "d"}, "abc", 1, VimMode::Visual},
      {"escape leaves visual", "abc", 1, {"v", "l", "escape"}, "abc", 2, N},
      {"j drops the selection", "ab\ncd", 0, {"v", "l", "j", "d"}, "ab\ncd", 4, VimMode::Visual},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(VimTable, InsertModeAndHistory) {
  auto e = vim_editor("abc");
  EXPECT_EQ(ed(e).vim_hint(), std::string(vim_hint_text(VimMode::Insert)));
  // The text has one line, so up and down have no line to move to and ask the host for history
  // instead: older first, then newer.
  key(e, "up");
  key(e, "down");
  std::vector<bool> nav;
  for (const auto& ev : host().events) {
    if (const auto* h = std::get_if<event::HistoryNavigate>(&ev)) nav.push_back(h->older);
  }
  EXPECT_EQ(nav, (std::vector<bool>{true, false}));
  key(e, "escape");
  EXPECT_EQ(ed(e).cursor(), 2u) << "escape at the end steps onto the last character";
  EXPECT_EQ(ed(e).vim_hint(), std::string(vim_hint_text(VimMode::Normal)));
  // No command is bound to z, so the key leaves Normal mode and is typed.
  key(e, "z");
  EXPECT_EQ(ed(e).vim_state().mode, VimMode::Insert);
  EXPECT_EQ(ed(e).vim_hint(), std::string(vim_hint_text(VimMode::Insert)))
      << "the hint follows a mode switch that types the key";

  // With no characters there is nothing to step back onto, so the cursor must stay at 0 and not
  // wrap below it.
  auto empty = vim_editor("");
  key(empty, "escape");
  EXPECT_EQ(ed(empty).cursor(), 0u);
  // Drops earlier events so that the last one can only come from alt-. below.
  host().events.clear();
  key(empty, "alt-.");
  EXPECT_EQ(ed(empty).vim_state().mode, VimMode::Insert);
  ASSERT_FALSE(host().events.empty());
  EXPECT_TRUE(std::holds_alternative<event::InsertLastArgument>(host().events.back()));

  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_vim_enabled(false, cx); });
  EXPECT_FALSE(ed(e).vim_hint());
}

TEST(VimKeys, CountSaturatesAndPendingKeysShow) {
  VimState state;
  state.mode = VimMode::Normal;
  VimContext cx;
  cx.text = U"abc";
  pembraui_core::core::Keystroke nine;
  nine.key = "9";
  // Nine nines still fit in 32 bits and the tenth does not; the two presses after that show the
  // count stays at the maximum and does not wrap.
  for (int i = 0; i < 12; ++i) vim_handle_key(state, nine, cx);
  EXPECT_EQ(state.count, 4294967295u);
  pembraui_core::core::Keystroke d;
  d.key = "d";
  // The operator takes over the pending state and resets the count to 0, which is why 3dd deletes
  // a single line.
  vim_handle_key(state, d, cx);
  EXPECT_EQ(state.pending_keys, "d");
  EXPECT_EQ(state.pending_operator, 'd');
  EXPECT_EQ(state.count, 0u);
  pembraui_core::core::Keystroke g;
  g.key = "g";
  // Starts afresh, since the pending d would otherwise still be waiting when g arrives.
  state = VimState{};
  state.mode = VimMode::Normal;
  vim_handle_key(state, g, cx);
  EXPECT_EQ(state.pending_operator, 'g');
  EXPECT_EQ(state.pending_keys, "") << "g is not shown";
}

}  // namespace
}  // namespace kelmora::console::input_editor::testing
