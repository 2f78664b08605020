#pragma once

// Keystrokes written as text ("cmdorctrl-shift-N", "ctrl-k ctrl-s"), and the compact
// display form with modifier symbols ("⌃⇧C") that diagnostics and the action log use.

#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui_core/core/input.hpp"

namespace pembraui_core::keymap {

using core::Keystroke;
using core::keystroke_debug_text;

// True for exactly one Unicode scalar value or one of the named keys ("up", "enter",
// "numpadenter", "f1" to "f20", ...). "space" is not a key name: the parser spells it " ".
bool is_valid_key(std::string_view key);

// One keystroke: modifier words ("ctrl", "alt", "shift", "cmd", "meta", "cmdorctrl",
// which means Control here) then the key, joined by "-". The errors are
// "Invalid keystroke `TEXT`", "Unknown key `KEY`" and "Invalid keystroke: key is unset".
kelmora_common::Result<Keystroke> parse_keystroke(std::string_view text);

// Keystrokes separated by white space. Only for binding text the program supplies: a
// piece that does not parse is a fatal programming error.
std::vector<Keystroke> parse_keystroke_sequence(std::string_view text);

// Modifier symbols (⌃⌥⇧⌘) then the key ("Space", "Enter", "Esc", arrows, upper case).
std::string keystroke_display_string(const Keystroke& keystroke);

}  // namespace pembraui_core::keymap
