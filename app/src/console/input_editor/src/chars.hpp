#pragma once

// Decoded text: the editor edits arrays of scalar values and stores UTF-8.

#include <algorithm>
#include <string>
#include <string_view>

#include "kelmora_common/utf8.hpp"
#include "pembraui_core/text/char_offsets.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::console::input_editor {

// Every edit decodes and re-encodes the whole text, so both take ASCII, what almost every
// paste is, a byte at a time and leave the rest to the framework's decoder (an invalid
// byte reads as U+FFFD). A little room is kept past the end, so that typing into the
// decoded text does not move all of it to a larger buffer.
inline std::u32string decode(std::string_view text) {
  constexpr std::size_t kRoom = 8;
  std::u32string out;
  out.resize_and_overwrite(text.size() + kRoom, [text](char32_t* chars, std::size_t) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      const auto b = static_cast<unsigned char>(text[pos]);
      if (b < 0x80) {
        chars[n++] = b;
        ++pos;
      } else {
        chars[n++] = pembraui_core::text::decode_utf8(text, pos);
      }
    }
    return n;
  });
  return out;
}

// How many characters `decode` makes of `text`, without making them.
inline std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      pembraui_core::text::decode_utf8(text, pos);
    }
  }
  return n;
}

// The byte where character `index` of `text` starts; the size of `text` past its end.
inline std::size_t byte_of_char(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < index && pos < text.size(); ++n) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      pembraui_core::text::decode_utf8(text, pos);
    }
  }
  return pos;
}

using kelmora_common::append_utf8;

// Bytes that `append_utf8` writes for `c` (U+FFFD for what is no scalar value).
inline std::size_t utf8_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000 || c > 0x10FFFF) return 3;
  return 4;
}

// `text` as the editor stores an insertion of it: carriage returns left out and each
// invalid byte as U+FFFD, as decoding and encoding it would; `chars` gets its length in
// characters.
inline std::string insertion_of(std::string_view text, std::size_t& chars) {
  std::string out;
  out.reserve(text.size());
  chars = 0;
  // Runs of ASCII other than carriage returns are copied whole.
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80 && b != '\r') {
      ++pos;
      ++chars;
      continue;
    }
    out.append(text.substr(run, pos - run));
    if (b == '\r') {
      ++pos;
    } else {
      append_utf8(out, pembraui_core::text::decode_utf8(text, pos));
      ++chars;
    }
    run = pos;
  }
  out.append(text.substr(run));
  return out;
}

inline std::string encode(std::u32string_view chars) {
  std::size_t bytes = 0;
  for (char32_t c : chars) bytes += utf8_length(c);
  std::string out;
  out.resize_and_overwrite(bytes, [chars](char* data, std::size_t size) {
    std::size_t n = 0;
    std::string wide;
    for (char32_t c : chars) {
      if (c < 0x80) {
        data[n++] = static_cast<char>(c);
        continue;
      }
      wide.clear();
      append_utf8(wide, c);
      for (char b : wide) data[n++] = b;
    }
    return std::min(n, size);
  });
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
