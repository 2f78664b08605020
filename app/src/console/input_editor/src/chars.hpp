#pragma once

// Decoded text: the editor edits arrays of scalar values and stores UTF-8.

#include <string>
#include <string_view>

#include <utf8proc.h>

#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::console::input_editor {

inline std::u32string decode(std::string_view text) {
  return pembraui_core::text_layout::decode_utf8(text);
}

inline void append_utf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

inline std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace kelmora::console::input_editor
