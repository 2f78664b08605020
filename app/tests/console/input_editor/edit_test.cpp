/*
 * Drives an input editor by key specs, committed text and direct calls, then compares its text,
 * cursor and selection with what is expected. The table tests build a new editor for each row and
 * play its keys. The other tests also read what the editor leaves in the fixture: events and
 * notices gathered by the host, and writes counted by the clipboard. Those records are shared by
 * the editors of one test, so they are cleared between steps where a count is checked. Cursor
 * positions count characters, not bytes, and the mention tests give their chips ranges in the same
 * unit.
 */
#include <gtest/gtest.h>

#include "chars.hpp"
#include "editor_fixture.hpp"

namespace kelmora::console::input_editor::testing {
namespace {

using Selection = std::optional<std::pair<std::size_t, std::size_t>>;

// One row of a table test: a starting text and cursor, the keys to play and the state they must
// leave. A row that leaves out want_selection still checks something, namely that no selection
// remains at the end. Positions are in characters, so "héllo" with the cursor at 1 has it just
// before the "é".
struct EditCase {
  const char* name;
  InputEditorKind kind;
  std::string text;
  std::optional<std::size_t> cursor;  // else at the end
  std::vector<std::string> keys;      // key specs; "type:xyz" types a text
  std::string want_text;
  std::size_t want_cursor;
  Selection want_selection = std::nullopt;
};

class EditTable : public EditorTest {
 protected:
  // Plays one row on an editor made for that row alone, so undo history, pending closers and
  // selections never reach the next row. The cursor is placed before the first key, since the keys
  // act from there.
  void run(const EditCase& c) {
    SCOPED_TRACE(c.name);
    auto e = make(c.kind, c.text);
    if (c.cursor)
      update(e, [&](InputEditor& ed, InputEditor::Cx& cx) { ed.set_cursor(*c.cursor, cx); });
    for (const auto& k : c.keys) {
      // The prefix is five characters long, so substr(5) leaves the text itself: "type:f17(" types
      // "f17(". A spec without the prefix is sent as a single key press, which is how a row names
      // keys such as "shift-left".
      if (k.starts_with("type:")) {
        type(e, k.substr(5));
      } else {
        key(e, k);
      }
    }
    // The three checks are expectations rather than assertions, so a failing row reports text,
    // cursor and selection together and the remaining rows still run.
    EXPECT_EQ(ed(e).text(), c.want_text);
    EXPECT_EQ(ed(e).cursor(), c.want_cursor);
    EXPECT_EQ(ed(e).selection(), c.want_selection);
  }
};

// The rows tell apart a closer the editor put in and one that was already there. After typing "("
// into an empty input the text is "()", and ")" only moves the cursor to 2; with "()" as the
// starting text the same key gives "())". The rows with emoji count code points: the joined family
// takes five, so with "a" before it the cursor starts at 6 and one backspace brings it to 1.
TEST_F(EditTable, TypingDeletingAndMoving) {
  const kind::TerminalInput term;
  const EditCase cases[] = {
      {"open bracket pairs", term, "", {}, {"("}, "()", 1},
      {"a typed closer steps over the one put in", term, "", {}, {"(", ")"}, "()", 2},
      {"a closer that was in the text is typed", term, "()", 1, {")"}, "())", 2},
      {"no pair before the partner", term, "x)", 1, {"("}, "x()", 2},
      {"no pair before a word", term, "ab", 0, {"("}, "(ab", 1},
      {"no pair after a backslash", term, "\\", {}, {"("}, "\\(", 2},
      {"one quote before a quote", term, "a\"", 1, {"\""}, "a\"\"", 2},
      {"an apostrophe after a letter stands alone", term, "a b", 1, {"'"}, "a' b", 2},
      {"a quote that closes an open one stands alone", term, "\"a ", {}, {"\""}, "\"a \"", 4},
      {"square and curly pair", term, "", {}, {"[", "{"}, "[{}]", 2},
      {"backspace takes the partner with the opener", term, "", {}, {"(", "backspace"}, "", 0},
      {"backspace leaves a partner it did not put in", term, "()", 1, {"backspace"}, ")", 0},
      {"a moved cursor still steps over", term, "", {}, {"(", "left", "right", ")"}, "()", 2},
      {"a line break keeps the pending closer",
       term,
       "",
       {},
       {"\"", "a", "shift-enter", "b", "\""},
       "\"a\nb\"",
       5},
      {"shift letter is upper case", term, "", {}, {"shift-a", "b"}, "Ab", 2},
      {"space key", term, "a", {}, {"space", "b"}, "a b", 3},
      {"backspace at start does nothing", term, "ab", 0, {"backspace"}, "ab", 0},
      {"backspace", term, "abc", {}, {"backspace"}, "ab", 2},
      {"backspace of a selection",
       term,
       "abcd",
       {},
       {"shift-left", "shift-left", "backspace"},
       "ab",
       2},
      {"word left deletion", term, "foo bar", {}, {"alt-backspace"}, "foo ", 4},
      {"ctrl word left deletion", term, "foo bar", {}, {"ctrl-backspace"}, "foo ", 4},
      {"word right deletion", term, "foo bar", 0, {"ctrl-delete"}, " bar", 0},
      {"word right over blanks", term, "foo  bar", 3, {"alt-delete"}, "foobar", 3},
      {"plain delete removes the next character", term, "abc", 1, {"delete"}, "ac", 1},
      {"alt left to word start", term, "foo bar", {}, {"alt-left"}, "foo bar", 4},
      {"alt right to word end", term, "foo bar", 0, {"alt-right"}, "foo bar", 3},
      {"word chars include dash and underscore", term, "x a-b_c", {}, {"alt-left"}, "x a-b_c", 2},
      {"home and end are per line", term, "ab\ncd", 4, {"home"}, "ab\ncd", 3},
      {"end of line", term, "ab\ncd", 0, {"end"}, "ab\ncd", 2},
      {"cmd left is home", term, "ab\ncd", 5, {"cmd-left"}, "ab\ncd", 3},
      {"shift home selects", term, "abc", {}, {"shift-home"}, "abc", 0, std::pair{0, 3}},
      {"left at 0 clears the selection", term, "abc", {}, {"shift-home", "left"}, "abc", 0},
      {"right with selection steps from the cursor",
       term,
       "abc",
       0,
       {"shift-right", "shift-right", "right"},
       "abc",
       3},
      {"right at the end without ghost", term, "ab", {}, {"right"}, "ab", 2},
      {"typing replaces the selection",
       term,
       "abcd",
       {},
       {"shift-left", "shift-left", "x"},
       "abx",
       3},
      // A selection key with nothing to select leaves no selection: what is typed next
      // is all kept.
      {"shift end at the end selects nothing",
       term,
       "echo ab",
       {},
       {"shift-end", "type:XYZ"},
       "echo abXYZ",
       10},
      {"shift end on an empty input", term, "", {}, {"shift-end", "type:pwd3"}, "pwd3", 4},
      {"shift home at the start", term, "ab", 0, {"shift-home", "type:xy"}, "xyab", 2},
      {"shift left at the start", term, "ab", 0, {"shift-left", "type:xy"}, "xyab", 2},
      {"shift right at the end", term, "ab", {}, {"shift-right", "type:xy"}, "abxy", 4},
      {"a selection taken back to nothing",
       term,
       "ab",
       {},
       {"shift-left", "shift-right", "type:xy"},
       "abxy",
       4},
      {"backspace after an empty selection",
       term,
       "",
       {},
       {"home", "shift-end", "backspace", "type:python3"},
       "python3",
       7},
      {"backspace at the end after shift end",
       term,
       "abc",
       {},
       {"shift-end", "backspace", "type:xy"},
       "abxy",
       4},
      {"shift enter breaks the line", term, "ab", 1, {"shift-enter"}, "a\nb", 2},
      {"plain enter leaves the command", term, "ab", {}, {"enter"}, "ab", 2},
      {"multiline enter breaks the line", kind::Multiline{"m", 80}, "ab", {}, {"enter"}, "ab\n", 3},
      {"plain field ignores enter", kind::Plain{"p"}, "ab", {}, {"enter"}, "ab", 2},
      {"alt dot types nothing in a plain field", kind::Plain{"p"}, "ab", {}, {"alt-."}, "ab", 2},
      {"ctrl letters type nothing", term, "ab", {}, {"ctrl-q", "ctrl-a"}, "ab", 2},
      {"select all", term, "abc", 1, {"cmd-a"}, "abc", 3, std::pair{0, 3}},
      {"ctrl a selects all of a field",
       kind::Plain{"p"},
       "abc",
       1,
       {"ctrl-a"},
       "abc",
       3,
       std::pair{0, 3}},
      {"ctrl a selects all of a search",
       kind::Search{},
       "abc",
       0,
       {"ctrl-a"},
       "abc",
       3,
       std::pair{0, 3}},
      {"a search takes exactly what is typed",
       kind::Search{},
       "",
       {},
       {"type:f17(\""},
       "f17(\"",
       5},
      {"backspace in a search takes one character",
       kind::Search{},
       "",
       {},
       {"type:f17(", "backspace"},
       "f17",
       3},
      {"up and down between lines keep the column", term, "abc\nde", 5, {"up"}, "abc\nde", 1},
      {"down onto a shorter line", term, "abc\nde", 3, {"down"}, "abc\nde", 6},
      {"up on the first line stays", term, "abc", 1, {"up"}, "abc", 1},
      {"accented text counts characters", term, "héllo", 1, {"delete", "type:e"}, "hello", 2},
      // An emoji with its skin tone, a joined family, a flag and a letter with its marks
      // are each one step of the cursor and one deletion.
      {"left steps over an emoji and its skin tone",
       term,
       "x\U0001F44D\U0001F3FDy",
       {},
       {"left", "left", "backspace"},
       "\U0001F44D\U0001F3FDy",
       0},
      {"backspace takes a joined family whole",
       term,
       "a\U0001F468\u200D\U0001F469\u200D\U0001F467b",
       6,
       {"backspace"},
       "ab",
       1},
      {"delete takes a letter with its marks", term, "Z\u030C\u0323!", 0, {"delete"}, "!", 0},
      {"right steps over a flag",
       term,
       "\U0001F1E9\U0001F1EAx",
       0,
       {"right", "type:y"},
       "\U0001F1E9\U0001F1EAyx",
       3},
      {"shift left selects the whole emoji",
       term,
       "x\U0001F44D\U0001F3FD",
       {},
       {"shift-left"},
       "x\U0001F44D\U0001F3FD",
       1,
       std::pair{1, 3}},
  };
  for (const auto& c : cases) run(c);
}

// An undo step restores text and cursor, and typing over a selection makes two of them. With "cd"
// selected in "abcd", typing "x" gives "abx"; the first undo returns to "ab", after the deletion,
// and the second to "abcd" with the cursor at 2 and nothing selected. Typed characters are undone
// one at a time, and a new edit after an undo empties the redo stack.
TEST_F(EditTable, UndoAndRedoGroups) {
  const kind::TerminalInput term;
  const EditCase cases[] = {
      {"undo one typed character", term, "", {}, {"type:ab", "ctrl-z"}, "a", 1},
      {"undo everything", term, "", {}, {"type:ab", "ctrl-z", "cmd-z", "ctrl-z"}, "", 0},
      {"redo with y", term, "", {}, {"type:ab", "ctrl-z", "ctrl-y"}, "ab", 2},
      {"redo with shift z", term, "", {}, {"type:ab", "ctrl-z", "ctrl-z", "cmd-shift-z"}, "a", 1},
      {"redo with an empty stack", term, "x", {}, {"ctrl-y"}, "x", 1},
      {"new edit forgets redo", term, "", {}, {"type:ab", "ctrl-z", "c", "ctrl-y"}, "ac", 2},
      {"replacing a selection undoes in two steps",
       term,
       "abcd",
       {},
       {"shift-left", "shift-left", "x", "ctrl-z"},
       "ab",
       2},
      {"second step restores the selection's text",
       term,
       "abcd",
       {},
       {"shift-left", "shift-left", "x", "ctrl-z", "ctrl-z"},
       "abcd",
       2},
  };
  for (const auto& c : cases) run(c);
}

// Whoever types a whole command, closing characters included, gets exactly what was
// typed: the partners the editor put in are stepped over, and one left behind by an
// unclosed opener goes when the character after it is typed over.
TEST_F(EditorTest, CommandsTypedKeyByKeyComeOutAsTyped) {
  // The raw strings use the delimiter c because some commands contain a parenthesis followed by a
  // double quote, as in echo ")", which would end a raw string without a delimiter.
  const char* commands[] = {
      R"c(echo [a] 'b' (c) "d" {e})c",
      R"c(printf '\e[1;31mred\e[0m and \e[4mlined\e[0m\n'; sleep 4)c",
      R"c(git log --format="%h %s" -3)c",
      R"c(echo "it's $(date +%H) o'clock" && echo ${HOME})c",
      R"c(awk '{print $1}' f | sed -e's/[a-z]/X/g')c",
      R"c([[ -f x ]] && echo $((1 + (2 * 3))))c",
      R"c(find . \( -name '*.c' -o -name "*.h" \) -print)c",
      R"c(echo ")" ')' "]" ''; echo "a 'b' c")c",
      R"c(python3 -c "print({'a': [1, (2, 3)]})")c",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    auto e = make(kind::TerminalInput{});
    type(e, command);
    EXPECT_EQ(ed(e).text(), command);
    // The byte length serves as the expected cursor here because these commands are plain ASCII,
    // one byte to a character. A command with wider characters would need its decoded length
    // instead.
    EXPECT_EQ(ed(e).cursor(), std::string_view(command).size());
  }
  // Fields other than the command line pair the same way; a password never pairs.
  auto plain = make(kind::Plain{"filter"});
  type(plain, "f(x) = 'y'");
  EXPECT_EQ(ed(plain).text(), "f(x) = 'y'");
  // A field its owner searches with gets no partner.
  auto filter = make(kind::Plain{"block_filter"});
  // Literal typing is switched on before the first key. The text typed next ends in an opener with
  // no closer, which shows the difference: a partner put in by the editor would still stand after
  // it, while a closed pair reads the same with or without pairing.
  update(filter, [](InputEditor& ed, InputEditor::Cx&) { ed.set_literal_typing(true); });
  type(filter, "f17(");
  EXPECT_EQ(ed(filter).text(), "f17(");
  key(filter, "backspace");
  EXPECT_EQ(ed(filter).text(), "f17");
  // The last argument makes this a masked field. Both the parenthesis and the apostrophe are left
  // unclosed in the typed text, so a partner added for either would show up in the comparison.
  auto password = make(kind::Settings{"key"}, "", true);
  type(password, "p(a'ss");
  EXPECT_EQ(ed(password).text(), "p(a'ss");
}

// Text that arrives as committed text rather than as keys (an input method, an emoji
// picker, a character the keyboard map lacks) mixes with typed keys in any order and the
// line still holds exactly what was typed.
TEST_F(EditorTest, TextCommittedBetweenKeysComesOutAsTyped) {
  const char* commands[] = {
      "echo 'é'",
      "printf '日本語 é 🎉\\n'",
      R"c(echo "naïve (café)" [ü] {ß})c",
      R"c(echo ")" ')' "]" ''; echo "a 'b' c")c",
  };
  // The four ways to split a command between key presses and committed text. The first three go
  // character by character through the loop below; the last hands over the whole command in one
  // action, so the editor sees quotes and brackets together with what follows them.
  enum class Way { OnlyWideAsText, EveryCharAsText, Alternating, WholeAsOneText };
  for (const char* command : commands) {
    for (Way way :
         {Way::OnlyWideAsText, Way::EveryCharAsText, Way::Alternating, Way::WholeAsOneText}) {
      SCOPED_TRACE(::testing::Message() << command << " way " << static_cast<int>(way));
      auto e = make(kind::TerminalInput{});
      if (way == Way::WholeAsOneText) {
        act(e, {action::CommitText{command}});
      } else {
        std::size_t n = 0;
        for (char32_t c : decode(command)) {
          std::string one;
          append_utf8(one, c);
          // Alternating commits the characters at odd positions and presses the rest as keys. For
          // "echo 'é'" both quotes, at 5 and 7, arrive as text and the "é" at 6 as a key, so an
          // opener and its closer are also tried with a different kind of input between them.
          // OnlyWideAsText commits just the characters outside ASCII.
          const bool as_text = way == Way::EveryCharAsText || (way == Way::Alternating && n % 2) ||
                               (way == Way::OnlyWideAsText && c >= 0x80);
          if (as_text) {
            act(e, {action::CommitText{one}});
          } else {
            // A blank has to be named "space" in a key spec; other characters stand for
            // themselves.
            key(e, c == ' ' ? "space" : one);
          }
          ++n;
        }
      }
      EXPECT_EQ(ed(e).text(), command);
      // The expected cursor is the decoded length, because the cursor counts characters: "echo
      // 'é'" has 8 characters but 9 bytes.
      EXPECT_EQ(ed(e).cursor(), decode(command).size());
    }
  }
}

TEST_F(EditorTest, SetTextAndInsertText) {
  auto e = make(kind::TerminalInput{}, "old");
  type(e, "x");
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_text("héllo", cx); });
  EXPECT_EQ(ed(e).cursor(), 5u);
  // set_text takes no snapshot: undo goes back past it to the typed edit's state.
  key(e, "ctrl-z");
  EXPECT_EQ(ed(e).text(), "old");

  // Inserted text has its line endings reduced to a bare line feed, so the four bytes "a\r\nb"
  // become three characters and the cursor ends at 3. The event checked below carries the text
  // after that change, not the text as it was passed in.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    ed.set_text("", cx);
    ed.insert_text("a\r\nb", cx);
  });
  EXPECT_EQ(ed(e).text(), "a\nb");
  EXPECT_EQ(ed(e).cursor(), 3u);
  // This must stop the test when it fails, since back() on an empty vector is undefined.
  ASSERT_FALSE(host().events.empty());
  const auto* changed = std::get_if<event::Changed>(&host().events.back());
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->text, "a\nb");
}

// In a command line ctrl-x cuts and ctrl-v pastes, but ctrl-c does not copy. The write count
// follows from that: none after ctrl-c, one after cmd-c, two after ctrl-x. Pasting an empty
// clipboard leaves the text as it is.
TEST_F(EditorTest, ClipboardKeys) {
  auto e = make(kind::TerminalInput{}, "hello world");
  keys(e, {"shift-alt-left"});
  ASSERT_EQ(ed(e).selected_text(), "world");
  key(e, "ctrl-c");
  EXPECT_EQ(clipboard->writes, 0) << "ctrl-c is the terminal's interrupt, not a copy";
  key(e, "cmd-c");
  EXPECT_EQ(clipboard->text, "world");
  key(e, "ctrl-x");
  EXPECT_EQ(ed(e).text(), "hello ");
  EXPECT_EQ(clipboard->writes, 2);

  clipboard->text = "there";
  key(e, "ctrl-v");
  EXPECT_EQ(ed(e).text(), "hello there");
  key(e, "ctrl-z");
  EXPECT_EQ(ed(e).text(), "hello ") << "a paste is one undo step";

  clipboard->text.clear();
  key(e, "cmd-v");
  EXPECT_EQ(ed(e).text(), "hello ");
}

// What is selected becomes the desktop's selection once per selection; a selection
// that goes and comes back is published again; a password field publishes nothing.
TEST_F(EditorTest, ASelectionBecomesTheDesktopsSelection) {
  auto e = make(kind::TerminalInput{}, "hello world");
  keys(e, {"shift-alt-left"});
  EXPECT_EQ(clipboard->selection, "world");
  EXPECT_EQ(clipboard->selection_writes, 1);
  EXPECT_EQ(clipboard->writes, 0) << "selecting is not copying";
  // The second press extends the selection from "world" to the whole line and is published as the
  // second write. The third has nothing left to extend over, so the selection is unchanged and the
  // count stays at 2. The "end" key then drops the selection, which is why selecting "world" once
  // more counts as a third write.
  keys(e, {"shift-alt-left"});
  EXPECT_EQ(clipboard->selection, "hello world");
  keys(e, {"shift-alt-left"});
  EXPECT_EQ(clipboard->selection_writes, 2) << "the same selection is not published again";
  keys(e, {"end", "shift-alt-left"});
  EXPECT_EQ(clipboard->selection, "world");
  EXPECT_EQ(clipboard->selection_writes, 3);

  auto secret = make(kind::Settings{"openai"}, "sk-secret", true);
  key(secret, "cmd-a");
  EXPECT_EQ(clipboard->selection_writes, 3);
}

// A masked field can be selected and edited, but its content must not leave it. Copy and cut write
// nothing to the clipboard, and cut does not delete either. The selection survives both keys, so
// the single backspace removes all nine characters and the "X" typed next is the whole text.
TEST_F(EditorTest, MaskedFieldKeepsItsTextToItself) {
  auto e = make(kind::Settings{"openai"}, "sk-secret", true);
  EXPECT_EQ(ed(e).cursor(), 9u);
  key(e, "cmd-a");
  key(e, "cmd-c");
  key(e, "cmd-x");
  EXPECT_EQ(clipboard->writes, 0);
  EXPECT_EQ(ed(e).text(), "sk-secret");
  key(e, "backspace");
  type(e, "X");
  EXPECT_EQ(ed(e).text(), "X");
  key(e, "ctrl-z");
  EXPECT_EQ(ed(e).text(), "X") << "no password in the history";

  // Debug text may end up in a log, so neither the key pressed nor the value in a notice may
  // appear in it. The notice still names its field, "openai", so a reader can tell which setting
  // changed.
  const InputEditorAction typed{action::KeyDown{keystroke("q"), true}};
  EXPECT_EQ(typed.debug_text().find('q'), std::string::npos) << typed.debug_text();
  ASSERT_FALSE(host().notices.empty());
  const auto debug = host().notices.back().debug_text();
  EXPECT_EQ(debug.find("X\""), std::string::npos);
  EXPECT_NE(debug.find("openai"), std::string::npos) << debug;
}

// Each kind reports in its own way. A search sends its text on each change, and escape clears it
// and reports the empty text. A rename says nothing while being typed and sends one notice for
// enter or escape. A settings field reports typed and pasted changes with its key, so typing "g"
// and pasting "it" gives two notices, the second with "git". A plain field raises Changed events,
// and a multi-line one raises none.
TEST_F(EditorTest, KindsTellTheirOwners) {
  auto search = make(kind::Search{}, "abc");
  type(search, "d");
  key(search, "left");  // a pure move says nothing to the owner
  key(search, "escape");
  EXPECT_EQ(ed(search).text(), "");
  ASSERT_EQ(host().notices.size(), 2u);
  EXPECT_EQ(std::get<notice::SidebarSearchInput>(host().notices[0].value).text, "abcd");
  EXPECT_EQ(std::get<notice::SidebarSearchInput>(host().notices[1].value).text, "");

  host().notices.clear();
  auto rename = make(kind::Rename{7});
  type(rename, "tab");
  EXPECT_TRUE(host().notices.empty());
  key(rename, "enter");
  key(rename, "escape");
  ASSERT_EQ(host().notices.size(), 2u);
  EXPECT_EQ(std::get<notice::CommitRenameTab>(host().notices[0].value).tab_id, 7u);
  EXPECT_TRUE(std::holds_alternative<notice::CancelRenameTab>(host().notices[1].value));

  host().notices.clear();
  auto settings = make(kind::Settings{"mcp_name"});
  type(settings, "g");
  clipboard->text = "it";
  key(settings, "ctrl-v");
  ASSERT_EQ(host().notices.size(), 2u);
  const auto& pasted = std::get<notice::UpdateProviderKey>(host().notices[1].value);
  EXPECT_EQ(pasted.key, "mcp_name");
  EXPECT_EQ(pasted.text, "git") << "a pasted value reaches the settings too";

  host().events.clear();
  auto plain = make(kind::Plain{"block_filter"});
  type(plain, "x");
  auto multi = make(kind::Multiline{"commit", 80});
  type(multi, "y");
  ASSERT_EQ(host().events.size(), 1u) << "multi-line fields stay silent";
  EXPECT_EQ(std::get<event::Changed>(host().events[0]).text, "x");
}

// The editor does not carry out these requests by itself. For alt-. and for the right key at the
// end of a line with ghost text it only raises an event and leaves its text alone; the owner
// answers by calling back, as accept_ghost does here, which appends the ghost to the text and
// clears it.
TEST_F(EditorTest, TerminalInputEvents) {
  auto e = make(kind::TerminalInput{}, "ls");
  key(e, "alt-.");
  EXPECT_EQ(ed(e).text(), "ls");
  ASSERT_FALSE(host().events.empty());
  EXPECT_TRUE(std::holds_alternative<event::InsertLastArgument>(host().events.back()));

  update(e,
         [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_ghost_text(std::string(" -la"), cx); });
  host().events.clear();
  key(e, "right");
  ASSERT_EQ(host().events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::AcceptGhost>(host().events[0]));
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.accept_ghost(cx); });
  EXPECT_EQ(ed(e).text(), "ls -la");
  EXPECT_FALSE(ed(e).ghost_text());

  // A key for an editor without focus is ignored.
  app().update([&](core::AppContext& cx) {
    // Moving the focus to the host takes it from the editor, so the "z" typed next must have no
    // effect.
    cx.update_view(*host_, [](Host&, core::ViewContext<Host>& hcx) { hcx.focus_self(); });
  });
  type(e, "z");
  EXPECT_EQ(ed(e).text(), "ls -la");
}

TEST_F(EditorTest, ConfigurationNotifiesOnlyOnChange) {
  auto e = make(kind::TerminalInput{}, "", false, "Ask AI or run a command");
  // Tells whether the editor is waiting to be drawn again. The window may have no invalidation at
  // all, hence the null check before looking for the editor's id among the updated views.
  auto render_marked = [&] {
    bool marked = false;
    app().update([&](core::AppContext& cx) {
      const auto* inv = cx.invalidation(window);
      marked = inv != nullptr && inv->updated.contains(e.id());
    });
    return marked;
  };
  // Making the editor marks it for drawing, so the loop runs until that is handled. Without a
  // clean start the check after the calls below could not tell an old mark from a new one.
  loop->run_until_idle();
  ASSERT_FALSE(render_marked());
  // Four calls that change nothing: an empty ghost where there is none, the placeholder given at
  // creation, the same font at a size of 14.005, which counts as no change, and accepting a ghost
  // that does not exist. None of them may ask for a redraw.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    ed.set_ghost_text(std::string(), cx);
    ed.set_placeholder("Ask AI or run a command", cx);
    ed.set_font(ed.font_family(), 14.005f, cx);
    ed.accept_ghost(cx);
  });
  EXPECT_FALSE(render_marked());
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_placeholder("Ask Kelmora…", cx); });
  EXPECT_TRUE(render_marked());

  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    ed.enable_vim(cx);
    ed.set_vim_enabled(true, cx);
  });
  EXPECT_EQ(ed(e).vim_state().mode, VimMode::Insert);
  key(e, "escape");
  // Escape has just moved the editor from Insert to Normal. Enabling vim again must keep that
  // mode, so owners can repeat the call without throwing the user back into Insert.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.enable_vim(cx); });
  EXPECT_EQ(ed(e).vim_state().mode, VimMode::Normal) << "a second enable changes nothing";

  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    ed.set_theme(kelmora::theme::kLightThemeColors, cx);
  });
  // The light foreground at 229 and 102 over the light background, as drawn.
  EXPECT_EQ(ed(e).text_color(), (ColorU{0x32, 0x32, 0x34, 255}));
  EXPECT_EQ(ed(e).ghost_color(), (ColorU{0x6f, 0x6f, 0x70, 255}));
  EXPECT_EQ(ed(e).cursor_color(), (ColorU{0x19, 0x82, 0xc4, 255}));
}

TEST_F(EditorTest, ElementIdsFollowKindAndSerial) {
  auto a = make(kind::Search{});
  auto b = make(kind::Settings{"mcp_name"});
  auto c = make(kind::Rename{3});
  const std::string first = ed(a).element_id();
  ASSERT_TRUE(first.starts_with("input_editor_search_"));
  // The prefix "input_editor_search_" is 20 characters long, so the rest is the serial. One
  // counter serves all the kinds and goes up with each editor, so the order of the make calls
  // gives the expected numbers. Reading the first serial keeps the test independent of how many
  // editors were made before it.
  const auto serial = std::stoull(first.substr(20));
  EXPECT_EQ(ed(b).element_id(), "input_editor_settings_mcp_name_" + std::to_string(serial + 1));
  EXPECT_EQ(ed(c).element_id(), "input_editor_rename_3_" + std::to_string(serial + 2));
  auto t = make(kind::TerminalInput{});
  auto m = make(kind::Multiline{"commit", 80});
  auto p = make(kind::Plain{"model_search"});
  EXPECT_EQ(ed(t).element_id(), "terminal_input_text_" + std::to_string(serial + 3));
  EXPECT_EQ(ed(m).element_id(), "input_editor_multiline_commit_" + std::to_string(serial + 4));
  EXPECT_EQ(ed(p).element_id(), "input_editor_plain_model_search_" + std::to_string(serial + 5));
}

// --- mentions and chips -------------------------------------------------------------

class MentionTest : public EditorTest {
 protected:
  core::ViewHandle<InputEditor> mention_editor(std::string text = {}) {
    auto e = make(kind::TerminalInput{}, std::move(text));
    update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_mentions_enabled(true, cx); });
    return e;
  }
  // Plays the owner's part in answering a mention query. The start must be the position of the "@"
  // being completed, because the editor drops a list for another position. Each label is what gets
  // inserted, and the path made from it, such as "/p/src" for "src", becomes the value of the
  // chip.
  void entries(const core::ViewHandle<InputEditor>& e, std::size_t start,
               std::vector<std::string> labels) {
    std::vector<MentionEntry> list;
    for (auto& l : labels) list.push_back({"/p/" + l, 1, l, false});
    update(e, [&](InputEditor& ed, InputEditor::Cx& cx) {
      ed.set_mention_entries(start, std::move(list), cx);
    });
  }
  // Lists the mention events in the order they were raised and skips the others, such as text
  // changes, so a test can compare the whole sequence at once.
  std::vector<std::string> mention_log() {
    std::vector<std::string> out;
    for (const auto& ev : host().events) {
      if (const auto* q = std::get_if<event::MentionQuery>(&ev)) {
        out.push_back("query " + std::to_string(q->start) + " '" + q->query + "'");
      } else if (std::holds_alternative<event::MentionClosed>(ev)) {
        out.push_back("closed");
      }
    }
    return out;
  }
};

// The "@" stands at position 3, after "ls ". Typing it opens an empty query, each letter sends a
// longer one, and the blank closes the mention. All the queries carry the same start, which is
// what an answer is matched against.
TEST_F(MentionTest, QueryOpensAfterBlankAndClosesOnSpace) {
  auto e = mention_editor();
  type(e, "ls @ab ");
  EXPECT_EQ(mention_log(),
            (std::vector<std::string>{"query 3 ''", "query 3 'a'", "query 3 'ab'", "closed"}));
  host().events.clear();
  type(e, "x@y");
  EXPECT_TRUE(mention_log().empty()) << "an @ after a letter is no mention";
}

TEST_F(MentionTest, AcceptingMakesOneChipAndChipsEditAsUnits) {
  // Enter takes the selected entry; up and down go round the list.
  const std::pair<std::vector<std::string>, std::string> moves[] = {
      {{}, "see README.md"},
      {{"down"}, "see src"},
      {{"up"}, "see docs"},
      {{"up", "down"}, "see README.md"},
      {{"down", "down", "down"}, "see README.md"},
  };
  // The first entry is selected when the list arrives, so no keys at all take README.md. With
  // three entries, one step up wraps to docs and three steps down come back to the first.
  for (const auto& [path, taken] : moves) {
    auto picked = mention_editor();
    type(picked, "see @ab");
    entries(picked, 4, {"README.md", "src", "docs"});
    keys(picked, path);
    key(picked, "enter");
    EXPECT_EQ(ed(picked).text(), taken) << ::testing::PrintToString(path);
  }
  // An answer for another mention is dropped: Enter finds nothing to take.
  auto stale = mention_editor();
  type(stale, "see @ab");
  entries(stale, 0, {"stale"});
  key(stale, "enter");
  EXPECT_EQ(ed(stale).text(), "see @ab") << "an answer for another mention is dropped";

  auto e = mention_editor();
  type(e, "see @ab");
  entries(e, 4, {"README.md", "src", "docs"});
  keys(e, {"up", "down"});
  key(e, "enter");
  EXPECT_EQ(ed(e).text(), "see README.md");
  ASSERT_EQ(ed(e).decorations().size(), 1u);
  // The chip replaces the typed "@ab" and covers the nine characters of "README.md", from 4 up to
  // but not including 13.
  EXPECT_EQ(ed(e).decorations()[0].start, 4u);
  EXPECT_EQ(ed(e).decorations()[0].end, 13u);
  EXPECT_EQ(ed(e).decorations()[0].value, "/p/README.md");
  EXPECT_FALSE(ed(e).mention_start());
  EXPECT_EQ(mention_log().back(), "closed");

  // The cursor inside a chip is no insertion point: typing lands after it.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_cursor(6, cx); });
  type(e, "!");
  EXPECT_EQ(ed(e).text(), "see README.md!");
  EXPECT_EQ(ed(e).decorations().size(), 1u);

  // Backspace right after the chip takes the whole chip.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_cursor(13, cx); });
  key(e, "backspace");
  EXPECT_EQ(ed(e).text(), "see !");
  EXPECT_TRUE(ed(e).decorations().empty());
}

TEST_F(MentionTest, DeletionsDropTouchedChipsAndShiftLaterOnes) {
  auto e = mention_editor("x ");
  for (const char* label : {"aa", "bb"}) {
    type(e, "@");
    // The start is read from the editor because it differs for each label: 2 for the first, and 5
    // for the second, once "aa" and a blank are in the text.
    const std::size_t start = *ed(e).mention_start();
    entries(e, start, {label});
    key(e, "enter");
    type(e, " ");
  }
  ASSERT_EQ(ed(e).text(), "x aa bb ");
  ASSERT_EQ(ed(e).decorations().size(), 2u);
  // Extending right steps over a chip whole, so the selection ends after "aa".
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_cursor(1, cx); });
  // The first step goes from 1 to 2 over the blank, the second from 2 to 4 over the whole chip
  // "aa". Deleting that range removes three characters, so the chip "bb" moves from 5–7 to 2–4.
  keys(e, {"shift-right", "shift-right"});
  EXPECT_EQ(ed(e).selection(), (std::pair<std::size_t, std::size_t>{1, 4}));
  key(e, "backspace");
  EXPECT_EQ(ed(e).text(), "x bb ");
  ASSERT_EQ(ed(e).decorations().size(), 1u) << "the touched chip is gone";
  EXPECT_EQ(ed(e).decorations()[0].label, "bb");
  EXPECT_EQ(ed(e).decorations()[0].start, 2u);
  EXPECT_EQ(ed(e).decorations()[0].end, 4u);
  // A deletion that only touches a chip's edge from inside drops it as well.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_cursor(4, cx); });
  key(e, "alt-backspace");
  EXPECT_EQ(ed(e).text(), "x  ");
  EXPECT_TRUE(ed(e).decorations().empty());
  // Two deletions were made, so two undos are needed: the first brings back "bb", the second "aa".
  // Undo has to restore the chips along with the text, or the words would return as plain
  // characters.
  key(e, "ctrl-z");
  key(e, "ctrl-z");
  EXPECT_EQ(ed(e).decorations().size(), 2u) << "undo brings the chips back";
}

// Closing a mention leaves the typed text in place, whether by escape or by enter with no entries,
// and enter adds no line break. A click on an entry that arrives after the menu has closed is
// ignored.
TEST_F(MentionTest, EscapeAndOutOfRangeEnterClose) {
  auto e = mention_editor();
  type(e, "@a");
  key(e, "escape");
  EXPECT_FALSE(ed(e).mention_start());
  type(e, " @");
  key(e, "enter");
  EXPECT_FALSE(ed(e).mention_start()) << "enter with nothing offered closes the menu";
  EXPECT_EQ(ed(e).text(), "@a @");
  act(e, {action::ClickMentionEntry{0}});
  EXPECT_EQ(ed(e).text(), "@a @");
}

}  // namespace
}  // namespace kelmora::console::input_editor::testing
