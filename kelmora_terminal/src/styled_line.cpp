#include <algorithm>

#include "kelmora_terminal/grid.hpp"

namespace kelmora_terminal {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string StyledLine::text() const {
  std::string out;
  for (const StyledSpan& span : spans) out += span.text;
  return out;
}

bool StyledLine::is_blank() const {
  return std::all_of(spans.begin(), spans.end(), [](const StyledSpan& span) {
    return std::all_of(span.text.begin(), span.text.end(), is_space);
  });
}

StyledLine Row::to_styled_line() const {
  StyledLine line;
  std::size_t end = cells.size();
  while (end > 0 && cells[end - 1].is_default_blank()) --end;
  for (std::size_t i = 0; i < end; ++i) {
    const Cell& cell = cells[i];
    if ((cell.flags & (attr::WIDE_SPACER | attr::WRAP_PAD)) != 0) continue;
    const std::uint16_t attrs = cell.flags & attr::VISIBLE_MASK;
    const std::optional<Color> underline =
        cell.has_extra() ? underline_color(i) : std::optional<Color>();
    if (line.spans.empty() || line.spans.back().fg != cell.fg || line.spans.back().bg != cell.bg ||
        line.spans.back().attrs != attrs || line.spans.back().underline_color != underline) {
      line.spans.push_back(StyledSpan{{}, cell.fg, cell.bg, underline, attrs});
    }
    std::string& text = line.spans.back().text;
    if (cell.has_extra()) {
      append_cell_text(i, text);
    } else {
      append_utf8(text, cell.ch);
    }
  }
  return line;
}

}  // namespace kelmora_terminal
