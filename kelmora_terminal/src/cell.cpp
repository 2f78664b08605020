/*
 * Gives cells value semantics over an optional heap record and turns their characters into UTF-8
 * and column widths. Copying clones the record, so two cells never share one. Code that adds or
 * drops the record updates HAS_EXTRA with it, so flag and pointer agree.
 */
#include <utf8proc.h>

#include "kelmora_terminal/grid.hpp"

namespace kelmora_terminal {

Cell::Cell(const Cell& other)
    : extra(other.extra ? std::make_unique<CellExtra>(*other.extra) : nullptr),
      fg(other.fg),
      bg(other.bg),
      ch(other.ch),
      flags(other.flags) {}

Cell& Cell::operator=(const Cell& other) {
  if (this != &other) {
    // Cloned before the other fields change, so a failed allocation leaves this cell as it was.
    extra = other.extra ? std::make_unique<CellExtra>(*other.extra) : nullptr;
    fg = other.fg;
    bg = other.bg;
    ch = other.ch;
    flags = other.flags;
  }
  return *this;
}

bool operator==(const Cell& a, const Cell& b) {
  if (a.fg != b.fg || a.bg != b.bg || a.ch != b.ch || a.flags != b.flags) return false;
  // Records compare by value, and an empty record still differs from none.
  if (!a.extra || !b.extra) return !a.extra && !b.extra;
  return *a.extra == *b.extra;
}

void Cell::erase(const Pen& pen) {
  ch = U' ';
  fg = pen.fg;
  bg = pen.bg;
  // The mask keeps cell-only bits such as WIDE out; HAS_EXTRA comes back below only for an
  // underline colour.
  flags = pen.flags & attr::VISIBLE_MASK;
  extra.reset();
  if (pen.underline_color) {
    extra = std::make_unique<CellExtra>();
    extra->underline_color = pen.underline_color;
    flags |= attr::HAS_EXTRA;
  }
}

CellExtra& Cell::ensure_extra() {
  if (!extra) extra = std::make_unique<CellExtra>();
  flags |= attr::HAS_EXTRA;
  return *extra;
}

void Cell::drop_empty_extra() {
  if (extra && extra->empty()) {
    extra.reset();
    flags &= static_cast<std::uint16_t>(~attr::HAS_EXTRA);
  }
}

void Cell::append_text(std::string& out) const {
  append_utf8(out, ch);
  if (extra) {
    for (char32_t mark : extra->combining) append_utf8(out, mark);
  }
}

std::string Cell::text() const {
  std::string out;
  append_text(out);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // The three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

int char_width(char32_t c) {
  if (c < 0xA0) return 1;
  if (c == 0xFE0E || c == 0xFE0F) return 0;
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  // Any other width counts as one column, so callers get only 0, 1 or 2.
  if (width == 0 || width == 2) return width;
  return 1;
}

}  // namespace kelmora_terminal
