#pragma once

// Decoded text: the editor edits arrays of scalar values and stores UTF-8.

#include <string>
#include <string_view>

#include "kelmora_common/utf8.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::console::input_editor {

inline std::u32string decode(std::string_view text) {
  return pembraui_core::text_layout::decode_utf8(text);
}

using kelmora_common::append_utf8;

inline std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

// The partner typing an opening bracket or a quote puts in; 0 for other characters.
inline char32_t closing_partner(char32_t opening) {
  switch (opening) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    case '"':
    case '\'':
      return opening;
    default:
      return 0;
  }
}

}  // namespace kelmora::console::input_editor
