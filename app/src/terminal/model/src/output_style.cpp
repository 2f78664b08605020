#include "kelmora/terminal/model/output_style.hpp"

#include <utf8proc.h>

#include <array>
#include <string_view>
#include <type_traits>

#include "kelmora_common/utf8.hpp"
#include "span_colors.hpp"

namespace kelmora::terminal::model {

namespace {

using kelmora_terminal::Color;

constexpr std::uint8_t kStackFrameAlpha = 153;
constexpr std::uint8_t kReverseBackgroundAlpha = 229;

void lower_unicode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    if (*p < 0x80) {
      // ASCII needs no table.
      const char c = static_cast<char>(*p);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // Not UTF-8: keep the byte as it is.
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    std::array<utf8proc_uint8_t, 4> buf{};
    const utf8proc_ssize_t len = utf8proc_encode_char(utf8proc_tolower(cp), buf.data());
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(len));
    p += n;
    left -= n;
  }
}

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

std::optional<Rgba> keyword_color(std::string_view text, const ColorTable& table) {
  struct Rule {
    std::string_view needle;
    std::size_t color;
  };
  static constexpr std::array<Rule, 11> kRules = {{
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
  thread_local std::string lower;
  lower_unicode(text, lower);
  for (const Rule& rule : kRules) {
    if (lower.find(rule.needle) != std::string::npos) return table.colors[rule.color];
  }
  if (trim_leading_unicode_space(text).starts_with("at ") ||
      text.find("    at ") != std::string::npos) {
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
    if constexpr (std::is_const_v<std::remove_reference_t<Line>>) {
      out.spans.emplace_back(span.text, fg, bg);
    } else {
      out.spans.emplace_back(std::move(span.text), fg, bg);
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
