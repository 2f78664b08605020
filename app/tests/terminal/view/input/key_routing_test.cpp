/*
 * Pins down where a keystroke goes in a terminal pane: to the running program as bytes, to the
 * application as an action, or on to the focused editor. Most tests fill a TerminalKeyRouting with
 * the pane's state, pass it with a key to route_terminal_key and compare the returned KeyRoute,
 * which pairs a "consumed" flag with an optional action. Variants are copies of a base state with
 * a few fields changed, so a different result comes from those fields. Many rows exist to fix
 * which of two competing handlers wins, so reordering the routing steps shows up here.
 */
#include "kelmora/terminal/view/input/key_routing.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "keystroke_spec.hpp"

namespace kelmora::terminal::view {
namespace {

// Specs name the modifiers first, joined by dashes, as in "ctrl-shift-up"; parsing is left to the
// shared test helper.
Keystroke key(std::string_view spec) {
  return console::input_editor::testing::keystroke(spec);
}

// Covers the encoder alone, without any focus or menu state. Ctrl with a letter keeps the low five
// bits, so both c (0x63) and C (0x43) give 0x03. For special keys the xterm modifier number is 1
// plus 1 for Shift, 2 for Alt and 4 for Ctrl: shift-up carries 2, alt-left 3, ctrl-f12 5 and
// ctrl-shift-up 6.
TEST(TerminalKeyEncoding, KeysBecomeXtermBytes) {
  struct Case {
    std::string_view key;
    int mode;
    // Empty means that the key has no encoding, which differs from a key that encodes to a NUL
    // byte.
    std::optional<std::string_view> bytes;
  };
  // Application cursor mode changes only unmodified cursor keys, from ESC [ to ESC O; Page Up and
  // shift-up keep their form. The NUL of ctrl-2 needs an explicit length, as a plain literal would
  // be measured as empty. Alt puts ESC before a character. Cmd and meta are ignored on the arrow
  // keys but suppress a letter. A single UTF-8 character passes through unchanged, while an
  // unknown name such as "ab" yields nothing. The numbers of F10 and F11 skip 22, as xterm's do.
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
    if (c.bytes) {
      // A missing value has to end the test here, because the next line dereferences it.
      ASSERT_TRUE(got.has_value()) << c.key;
      EXPECT_EQ(*got, *c.bytes) << c.key;
    } else {
      EXPECT_FALSE(got.has_value()) << c.key;
    }
  }
  // Copy and paste stay with the application.
  EXPECT_FALSE(keystroke_to_pty_bytes(key("cmd-c"), false, false).has_value());
  EXPECT_FALSE(keystroke_to_pty_bytes(key("cmd-v"), false, false).has_value());
  // The first flag selects application cursor keys, hence ESC O and not ESC [.
  EXPECT_EQ(keystroke_to_pty_bytes(key("up"), true, false), "\x1bOA");
}

// The parameter converts a concrete action to TerminalAction, so a table row can name the action
// directly inside a braced KeyRoute.
TerminalAction act(TerminalAction a) {
  return TerminalAction{a};
}
// The key is consumed and an action runs; the editor does not get it as well.
KeyRoute dispatched(TerminalAction a) {
  return {true, act(a)};
}
// Input for the program is also an action, SendPty, so a route to the program is a consumed key
// like any other.
KeyRoute sent(std::string bytes) {
  return {true, TerminalAction{actions::SendPty{std::move(bytes)}}};
}
// Neither consumed nor acted on: the key continues to whatever has the focus. Two more shapes
// occur below: {true, nullopt} swallows a key, and {false, action} runs an action and still lets
// the key through.
const KeyRoute kPassed{false, std::nullopt};

// A key of a table of cases: what it shows, the routing it meets and where it goes.
struct RoutedKey {
  // Printed on failure, since one table may use the same key under several states.
  std::string_view what;
  // Held by value, so a row keeps the state it was built with even if the source variable changes
  // afterwards.
  TerminalKeyRouting routing;
  std::string_view key;
  KeyRoute route;
};

TEST(TerminalKeyRouting, PromptKeysGoToThePaneOrStayWithTheEditor) {
  // An idle prompt. Fields not set here keep their defaults, and the cases below rely on them: the
  // cursor counts as being on the first line and at the end of the text until a test says
  // otherwise.
  TerminalKeyRouting editing;
  editing.focus = KeyFocus::MainEditor;
  editing.pane_focused = true;
  struct Case {
    std::string_view key;
    KeyRoute route;
  };
  // Ctrl-c becomes the Interrupt action and not the byte 0x03. Paste has two bindings,
  // ctrl-shift-v and cmd-v. Letters and shift-enter are left to the editor, while plain Enter
  // submits.
  const Case cases[] = {
      {"a", kPassed},
      {"enter", dispatched(actions::Submit{})},
      {"shift-enter", kPassed},
      {"up", dispatched(actions::HistoryUp{})},
      {"down", dispatched(actions::HistoryDown{})},
      {"tab", dispatched(actions::TabComplete{})},
      {"right", kPassed},  // no ghost text: the cursor moves
      {"ctrl-r", dispatched(actions::HistorySearchOpen{})},
      {"ctrl-shift-i", dispatched(actions::ToggleInputTypeLock{})},
      {"ctrl-P", dispatched(actions::WorkflowSearchOpen{})},
      {"ctrl-c", dispatched(actions::Interrupt{})},
      {"ctrl-alt-v", dispatched(actions::ToggleVimMode{})},
      {"ctrl-shift-v", dispatched(actions::Paste{})},
      {"cmd-v", dispatched(actions::Paste{})},
      {"cmd-c", dispatched(actions::Copy{})},
      {"escape", dispatched(actions::DismissCompletion{})},
  };
  for (const auto& c : cases) EXPECT_EQ(route_terminal_key(editing, key(c.key)), c.route) << c.key;

  TerminalKeyRouting ghost = editing;
  ghost.ghost_shown = true;
  EXPECT_EQ(route_terminal_key(ghost, key("right")), dispatched(actions::AcceptGhost{}));
  // The ghost is still shown, yet Right is passed on: it accepts the suggestion only from the end
  // of the text, otherwise the cursor could not be moved through the line.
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
  vim.vim_submode = 1;
  // Enabling Vim does not by itself take Up away from the history: with submode 1 it is routed as
  // it is without Vim.
  EXPECT_EQ(route_terminal_key(vim, key("up")), dispatched(actions::HistoryUp{}));
  // The editor's mention menu keeps Enter and the arrows.
  TerminalKeyRouting mention = editing;
  mention.mention_menu_open = true;
  // Without the menu Enter would submit the prompt and Down would step through the history, so the
  // menu has to be tested before both.
  EXPECT_EQ(route_terminal_key(mention, key("enter")), kPassed);
  EXPECT_EQ(route_terminal_key(mention, key("down")), kPassed);
  TerminalKeyRouting popup = editing;
  popup.cmd_history_open = true;
  EXPECT_EQ(route_terminal_key(popup, key("escape")), dispatched(actions::CloseCmdHistory{}));
  // The history pop-up stays open in this state. Escape now dismisses the correction first, so one
  // press closes one layer, and Tab applies the correction instead of completing.
  popup.correction_shown = true;
  EXPECT_EQ(route_terminal_key(popup, key("escape")), dispatched(actions::DismissCorrection{}));
  EXPECT_EQ(route_terminal_key(popup, key("tab")), dispatched(actions::ApplyCorrection{}));
}

// A confirmation over the pane answers from the keyboard, the space bar included (it
// arrives as the text " "); every other key stops at the dialog.
TEST(TerminalKeyRouting, AConfirmationTakesItsKeysAndKeepsTheRest) {
  TerminalKeyRouting asking;
  asking.focus = KeyFocus::MainEditor;
  asking.pane_focused = true;
  // With a command running, "a" would normally be sent to the program and ctrl-c would interrupt
  // it. Setting this proves that the dialog is consulted before either.
  asking.command_running = true;
  asking.confirm_dialog_shown = true;
  // Consumed without an action, so the key reaches neither the program nor the editor behind the
  // dialog.
  const KeyRoute kept{true, std::nullopt};
  struct Case {
    std::string_view key;
    KeyRoute route;
  };
  // The action carries the key's name and equality includes it, so a row fails if the right action
  // arrives with the wrong key.
  const Case cases[] = {
      {"escape", dispatched(actions::ConfirmDialogKey{"escape"})},
      {"tab", dispatched(actions::ConfirmDialogKey{"tab"})},
      {"left", dispatched(actions::ConfirmDialogKey{"left"})},
      {"enter", dispatched(actions::ConfirmDialogKey{"enter"})},
      {"a", kept},
      {"ctrl-c", kept},
  };
  for (const auto& c : cases) EXPECT_EQ(route_terminal_key(asking, key(c.key)), c.route) << c.key;
  // Built by hand to get the literal " " as the key; the route must translate it to the name
  // "space" that the dialog action uses.
  Keystroke space;
  space.key = " ";
  EXPECT_EQ(route_terminal_key(asking, space), dispatched(actions::ConfirmDialogKey{"space"}));
}

TEST(TerminalKeyRouting, TabStepsThroughTheArgumentsOfAWorkflowBeingFilledIn) {
  TerminalKeyRouting filling;
  filling.focus = KeyFocus::MainEditor;
  filling.pane_focused = true;
  // The only difference from an ordinary idle prompt. It redirects Tab and shift-tab, while Enter
  // still submits and letters still go to the editor.
  filling.workflow_filling = true;
  struct Case {
    std::string_view key;
    KeyRoute route;
  };
  const Case cases[] = {
      {"tab", dispatched(actions::WorkflowArgNext{})},
      {"shift-tab", dispatched(actions::WorkflowArgPrev{})},
      {"enter", dispatched(actions::Submit{})},
      {"a", kPassed},
  };
  for (const auto& c : cases) EXPECT_EQ(route_terminal_key(filling, key(c.key)), c.route) << c.key;
  // An offered correction keeps its Tab, a running program gets it.
  TerminalKeyRouting corrected = filling;
  corrected.correction_shown = true;
  EXPECT_EQ(route_terminal_key(corrected, key("tab")), dispatched(actions::ApplyCorrection{}));
  TerminalKeyRouting running = filling;
  // The workflow flag remains set in this copy, so the row shows that a running command outranks
  // argument stepping.
  running.command_running = true;
  EXPECT_EQ(route_terminal_key(running, key("tab")), sent("\t"));
  // Without a workflow Tab completes.
  filling.workflow_filling = false;
  // The same state without the workflow: both Tab directions fall back to completion, forwards and
  // backwards.
  EXPECT_EQ(route_terminal_key(filling, key("tab")), dispatched(actions::TabComplete{}));
  EXPECT_EQ(route_terminal_key(filling, key("shift-tab")), dispatched(actions::TabCompletePrev{}));
}

// One state is changed step by step, so each expectation inherits the settings above it, and
// inserting or moving a step can change the later results.
TEST(TerminalKeyRouting, KeysReachARunningProgram) {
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
  // Interrupt and paste are taken by the pane even while the program receives its other keys;
  // compare ctrl-d above, which is sent as 0x04.
  EXPECT_EQ(route_terminal_key(running, key("ctrl-c")), dispatched(actions::Interrupt{}));
  EXPECT_EQ(route_terminal_key(running, key("ctrl-shift-v")), dispatched(actions::Paste{}));
  // The setting is passed on to the encoder, so the same key now produces ESC O A.
  running.app_cursor_keys = true;
  EXPECT_EQ(route_terminal_key(running, key("up")), sent("\x1bOA"));
  // From the main editor too, while the program runs.
  running.focus = KeyFocus::MainEditor;
  // Application cursor keys are still on from the step above, hence ESC O D.
  EXPECT_EQ(route_terminal_key(running, key("left")), sent("\x1bOD"));
  // Another input of the pane keeps its keys.
  running.focus = KeyFocus::OtherInput;
  EXPECT_EQ(route_terminal_key(running, key("left")), kPassed);
  // With nothing focused in the window the program still gets the keys.
  running.focus = KeyFocus::Nothing;
  // Without a focused view the pane's own focused flag, still true here, lets the key through.
  EXPECT_EQ(route_terminal_key(running, key("q")), sent("q"));
  running.focus = KeyFocus::Elsewhere;
  EXPECT_EQ(route_terminal_key(running, key("q")), kPassed);
  // Letters stop when the focus is elsewhere, but ctrl-c still interrupts as long as the pane
  // counts as focused. Clearing that flag below ends this too.
  EXPECT_EQ(route_terminal_key(running, key("ctrl-c")), dispatched(actions::Interrupt{}));
  running.pane_focused = false;
  EXPECT_EQ(route_terminal_key(running, key("ctrl-c")), kPassed);
}

// Every pane of a window sees each key; the pane shortcuts act in the one pane the
// keyboard is at, not in every pane of the split.
TEST(TerminalKeyRouting, PaneShortcutsActOnlyInThePaneTheKeyboardIsAt) {
  // Has pane_focused true on purpose: the shortcuts must look at where the keyboard focus is,
  // since this flag alone would make them fire in several panes of a split.
  TerminalKeyRouting other_pane;  // another pane's editor has the keys
  other_pane.focus = KeyFocus::Elsewhere;
  other_pane.pane_focused = true;  // a pane never focused or blurred still counts as focused
  TerminalKeyRouting unfocused;
  unfocused.focus = KeyFocus::Nothing;
  unfocused.pane_focused = false;
  // Differs from unfocused in one flag only. The last two rows therefore show that, with nothing
  // focused, pane_focused decides whether ctrl-shift-i acts.
  TerminalKeyRouting focused_pane = unfocused;
  focused_pane.pane_focused = true;
  const RoutedKey cases[] = {
      {"input mode from another pane", other_pane, "ctrl-shift-i", kPassed},
      {"history search from another pane", other_pane, "ctrl-r", kPassed},
      {"workflows from another pane", other_pane, "ctrl-P", kPassed},
      {"paste from another pane", other_pane, "ctrl-shift-v", kPassed},
      {"input mode, nothing focused, pane blurred", unfocused, "ctrl-shift-i", kPassed},
      {"input mode, nothing focused, pane focused", focused_pane, "ctrl-shift-i",
       dispatched(actions::ToggleInputTypeLock{})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_terminal_key(c.routing, key(c.key)), c.route) << c.what;
  }
}

TEST(TerminalKeyRouting, OpenSearchesTakeTheirKeys) {
  TerminalKeyRouting r;
  r.focus = KeyFocus::MainEditor;
  // An open search comes before the prompt: the letter extends the query instead of the input, and
  // Enter accepts the match instead of submitting.
  r.history_search_open = true;
  EXPECT_EQ(route_terminal_key(r, key("x")),
            (KeyRoute{true, TerminalAction{actions::HistorySearchQueryAppend{"x"}}}));
  EXPECT_EQ(route_terminal_key(r, key("backspace")), dispatched(actions::HistorySearchBackspace{}));
  EXPECT_EQ(route_terminal_key(r, key("enter")), dispatched(actions::HistorySearchAccept{}));
  EXPECT_EQ(route_terminal_key(r, key("escape")), dispatched(actions::HistorySearchClose{}));
  // Ctrl with a letter goes on to the later steps.
  EXPECT_EQ(route_terminal_key(r, key("ctrl-x")), kPassed);
  // Cleared before the workflow search is opened, so that the following results can only come from
  // the workflow search.
  r.history_search_open = false;
  r.workflow_search_open = true;
  EXPECT_EQ(route_terminal_key(r, key("down")), dispatched(actions::WorkflowSearchDown{}));
  EXPECT_EQ(route_terminal_key(r, key("y")),
            (KeyRoute{true, TerminalAction{actions::WorkflowSearchQueryAppend{"y"}}}));
}

// The two search helpers map only the list keys: up, down, enter and escape. Backspace and letters
// return nothing from them and are turned into query edits by the routing, as the previous test
// shows.
TEST(TerminalKeyRouting, SearchKeysAndNavigationKeys) {
  EXPECT_EQ(history_search_key_action(key("up")), actions::HistorySearchUp{});
  EXPECT_EQ(history_search_key_action(key("ctrl-down")), actions::HistorySearchDown{});
  EXPECT_EQ(history_search_key_action(key("enter")), actions::HistorySearchAccept{});
  // Modifiers matter for Enter but not for the arrows: ctrl-down above still moves the selection.
  EXPECT_EQ(history_search_key_action(key("shift-enter")), std::nullopt);
  EXPECT_EQ(history_search_key_action(key("escape")), actions::HistorySearchClose{});
  EXPECT_EQ(history_search_key_action(key("backspace")), std::nullopt);
  EXPECT_EQ(workflow_search_key_action(key("up")), actions::WorkflowSearchUp{});
  EXPECT_EQ(workflow_search_key_action(key("enter")), actions::WorkflowSearchAccept{});
  EXPECT_EQ(workflow_search_key_action(key("x")), std::nullopt);

  struct Case {
    std::string_view key;
    bool navigation;
  };
  // Ctrl, alt and cmd rule a key out, and meta is ignored. Shift is accepted with an arrow but not
  // with Enter. Space, Tab and Enter count as navigation here, whereas Backspace, Delete and
  // Escape do not.
  const Case cases[] = {
      {"up", true},       {"tab", true},        {"end", true},        {"pagedown", true},
      {"space", true},    {"shift-left", true}, {"enter", true},      {"shift-enter", false},
      {"ctrl-up", false}, {"alt-home", false},  {"cmd-right", false}, {"meta-up", true},
      {"escape", false},  {"backspace", false}, {"a", false},         {"delete", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_navigation_key(key(c.key)), c.navigation) << c.key;
}

// Fixes the order of the checks in should_forward_key_to_pty. A running program and a navigation
// key are required first, so ctrl-up is refused even with every mode on. Shift with an arrow then
// passes whatever was typed. Enter over typed text is refused even in full screen, because it
// submits. Only after that do the program's modes and the empty input over an agent decide.
TEST(TerminalKeyRouting, WhichRichInputKeysGoToTheProgram) {
  struct Case {
    std::string_view key;
    bool running;
    bool emulator_input;
    bool full_screen;
    bool app_cursor;
    bool app_keypad;
    bool rich_focused;
    // Compared without trimming: two blanks hold Enter back, while an empty text lets it through
    // to the agent.
    std::string_view rich_text;
    // Decides only when the input is empty and no program mode is on: Down over empty text is
    // forwarded with an agent and refused without one, and a typed "x" refuses it even with the
    // agent.
    bool ai_cli;
    bool forward;
  };
  const Case cases[] = {
      // Nothing runs: never.
      {"up", false, true, true, true, true, true, "", true, false},
      // Shift with a navigation key always goes.
      {"shift-up", true, false, false, false, false, true, "typed", false, true},
      // Enter submits typed text instead.
      {"enter", true, true, true, true, true, true, "typed", true, false},
      // Blanks are not text to submit, but they are not an empty input either.
      {"enter", true, false, false, false, false, true, "  ", true, false},
      {"enter", true, false, false, false, false, true, "", true, true},
      {"enter", true, false, false, false, false, false, "typed", true, false},
      // Not a navigation key.
      {"a", true, true, true, true, true, true, "", true, false},
      {"ctrl-up", true, true, true, true, true, true, "", true, false},
      // An empty rich input over an agent lets the arrows through.
      {"down", true, false, false, false, false, true, "", true, true},
      {"down", true, false, false, false, false, true, "x", true, false},
      // The program's own modes.
      {"down", true, true, false, false, false, true, "x", false, true},
      {"down", true, false, true, false, false, true, "x", false, true},
      {"down", true, false, false, true, false, true, "x", false, true},
      {"down", true, false, false, false, true, true, "x", false, true},
      {"down", true, false, false, false, false, true, "", false, false},
  };
  for (const auto& c : cases) {
    // Most of these arguments are adjacent bools, so a swapped pair would still compile; they have
    // to stay in the order of the struct's fields.
    EXPECT_EQ(should_forward_key_to_pty(key(c.key), c.running, c.emulator_input, c.full_screen,
                                        c.app_cursor, c.app_keypad, c.rich_focused, c.rich_text,
                                        c.ai_cli),
              c.forward)
        << c.key << " text '" << c.rich_text << "'";
  }
}

// The second argument is the change in the number of characters typed through to the program: 1
// for a character, -1 for Backspace, 0 for keys that add no text.
KeyRoute proxied(std::string bytes, std::int32_t delta) {
  return {true, TerminalAction{actions::ForwardRichInputProxyKey{std::move(bytes), delta}}};
}

TEST(TerminalKeyRouting, OpenMenusFiltersAndCompletionsTakeTheirKeys) {
  TerminalKeyRouting editing;
  editing.focus = KeyFocus::MainEditor;
  editing.pane_focused = true;
  TerminalKeyRouting filter = editing;
  // An arbitrary id; closing must hand the same 7 back in CloseBlockFilter.
  filter.block_filter = 7;
  TerminalKeyRouting branch = editing;
  branch.branch_menu_open = true;
  TerminalKeyRouting folder = editing;
  // Takes only Escape. Enter still submits the prompt, unlike in the branch menu, where it creates
  // the branch.
  folder.folder_menu_open = true;
  TerminalKeyRouting model_menu = editing;
  model_menu.model_menu_open = true;
  TerminalKeyRouting completion = editing;
  completion.path_picker_visible = true;
  TerminalKeyRouting agent = editing;
  // Together with command_running this makes ctrl-g the rich input toggle; without an agent the
  // key is passed on.
  agent.ai_cli_running = true;
  agent.command_running = true;
  TerminalKeyRouting completion_over_agent = agent;
  // Completion is handled ahead of the toggle: ctrl-g closes the list and goes on to the editor,
  // and the rich input does not open. Ctrl-r, in contrast, still opens the history search over a
  // completion list.
  completion_over_agent.path_picker_visible = true;
  TerminalKeyRouting slash = editing;
  slash.slash_matches = {"help", "clear"};
  // Zero-based, so Enter runs "clear". The arrows move the palette only without Ctrl; ctrl-down
  // goes to the history.
  slash.slash_selection = 1;
  TerminalKeyRouting slash_past_end = slash;
  // Past the two matches. Enter then runs the first one, "help", and not the nearest one, "clear".
  slash_past_end.slash_selection = 5;
  const RoutedKey cases[] = {
      {"filter swallows enter", filter, "enter", {true, std::nullopt}},
      {"filter closes", filter, "escape", {true, TerminalAction{actions::CloseBlockFilter{7}}}},
      {"filter leaves letters", filter, "a", kPassed},
      {"branch created", branch, "enter", dispatched(actions::CreateBranchFromInput{})},
      {"branch closed", branch, "escape", dispatched(actions::CloseBranchMenu{})},
      {"folder closed", folder, "escape", dispatched(actions::CloseFolderMenu{})},
      {"folder leaves enter", folder, "enter", dispatched(actions::Submit{})},
      {"model menu enter", model_menu, "enter", dispatched(actions::ToggleModelMenu{})},
      {"model menu escape", model_menu, "escape", dispatched(actions::ToggleModelMenu{})},
      // A letter closes the completion list and still reaches the editor.
      {"completion letter", completion, "a", {false, act(actions::DismissCompletion{})}},
      {"completion ctrl", completion, "ctrl-r", dispatched(actions::HistorySearchOpen{})},
      {"completion tab", completion, "tab", dispatched(actions::TabComplete{})},
      {"completion enter", completion, "enter", dispatched(actions::Submit{})},
      {"completion escape", completion, "escape", dispatched(actions::DismissCompletion{})},
      {"rich input toggle", agent, "ctrl-g", dispatched(actions::ToggleRichInput{})},
      {"no toggle without agent", editing, "ctrl-g", kPassed},
      {"no toggle over completion",
       completion_over_agent,
       "ctrl-g",
       {false, act(actions::DismissCompletion{})}},
      {"slash down", slash, "down", {true, TerminalAction{actions::SlashPaletteMove{true}}}},
      {"slash up", slash, "up", {true, TerminalAction{actions::SlashPaletteMove{false}}}},
      {"slash ctrl-down", slash, "ctrl-down", dispatched(actions::HistoryDown{})},
      {"slash enter", slash, "enter", {true, TerminalAction{actions::RunSlashCommand{"clear"}}}},
      {"slash shift-enter", slash, "shift-enter", kPassed},
      {"slash past end",
       slash_past_end,
       "enter",
       {true, TerminalAction{actions::RunSlashCommand{"help"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_terminal_key(c.routing, key(c.key)), c.route) << c.what;
  }
}

TEST(TerminalKeyRouting, ThePanesFurtherInputsTakeTheirPopupKeysAndKeepTheirText) {
  // Builds the state of a focused field other than the main editor; pane_input says which one.
  // Menu and program flags are left for the caller to set.
  const auto in = [](PaneInput input) {
    TerminalKeyRouting r;
    r.focus = KeyFocus::OtherInput;
    r.pane_input = input;
    r.pane_focused = true;
    return r;
  };
  TerminalKeyRouting filter = in(PaneInput::Filter);
  filter.block_filter = 7;
  // A running program would normally receive the arrows. This shows that a focused field keeps
  // them, while ctrl-c still interrupts.
  filter.command_running = true;
  TerminalKeyRouting branch = in(PaneInput::BranchName);
  branch.branch_menu_open = true;
  branch.command_running = true;
  TerminalKeyRouting branch_over_filter = branch;
  // Both are open at once, and the focused field decides: Enter creates the branch and Escape
  // closes the branch menu, leaving the filter alone.
  branch_over_filter.block_filter = 7;
  TerminalKeyRouting model = in(PaneInput::ModelSearch);
  model.model_menu_open = true;
  model.command_running = true;
  TerminalKeyRouting model_over_filter = model;
  model_over_filter.block_filter = 7;
  TerminalKeyRouting idle_filter = filter;
  // Without a running command Up and Tab would be history and completion keys in the main editor,
  // so these rows show that they do not leak out of the filter field.
  idle_filter.command_running = false;
  // The branch field has the focus but its menu flag is not set. Enter is then passed on and
  // neither creates a branch nor submits the prompt, unlike in the feedback and answer fields.
  TerminalKeyRouting closed_branch = in(PaneInput::BranchName);
  TerminalKeyRouting feedback = in(PaneInput::Feedback);
  TerminalKeyRouting answer = in(PaneInput::Answer);
  TerminalKeyRouting running_feedback = feedback;
  running_feedback.command_running = true;
  TerminalKeyRouting over_agent = feedback;
  over_agent.command_running = true;
  over_agent.ai_cli_running = true;
  // A navigation key over an empty rich input would otherwise be forwarded to the agent; focus in
  // the feedback field prevents that for Space, Up and Escape.
  over_agent.rich_input_open = true;
  TerminalKeyRouting filling = feedback;
  filling.workflow_filling = true;
  // The same keys from a view outside the pane go on to it.
  TerminalKeyRouting outside = filter;
  outside.focus = KeyFocus::Elsewhere;
  // The filter is still open and a command still running, yet Escape and Enter pass, because the
  // keyboard is outside the pane.
  outside.pane_input.reset();
  const RoutedKey cases[] = {
      {"filter escape", filter, "escape", {true, TerminalAction{actions::CloseBlockFilter{7}}}},
      {"filter enter", filter, "enter", {true, std::nullopt}},
      {"filter letter", filter, "a", kPassed},
      {"filter arrow not sent", filter, "left", kPassed},
      {"filter ctrl-c", filter, "ctrl-c", dispatched(actions::Interrupt{})},
      {"branch enter", branch, "enter", dispatched(actions::CreateBranchFromInput{})},
      {"branch escape", branch, "escape", dispatched(actions::CloseBranchMenu{})},
      {"branch letter", branch, "b", kPassed},
      {"branch enter over filter", branch_over_filter, "enter",
       dispatched(actions::CreateBranchFromInput{})},
      {"branch escape over filter", branch_over_filter, "escape",
       dispatched(actions::CloseBranchMenu{})},
      {"model escape", model, "escape", dispatched(actions::ToggleModelMenu{})},
      {"model enter", model, "enter", dispatched(actions::ToggleModelMenu{})},
      {"model escape over filter", model_over_filter, "escape",
       dispatched(actions::ToggleModelMenu{})},
      // The main input's keys stay with the field.
      {"filter up", idle_filter, "up", kPassed},
      {"filter tab", idle_filter, "tab", kPassed},
      {"closed branch shift-enter", closed_branch, "shift-enter", kPassed},
      {"feedback escape", feedback, "escape", kPassed},
      {"feedback down", feedback, "down", kPassed},
      {"workflow tab", filling, "tab", kPassed},
      {"closed branch enter", closed_branch, "enter", kPassed},
      // Enter sends the feedback or the answer.
      {"feedback enter", feedback, "enter", dispatched(actions::Submit{})},
      {"answer enter", answer, "enter", dispatched(actions::Submit{})},
      {"feedback shift-enter", feedback, "shift-enter", kPassed},
      // The pane's own shortcuts still work from the fields.
      {"feedback history search", feedback, "ctrl-r", dispatched(actions::HistorySearchOpen{})},
      {"running feedback letter", running_feedback, "x", kPassed},
      {"running feedback ctrl-c", running_feedback, "ctrl-c", dispatched(actions::Interrupt{})},
      // Nothing typed into them goes to the program under the rich input.
      {"over agent space", over_agent, "space", kPassed},
      {"over agent up", over_agent, "up", kPassed},
      {"over agent escape", over_agent, "escape", kPassed},
      {"outside escape", outside, "escape", kPassed},
      {"outside enter", outside, "enter", kPassed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_terminal_key(c.routing, key(c.key)), c.route) << c.what;
  }
}

TEST(TerminalKeyRouting, RichInputOverAnAgentProgram) {
  TerminalKeyRouting rich;
  // The base state is an empty rich input over a running agent. The variants add text, a pop-up, a
  // ghost suggestion, proxied characters or another focus.
  rich.focus = KeyFocus::RichEditor;
  rich.pane_focused = true;
  rich.command_running = true;
  rich.ai_cli_running = true;
  rich.rich_input_open = true;
  TerminalKeyRouting typed = rich;
  typed.rich_text = "fix the test";
  TerminalKeyRouting bang = rich;
  // The leading "!" turns Up into opening the side command history; with ordinary text Up stays in
  // the editor. Once that pop-up is open, Up and Down move through it.
  bang.rich_text = "!gi";
  TerminalKeyRouting popup = bang;
  popup.cmd_history_open = true;
  TerminalKeyRouting ghost = bang;
  ghost.rich_ghost_shown = true;
  TerminalKeyRouting proxy = rich;
  // A count above zero keeps keys flowing to the agent although the rich input has the focus. It
  // starts with "/" in an empty input, which reports a change of 1. Escape takes back the whole
  // count, here -3, so the proxy ends; without proxied characters Escape would close the rich
  // input. A key with no bytes, such as cmd-a, is swallowed so that it cannot edit the rich input
  // meanwhile.
  proxy.proxy_count = 3;
  TerminalKeyRouting full_screen = typed;
  // A full-screen program gets Up even though text has been typed, where the same text without
  // this flag keeps the arrow in the editor.
  full_screen.full_screen = true;
  TerminalKeyRouting pane = rich;
  // Only the focus differs from the base: letters go straight to the program as SendPty, without
  // being counted as proxied.
  pane.focus = KeyFocus::PaneView;
  const RoutedKey cases[] = {
      // Empty: the agent's own menus take the arrows and Enter.
      {"empty up", rich, "up", sent("\x1b[A")},
      {"empty down", rich, "down", sent("\x1b[B")},
      {"empty enter", rich, "enter", sent("\r")},
      {"slash starts the proxy", rich, "/", proxied("/", 1)},
      {"escape closes", rich, "escape", dispatched(actions::ToggleRichInput{})},
      {"typed enter submits", typed, "enter", dispatched(actions::SubmitRichInput{})},
      {"typed up stays", typed, "up", kPassed},
      {"typed slash stays", typed, "/", kPassed},
      {"typed shift-enter stays", typed, "shift-enter", kPassed},
      {"typed ctrl key is sent", typed, "ctrl-d", sent("\x04")},
      {"typed alt key stays", typed, "alt-b", kPassed},
      {"typed tab without ghost", typed, "tab", kPassed},
      {"full screen up is sent", full_screen, "up", sent("\x1b[A")},
      {"side history opens", bang, "up", dispatched(actions::OpenSideCmdHistory{})},
      {"side history down", popup, "down", dispatched(actions::HistoryDown{})},
      {"side history up", popup, "up", dispatched(actions::HistoryUp{})},
      {"ghost taken", ghost, "tab", dispatched(actions::AcceptRichGhost{})},
      {"proxy escape", proxy, "escape", proxied("\x1b", -3)},
      {"proxy letter", proxy, "a", proxied("a", 1)},
      {"proxy space", proxy, "space", proxied(" ", 1)},
      {"proxy backspace", proxy, "backspace", proxied("\x7f", -1)},
      {"proxy ctrl", proxy, "ctrl-a", proxied("\x01", 0)},
      {"proxy arrow", proxy, "up", proxied("\x1b[A", 0)},
      {"proxy enter", proxy, "enter", proxied("\r", 0)},
      {"proxy key without bytes", proxy, "cmd-a", {true, std::nullopt}},
      // Focus on the pane: no proxy, but Escape still closes the rich input.
      {"pane escape", pane, "escape", dispatched(actions::ToggleRichInput{})},
      {"pane letter", pane, "q", sent("q")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_terminal_key(c.routing, key(c.key)), c.route) << c.what;
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
