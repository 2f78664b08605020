#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

static_assert(sizeof(Cell) == 16 && offsetof(Cell, ch) == 8 && std::is_trivially_copyable_v<Cell>);
static_assert(sizeof(Row) == 64);

void fill_cells(Cell* first, Cell* last, const Cell& value) {
#if defined(__SSE2__)
  // Cells are plain values: one 16-byte store each, four to a step.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&value));
  auto* out = reinterpret_cast<__m128i*>(first);
  const std::size_t n = static_cast<std::size_t>(last - first);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_si128(out + i, v);
    _mm_storeu_si128(out + i + 1, v);
    _mm_storeu_si128(out + i + 2, v);
    _mm_storeu_si128(out + i + 3, v);
  }
  for (; i < n; ++i) _mm_storeu_si128(out + i, v);
#else
  for (; first != last; ++first) std::memcpy(static_cast<void*>(first), &value, sizeof(Cell));
#endif
}

void store_ascii_cells(Cell* out, const std::uint8_t* text, std::size_t count, const Cell& model) {
  // A cell is two words, its colours and its character with its flags: the cells of a run
  // differ only in the low byte of the second.
  std::uint64_t words[2];
  std::memcpy(words, &model, sizeof words);
  const std::uint64_t colours = words[0];
  const std::uint64_t flags = words[1] & 0x0000'FFFF'0000'0000;  // no character, no padding
  std::size_t j = 0;
#if defined(__SSE2__)
  const __m128i colour_words = _mm_set1_epi64x(static_cast<long long>(colours));
  const __m128i flag_words = _mm_set1_epi64x(static_cast<long long>(flags));
  const __m128i zero = _mm_setzero_si128();
  auto* dst = reinterpret_cast<__m128i*>(out);
  for (; j + 4 <= count; j += 4) {
    std::int32_t four = 0;
    std::memcpy(&four, text + j, sizeof four);
    // The four characters as 32-bit words, then each as the second word of its cell.
    const __m128i chars =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    const __m128i low = _mm_or_si128(_mm_unpacklo_epi32(chars, zero), flag_words);
    const __m128i high = _mm_or_si128(_mm_unpackhi_epi32(chars, zero), flag_words);
    _mm_storeu_si128(dst + j, _mm_unpacklo_epi64(colour_words, low));
    _mm_storeu_si128(dst + j + 1, _mm_unpackhi_epi64(colour_words, low));
    _mm_storeu_si128(dst + j + 2, _mm_unpacklo_epi64(colour_words, high));
    _mm_storeu_si128(dst + j + 3, _mm_unpackhi_epi64(colour_words, high));
  }
#endif
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  for (; j < count; ++j) {
    const std::uint64_t cell[2] = {colours, flags | text[j]};
    std::memcpy(bytes + j * sizeof(Cell), cell, sizeof(Cell));
  }
}

void copy_to_archive(Cell* dst, const Cell* src, std::size_t n) {
#if defined(__SSE2__)
  if ((reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
    auto* out = reinterpret_cast<__m128i*>(dst);
    const auto* in = reinterpret_cast<const __m128i*>(src);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
      _mm_stream_si128(out + i + 1, _mm_loadu_si128(in + i + 1));
      _mm_stream_si128(out + i + 2, _mm_loadu_si128(in + i + 2));
      _mm_stream_si128(out + i + 3, _mm_loadu_si128(in + i + 3));
    }
    for (; i < n; ++i) _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
    return;
  }
#endif
  std::memcpy(static_cast<void*>(dst), src, n * sizeof(Cell));
}

void move_to_archive(Cell* dst, Cell* src, std::size_t n) {
#if defined(__SSE2__)
  if ((reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
    auto* out = reinterpret_cast<__m128i*>(dst);
    auto* in = reinterpret_cast<__m128i*>(src);
    const __m128i blank = _mm_setr_epi32(0, 0, static_cast<int>(U' '), 0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const __m128i a = _mm_loadu_si128(in + i);
      const __m128i b = _mm_loadu_si128(in + i + 1);
      const __m128i c = _mm_loadu_si128(in + i + 2);
      const __m128i d = _mm_loadu_si128(in + i + 3);
      _mm_stream_si128(out + i, a);
      _mm_stream_si128(out + i + 1, b);
      _mm_stream_si128(out + i + 2, c);
      _mm_stream_si128(out + i + 3, d);
      _mm_storeu_si128(in + i, blank);
      _mm_storeu_si128(in + i + 1, blank);
      _mm_storeu_si128(in + i + 2, blank);
      _mm_storeu_si128(in + i + 3, blank);
    }
    for (; i < n; ++i) {
      _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
      _mm_storeu_si128(in + i, blank);
    }
    return;
  }
#endif
  std::memcpy(static_cast<void*>(dst), src, n * sizeof(Cell));
  fill_cells(src, src + n, Cell());
}

void finish_archive_copies() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

void Row::clear() {
  clear(Cell());
}

void Row::clear_from(std::size_t from) {
  const std::size_t end = blank_from();
  if (from < end) fill_cells(cells.data() + from, cells.data() + end, Cell());
  extras.clear();
  wrapped = false;
  size = LineSize::Normal;
  known_blank_ = true;
  blank_from_ = 0;
}

void Row::clear(const Cell& blank) {
  const bool default_blank = blank.is_default_blank();
  // Past its blank extent a row already holds default blanks.
  const std::size_t end = default_blank ? blank_from() : cells.size();
  fill_cells(cells.data(), cells.data() + end, blank);
  extras.clear();
  wrapped = false;
  size = LineSize::Normal;
  known_blank_ = default_blank;
  blank_from_ = default_blank ? 0 : kUnknownExtent;
}

Cell LineRef::cell(std::size_t col) const {
  if (row_) return row_->cells[col];
  const Run* run = runs_;
  while (run->end <= col) ++run;
  return Cell{run->fg, run->bg, static_cast<char32_t>(static_cast<unsigned char>(text_[col])),
              run->flags};
}

void LineRef::store_cells(Cell* out, std::size_t n) const {
  const auto* text = reinterpret_cast<const std::uint8_t*>(text_);
  std::size_t begin = 0;
  for (const Run* run = runs_; begin < n; ++run) {
    const std::size_t end = std::min<std::size_t>(run->end, n);
    store_ascii_cells(out + begin, text + begin, end - begin,
                      Cell{run->fg, run->bg, U' ', run->flags});
    begin = end;
  }
}

void LineRef::append_cells(std::vector<Cell>& out, std::size_t n) const {
  if (row_) {
    out.insert(out.end(), row_->cells.begin(),
               row_->cells.begin() + static_cast<std::ptrdiff_t>(n));
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + n);
  store_cells(out.data() + at, n);
}

void LineRef::expand_into(Row& out) const {
  out.cells.resize(width_);
  store_cells(out.cells.data(), width_);
  out.extras.clear();
  out.wrapped = wrapped;
  out.size = size;
}

Row LineRef::to_row() const {
  if (row_) return *row_;
  Row out;
  expand_into(out);
  return out;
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

namespace {

bool is_pictograph(char32_t c) {
  const auto bound = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass;
  return bound == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC || bound == UTF8PROC_BOUNDCLASS_E_ZWG;
}

}  // namespace

bool joins_cluster(char32_t base, char32_t last, char32_t c) {
  if (!may_join_cluster(c)) return false;
  if (c >= 0x1F3FB && c <= 0x1F3FF) return last == base && is_pictograph(base);
  return last == 0x200D && is_pictograph(c) && is_pictograph(base);
}

int ClusterColumns::next(char32_t c) {
  if (joins_cluster(base_, last_, c)) {
    last_ = c;
    return 0;
  }
  const int width = char_width(c);
  if (width != 0) base_ = c;
  last_ = c;
  return width;
}

}  // namespace kelmora_terminal
