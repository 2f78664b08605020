#include <algorithm>
#include <cstring>

#include <utf8proc.h>

#include "kelmora_terminal/grid.hpp"
#include "row_ops.hpp"
#include "text_util.hpp"

namespace kelmora_terminal {

namespace {

auto find_extra(std::vector<ColumnExtra>& extras, std::size_t col) {
  return std::lower_bound(extras.begin(), extras.end(), col,
                          [](const ColumnExtra& e, std::size_t c) { return e.col < c; });
}

auto find_extra(const std::vector<ColumnExtra>& extras, std::size_t col) {
  return std::lower_bound(extras.begin(), extras.end(), col,
                          [](const ColumnExtra& e, std::size_t c) { return e.col < c; });
}

}  // namespace

const CellExtra* Row::extra(std::size_t col) const {
  if (col >= cells.size() || !cells[col].has_extra()) return nullptr;
  const auto it = find_extra(extras, col);
  return it != extras.end() && it->col == col ? &it->extra : nullptr;
}

CellExtra& Row::ensure_extra(std::size_t col) {
  cells[col].flags |= attr::HAS_EXTRA;
  auto it = find_extra(extras, col);
  if (it == extras.end() || it->col != col) {
    it = extras.insert(it, ColumnExtra{static_cast<std::uint32_t>(col), {}});
  }
  return it->extra;
}

void Row::clear_extra(std::size_t col) {
  cells[col].flags &= static_cast<std::uint16_t>(~attr::HAS_EXTRA);
  const auto it = find_extra(extras, col);
  if (it != extras.end() && it->col == col) extras.erase(it);
}

void Row::drop_empty_extra(std::size_t col) {
  const CellExtra* e = extra(col);
  if (e && e->empty()) clear_extra(col);
}

void Row::drop_extras(std::size_t from, std::size_t to) {
  if (extras.empty() || from >= to) return;
  const auto first = find_extra(extras, from);
  const auto last = find_extra(extras, to);
  extras.erase(first, last);
}

std::optional<Color> Row::underline_color(std::size_t col) const {
  const CellExtra* e = extra(col);
  return e ? e->underline_color : std::nullopt;
}

std::uint32_t Row::link_id(std::size_t col) const {
  const CellExtra* e = extra(col);
  return e ? e->link_id : 0;
}

void Row::append_cell_text(std::size_t col, std::string& out) const {
  append_utf8(out, cells[col].ch);
  if (const CellExtra* e = extra(col)) {
    for (char32_t mark : e->combining) append_utf8(out, mark);
  }
}

std::string Row::cell_text(std::size_t col) const {
  std::string out;
  append_cell_text(col, out);
  return out;
}

void fill_cells(Cell* first, Cell* last, const Cell& value) {
  // Cells are plain values: one 16-byte copy each, which the compiler keeps as wide stores.
  for (; first != last; ++first) std::memcpy(static_cast<void*>(first), &value, sizeof(Cell));
}

void Row::clear() {
  clear(Cell());
}

void Row::clear(const Cell& blank) {
  fill_cells(cells.data(), cells.data() + cells.size(), blank);
  extras.clear();
  wrapped = false;
  size = LineSize::Normal;
  known_blank_ = blank.is_default_blank();
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  out.append(buf, static_cast<std::size_t>(encode_utf8(buf, c) - buf));
}

int char_width(char32_t c) {
  if (c < 0xA0) return 1;
  // The blocks that dominate East Asian text are wide throughout.
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA)) {
    return 2;
  }
  if (c == 0xFE0E || c == 0xFE0F) return 0;
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  if (width == 0 || width == 2) return width;
  return 1;
}

}  // namespace kelmora_terminal
