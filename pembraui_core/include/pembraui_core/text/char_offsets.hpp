#pragma once

// Character offsets (counted in Unicode scalar values) and points (row, column) in
// a single-line UTF-8 string, and the word-boundary scanner that word-wise movement
// and double-click selection use. Every operation answers its value or an error
// text; nothing here is fatal.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pembraui_core::text {

template <typename T>
using Checked = std::expected<T, std::string>;

// Decodes one scalar value at `pos`; invalid bytes read as U+FFFD, one byte each.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
std::size_t char_count(std::string_view text);

// The offset itself when 0 <= offset <= char count.
Checked<std::size_t> check_char_offset(std::string_view text, std::size_t offset);
// The column as an offset; a plain string has only row 0.
Checked<std::size_t> str_char_row_col_to_offset(std::string_view text, std::uint32_t row,
                                                std::uint32_t column);
// The characters from the offset to the end, and those before it, last first.
Checked<std::u32string> chars_from_offset(std::string_view text, std::size_t offset);
Checked<std::u32string> chars_before_offset(std::string_view text, std::size_t offset);

enum class ScanDirection { Forward, Backward };

// Reports the offsets where the next run of characters of a class begins, then the
// end of the text once.
class BoundaryScanner {
 public:
  using Class = std::function<bool(char32_t)>;
  std::optional<std::size_t> next_boundary();

 private:
  friend Checked<BoundaryScanner> boundary_scanner_forward(std::string_view, std::size_t, Class);
  friend Checked<BoundaryScanner> boundary_scanner_backward(std::string_view, std::size_t, Class);
  BoundaryScanner(std::u32string chars, std::size_t offset, ScanDirection direction, Class cls)
      : chars_(std::move(chars)), offset_(offset), direction_(direction), class_(std::move(cls)) {}

  std::u32string chars_;
  std::size_t offset_;
  ScanDirection direction_;
  Class class_;
  bool skipping_ = false;
  bool end_reported_ = false;
};

Checked<BoundaryScanner> boundary_scanner_forward(std::string_view text, std::size_t offset,
                                                  BoundaryScanner::Class cls);
Checked<BoundaryScanner> boundary_scanner_backward(std::string_view text, std::size_t offset,
                                                   BoundaryScanner::Class cls);

bool is_unicode_whitespace(char32_t c);
// The default word separator of text selection: white space, ASCII punctuation other
// than the underscore, and the guillemets.
bool is_word_separator(char32_t c);

}  // namespace pembraui_core::text
