/*
 * Works with text positions counted in code points instead of bytes, decoding UTF-8 into char32_t
 * strings for checking, slicing and boundary scanning. The functions that take an offset decode
 * the whole text first and return an error message when the offset lies beyond the character
 * count; the count itself is a valid offset, the end of the text. Ill-formed bytes become
 * replacement characters one at a time, so they count as positions too.
 */
#include "pembraui_core/text/char_offsets.hpp"

#include <fmt/format.h>

namespace pembraui_core::text {

// The caller must pass pos below text.size(). Each call moves pos by at least one byte, so loops
// over it end; a truncated E2 82 yields two replacement characters.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  int length = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return U'\uFFFD';
  }
  // The shift keeps just the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for lengths 2, 3
  // and 4.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return U'\uFFFD';
    }
    value = (value << 6) | (next & 0x3F);
  }
  pos += length;
  return value;
}

namespace {
std::u32string decode_all(std::string_view text) {
  std::u32string chars;
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(decode_utf8(text, pos));
  return chars;
}

std::string out_of_bounds(std::size_t offset, std::size_t count) {
  return fmt::format("Offset {} out of bounds; char length is {}", offset, count);
}
}  // namespace

std::size_t char_count(std::string_view text) {
  return decode_all(text).size();
}

Checked<std::size_t> check_char_offset(std::string_view text, std::size_t offset) {
  std::size_t count = char_count(text);
  if (offset > count) return std::unexpected(out_of_bounds(offset, count));
  return offset;
}

Checked<std::size_t> str_char_row_col_to_offset(std::string_view text, std::uint32_t row,
                                                std::uint32_t column) {
  if (row != 0)
    return std::unexpected(fmt::format("Row {} out of bounds; str only has 1 row", row));
  std::size_t count = char_count(text);
  if (column > count) {
    return std::unexpected(
        fmt::format("Column {} out of bounds; char length is {}", column, count));
  }
  return column;
}

Checked<std::u32string> chars_from_offset(std::string_view text, std::size_t offset) {
  auto chars = decode_all(text);
  if (offset > chars.size()) return std::unexpected(out_of_bounds(offset, chars.size()));
  return chars.substr(offset);
}

// Returns the characters in reverse, nearest to the offset first: "abcd" with offset 3 gives
// "cba". Starting at rbegin plus size minus offset skips those at or after the offset.
Checked<std::u32string> chars_before_offset(std::string_view text, std::size_t offset) {
  auto chars = decode_all(text);
  if (offset > chars.size()) return std::unexpected(out_of_bounds(offset, chars.size()));
  std::u32string before(chars.rbegin() + static_cast<std::ptrdiff_t>(chars.size() - offset),
                        chars.rend());
  return before;
}

Checked<BoundaryScanner> boundary_scanner_forward(std::string_view text, std::size_t offset,
                                                  BoundaryScanner::Class cls) {
  auto chars = decode_all(text);
  if (offset > chars.size()) return std::unexpected(out_of_bounds(offset, chars.size()));
  return BoundaryScanner(std::move(chars), offset, ScanDirection::Forward, std::move(cls));
}

Checked<BoundaryScanner> boundary_scanner_backward(std::string_view text, std::size_t offset,
                                                   BoundaryScanner::Class cls) {
  auto chars = decode_all(text);
  if (offset > chars.size()) return std::unexpected(out_of_bounds(offset, chars.size()));
  return BoundaryScanner(std::move(chars), offset, ScanDirection::Backward, std::move(cls));
}

// Reports where the scan enters a stretch of class characters after leaving one, then the end of
// the text once, then nullopt. With non-spaces as the class and skipping_ false, "ab cd" gives 3
// and 5 going forward from 0, and 2 and 0 going backward from 5.
std::optional<std::size_t> BoundaryScanner::next_boundary() {
  bool forward = direction_ == ScanDirection::Forward;
  for (;;) {
    bool at_end = forward ? offset_ >= chars_.size() : offset_ == 0;
    if (at_end) {
      if (end_reported_) return std::nullopt;
      end_reported_ = true;
      return offset_;
    }
    char32_t next = forward ? chars_[offset_] : chars_[offset_ - 1];
    bool in_class = class_(next);
    if (skipping_) {
      if (in_class) {
        skipping_ = false;
        // The offset is not advanced here; the next call looks at the same character again, now
        // with skipping_ false, and moves past it.
        return offset_;
      }
    } else if (!in_class) {
      skipping_ = true;
    }
    offset_ = forward ? offset_ + 1 : offset_ - 1;
  }
}

bool is_unicode_whitespace(char32_t c) {
  // The range ends at 0x200A, so the zero-width space 0x200B does not count as whitespace.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_word_separator(char32_t c) {
  if (is_unicode_whitespace(c)) return true;
  // Must come before the punctuation test, whose range 0x5B to 0x60 contains the underscore;
  // otherwise names like foo_bar would be split.
  if (c == U'_') return false;
  bool ascii_punctuation = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  // Beyond ASCII only the two angle quotation marks are separators; other punctuation, such as a
  // long dash, counts as part of a word.
  return ascii_punctuation || c == 0xAB || c == 0xBB;
}

}  // namespace pembraui_core::text
