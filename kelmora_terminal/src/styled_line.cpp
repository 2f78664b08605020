#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kelmora_terminal/grid.hpp"
#include "text_util.hpp"

namespace kelmora_terminal {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_space(char32_t c) {
  return c < 0x80 && is_space(static_cast<char>(c));
}

constexpr std::uint16_t kSkipped = attr::WIDE_SPACER | attr::WRAP_PAD;

// A cell is read as two words: its colours, and its character with its flags (the two
// bytes of padding after the flags masked off). A run of ASCII cells in one style then
// costs two loads and two compares per cell.
static_assert(sizeof(Color) == 4 && offsetof(Cell, fg) == 0 && offsetof(Cell, bg) == 4 &&
              offsetof(Cell, ch) == 8 && offsetof(Cell, flags) == 12);
static_assert(std::endian::native == std::endian::little);
std::uint64_t colours(const Cell& cell) {
  std::uint64_t v = 0;
  std::memcpy(&v, &cell, sizeof v);
  return v;
}
std::uint64_t char_and_flags(const Cell& cell) {
  std::uint64_t v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(&cell) + 8, sizeof v);
  return v;
}
// Keeps the flags and every bit of the character but its low seven, so that an ASCII
// character with the given flags compares equal to the flags alone.
constexpr std::uint64_t kAsciiProbe = 0x0000'FFFF'FFFF'FF80;

std::size_t end_of_content(const std::vector<Cell>& cells) {
  std::size_t end = cells.size();
  while (end > 0 && cells[end - 1].is_default_blank()) --end;
  return end;
}

// Appends the text of the cells from `first` on (before `last`) that carry no extra record
// and share first's colours and flags, and returns the first cell that does not belong. A
// wide character's spacer goes with it and adds no text.
const Cell* append_plain_run(std::string& text, const Cell* first, const Cell* last) {
  const std::uint64_t key = colours(*first);
  const std::uint64_t ascii_key = static_cast<std::uint64_t>(first->flags) << 32;
  const std::uint16_t flags = first->flags & ~attr::WIDE;
  const Cell* cell = first;
  const std::size_t old = text.size();
  text.resize_and_overwrite(old + 4 * static_cast<std::size_t>(last - first),
                            [&](char* buf, std::size_t) {
                              char* w = buf + old;
                              for (; cell != last; ++cell) {
                                const std::uint64_t tail = char_and_flags(*cell);
                                const bool same_colours = colours(*cell) == key;
                                if (same_colours && (tail & kAsciiProbe) == ascii_key) {
                                  *w++ = static_cast<char>(tail);
                                  continue;
                                }
                                if (!same_colours || (cell->flags & ~attr::WIDE) != flags) break;
                                w = encode_utf8(w, cell->ch);
                                if ((cell->flags & attr::WIDE) != 0 && cell + 1 != last &&
                                    (cell[1].flags & attr::WIDE_SPACER) != 0) {
                                  ++cell;
                                }
                              }
                              return static_cast<std::size_t>(w - buf);
                            });
  return cell;
}

}  // namespace

std::string StyledLine::text() const {
  std::string out;
  for (const StyledSpan& span : spans) out += span.text;
  return out;
}

bool StyledLine::is_blank() const {
  return std::all_of(spans.begin(), spans.end(), [](const StyledSpan& span) {
    return std::all_of(span.text.begin(), span.text.end(), [](char c) { return is_space(c); });
  });
}

StyledLine Row::to_styled_line() const {
  StyledLine line;
  to_styled_line(line);
  return line;
}

void Row::to_styled_line(StyledLine& out) const {
  std::size_t used = 0;
  StyledSpan* span = nullptr;
  const std::size_t end = end_of_content(cells);
  const Cell* const data = cells.data();
  std::size_t i = 0;
  while (i < end) {
    const Cell& cell = data[i];
    if ((cell.flags & kSkipped) != 0) {
      ++i;
      continue;
    }
    const std::uint16_t attrs = cell.flags & attr::VISIBLE_MASK;
    const std::optional<Color> underline =
        cell.has_extra() ? underline_color(i) : std::optional<Color>();
    if (!span || span->fg != cell.fg || span->bg != cell.bg || span->attrs != attrs ||
        span->underline_color != underline) {
      if (used == out.spans.size()) out.spans.emplace_back();
      span = &out.spans[used++];
      span->text.clear();
      span->fg = cell.fg;
      span->bg = cell.bg;
      span->underline_color = underline;
      span->attrs = attrs;
    }
    if (cell.has_extra()) {
      append_cell_text(i, span->text);
      ++i;
      continue;
    }
    i = static_cast<std::size_t>(append_plain_run(span->text, data + i, data + end) - data);
  }
  out.spans.resize(used);
}

bool Row::is_blank() const {
  const std::size_t end = end_of_content(cells);
  for (std::size_t i = 0; i < end; ++i) {
    const Cell& cell = cells[i];
    if ((cell.flags & kSkipped) != 0) continue;
    if (!is_space(cell.ch)) return false;
    // Combining marks are text of their own.
    if (const CellExtra* e = extra(i); e && !e->combining.empty()) return false;
  }
  return true;
}

}  // namespace kelmora_terminal
