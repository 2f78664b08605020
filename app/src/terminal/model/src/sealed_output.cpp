/*
 * Packs lines of terminal output into one text buffer, one list of spans and one list of line
 * entries, so that a line needs no allocations of its own. Lines are joined by a newline, and
 * spans store only where they end: a span begins where the one before it ended, or at its line's
 * text_begin. Both ways of building go through open_line(), which keeps offsets within 32 bits,
 * and set the line's spans_end once its spans are in. The readers turn these offsets back into
 * views or into owning lines.
 */
#include "kelmora/terminal/model/sealed_output.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "span_colors.hpp"

namespace kelmora::terminal::model {

namespace {

// Text offsets are stored in 32 bits, so the text may not grow past 4294967295 bytes.
constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max();

// An absent colour is stored as a plain Rgba{} with its flag false; the flag, not the value, tells
// whether the colour counts.
SealedSpan sealed_span(std::size_t end, const std::optional<Rgba>& fg,
                       const std::optional<Rgba>& bg) {
  return SealedSpan{static_cast<std::uint32_t>(end), fg.value_or(Rgba{}), bg.value_or(Rgba{}),
                    fg.has_value(), bg.has_value()};
}

// The rows of one output repeat a few styles: the spans of the last few are kept, with
// their colours resolved, and looked up in turn.
class StyleMemo {
 public:
  explicit StyleMemo(const ColorTable& table) : table_(table) {}

  // A span in the run's colours, `end` left 0.
  const SealedSpan& resolve(const kelmora_terminal::StyledRun& run) {
    // Both colours fit one 64-bit key, foreground in the low half. Reverse video is compared
    // beside it because it changes the resolved colours; another attribute that came to affect
    // them would have to join the comparison.
    const std::uint64_t key =
        std::bit_cast<std::uint32_t>(run.fg) |
        (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(run.bg)) << 32);
    const bool inverse = (run.attrs & kelmora_terminal::attr::INVERSE) != 0;
    for (std::size_t i = 0; i < used_; ++i) {
      if (keys_[i] == key && inverse_[i] == inverse) return spans_[i];
    }
    // Free slots fill first, then the oldest is overwritten in turn: a seventh style replaces slot
    // 0, an eighth slot 1. The returned reference may therefore change at the next call, so
    // callers copy the span.
    const std::size_t slot = used_ < kSlots ? used_++ : (next_++ % kSlots);
    keys_[slot] = key;
    inverse_[slot] = inverse;
    const auto [fg, bg] = detail::resolve_span_colors(run.fg, run.bg, run.attrs, table_);
    spans_[slot] = sealed_span(0, fg, bg);
    return spans_[slot];
  }

 private:
  static constexpr std::size_t kSlots = 6;
  const ColorTable& table_;
  std::size_t used_ = 0;
  std::size_t next_ = 0;
  std::array<std::uint64_t, kSlots> keys_{};
  std::array<bool, kSlots> inverse_{};
  std::array<SealedSpan, kSlots> spans_{};
};

// The default blank cells a row ends with: its styled runs leave them out.
std::uint16_t trailing_default_blanks(const kelmora_terminal::LineRef& row) {
  std::size_t end = row.width();
  while (end > 0 && row.cell(end - 1).is_default_blank()) --end;
  return static_cast<std::uint16_t>(
      std::min<std::size_t>(row.width() - end, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

// Starts a line if the separator and more_bytes still fit, and otherwise changes nothing. After a
// first line "ab" the newline sits at offset 2 and the next line's text_begin is 3. spans_end
// stays 0 until the caller sets it.
bool SealedOutput::open_line(std::size_t more_bytes) {
  const std::size_t separator = lines_.empty() ? 0 : 1;
  if (text_.size() + separator + more_bytes > kMaxText) return false;
  if (separator != 0) text_ += '\n';
  lines_.push_back(LineEntry{static_cast<std::uint32_t>(text_.size()), 0});
  return true;
}

SealedOutput::SealedOutput(const std::vector<OutputLine>& lines) {
  std::size_t bytes = lines.size();
  std::size_t spans = 0;
  for (const OutputLine& line : lines) {
    spans += line.spans.size();
    for (const ResolvedSpan& span : line.spans) bytes += span.text.size();
  }
  text_.reserve(std::min(bytes, kMaxText));
  spans_.reserve(spans);
  lines_.reserve(lines.size());
  for (const OutputLine& line : lines) {
    std::size_t line_bytes = 0;
    for (const ResolvedSpan& span : line.spans) line_bytes += span.text.size();
    // Lines are kept whole: the first one that does not fit ends the output.
    if (!open_line(line_bytes)) break;
    for (const ResolvedSpan& span : line.spans) {
      text_ += span.text;
      spans_.push_back(sealed_span(text_.size(), span.fg, span.bg));
      spans_.back().attrs = span.attrs;
    }
    lines_.back().spans_end = static_cast<std::uint32_t>(spans_.size());
  }
}

SealedOutput SealedOutput::from_rows(const kelmora_terminal::Grid& grid, std::size_t start,
                                     std::size_t end, const ColorTable& colors) {
  SealedOutput out;
  end = std::min(end, grid.total_lines());
  if (start >= end) return out;
  const std::size_t count = end - start;
  // Room for one byte per cell and a separator per line: rows of plain text then need no
  // second allocation; what is left over is given back below.
  out.text_.reserve(std::min(count * (grid.cols() + 1), kMaxText));
  out.spans_.reserve(count * 4);
  out.lines_.reserve(count);
  std::vector<kelmora_terminal::StyledRun> runs;
  StyleMemo styles(colors);
  for (std::size_t i = start; i < end; ++i) {
    // The row's length is not known yet, so only the separator is checked here; the text is
    // measured after it is appended.
    if (!out.open_line(0)) break;
    const std::size_t line_begin = out.text_.size();
    runs.clear();
    grid.line_row(i).append_styled_runs(out.text_, runs);
    if (out.text_.size() > kMaxText) {
      // Only a flood of combining marks gets here: the line and all after it are left out.
      out.text_.resize(line_begin - (out.lines_.size() > 1 ? 1 : 0));
      out.lines_.pop_back();
      break;
    }
    const std::size_t first_span = out.spans_.size();
    bool any_fg = false;
    for (const kelmora_terminal::StyledRun& run : runs) {
      SealedSpan span = styles.resolve(run);
      // The run's end is stored unchanged, so it counts from the start of the whole text, not of
      // the line.
      span.end = static_cast<std::uint32_t>(run.end);
      span.attrs = static_cast<std::uint16_t>(run.attrs & kDrawnAttrs);
      any_fg = any_fg || span.has_fg;
      out.spans_.push_back(span);
    }
    // A blank row gets one empty span, ending where the line begins, so its text reads back as
    // empty.
    if (runs.empty()) out.spans_.push_back(sealed_span(line_begin, std::nullopt, std::nullopt));
    // Keywords colour a line only if none of its runs has a foreground of its own; backgrounds and
    // attributes stay as they are.
    if (!any_fg && !runs.empty()) {
      const std::string_view text = std::string_view(out.text_).substr(line_begin);
      if (const std::optional<Rgba> color = detail::keyword_color(text, colors)) {
        for (std::size_t s = first_span; s < out.spans_.size(); ++s) {
          out.spans_[s].fg = *color;
          out.spans_[s].has_fg = true;
        }
      }
    }
    LineEntry& entry = out.lines_.back();
    entry.spans_end = static_cast<std::uint32_t>(out.spans_.size());
    if (const kelmora_terminal::LineRef row = grid.line_row(i); row.wrapped) {
      entry.wrapped = true;
      entry.wrap_blanks = trailing_default_blanks(row);
    }
  }
  // Memory is given back only when more than a quarter of the size is spare: 1000 bytes of text
  // keep a capacity of up to 1250.
  if (out.text_.capacity() > out.text_.size() + out.text_.size() / 4) out.text_.shrink_to_fit();
  if (out.spans_.capacity() > out.spans_.size() + out.spans_.size() / 4) out.spans_.shrink_to_fit();
  return out;
}

std::string_view SealedOutput::line_text(std::size_t i) const {
  const std::uint32_t first = spans_begin(i);
  const std::uint32_t last = lines_[i].spans_end;
  const std::size_t begin = lines_[i].text_begin;
  // The last span's end is used because the next line's text_begin lies past the newline.
  const std::size_t finish = first == last ? begin : spans_[last - 1].end;
  return std::string_view(text_).substr(begin, finish - begin);
}

std::span<const SealedSpan> SealedOutput::line_spans(std::size_t i) const {
  const std::uint32_t first = spans_begin(i);
  return std::span(spans_).subspan(first, lines_[i].spans_end - first);
}

OutputLine SealedOutput::line(std::size_t i) const {
  OutputLine out;
  const std::span<const SealedSpan> spans = line_spans(i);
  out.spans.reserve(spans.size());
  std::size_t begin = lines_[i].text_begin;
  for (const SealedSpan& span : spans) {
    out.spans.push_back(ResolvedSpan{std::string(text_.data() + begin, span.end - begin),
                                     span.foreground(), span.background(), span.attrs});
    begin = span.end;
  }
  return out;
}

std::vector<OutputLine> SealedOutput::lines() const {
  std::vector<OutputLine> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back(line(i));
  return out;
}

// Joins rows that the terminal wrapped into the lines the program printed. Empty spans of
// continuation rows are dropped, while a first row keeps its own.
std::vector<OutputLine> SealedOutput::logical_lines() const {
  std::vector<OutputLine> out;
  out.reserve(size());
  std::optional<OutputLine> open;
  for (std::size_t i = 0; i < size(); ++i) {
    OutputLine row = line(i);
    if (!open) {
      open = std::move(row);
    } else {
      for (ResolvedSpan& span : row.spans) {
        if (!span.text.empty()) open->spans.push_back(std::move(span));
      }
    }
    if (!wrapped(i)) {
      out.push_back(std::move(*open));
      open.reset();
    } else if (wrap_blanks(i) > 0) {
      // The blanks cut from a wrapped row are put back before the next row is joined: a row of 80
      // cells with 72 in use gets 8 spaces, or the words on both sides would run together.
      open->spans.push_back({std::string(wrap_blanks(i), ' '), std::nullopt, std::nullopt, 0});
    }
  }
  // The last row may itself be marked as wrapped, with no row after it to close the line.
  if (open) out.push_back(std::move(*open));
  return out;
}

SharedOutput::SharedOutput(const std::shared_ptr<const std::vector<OutputLine>>& lines)
    : output_(lines ? std::make_shared<const SealedOutput>(*lines) : nullptr) {}

}  // namespace kelmora::terminal::model
