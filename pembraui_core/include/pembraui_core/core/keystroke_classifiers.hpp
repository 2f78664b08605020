#pragma once

// Three fixed keystroke classifiers of the command input: the vim-mode toggle, the
// keystrokes that map straight to terminal actions, and the bytes a keystroke sends
// to the shell. None of them looks at `meta` or `caps_lock`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pembraui_core/core/input.hpp"

namespace pembraui_core::core {

// The terminal view's action numbers these classifiers produce.
enum class TerminalKeyAction : std::uint8_t {
  HistoryUp = 18,
  HistoryDown = 19,
  HistorySearchOpen = 20,
  WorkflowSearchOpen = 28,
  ToggleVimMode = 38,
  TabComplete = 39,
  TabCompletePrev = 40,
  DismissCompletion = 42,
  AcceptGhost = 44,
  Submit = 45,
  InsertNewline = 46,
  Interrupt = 47,
  Copy = 65,
  Paste = 66,
  ToggleInputTypeLock = 76,
};

// Ctrl with a one-letter "v"/"V", Shift or Alt, and no Cmd.
bool is_toggle_vim_mode_keystroke(const Keystroke& keystroke);

std::optional<TerminalKeyAction> terminal_action_for_keystroke(const Keystroke& keystroke);

// The terminal's key encoder: a keystroke and a mode value to bytes, or none.
using KeyEncoder = std::function<std::optional<std::string>(const Keystroke&, int mode)>;

// Ctrl+C is the byte 0x03; Cmd+C and Cmd+V send nothing (copy and paste are handled
// elsewhere); anything else goes to `encode` with mode 2 * first + 4 * second.
std::optional<std::string> pty_input_for_keystroke(const Keystroke& keystroke, bool first_mode,
                                                   bool second_mode, const KeyEncoder& encode);

}  // namespace pembraui_core::core
