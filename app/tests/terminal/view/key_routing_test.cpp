/*
 * Checks the two stages a key press goes through in a terminal pane. The encoding test covers
 * turning a keystroke into the bytes a terminal program expects. The routing tests cover the
 * decision before that: from the focus, the open popups and whether a command runs, a key becomes
 * a pane action, bytes for the program, or is passed on unhandled. Each routing test fills in a
 * TerminalKeyRouting and compares whole KeyRoute values, so both the handled flag and the action
 * have to match.
 */
#include "kelmora/terminal/view/key_routing.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "keystroke_spec.hpp"

namespace kelmora::terminal::view {
namespace {

Keystroke key(std::string_view spec) {
  return testing::keystroke(spec);
}

TEST(TerminalKeyEncoding, KeysBecomeXtermBytes) {
  struct Case {
    std::string_view key;
    int mode;
    // Empty when the key has no encoding, which differs from a key that sends a zero byte.
    std::optional<std::string_view> bytes;
  };
  // Modified cursor and function keys carry a parameter of 1 plus 1 for shift, 2 for alt and 4 for
  // ctrl, so ctrl-shift-up gives 1+1+4 = 6 and alt-left gives 3. A modified arrow keeps its ESC [
  // form even in application cursor mode. The ctrl-2 case spells out its length because a view
  // made from the bare "\0" literal would be empty.
  const Case cases[] = {
      {"ctrl-c", 0, "\x03"},
      {"ctrl-C", 0, "\x03"},
      {"ctrl-a", 0, "\x01"},
      {"ctrl-z", 0, "\x1a"},
      {"ctrl-[", 0, "\x1b"},
      {"ctrl-2", 0, std::string_view("\0", 1)},
      {"ctrl-\\", 0, "\x1c"},
      {"ctrl- ", 0, std::nullopt},
      {"ctrl-space", 0, " "},
      {"ctrl-alt-a", 0, std::nullopt},
      {"ctrl-1", 0, std::nullopt},
      {"up", 0, "\x1b[A"},
      {"up", kKeyModeAppCursor, "\x1bOA"},
      {"end", kKeyModeAppCursor, "\x1bOF"},
      {"pageup", kKeyModeAppCursor, "\x1b[5~"},
      {"shift-up", 0, "\x1b[1;2A"},
      {"shift-up", kKeyModeAppCursor, "\x1b[1;2A"},
      {"ctrl-shift-up", 0, "\x1b[1;6A"},
      {"alt-left", 0, "\x1b[1;3D"},
      {"shift-tab", 0, "\x1b[Z"},
      {"ctrl-tab", 0, "\t"},
      {"cmd-up", 0, "\x1b[A"},
      {"cmd-a", 0, std::nullopt},
      {"alt-enter", 0, "\r"},
      {"backspace", 0, "\x7f"},
      {"escape", 0, "\x1b"},
      {"shift-a", 0, "A"},
      {"alt-x", 0, "\x1bx"},
      {"alt-shift-x", 0, "\x1bX"},
      {"\xc3\xa9", 0, "\xc3\xa9"},
      {"ab", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"meta-a", 0, std::nullopt},
      {"meta-up", 0, "\x1b[A"},
      {"f10", 0, "\x1b[21~"},
      {"f11", 0, "\x1b[23~"},
      {"shift-f1", 0, "\x1b[1;2P"},
      {"ctrl-f12", 0, "\x1b[24;5~"},
  };
  for (const auto& c : cases) {
    const auto got = encode_terminal_key(key(c.key), c.mode);
    // The ASSERT leaves the test on failure, so the dereference after it cannot touch an empty
    // optional.
    if (c.bytes) {
      ASSERT_TRUE(got.has_value()) << c.key;
      EXPECT_EQ(*got, *c.bytes) << c.key;
    } else {
      EXPECT_FALSE(got.has_value()) << c.key;
    }
  }
  // Copy and paste stay with the application.
  EXPECT_FALSE(keystroke_to_pty_bytes(key("cmd-c"), false, false).has_value());
  EXPECT_FALSE(keystroke_to_pty_bytes(key("cmd-v"), false, false).has_value());
  // The first flag selects application cursor keys, as kKeyModeAppCursor does above: ESC O A
  // instead of ESC [ A.
  EXPECT_EQ(keystroke_to_pty_bytes(key("up"), true, false), "\x1bOA");
}

TerminalAction act(PaneKeyAction a) {
  return TerminalAction{a};
}
// Expected route for a key the pane handles itself: marked handled, with an action and no bytes
// for the program.
KeyRoute dispatched(PaneKeyAction a) {
  return {true, act(a)};
}
KeyRoute sent(std::string bytes) {
  return {true, TerminalAction{SendPty{std::move(bytes)}}};
}
// Expected route for a key that is left to whoever has the focus: not handled and no action.
const KeyRoute kPassed{false, std::nullopt};

TEST(TerminalKeyRouting, PromptKeysGoToThePaneOrStayWithTheEditor) {
  // The base state for this test: an idle prompt with the cursor in the editor. The variants below
  // are copies, so a flag set in one does not leak into the next.
  TerminalKeyRouting editing;
  editing.focus = KeyFocus::MainEditor;
  editing.pane_focused = true;
  struct Case {
    std::string_view key;
    KeyRoute route;
  };
  const Case cases[] = {
      {"a", kPassed},
      {"enter", dispatched(PaneKeyAction::Submit)},
      {"shift-enter", kPassed},
      {"up", dispatched(PaneKeyAction::HistoryUp)},
      {"down", dispatched(PaneKeyAction::HistoryDown)},
      {"tab", dispatched(PaneKeyAction::TabComplete)},
      {"right", kPassed},  // no ghost text: the cursor moves
      {"ctrl-r", dispatched(PaneKeyAction::HistorySearchOpen)},
      {"ctrl-shift-i", dispatched(PaneKeyAction::ToggleInputTypeLock)},
      {"ctrl-P", dispatched(PaneKeyAction::WorkflowSearchOpen)},
      {"ctrl-c", dispatched(PaneKeyAction::Interrupt)},
      {"ctrl-alt-v", dispatched(PaneKeyAction::ToggleVimMode)},
      {"ctrl-shift-v", dispatched(PaneKeyAction::Paste)},
      {"cmd-v", dispatched(PaneKeyAction::Paste)},
      {"cmd-c", dispatched(PaneKeyAction::Copy)},
      {"escape", dispatched(PaneKeyAction::DismissCompletion)},
  };
  for (const auto& c : cases) EXPECT_EQ(route_terminal_key(editing, key(c.key)), c.route) << c.key;

  TerminalKeyRouting ghost = editing;
  ghost.ghost_shown = true;
  EXPECT_EQ(route_terminal_key(ghost, key("right")), dispatched(PaneKeyAction::AcceptGhost));
  // Right accepts the ghost text only with the cursor at the end; anywhere else it has to stay a
  // cursor movement.
  ghost.cursor_at_end = false;
  EXPECT_EQ(route_terminal_key(ghost, key("right")), kPassed);
  // On the second line of a multi-line input up moves the cursor, not the history.
  TerminalKeyRouting second_line = editing;
  second_line.cursor_on_first_line = false;
  EXPECT_EQ(route_terminal_key(second_line, key("up")), kPassed);
  // Vim's insert mode keeps the arrows and Escape; its other modes keep Escape.
  TerminalKeyRouting vim = editing;
  vim.vim_enabled = true;
  EXPECT_EQ(route_terminal_key(vim, key("left")), kPassed);
  EXPECT_EQ(route_terminal_key(vim, key("escape")), kPassed);
  // Out of insert mode the arrows reach the history again, although vim is still enabled.
  vim.vim_submode = 1;
  EXPECT_EQ(route_terminal_key(vim, key("up")), dispatched(PaneKeyAction::HistoryUp));
  // The editor's mention menu keeps Enter and the arrows.
  TerminalKeyRouting mention = editing;
  mention.mention_menu_open = true;
  EXPECT_EQ(route_terminal_key(mention, key("enter")), kPassed);
  EXPECT_EQ(route_terminal_key(mention, key("down")), kPassed);
  TerminalKeyRouting popup = editing;
  popup.cmd_history_open = true;
  EXPECT_EQ(route_terminal_key(popup, key("escape")), dispatched(PaneKeyAction::CloseCmdHistory));
  // The history popup is still open here, so these checks also fix the precedence: Escape
  // dismisses the correction first, and Tab applies it instead of completing.
  popup.correction_shown = true;
  EXPECT_EQ(route_terminal_key(popup, key("escape")), dispatched(PaneKeyAction::DismissCorrection));
  EXPECT_EQ(route_terminal_key(popup, key("tab")), dispatched(PaneKeyAction::ApplyCorrection));
}

TEST(TerminalKeyRouting, KeysReachARunningProgram) {
  // One state is changed step by step through this test, so the order of the checks matters:
  // app_cursor_keys, once set, stays on for the later ones.
  TerminalKeyRouting running;
  running.focus = KeyFocus::PaneView;
  running.pane_focused = true;
  running.command_running = true;
  EXPECT_EQ(route_terminal_key(running, key("x")), sent("x"));
  EXPECT_EQ(route_terminal_key(running, key("enter")), sent("\r"));
  EXPECT_EQ(route_terminal_key(running, key("backspace")), sent("\x7f"));
  EXPECT_EQ(route_terminal_key(running, key("ctrl-d")), sent("\x04"));
  EXPECT_EQ(route_terminal_key(running, key("tab")), sent("\t"));
  EXPECT_EQ(route_terminal_key(running, key("escape")), sent("\x1b"));
  EXPECT_EQ(route_terminal_key(running, key("up")), sent("\x1b[A"));
  // Ctrl-C becomes an action rather than the byte 0x03 that the encoder gives for it, while Ctrl-D
  // above goes straight to the program as 0x04.
  EXPECT_EQ(route_terminal_key(running, key("ctrl-c")), dispatched(PaneKeyAction::Interrupt));
  EXPECT_EQ(route_terminal_key(running, key("ctrl-shift-v")), dispatched(PaneKeyAction::Paste));
  running.app_cursor_keys = true;
  EXPECT_EQ(route_terminal_key(running, key("up")), sent("\x1bOA"));
  // From the main editor too, while the program runs.
  running.focus = KeyFocus::MainEditor;
  // The ESC O form comes from app_cursor_keys, still set from the step before.
  EXPECT_EQ(route_terminal_key(running, key("left")), sent("\x1bOD"));
  // Another input of the pane keeps its keys.
  running.focus = KeyFocus::OtherInput;
  EXPECT_EQ(route_terminal_key(running, key("left")), kPassed);
  // With nothing focused in the window the program still gets the keys.
  running.focus = KeyFocus::Nothing;
  EXPECT_EQ(route_terminal_key(running, key("q")), sent("q"));
  // With the focus elsewhere plain typing no longer reaches the program, but Ctrl-C still
  // interrupts as long as the pane counts as focused. Clearing pane_focused ends that too.
  running.focus = KeyFocus::Elsewhere;
  EXPECT_EQ(route_terminal_key(running, key("q")), kPassed);
  EXPECT_EQ(route_terminal_key(running, key("ctrl-c")), dispatched(PaneKeyAction::Interrupt));
  running.pane_focused = false;
  EXPECT_EQ(route_terminal_key(running, key("ctrl-c")), kPassed);
}

TEST(TerminalKeyRouting, OpenSearchesTakeTheirKeys) {
  TerminalKeyRouting r;
  r.focus = KeyFocus::MainEditor;
  r.history_search_open = true;
  // The flag in SearchQueryAppend tells which search gets the text: false for the history search,
  // true for the workflow search.
  EXPECT_EQ(route_terminal_key(r, key("x")),
            (KeyRoute{true, TerminalAction{SearchQueryAppend{false, "x"}}}));
  EXPECT_EQ(route_terminal_key(r, key("backspace")),
            dispatched(PaneKeyAction::HistorySearchBackspace));
  // Enter accepts the match here instead of submitting the prompt, so an open search comes before
  // the editor's own key rules.
  EXPECT_EQ(route_terminal_key(r, key("enter")), dispatched(PaneKeyAction::HistorySearchAccept));
  EXPECT_EQ(route_terminal_key(r, key("escape")), dispatched(PaneKeyAction::HistorySearchClose));
  // Ctrl with a letter goes on to the later steps.
  EXPECT_EQ(route_terminal_key(r, key("ctrl-x")), kPassed);
  // The history search is closed first so that the remaining checks see the workflow search alone.
  r.history_search_open = false;
  r.workflow_search_open = true;
  EXPECT_EQ(route_terminal_key(r, key("down")), dispatched(PaneKeyAction::WorkflowSearchDown));
  EXPECT_EQ(route_terminal_key(r, key("y")),
            (KeyRoute{true, TerminalAction{SearchQueryAppend{true, "y"}}}));
}

}  // namespace
}  // namespace kelmora::terminal::view
