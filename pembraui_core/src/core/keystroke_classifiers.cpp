#include "pembraui_core/core/keystroke_classifiers.hpp"

#include <cctype>

namespace pembraui_core::core {

namespace {

bool one_letter(const Keystroke& k) {
  return k.key.size() == 1;
}

bool letter_is(const Keystroke& k, char lower) {
  return one_letter(k) && std::tolower(static_cast<unsigned char>(k.key[0])) == lower;
}

bool upper_case(const Keystroke& k) {
  return one_letter(k) && std::isupper(static_cast<unsigned char>(k.key[0]));
}

}  // namespace

bool is_toggle_vim_mode_keystroke(const Keystroke& k) {
  return letter_is(k, 'v') && k.ctrl && !k.cmd && (k.shift || k.alt);
}

std::optional<TerminalKeyAction> terminal_action_for_keystroke(const Keystroke& k) {
  using enum TerminalKeyAction;
  bool letter_shortcut = !k.alt && (k.ctrl || k.cmd);
  if (letter_shortcut && one_letter(k)) {
    bool shifted = k.shift || upper_case(k);
    if (letter_is(k, 'r') && !k.shift) return HistorySearchOpen;
    if (letter_is(k, 'i') && shifted) return ToggleInputTypeLock;
    if (letter_is(k, 'p') && shifted) return WorkflowSearchOpen;
  }
  if (k.key == "up") return HistoryUp;
  if (k.key == "down") return HistoryDown;
  if (k.key == "tab") return k.shift ? TabCompletePrev : TabComplete;
  if (k.key == "enter") return k.shift ? InsertNewline : Submit;
  if (k.key == "right") return AcceptGhost;
  if (k.key == "escape") return DismissCompletion;
  if (k.key == "c" && k.ctrl && !k.cmd && !k.alt) return Interrupt;
  if (k.key == "c" && k.cmd && !k.ctrl && !k.alt) return Copy;
  if (k.key == "v" && k.cmd && !k.ctrl && !k.alt) return Paste;
  return std::nullopt;
}

std::optional<std::string> pty_input_for_keystroke(const Keystroke& k, bool first_mode,
                                                   bool second_mode, const KeyEncoder& encode) {
  if (k.key == "c" && k.ctrl && !k.alt && !k.cmd) return std::string("\x03");
  if ((k.key == "c" || k.key == "v") && k.cmd && !k.ctrl && !k.alt) return std::nullopt;
  return encode(k, (first_mode ? 2 : 0) + (second_mode ? 4 : 0));
}

}  // namespace pembraui_core::core
