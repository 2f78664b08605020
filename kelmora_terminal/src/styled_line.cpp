#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kelmora_terminal/grid.hpp"
#include "text_util.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
// Which of four cells are ASCII in the colours and flags that `key` holds (see
// copy_ascii_groups): byte k of the result is 0xFF when cell k is, and the cells' characters
// go to `chars` as four 32-bit words.
inline std::uint32_t ascii_quad(const Cell* cell, __m128i key, __m128i mask, __m128i& chars) {
  const auto* p = reinterpret_cast<const __m128i*>(cell);
  const __m128i c0 = _mm_loadu_si128(p);
  const __m128i c1 = _mm_loadu_si128(p + 1);
  const __m128i c2 = _mm_loadu_si128(p + 2);
  const __m128i c3 = _mm_loadu_si128(p + 3);
  // Equal 16-bit words give 0xFFFF, which the signed pack narrows to 0xFF (and 0 to 0):
  // eight mask bits per cell.
  const auto low = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(c0, mask), key),
                                        _mm_cmpeq_epi16(_mm_and_si128(c1, mask), key))));
  const auto high = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(c2, mask), key),
                                        _mm_cmpeq_epi16(_mm_and_si128(c3, mask), key))));
  // The characters are the third 32-bit word of each cell.
  chars = _mm_unpacklo_epi64(_mm_unpackhi_epi32(c0, c1), _mm_unpackhi_epi32(c2, c3));
  return low | (high << 16);
}

// Copies the characters of the cells from `cell` on, eight or four at a time, while they
// are ASCII in the colours and flags of `first`; returns the first cell that is not, or
// one of the last three (the scalar loop goes on from there). `w` has room for 4 bytes a
// cell; a group writes all its bytes but moves `w` past the matching ones only.
const Cell* copy_ascii_groups(const Cell* first, const Cell* cell, const Cell* last, char*& w) {
  // Per cell: the colours and flags must equal first's and the character's bits above the
  // low seven be clear; the two padding bytes after the flags are not compared. The key is
  // made in registers: stored and loaded back as one word it would stall every run.
  const __m128i key =
      _mm_set_epi64x(static_cast<long long>(static_cast<std::uint64_t>(first->flags) << 32),
                     static_cast<long long>(colours(*first)));
  const __m128i mask = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0x80), -1,
                                     -1, -1, -1, -1, 0, 0);
  __m128i low;
  __m128i high;
  while (last - cell >= 8) {
    const std::uint64_t matches = ascii_quad(cell, key, mask, low) |
                                  (std::uint64_t{ascii_quad(cell + 4, key, mask, high)} << 32);
    // Every character is below 0x80 where it counts, so the saturating packs keep it.
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(words, words));
    const auto n = static_cast<std::size_t>(std::countr_one(matches)) / 8;
    w += n;
    cell += n;
    if (n < 8) return cell;
  }
  if (last - cell >= 4) {
    const auto n = static_cast<std::size_t>(std::countr_one(ascii_quad(cell, key, mask, low))) / 8;
    const __m128i words = _mm_packs_epi32(low, low);
    const auto four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(w, &four, 4);
    w += n;
    cell += n;
  }
  return cell;
}
#endif

const Cell* append_plain_run(std::string& text, const Cell* first, const Cell* last) {
  const std::uint64_t key = colours(*first);
  const std::uint64_t ascii_key = static_cast<std::uint64_t>(first->flags) << 32;
  const std::uint16_t flags = first->flags & ~attr::WIDE;
  const Cell* cell = first;
  const std::size_t old = text.size();
  text.resize_and_overwrite(old + 4 * static_cast<std::size_t>(last - first),
                            [&](char* buf, std::size_t) {
                              char* w = buf + old;
#if defined(__SSE2__)
                              cell = copy_ascii_groups(first, cell, last, w);
#endif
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
  // Spaces drawn on a colour or with an attribute (a bar, an underline) are visible.
  return std::all_of(spans.begin(), spans.end(), [](const StyledSpan& span) {
    return (span.text.empty() || (span.bg.is_default() && span.attrs == 0)) &&
           std::all_of(span.text.begin(), span.text.end(), [](char c) { return is_space(c); });
  });
}

StyledLine Row::to_styled_line() const {
  StyledLine line;
  to_styled_line(line);
  return line;
}

namespace {

// A cell's underline colour as one word (kNoUnderline for none), so that runs compare it
// without the optional's branches.
constexpr std::uint32_t kNoUnderline = 0xFFFF'FFFF;
std::uint32_t underline_key(const Row& row, std::size_t col) {
  const std::optional<Color> color = row.underline_color(col);
  return color ? std::bit_cast<std::uint32_t>(*color) : kNoUnderline;
}
std::optional<Color> underline_of(std::uint32_t key) {
  if (key == kNoUnderline) return std::nullopt;
  return std::bit_cast<Color>(key);
}

// Walks a row's runs of equal style (colours, visible attributes, underline colour): for
// each run, `sink.begin_run(fg, bg, attrs, underline)` gives the string its text is
// appended to; `sink.end_run()` follows once the run's text is complete.
template <typename Sink>
void walk_runs(const Row& row, Sink& sink) {
  const std::size_t end = end_of_content(row.cells);
  const Cell* const data = row.cells.data();
  std::string* text = nullptr;
  std::uint64_t colour_key = 0;  // fg and bg as one word
  std::uint16_t attrs = 0;
  std::uint32_t underline = kNoUnderline;
  std::size_t i = 0;
  while (i < end) {
    const Cell& cell = data[i];
    if ((cell.flags & kSkipped) != 0) {
      ++i;
      continue;
    }
    const std::uint16_t cell_attrs = cell.flags & attr::VISIBLE_MASK;
    const std::uint32_t cell_underline = cell.has_extra() ? underline_key(row, i) : kNoUnderline;
    if (!text || colour_key != colours(cell) || attrs != cell_attrs ||
        underline != cell_underline) {
      if (text) sink.end_run();
      colour_key = colours(cell);
      attrs = cell_attrs;
      underline = cell_underline;
      text = &sink.begin_run(cell.fg, cell.bg, attrs, underline_of(underline));
    }
    if (cell.has_extra()) {
      row.append_cell_text(i, *text);
      ++i;
      continue;
    }
    i = static_cast<std::size_t>(append_plain_run(*text, data + i, data + end) - data);
  }
  if (text) sink.end_run();
}

// The end of a packed line's content: its trailing default blanks left out. Only the last
// run can hold them, as neighbouring runs differ in style.
std::size_t end_of_packed_content(const char* text, std::size_t width, const LineRef::Run* runs) {
  if (width == 0) return 0;
  std::size_t last_begin = 0;
  const LineRef::Run* last = runs;
  while (last->end < width) {
    last_begin = last->end;
    ++last;
  }
  std::size_t end = width;
  if (last->fg.is_default() && last->bg.is_default() && last->flags == 0) {
    while (end > last_begin && text[end - 1] == ' ') --end;
  }
  return end;
}

// walk_runs for a packed line: runs that differ only in flags that are not drawn go on as
// one, and cells of a pad or a wide character's spacer add nothing.
template <typename Sink>
void walk_packed_runs(const char* text, std::size_t width, const LineRef::Run* runs, Sink& sink) {
  const std::size_t end = end_of_packed_content(text, width, runs);
  std::string* out = nullptr;
  Color fg;
  Color bg;
  std::uint16_t attrs = 0;
  std::size_t begin = 0;
  for (const LineRef::Run* run = runs; begin < end; begin = run->end, ++run) {
    if ((run->flags & kSkipped) != 0) continue;
    const std::uint16_t run_attrs = run->flags & attr::VISIBLE_MASK;
    if (!out || run->fg != fg || run->bg != bg || run_attrs != attrs) {
      if (out) sink.end_run();
      fg = run->fg;
      bg = run->bg;
      attrs = run_attrs;
      out = &sink.begin_run(fg, bg, attrs, std::nullopt);
    }
    out->append(text + begin, std::min<std::size_t>(run->end, end) - begin);
  }
  if (out) sink.end_run();
}

// Spans into a styled line, reusing the spans (and their text buffers) left over from an
// earlier line.
struct SpanSink {
  StyledLine& line;
  std::size_t used = 0;
  std::string& begin_run(Color fg, Color bg, std::uint16_t attrs,
                         const std::optional<Color>& underline) {
    if (used == line.spans.size()) line.spans.emplace_back();
    StyledSpan& span = line.spans[used++];
    span.text.clear();
    span.fg = fg;
    span.bg = bg;
    span.underline_color = underline;
    span.attrs = attrs;
    return span.text;
  }
  void end_run() {}
};

// Runs appended to a shared text buffer.
struct StyledRunSink {
  std::string& text;
  std::vector<StyledRun>& runs;
  std::string& begin_run(Color fg, Color bg, std::uint16_t attrs,
                         const std::optional<Color>& underline) {
    runs.push_back(StyledRun{0, fg, bg, underline, attrs});
    return text;
  }
  void end_run() { runs.back().end = text.size(); }
};

}  // namespace

void Row::to_styled_line(StyledLine& out) const {
  SpanSink spans{out};
  walk_runs(*this, spans);
  out.spans.resize(spans.used);
  out.size = size;
}

void Row::append_styled_runs(std::string& text, std::vector<StyledRun>& runs) const {
  StyledRunSink sink{text, runs};
  walk_runs(*this, sink);
}

StyledLine LineRef::to_styled_line() const {
  StyledLine line;
  to_styled_line(line);
  return line;
}

void LineRef::to_styled_line(StyledLine& out) const {
  if (row_) {
    row_->to_styled_line(out);
    return;
  }
  SpanSink spans{out};
  walk_packed_runs(text_, width_, runs_, spans);
  out.spans.resize(spans.used);
  out.size = size;
}

void LineRef::append_styled_runs(std::string& text, std::vector<StyledRun>& runs) const {
  if (row_) {
    row_->append_styled_runs(text, runs);
    return;
  }
  StyledRunSink sink{text, runs};
  walk_packed_runs(text_, width_, runs_, sink);
}

bool LineRef::is_blank() const {
  if (row_) return row_->is_blank();
  const std::size_t end = end_of_packed_content(text_, width_, runs_);
  std::size_t begin = 0;
  for (const Run* run = runs_; begin < end; begin = run->end, ++run) {
    if ((run->flags & kSkipped) != 0) continue;
    // A space on a colour or with an attribute (a bar, an underline) is visible.
    if (!run->bg.is_default() || (run->flags & attr::VISIBLE_MASK) != 0) return false;
    const std::size_t stop = std::min<std::size_t>(run->end, end);
    for (std::size_t i = begin; i < stop; ++i) {
      if (!is_space(text_[i])) return false;
    }
  }
  return true;
}

bool Row::is_blank() const {
  const std::size_t end = end_of_content(cells);
  for (std::size_t i = 0; i < end; ++i) {
    const Cell& cell = cells[i];
    if ((cell.flags & kSkipped) != 0) continue;
    if (!is_space(cell.ch)) return false;
    // A space on a colour or with an attribute (a bar, an underline) is visible.
    if (!cell.bg.is_default() || (cell.flags & attr::VISIBLE_MASK) != 0) return false;
    // Combining marks are text of their own.
    if (const CellExtra* e = extra(i); e && !e->combining.empty()) return false;
  }
  return true;
}

}  // namespace kelmora_terminal
