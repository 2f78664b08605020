/*
 * Turns a written key such as "ctrl-shift-up" into the Keystroke that tests send: modifier
 * prefixes are taken off from the left and set their flags, and what remains is the key.
 */
#pragma once

// Keystrokes written as "ctrl-shift-up", "alt-." or "space": modifiers joined to the key by '-'.

#include <string>
#include <string_view>

#include "pembraui_core/core/input.hpp"

namespace kelmora::console::input_editor::testing {

inline pembraui_core::core::Keystroke keystroke(std::string_view spec) {
  pembraui_core::core::Keystroke k;
  while (true) {
    const auto dash = spec.find('-');
    // A '-' at the very end is the key itself: "ctrl--" sets ctrl and leaves "-".
    if (dash == std::string_view::npos || dash + 1 >= spec.size()) break;
    const auto mod = spec.substr(0, dash);
    if (mod == "ctrl") {
      k.ctrl = true;
    } else if (mod == "alt") {
      k.alt = true;
    } else if (mod == "shift") {
      k.shift = true;
    } else if (mod == "cmd") {
      k.cmd = true;
    } else if (mod == "meta") {
      k.meta = true;
    } else {
      break;
    }
    spec.remove_prefix(dash + 1);
  }
  k.key = std::string(spec);
  return k;
}

}  // namespace kelmora::console::input_editor::testing
