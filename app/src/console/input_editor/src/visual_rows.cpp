/*
 * Maps a text's logical lines to the wrapped rows shown on screen without shaping every line of a
 * long text. After update, each line has a row count that is either exact or an estimate, and
 * measure replaces an estimate the first time the line is needed. Row counts are kept in a Fenwick
 * tree, so finding a line's first row, or the line of a row, takes logarithmic time. The lookups
 * need update to have run on the current text, and measuring one line can shift the rows of those
 * after it.
 */
#include "visual_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "chars.hpp"

namespace kelmora::console::input_editor::detail {

void VisualRows::update(std::string_view text, std::uint64_t revision, float width,
                        const TextMeasure& m) {
  // Set before the early return, so that line_text reads the text of this call even when the rows
  // are reused.
  text_ = text;
  if (built_ && revision == revision_ && text.size() == size_ && width == width_ &&
      m.family == family_ && m.font_size == font_size_) {
    return;
  }
  built_ = true;
  revision_ = revision;
  size_ = text.size();
  width_ = width;
  family_ = m.family;
  font_size_ = m.font_size;
  byte_starts_.clear();
  char_starts_.clear();
  rows_.clear();
  exact_.clear();
  wraps_.clear();
  shaped_ = 0;

  const bool shape_all = text.size() <= kShapeAllBytes;
  const bool unwrapped = width >= 9999.0f;
  // The advance serves the estimates alone, so it is not measured when every line will be shaped
  // or none wraps.
  const float advance = shape_all || unwrapped ? 0 : widest_ascii_advance(m);
  std::size_t byte = 0;
  std::size_t chars = 0;
  while (true) {
    const std::size_t feed = text.find('\n', byte);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    const std::string_view line = text.substr(byte, end - byte);
    bool printable = true;
    for (char c : line) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x7f) {
        printable = false;
        break;
      }
    }
    // In a printable ASCII line bytes and characters are equal in number, which saves decoding it.
    const std::size_t count = printable ? line.size() : decode(line).size();
    byte_starts_.push_back(byte);
    char_starts_.push_back(chars);
    std::uint32_t rows = 1;
    // An empty line, or one that is not to wrap, takes one row for certain.
    bool exact = count == 0 || unwrapped;
    if (!exact && !shape_all) {
      const float estimate = static_cast<float>(count) * advance;
      // Every printable ASCII character is at most `advance` wide, so such a line that
      // fits with a pixel to spare takes one row without being shaped.
      exact = printable && estimate + 1 <= width;
      if (!exact && width > 0) {
        // With 200 characters, an advance of 8 and a width of 500, 1600 / 500 = 3.2 gives 4 rows.
        // The upper clamp allows at least one character per row; count is not 0 here, so the
        // bounds are in order.
        rows = static_cast<std::uint32_t>(
            std::clamp(std::ceil(estimate / width), 1.0f, static_cast<float>(count)));
      }
    }
    rows_.push_back(rows);
    exact_.push_back(exact ? 1 : 0);
    chars += count + 1;
    if (feed == std::string_view::npos) break;
    byte = feed + 1;
  }
  byte_starts_.push_back(text.size() + 1);
  char_starts_.push_back(chars);

  const std::size_t n = rows_.size();
  tree_.assign(n + 1, 0);
  total_rows_ = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    tree_[i] += rows_[i - 1];
    total_rows_ += rows_[i - 1];
    // Builds the tree in one pass. i & (~i + 1) is the lowest set bit of i, and entry i sums that
    // many lines ending at line i - 1. Entry 6, lowest bit 2, covers two lines and is added into
    // entry 8.
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= n) tree_[parent] += tree_[i];
  }
  if (shape_all) {
    for (std::size_t line = 0; line < n; ++line) measure(line, m);
  }
}

std::size_t VisualRows::prefix(std::size_t line) const {
  std::size_t sum = 0;
  for (std::size_t i = std::min(line, rows_.size()); i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return sum;
}

// Changes tree_, rows_ and total_rows_ together, since they must agree. The signed casts allow a
// negative delta, when an estimate was too high.
void VisualRows::add_rows(std::size_t line, std::ptrdiff_t delta) {
  if (delta == 0) return;
  for (std::size_t i = line + 1; i < tree_.size(); i += i & (~i + 1)) {
    tree_[i] = static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(tree_[i]) + delta);
  }
  rows_[line] = static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(rows_[line]) + delta);
  total_rows_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(total_rows_) + delta);
}

std::size_t VisualRows::line_of_row(std::size_t row) const {
  const std::size_t n = rows_.size();
  if (n == 0) return 0;
  // The last line whose first row is at or before `row`: a walk down the tree.
  std::size_t pos = 0;
  std::size_t rest = row;
  for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
    if (pos + step <= n && tree_[pos + step] <= rest) {
      pos += step;
      rest -= tree_[pos];
    }
  }
  return std::min(pos, n - 1);
}

std::size_t VisualRows::line_of_char(std::size_t index) const {
  const auto after = std::upper_bound(char_starts_.begin(), char_starts_.end() - 1, index);
  return static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - char_starts_.begin() - 1, 0));
}

std::string_view VisualRows::line_text(std::size_t line) const {
  return text_.substr(byte_starts_[line], byte_starts_[line + 1] - 1 - byte_starts_[line]);
}

// Shapes a line at most once between rebuilds. Only lines with more than one row are stored in
// wraps_, so a missing entry means a single row.
void VisualRows::measure(std::size_t line, const TextMeasure& m) {
  if (exact_[line] != 0) return;
  exact_[line] = 1;
  auto ranges = wrap_line(m, line_text(line), width_);
  ++shaped_;
  // The size is read before the ranges are moved away.
  const auto rows = static_cast<std::ptrdiff_t>(ranges.size());
  if (rows > 1) wraps_[line] = std::move(ranges);
  add_rows(line, rows - static_cast<std::ptrdiff_t>(rows_[line]));
}

std::size_t VisualRows::row_of(std::size_t index, const TextMeasure& m) {
  if (rows_.empty()) return 0;
  index = std::min(index, char_count());
  const std::size_t line = line_of_char(index);
  // Measured first, so that the row lies within the line's true wrapping and not its estimate.
  measure(line, m);
  const std::size_t first = prefix(line);
  const auto wrapped = wraps_.find(line);
  if (wrapped == wraps_.end()) return first;
  const std::size_t local = index - char_starts_[line];
  for (std::size_t k = 0; k < wrapped->second.size(); ++k) {
    const auto [from, to] = wrapped->second[k];
    // The first match wins, so an index on a wrap point belongs to the end of the upper row: with
    // {0, 6} and {6, 12}, local index 6 is in row 0.
    if (from <= local && local <= to) return first + k;
  }
  return first + wrapped->second.size() - 1;
}

// Makes the lines in a span of rows exact and returns how far the anchor's line moved. If that
// line began at row 10 and one above it grows from 4 rows to 6, the result is 2, which a caller
// can add to its scroll position.
std::ptrdiff_t VisualRows::measure_rows(std::size_t first, std::size_t anchor, std::size_t end,
                                        const TextMeasure& m) {
  if (rows_.empty()) return 0;
  // The anchor is held as a line, because its row number may change while measuring.
  const std::size_t anchor_line = line_of_row(anchor);
  const std::size_t before = prefix(anchor_line);
  for (std::size_t line = line_of_row(first); line < rows_.size() && prefix(line) < end; ++line) {
    measure(line, m);
  }
  return static_cast<std::ptrdiff_t>(prefix(anchor_line)) - static_cast<std::ptrdiff_t>(before);
}

std::vector<VisualLine> VisualRows::lines(std::size_t first, std::size_t end,
                                          const TextMeasure& m) {
  std::vector<VisualLine> out;
  std::size_t row = first;
  // The total is read again on each pass, as measuring a line can change it.
  while (row < std::min(end, total_rows_)) {
    const std::size_t line = line_of_row(row);
    measure(line, m);
    const std::size_t base = prefix(line);
    const std::size_t count = rows_[line];
    if (row < base) row = base;
    const std::string_view text = line_text(line);
    const auto wrapped = wraps_.find(line);
    if (wrapped == wraps_.end()) {
      // A line estimated at several rows may prove to have one. If it begins at row 10 and row is
      // 12, it adds nothing, and row drops to 11, where the next line starts.
      if (row == base) out.push_back({std::string(text), char_starts_[line]});
    } else {
      const std::u32string chars = decode(text);
      // Starts inside the line when the first row asked for is not its first, and stops at end
      // even if the line goes on.
      for (std::size_t k = row - base; k < count && base + k < end; ++k) {
        const auto [from, to] = wrapped->second[k];
        out.push_back({encode(std::u32string_view(chars).substr(from, to - from)),
                       char_starts_[line] + from});
      }
    }
    row = base + count;
    if (line + 1 >= rows_.size()) break;
  }
  return out;
}

// Decodes one line at most, not the whole text. In "éa", character 1 is at byte 2, as "é" takes
// two bytes.
std::size_t VisualRows::byte_of(std::size_t index) const {
  if (rows_.empty()) return 0;
  index = std::min(index, char_count());
  const std::size_t line = line_of_char(index);
  const std::size_t local = index - char_starts_[line];
  const std::string_view text = line_text(line);
  if (local == 0) return byte_starts_[line];
  std::vector<std::size_t> offsets;
  pembraui_core::text_layout::decode_utf8(text, &offsets);
  return byte_starts_[line] + offsets[std::min(local, offsets.size() - 1)];
}

float VisualRows::widest_ascii_advance(const TextMeasure& m) {
  // One result is kept per family and size, since measuring calls caret_x for every printable
  // character.
  if (advance_family_ == m.family && advance_size_ == m.font_size) return ascii_advance_;
  std::string printable;
  for (char c = 0x20; c < 0x7f; ++c) printable.push_back(c);
  float widest = 0;
  float before = 0;
  for (std::size_t i = 1; i <= printable.size(); ++i) {
    // The difference between neighbouring caret positions is one character's advance.
    const float x = caret_x(m, printable, i);
    widest = std::max(widest, x - before);
    before = x;
  }
  // A font that measures nothing leaves every long line to be shaped when shown.
  ascii_advance_ = widest > 0 ? widest : m.font_size;
  advance_family_ = m.family;
  advance_size_ = m.font_size;
  return ascii_advance_;
}

}  // namespace kelmora::console::input_editor::detail
