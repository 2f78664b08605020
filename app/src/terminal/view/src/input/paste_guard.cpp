/*
 * Tells whether a paste should be confirmed first: it holds a CR or LF and bracketed paste is off.
 */
#include "kelmora/terminal/view/input/paste_guard.hpp"

#include "kelmora/terminal/view/input/shell_input.hpp"

namespace kelmora::terminal::view {

bool paste_needs_confirmation(std::string_view text, std::uint32_t modes) {
  if ((modes & kBracketedPasteMode) != 0) return false;
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace kelmora::terminal::view
