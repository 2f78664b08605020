#pragma once

// A finished block's output in one flat form: every line's text in one buffer (lines joined
// by '\n') and one table of colour spans over it. Sealing a block fills it from the
// emulator's rows in one pass, with no string per span or vector per line; readers that
// want the span-owning form get each OutputLine made on demand.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora_terminal/grid.hpp"
#include "kelmora_terminal/index_iterator.hpp"

namespace kelmora::terminal::model {

// One span: the bytes of SealedOutput::text() up to `end` (from the previous span's end,
// or the line's start), with its colours resolved and its drawn attributes.
struct SealedSpan {
  std::uint32_t end = 0;
  Rgba fg{};
  Rgba bg{};
  bool has_fg = false;  // none: the renderer's default
  bool has_bg = false;
  std::uint16_t attrs = 0;  // kelmora_terminal::attr bits within kDrawnAttrs

  std::optional<Rgba> foreground() const { return has_fg ? std::optional(fg) : std::nullopt; }
  std::optional<Rgba> background() const { return has_bg ? std::optional(bg) : std::nullopt; }
  friend bool operator==(const SealedSpan&, const SealedSpan&) = default;
};

class SealedOutput {
 public:
  // Visits the lines as OutputLines, each made when it is read.
  using iterator = kelmora_terminal::IndexIterator<SealedOutput>;
  using const_iterator = iterator;
  using value_type = OutputLine;

  SealedOutput() = default;
  // The same lines, span for span (a line without spans stays without).
  explicit SealedOutput(const std::vector<OutputLine>& lines);

  // Lines [start, end) of a grid (absolute indices, scrollback first), each styled exactly
  // as style_output_lines styles the row's styled line, with the rows' wrapping.
  static SealedOutput from_rows(const kelmora_terminal::Grid& grid, std::size_t start,
                                std::size_t end, const ColorTable& colors);

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Every line's text, joined by '\n'.
  std::string_view text() const { return text_; }
  std::string_view line_text(std::size_t i) const;
  std::span<const SealedSpan> line_spans(std::size_t i) const;
  // Where line i's text starts in text(): its first span starts there.
  std::size_t line_start(std::size_t i) const { return lines_[i].text_begin; }
  // Line i is a row the emulator wrapped: its text goes on in line i + 1. Its last
  // `wrap_blanks` cells were default blanks, which its text leaves out.
  bool wrapped(std::size_t i) const { return lines_[i].wrapped; }
  std::size_t wrap_blanks(std::size_t i) const { return lines_[i].wrap_blanks; }

  OutputLine line(std::size_t i) const;
  OutputLine operator[](std::size_t i) const { return line(i); }
  OutputLine front() const { return line(0); }
  OutputLine back() const { return line(size() - 1); }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }
  std::vector<OutputLine> lines() const;
  // The lines as the program wrote them: rows the emulator wrapped are joined to the rows
  // they go on in (with the blanks the wrap left at their end), for a reader that wraps
  // them at a width of its own.
  std::vector<OutputLine> logical_lines() const;

  // Lines were dropped from the start of the output to keep only its last ones; the block
  // list says so above the first line kept.
  bool start_cut() const { return start_cut_; }
  void set_start_cut(bool cut) { start_cut_ = cut; }

  friend bool operator==(const SealedOutput&, const SealedOutput&) = default;

 private:
  struct LineEntry {
    std::uint32_t text_begin = 0;
    std::uint32_t spans_end = 0;  // one past the line's last span in spans_
    std::uint16_t wrap_blanks = 0;
    bool wrapped = false;
    friend bool operator==(const LineEntry&, const LineEntry&) = default;
  };
  std::uint32_t spans_begin(std::size_t i) const { return i == 0 ? 0 : lines_[i - 1].spans_end; }
  // Starts a line: the separator after the line before, and its entry. False when the
  // text would outgrow the 32-bit offsets (the line and all after it are then left out).
  bool open_line(std::size_t more_bytes);

  std::string text_;
  std::vector<SealedSpan> spans_;
  std::vector<LineEntry> lines_;
  bool start_cut_ = false;
};

// A block's sealed output, shared and never changed once made. It also takes a plain vector
// of output lines (restored blocks), turning it into the flat form.
class SharedOutput {
 public:
  SharedOutput() = default;
  SharedOutput(std::shared_ptr<const SealedOutput> output) : output_(std::move(output)) {}
  SharedOutput(const std::shared_ptr<const std::vector<OutputLine>>& lines);

  explicit operator bool() const { return output_ != nullptr; }
  const SealedOutput& operator*() const { return *output_; }
  const SealedOutput* operator->() const { return output_.get(); }
  const std::shared_ptr<const SealedOutput>& get() const { return output_; }

  friend bool operator==(const SharedOutput&, const SharedOutput&) = default;

 private:
  std::shared_ptr<const SealedOutput> output_;
};

}  // namespace kelmora::terminal::model
