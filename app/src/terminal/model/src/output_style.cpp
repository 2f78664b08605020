#include "kelmora/terminal/model/output_style.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kelmora_common/utf8.hpp"
#include "span_colors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelmora::terminal::model {

namespace {

using kelmora_terminal::Color;

constexpr std::uint8_t kStackFrameAlpha = 153;
constexpr std::uint8_t kReverseBackgroundAlpha = 229;

std::string_view trim_leading_unicode_space(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(p + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (n <= 0 || !kelmora_common::is_unicode_white_space(static_cast<char32_t>(cp))) break;
    at += static_cast<std::size_t>(n);
  }
  return text.substr(at);
}

}  // namespace

namespace detail {

namespace {

struct KeywordRule {
  std::string_view needle;  // lower case
  std::size_t color;
};

// In order: the first rule whose needle starts a word of a line gives its colour.
constexpr std::array<KeywordRule, 11> kKeywordRules = {{
    {"error", ColorTable::kRed},
    {"err!", ColorTable::kRed},
    {"failed", ColorTable::kRed},
    {"eaddrinuse", ColorTable::kRed},
    {"npm err", ColorTable::kRed},
    {"npm warn", ColorTable::kYellow},
    {"deprecated", ColorTable::kYellow},
    {"warn", ColorTable::kYellow},
    {"success", ColorTable::kGreen},
    {"found 0 vulnerabilities", ColorTable::kGreen},
    {"\u2713", ColorTable::kGreen},
}};

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// For each byte, the rules whose needle starts with it (in either ASCII case).
constexpr std::array<std::uint16_t, 256> kRulesByFirstByte = [] {
  std::array<std::uint16_t, 256> out{};
  for (std::size_t i = 0; i < kKeywordRules.size(); ++i) {
    const auto first = static_cast<unsigned char>(kKeywordRules[i].needle[0]);
    out[first] |= static_cast<std::uint16_t>(1u << i);
    if (first >= 'a' && first <= 'z') out[first - 'a' + 'A'] |= static_cast<std::uint16_t>(1u << i);
  }
  return out;
}();

bool needle_at(std::string_view text, std::size_t at, std::string_view needle) {
  if (text.size() - at < needle.size()) return false;
  for (std::size_t k = 0; k < needle.size(); ++k) {
    if (fold_ascii(text[at + k]) != needle[k]) return false;
  }
  return true;
}

constexpr std::size_t kNoRule = kKeywordRules.size();
constexpr std::size_t kNeedsLowering = kNoRule + 1;

constexpr bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// The distinct first two bytes of the needles, and how many there are.
constexpr auto kNeedleStartList = [] {
  std::array<std::pair<char, char>, kKeywordRules.size()> all{};
  std::size_t count = 0;
  for (const KeywordRule& rule : kKeywordRules) {
    const std::pair<char, char> start{rule.needle[0], rule.needle[1]};
    bool seen = false;
    for (std::size_t i = 0; i < count; ++i) seen = seen || all[i] == start;
    if (!seen) all[count++] = start;
  }
  return std::pair{all, count};
}();
constexpr auto kNeedleStarts = [] {
  std::array<std::pair<char, char>, kNeedleStartList.second> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kNeedleStartList.first[i];
  return out;
}();
static_assert(std::ranges::all_of(kKeywordRules,
                                  [](const KeywordRule& r) { return r.needle.size() >= 2; }));

// Letters and digits, any byte of a character outside ASCII counted as a letter.
constexpr bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a word starts at text[at]: no letter or digit before it, or the change to upper
// case inside a name (TypeError); `cased` is the text with its letters' case (same bytes
// but for case), empty when that is not known. A word counted as none ("0 errors",
// "0 failed") starts nothing. A file named terror.txt or a test called unfailed says
// nothing about the command, nor does a report of zero errors.
bool starts_word(std::string_view text, std::string_view cased, std::size_t at) {
  if (at > 0 && is_word_byte(text[at - 1])) {
    return !cased.empty() && cased[at] >= 'A' && cased[at] <= 'Z' && cased[at - 1] >= 'a' &&
           cased[at - 1] <= 'z';
  }
  const bool zero_before = at >= 2 && text[at - 1] == ' ' && text[at - 2] == '0' &&
                           (at == 2 || (!is_digit(text[at - 3]) && text[at - 3] != '.'));
  return !zero_before;
}

// Tries the rules starting at text[at] that come before `best`; lowers `best` to the one
// that matches there. A needle that begins with a letter counts only where it starts a
// word.
void try_rules_at(std::string_view text, std::string_view cased, std::size_t at,
                  std::size_t& best) {
  const auto byte = static_cast<unsigned char>(text[at]);
  for (unsigned rules = kRulesByFirstByte[byte]; rules != 0; rules &= rules - 1) {
    const auto rule = static_cast<std::size_t>(std::countr_zero(rules));
    if (rule >= best) return;
    const std::string_view needle = kKeywordRules[rule].needle;
    if (needle_at(text, at, needle) && (!is_letter(needle[0]) || starts_word(text, cased, at))) {
      best = rule;
      return;
    }
  }
}

// The first rule, in rule order, whose needle occurs in `text`, ASCII letters compared in
// either case. Text with a byte outside ASCII gives kNeedsLowering (it must be lowered
// through Unicode first) unless `ascii_only` is false. `cased` as for starts_word.
std::size_t first_rule(std::string_view text, std::string_view cased, bool ascii_only) {
  std::size_t best = kNoRule;
  std::size_t at = 0;
#if defined(__SSE2__)
  if (ascii_only) {
    // Sixteen places at a time: only where the first two bytes of some needle stand are the
    // rules tried, so the common letters that start needles cost nothing on their own.
    // Returns false when the text must be lowered first.
    const __m128i case_bit = _mm_set1_epi8(0x20);
    auto scan = [&](const char* block, std::size_t base) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
      if (_mm_movemask_epi8(bytes) != 0) return false;
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1));
      const __m128i folded = _mm_or_si128(bytes, case_bit);
      const __m128i next_folded = _mm_or_si128(next, case_bit);
      __m128i starts = _mm_setzero_si128();
      for (const auto& [first, second] : kNeedleStarts) {
        // A letter is matched in either case; anything else as it is.
        const __m128i one = _mm_cmpeq_epi8(is_letter(first) ? folded : bytes, _mm_set1_epi8(first));
        const __m128i two =
            _mm_cmpeq_epi8(is_letter(second) ? next_folded : next, _mm_set1_epi8(second));
        starts = _mm_or_si128(starts, _mm_and_si128(one, two));
      }
      for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(starts)); bits != 0 && best != 0;
           bits &= bits - 1) {
        try_rules_at(text, cased, base + static_cast<std::size_t>(std::countr_zero(bits)), best);
      }
      return true;
    };
    for (; at + 17 <= text.size() && best != 0; at += 16) {
      if (!scan(text.data() + at, at)) return kNeedsLowering;
    }
    if (at < text.size() && best != 0) {
      // The last bytes, padded with zeros, which start no needle.
      std::array<char, 32> last{};
      std::memcpy(last.data(), text.data() + at, text.size() - at);
      if (!scan(last.data(), at)) return kNeedsLowering;
    }
    return best;
  }
#endif
  for (; at < text.size(); ++at) {
    if (ascii_only && static_cast<unsigned char>(text[at]) >= 0x80) return kNeedsLowering;
    try_rules_at(text, cased, at, best);
    if (best == 0) return 0;
  }
  return best;
}

}  // namespace

std::optional<Rgba> keyword_color(std::string_view text, const ColorTable& table) {
  std::size_t rule = first_rule(text, text, true);
  if (rule == kNeedsLowering) {
    thread_local std::string lower;
    kelmora_common::lower_utf8(text, lower);
    rule = first_rule(lower, lower.size() == text.size() ? text : std::string_view(), false);
  }
  if (rule != kNoRule) return table.colors[kKeywordRules[rule].color];
  if (trim_leading_unicode_space(text).starts_with("at ") ||
      ::memmem(text.data(), text.size(), "    at ", 7) != nullptr) {
    Rgba frame = table.foreground();
    frame.a = kStackFrameAlpha;
    return frame;
  }
  return std::nullopt;
}

SpanColors resolve_span_colors(Color fg_color, Color bg_color, std::uint16_t attrs,
                               const ColorTable& table) {
  std::optional<Rgba> fg = resolve_terminal_color(fg_color, table);
  std::optional<Rgba> bg = resolve_terminal_color(bg_color, table);
  if ((attrs & kelmora_terminal::attr::INVERSE) != 0) {
    Rgba reversed_bg = table.foreground();
    reversed_bg.a = kReverseBackgroundAlpha;
    return {bg ? bg : table.background(), fg ? fg : reversed_bg};
  }
  return {fg, bg};
}

}  // namespace detail

ColorTable ColorTable::default_dark() {
  ColorTable table;
  static constexpr std::array<Rgba, 16> kAnsi = {{
      {0x1e, 0x1e, 0x2e, 255},
      {0xf3, 0x8b, 0xa8, 255},
      {0xa6, 0xe3, 0xa1, 255},
      {0xf9, 0xe2, 0xaf, 255},
      {0x89, 0xb4, 0xfa, 255},
      {0xf5, 0xc2, 0xe7, 255},
      {0x94, 0xe2, 0xd5, 255},
      {0xba, 0xc2, 0xde, 255},
      {0x58, 0x5b, 0x70, 255},
      {0xf3, 0x8b, 0xa8, 255},
      {0xa6, 0xe3, 0xa1, 255},
      {0xf9, 0xe2, 0xaf, 255},
      {0x89, 0xb4, 0xfa, 255},
      {0xf5, 0xc2, 0xe7, 255},
      {0x94, 0xe2, 0xd5, 255},
      {0xa6, 0xad, 0xc8, 255},
  }};
  for (std::size_t i = 0; i < kAnsi.size(); ++i) table.colors[i] = kAnsi[i];
  table.colors[kBackground] = {0x1e, 0x1e, 0x2e, 255};
  table.colors[kForeground] = {0xcd, 0xd6, 0xf4, 255};
  return table;
}

std::string OutputLine::text() const {
  std::string out;
  for (const ResolvedSpan& span : spans) out += span.text;
  return out;
}

std::optional<Rgba> resolve_terminal_color(Color color, const ColorTable& table) {
  switch (color.kind) {
    case Color::Kind::Default:
      return std::nullopt;
    case Color::Kind::Rgb:
      return Rgba{color.r, color.g, color.b, 255};
    case Color::Kind::Indexed:
      break;
  }
  const std::uint8_t index = color.index();
  if (index < 16) return table.colors[index];
  if (index < 232) {
    const int v = index - 16;
    auto level = [](int k) { return static_cast<std::uint8_t>(k == 0 ? 0 : 55 + 40 * k); };
    return Rgba{level(v / 36), level((v % 36) / 6), level(v % 6), 255};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
  return Rgba{grey, grey, grey, 255};
}

namespace {

template <typename Line>
OutputLine style_line(Line&& line, const ColorTable& table) {
  OutputLine out;
  out.spans.reserve(std::max<std::size_t>(line.spans.size(), 1));
  for (auto& span : line.spans) {
    const auto [fg, bg] = detail::resolve_span_colors(span.fg, span.bg, span.attrs, table);
    // Built in place: no temporary span to move from and destroy.
    const auto attrs = static_cast<std::uint16_t>(span.attrs & kDrawnAttrs);
    if constexpr (std::is_const_v<std::remove_reference_t<Line>>) {
      out.spans.emplace_back(span.text, fg, bg, attrs);
    } else {
      out.spans.emplace_back(std::move(span.text), fg, bg, attrs);
    }
  }
  if (out.spans.empty()) out.spans.push_back(ResolvedSpan{});
  apply_keyword_colors(out.spans, table);
  return out;
}

}  // namespace

OutputLine style_output_lines(const kelmora_terminal::StyledLine& line, const ColorTable& table) {
  return style_line(line, table);
}

OutputLine style_output_lines(kelmora_terminal::StyledLine&& line, const ColorTable& table) {
  return style_line(std::move(line), table);
}

void apply_keyword_colors(std::vector<ResolvedSpan>& spans, const ColorTable& table) {
  // A line that brings any colour of its own is never recoloured, so there is nothing to
  // search for in it.
  for (const ResolvedSpan& span : spans) {
    if (span.fg) return;
  }
  if (spans.empty()) return;
  thread_local std::string text;
  text.clear();
  for (const ResolvedSpan& span : spans) text += span.text;
  const std::optional<Rgba> color = detail::keyword_color(text, table);
  if (!color) return;
  for (ResolvedSpan& span : spans) span.fg = color;
}

}  // namespace kelmora::terminal::model
