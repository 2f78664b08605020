#pragma once

// Pastes into the program that holds the terminal. Without bracketed paste the program
// cannot tell pasted text from typing, so each line break of a paste runs what came before
// it: such a paste is shown to the user first.

#include <cstdint>
#include <string_view>

namespace kelmora::terminal::view {

inline constexpr std::string_view kPasteConfirmTitle = "Paste multiple lines?";
inline constexpr std::string_view kPasteConfirmLabel = "Paste";

// Whether pasting `text` under the terminal's `modes` asks first: bracketed paste is off
// and the text holds a line break.
bool paste_needs_confirmation(std::string_view text, std::uint32_t modes);

}  // namespace kelmora::terminal::view
