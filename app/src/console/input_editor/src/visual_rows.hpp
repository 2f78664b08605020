#pragma once

// The visual rows of a multi-line editor's text at its width, kept from frame to frame
// while the text stays the same. A small text has every line shaped, as a short command
// always was. A large one (a paste of thousands of lines) has only the lines that are
// shown or asked for shaped; every other line takes one row when it surely fits the width
// and an estimate from its length otherwise, refined once it comes into view.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input_editor/text_metrics.hpp"

namespace kelmora::console::input_editor::detail {

class VisualRows {
 public:
  // Texts up to this many bytes have all their lines shaped.
  static constexpr std::size_t kShapeAllBytes = 64 * 1024;
  // Rows shaped beyond each edge of a view, so a small scroll finds them ready.
  static constexpr std::size_t kRowMargin = 8;

  // Brings the rows up to `text` at `width` in the measure's font; rebuilt only when the
  // revision, the text's size, the width or the font changed. The text must outlive every
  // call until the next update.
  void update(std::string_view text, std::uint64_t revision, float width, const TextMeasure& m);

  std::size_t row_count() const { return total_rows_; }
  std::size_t char_count() const { return char_starts_.empty() ? 0 : char_starts_.back() - 1; }
  std::size_t logical_line_count() const { return rows_.size(); }
  // The first row of logical line `line` and the logical line holding row `row`.
  std::size_t first_row_of_line(std::size_t line) const { return prefix(line); }
  std::size_t line_of_row(std::size_t row) const;
  // The row holding character `index`: the first row whose start <= index <= its end.
  std::size_t row_of(std::size_t index, const TextMeasure& m);
  // The visual lines of rows [first, end), their lines shaped.
  std::vector<VisualLine> lines(std::size_t first, std::size_t end, const TextMeasure& m);
  // Shapes the lines of rows [first, end) and answers by how many rows the lines above
  // the one holding row `anchor` grew, so a view whose top is there can keep its place.
  std::ptrdiff_t measure_rows(std::size_t first, std::size_t anchor, std::size_t end,
                              const TextMeasure& m);
  // Bytes of the text before character `index`.
  std::size_t byte_of(std::size_t index) const;
  // How many logical lines have been shaped since the last rebuild.
  std::size_t shaped_lines() const { return shaped_; }

 private:
  void measure(std::size_t line, const TextMeasure& m);
  std::size_t line_of_char(std::size_t index) const;
  std::string_view line_text(std::size_t line) const;
  std::size_t line_chars(std::size_t line) const {
    return char_starts_[line + 1] - char_starts_[line] - 1;
  }
  std::size_t prefix(std::size_t line) const;
  void add_rows(std::size_t line, std::ptrdiff_t delta);
  float widest_ascii_advance(const TextMeasure& m);

  std::string_view text_;
  std::uint64_t revision_ = 0;
  std::size_t size_ = 0;
  float width_ = -1;
  pembraui_core::fonts::FamilyId family_ = 0;
  float font_size_ = 0;
  bool built_ = false;
  // One entry per logical line plus a final one past the end (as if the text ended
  // in a line feed), so a line's extent is the difference to the next entry.
  std::vector<std::size_t> byte_starts_;
  std::vector<std::size_t> char_starts_;
  std::vector<std::uint32_t> rows_;
  std::vector<std::uint8_t> exact_;
  std::vector<std::uint32_t> tree_;  // Fenwick tree over rows_
  std::size_t total_rows_ = 0;
  // Wrap ranges of measured lines that take more than one row.
  std::unordered_map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> wraps_;
  std::size_t shaped_ = 0;
  float ascii_advance_ = 0;
  pembraui_core::fonts::FamilyId advance_family_ = 0;
  float advance_size_ = -1;
};

}  // namespace kelmora::console::input_editor::detail
