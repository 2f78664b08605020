#pragma once
// input/ holds keys, mouse, pastes, dictation and completions, and the input bar they end up in.

// Keys pressed inside a terminal pane: the bytes a key sends to the program in the
// pseudo-terminal, and the routing that decides, before the focused editor sees a key,
// whether it belongs to an open search, to the running program or to the pane's own
// shortcuts. The routing is a pure function of a snapshot the pane takes every frame.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelmora/terminal/view/actions/actions.hpp"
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

// Who holds the keyboard focus, seen from the pane.
enum class KeyFocus : std::uint8_t {
  MainEditor,  // the pane's main input editor
  RichEditor,  // the rich input shown over an AI command-line program
  PaneView,    // the pane's own view (keys go to the running program)
  OtherInput,  // another text input of the pane
  Elsewhere,   // some other view of the window
  Nothing,     // no view of the window has focus
};

// The pane's further text inputs, each part of a pop-up, a bar or a card of the pane.
enum class PaneInput : std::uint8_t {
  Filter,       // the output filter of a block
  BranchName,   // the new branch's name in the branch menu
  ModelSearch,  // the model menu's search
  Feedback,     // the feedback to the agent on an action it asks to take
  Answer,       // an answer of one's own to the agent's question
};
inline constexpr std::size_t kPaneInputCount = 5;

// The pane as the routing reads it, taken at render.
struct TerminalKeyRouting {
  KeyFocus focus = KeyFocus::Nothing;
  // Which further input holds the focus, with `focus` OtherInput.
  std::optional<PaneInput> pane_input;
  bool command_running = false;
  bool full_screen = false;
  bool pane_focused = false;
  bool app_cursor_keys = false;
  bool app_keypad = false;
  bool history_search_open = false;
  bool workflow_search_open = false;
  bool cmd_history_open = false;
  bool correction_shown = false;
  // An accepted workflow's arguments are being filled in: Tab and Shift+Tab step between
  // them instead of completing paths.
  bool workflow_filling = false;
  // A confirmation dialog is on show over the pane: while the pane has the keyboard, the
  // dialog takes every key.
  bool confirm_dialog_shown = false;
  // The main editor.
  bool vim_enabled = false;
  std::uint8_t vim_submode = 0;  // 0 insert, 1 normal, 2 and 3 visual
  bool ghost_shown = false;
  bool cursor_at_end = true;
  bool cursor_on_first_line = true;
  bool cursor_on_last_line = true;
  bool mention_menu_open = false;
  // The main editor's slash-command palette: the names of the entries matching its text
  // (empty: the palette shows nothing) and the selected entry.
  std::vector<std::string> slash_matches;
  std::uint64_t slash_selection = 0;
  // The block whose output filter is open.
  std::optional<std::uint64_t> block_filter;
  bool path_picker_visible = false;
  bool branch_menu_open = false;
  bool folder_menu_open = false;
  bool block_menu_open = false;
  bool model_menu_open = false;
  // The pane's foreground program is an AI command-line agent.
  bool ai_cli_running = false;
  bool rich_input_open = false;
  // The rich input editor.
  std::string rich_text;
  bool rich_ghost_shown = false;
  // Characters passed through the rich input to the program.
  std::int64_t proxy_count = 0;
  // The emulator in front asked for more than plain key reports (its keyboard
  // enhancement flags); navigation keys then go to the program.
  bool emulator_input = false;
};

// The search pop-ups' own keys: up, down, Enter (without Shift) and Escape.
std::optional<TerminalAction> history_search_key_action(const Keystroke& key);
std::optional<TerminalAction> workflow_search_key_action(const Keystroke& key);
// Keys that move in or act on what a program shows, when no Cmd, Ctrl or Alt is held.
bool is_navigation_key(const Keystroke& key);
// Whether a navigation key typed into the rich input goes to the program under it.
bool should_forward_key_to_pty(const Keystroke& key, bool command_running, bool emulator_input,
                               bool full_screen, bool app_cursor_keys, bool app_keypad,
                               bool rich_editor_focused, std::string_view rich_text,
                               bool ai_cli_running);

struct KeyRoute {
  bool consumed = false;
  std::optional<TerminalAction> action;
  friend bool operator==(const KeyRoute&, const KeyRoute&) = default;
};

// What a key pressed in the pane does: an action (dispatched to the pane) and whether
// the key stops there; a key not consumed goes on to the focused editor.
KeyRoute route_terminal_key(const TerminalKeyRouting& routing, const Keystroke& key);

}  // namespace kelmora::terminal::view
