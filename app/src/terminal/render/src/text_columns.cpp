/*
 * Measures UTF-8 terminal text in columns and characters. next_char decodes one character and
 * moves the byte position on, and the loops here rely on it advancing at least one byte to end.
 * Widths come from a ClusterColumns that must see characters in order, since a character's columns
 * can depend on those before it.
 */
#include "kelmora/terminal/render/text_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kelmora_terminal/grid.hpp"

namespace kelmora::terminal::render {

int column_width(char32_t c) {
  return std::max(0, kelmora_terminal::char_width(c));
}

// Needs pos < text.size(). A malformed or cut-off sequence gives U+FFFD and consumes one byte, so
// decoding resumes at the very next byte.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t extra = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + extra >= text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3, then 3 * 64 + 0x29 gives 0xE9.
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  pos += extra + 1;
  return c;
}

std::size_t display_width(std::string_view text) {
  // Every ASCII character, a control character too, takes exactly one column: runs of them
  // are counted eight bytes at a time, and only the rest is decoded and looked up. A block
  // list measures every stored line of the blocks in view on each frame.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t width = 0;
  kelmora_terminal::ClusterColumns columns;
  for (std::size_t pos = 0; pos < text.size();) {
    if (pos + sizeof(std::uint64_t) <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + pos, sizeof word);
      // No high bit set means eight ASCII bytes, whatever the machine's byte order.
      if ((word & kHighBits) == 0) {
        pos += sizeof word;
        width += sizeof word;
        // The skipped characters never reach `columns`, so its state is cleared; otherwise the
        // next character would be joined to one before the run.
        columns.reset();
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      ++width;
      columns.reset();
      continue;
    }
    width += static_cast<std::size_t>(columns.next(next_char(text, pos)));
  }
  return width;
}

// Stops at the end of the text when it holds fewer than `chars` characters.
std::size_t display_width_of_chars(std::string_view text, std::size_t chars) {
  std::size_t width = 0;
  kelmora_terminal::ClusterColumns columns;
  for (std::size_t pos = 0; pos < text.size() && chars > 0; --chars) {
    width += static_cast<std::size_t>(columns.next(next_char(text, pos)));
  }
  return width;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_char(text, pos);
  return n;
}

// Each span is measured afresh, so no cluster state carries across a span boundary.
std::size_t line_width(const model::OutputLine& line) {
  std::size_t width = 0;
  for (const auto& span : line.spans) width += display_width(span.text);
  return width;
}

std::string line_plain_text(const model::OutputLine& line) {
  std::string text;
  for (const auto& span : line.spans) text += span.text;
  return text;
}

// Follows each character with as many spaces as it has columns: "ab" becomes "a b ", and a
// two-column character takes four.
model::OutputLine double_width_row(model::OutputLine line) {
  for (model::ResolvedSpan& span : line.spans) {
    std::string doubled;
    doubled.reserve(span.text.size() * 2);
    kelmora_terminal::ClusterColumns columns;
    for (std::size_t pos = 0; pos < span.text.size();) {
      const std::size_t start = pos;
      const char32_t c = next_char(span.text, pos);
      doubled.append(span.text, start, pos - start);
      doubled.append(static_cast<std::size_t>(columns.next(c)), ' ');
    }
    span.text = std::move(doubled);
  }
  return line;
}

}  // namespace kelmora::terminal::render
