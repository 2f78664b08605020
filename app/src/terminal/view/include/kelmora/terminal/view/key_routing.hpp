#pragma once

// Keys pressed inside a terminal pane: the bytes a key sends to the program in the
// pseudo-terminal, and the routing that decides, before the focused editor sees a key,
// whether it belongs to an open search, to the running program or to the pane's own
// shortcuts. The routing is a pure function of a snapshot the pane takes every frame.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pembraui_core/core/input.hpp"

namespace kelmora::terminal::view {

using pembraui_core::core::Keystroke;

// Bits of the encoder's mode value.
inline constexpr int kKeyModeAppCursor = 2;
inline constexpr int kKeyModeAppKeypad = 4;

// The xterm bytes of a keystroke, or none when it has no terminal meaning.
std::optional<std::string> encode_terminal_key(const Keystroke& key, int mode);
// Ctrl+C is 0x03; Super+C and Super+V send nothing; the rest goes to the encoder.
std::optional<std::string> keystroke_to_pty_bytes(const Keystroke& key, bool app_cursor,
                                                  bool app_keypad);

// The pane's actions that keys produce.
enum class PaneKeyAction : std::uint8_t {
  Submit,
  InsertNewline,
  AcceptGhost,
  HistoryUp,
  HistoryDown,
  HistorySearchOpen,
  HistorySearchUp,
  HistorySearchDown,
  HistorySearchAccept,
  HistorySearchClose,
  HistorySearchBackspace,
  WorkflowSearchOpen,
  WorkflowSearchUp,
  WorkflowSearchDown,
  WorkflowSearchAccept,
  WorkflowSearchClose,
  WorkflowSearchBackspace,
  ToggleInputTypeLock,
  ToggleVimMode,
  TabComplete,
  TabCompletePrev,
  DismissCompletion,
  Interrupt,
  Copy,
  Paste,
  CloseCmdHistory,
  DismissCorrection,
  ApplyCorrection,
};
std::string_view pane_key_action_name(PaneKeyAction action);

struct SendPty {
  std::string bytes;
  friend bool operator==(const SendPty&, const SendPty&) = default;
};
struct SearchQueryAppend {
  bool workflow = false;  // false: the history search
  std::string text;
  friend bool operator==(const SearchQueryAppend&, const SearchQueryAppend&) = default;
};
// A click on a row of a search pop-up: select it and accept it.
struct SearchClick {
  bool workflow = false;
  std::size_t index = 0;
  friend bool operator==(const SearchClick&, const SearchClick&) = default;
};

// Text an input method committed, for the main editor.
struct InsertText {
  std::string text;
  friend bool operator==(const InsertText&, const InsertText&) = default;
};

// The terminal view's action type.
struct TerminalAction {
  std::variant<PaneKeyAction, SendPty, SearchQueryAppend, SearchClick, InsertText> value;
  // Bytes for the program are never written to logs.
  std::string debug_text() const;
  friend bool operator==(const TerminalAction&, const TerminalAction&) = default;
};

// Who holds the keyboard focus, seen from the pane.
enum class KeyFocus : std::uint8_t {
  MainEditor,  // the pane's main input editor
  PaneView,    // the pane's own view (keys go to the running program)
  OtherInput,  // another text input of the pane
  Elsewhere,   // some other view of the window
  Nothing,     // no view of the window has focus
};

// The pane as the routing reads it, taken at render.
struct TerminalKeyRouting {
  KeyFocus focus = KeyFocus::Nothing;
  bool command_running = false;
  bool full_screen = false;
  bool pane_focused = false;
  bool app_cursor_keys = false;
  bool app_keypad = false;
  bool history_search_open = false;
  bool workflow_search_open = false;
  bool cmd_history_open = false;
  bool correction_shown = false;
  // The main editor.
  bool vim_enabled = false;
  std::uint8_t vim_submode = 0;  // 0 insert, 1 normal, 2 and 3 visual
  bool ghost_shown = false;
  bool cursor_at_end = true;
  bool cursor_on_first_line = true;
  bool cursor_on_last_line = true;
  bool mention_menu_open = false;
};

struct KeyRoute {
  bool consumed = false;
  std::optional<TerminalAction> action;
  friend bool operator==(const KeyRoute&, const KeyRoute&) = default;
};

// What a key pressed in the pane does: an action (dispatched to the pane) and whether
// the key stops there; a key not consumed goes on to the focused editor.
KeyRoute route_terminal_key(const TerminalKeyRouting& routing, const Keystroke& key);

}  // namespace kelmora::terminal::view
