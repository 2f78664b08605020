/*
 * Turns a command line into coloured runs of text, and a working directory into a short path for
 * display. For a line, input_line_text trims a view of it to spot two fixed words; otherwise it
 * draws the line in one colour or takes the lexer's tokens through command_colour_spans, one span
 * per token. Span positions are byte offsets into the line passed in. abbreviate_cwd stands apart
 * and reads HOME from the environment. Nothing here keeps state between calls.
 */
#include "input_editor/input_bar_text.hpp"

#include <cstdlib>

#include "console/command_intel.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_parser/lexer.hpp"

namespace kelmora::console::input_editor {
namespace {

using kelmora_parser::TokenKind;

bool is_unicode_space_at_end(std::string_view s, bool front) {
  if (s.empty()) return false;
  // The blanks trimmed around "/agent" and "/shell" are ASCII in practice; the rest
  // of Unicode white space is rare enough to treat through the decoder.
  auto chars = pembraui_core::text_layout::decode_utf8(s);
  return kelmora_common::is_unicode_white_space(front ? chars.front() : chars.back());
}

// Returns a view into the same bytes, so the result lives no longer than what `s` points at. A
// text of nothing but blanks is used up by the first loop, and the second stops at once on the
// empty view.
std::string_view trim(std::string_view s) {
  while (is_unicode_space_at_end(s, true)) {
    // Counts the bytes of the first character: bytes of the form 10xxxxxx continue it. U+3000 is
    // E3 80 80, so n goes from 1 to 3 and the whole character is removed; taking one byte would
    // leave broken UTF-8.
    std::size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    s.remove_prefix(n);
  }
  while (is_unicode_space_at_end(s, false)) {
    // Counted from the back, the continuation bytes come first and n stops on the lead byte, which
    // is part of the count.
    std::size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

pembraui_core::scene::ColorU to_color(kelmora::theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

pembraui_core::scene::ColorU with_alpha(kelmora::theme::Rgba c, std::uint8_t alpha) {
  return {c.r, c.g, c.b, alpha};
}

pembraui_core::scene::ColorU text_colour(const kelmora::theme::ThemeColors& palette,
                                         std::uint8_t alpha) {
  return to_color(kelmora::theme::ui_text(palette, palette.foreground, alpha));
}

std::vector<ColourSpan> command_colour_spans(std::string_view line,
                                             const kelmora::theme::ThemeColors& theme) {
  const auto tokens = kelmora_parser::lex_command_line(line);
  // Each piece is its theme colour at its alpha, raised only where that would read below
  // the readable contrast on the theme's background (a dimmed flag on most themes, a pale
  // blue on a light one): the terminal colours of a theme are picked for program output,
  // not for text on this background.
  const auto readable = [&](kelmora::theme::Rgba c, std::uint8_t alpha) {
    return to_color(kelmora::theme::legible_text(theme, c, alpha));
  };
  const auto dim = readable(theme.foreground, 102);
  const auto plain = readable(theme.foreground, 229);
  // input_line_text draws just what a span covers, so a line the lexer finds no tokens in still
  // needs one span over its whole length.
  if (tokens.empty()) {
    if (line.empty()) return {};
    return {{0, line.size(), plain}};
  }
  const auto green = readable(theme.normal[2], 255);
  const auto blue = readable(theme.bright[4], 255);
  const auto accent = readable(theme.accent, 255);
  // True once the current command has its name. In `A=1 git -v log | less` the assignment is dim
  // and leaves this false, `git` is green and sets it, `-v` is dim, `log` is blue, and the pipe
  // clears it so that `less` is green again.
  bool command_seen = false;
  std::vector<ColourSpan> spans;
  spans.reserve(tokens.size());
  for (const auto& t : tokens) {
    const auto text = kelmora_parser::token_text(t, line);
    pembraui_core::scene::ColorU colour = plain;
    switch (t.kind) {
      case TokenKind::Word:
        if (!command_seen) {
          if (kelmora_parser::is_assignment(text)) {
            colour = dim;
          } else {
            colour = green;
            command_seen = true;
          }
        } else {
          colour = text.starts_with('-') ? dim : blue;
        }
        break;
      case TokenKind::SingleQuoted:
      case TokenKind::DoubleQuoted:
      case TokenKind::Backtick:
        colour = blue;
        break;
      case TokenKind::Pipe:
      case TokenKind::Or:
      case TokenKind::And:
      case TokenKind::Semicolon:
      case TokenKind::Background:
        colour = accent;
        command_seen = false;
        break;
      case TokenKind::RedirectOut:
      case TokenKind::AppendOut:
      case TokenKind::RedirectIn:
      case TokenKind::RedirectErr:
      case TokenKind::AppendErr:
      case TokenKind::RedirectAll:
        colour = accent;
        break;
      case TokenKind::Whitespace:
      case TokenKind::Newline:
        colour = plain;
        break;
      case TokenKind::Comment:
        colour = dim;
        break;
      case TokenKind::SubstitutionStart:
      case TokenKind::OpenParen:
      case TokenKind::CloseParen:
        colour = readable(theme.foreground, 153);
        break;
    }
    spans.push_back({t.start, t.end, colour});
  }
  return spans;
}

std::unique_ptr<RunText> input_line_text(std::string_view line,
                                         const kelmora::theme::ThemeColors& theme,
                                         pembraui_core::fonts::FamilyId family, float font_size,
                                         bool coloured) {
  auto text = std::make_unique<RunText>(std::string(), family, font_size);
  const std::string_view trimmed = trim(line);
  // The trimmed text decides, but the run holds the line as typed, so blanks around the word keep
  // their columns.
  if (trimmed == "/agent" || trimmed == "/shell") {
    text->push_run(line, to_color(kelmora::theme::legible_text(theme, theme.accent, 255)));
    return text;
  }
  if (!coloured) {
    text->push_run(line, to_color(kelmora::theme::legible_text(theme, theme.foreground, 229)));
    return text;
  }
  for (const auto& span : command_colour_spans(line, theme)) {
    text->push_run(line.substr(span.start, span.end - span.start), span.colour);
  }
  return text;
}

std::string abbreviate_cwd(std::string_view path) {
  const char* home_env = std::getenv("HOME");
  // An unset HOME, or one that is not valid UTF-8, counts as empty and turns the "~" form off.
  std::string_view home =
      home_env != nullptr && kelmora_common::is_valid_utf8(home_env) ? home_env : "";
  std::string text = kelmora_common::utf8_lossy(path);
  if (!home.empty() && std::string_view(text).starts_with(home)) {
    text = "~" + text.substr(home.size());
  }
  // The parts are views into `text`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  while (true) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // With HOME=/home/al, /home/al/src/app/lib becomes ~/src/app/lib, splits into four parts and is
  // shown as ~/../app/lib. Two parts or fewer, such as ~/src, are returned whole.
  if (parts.size() <= 2) return text;
  std::string out = text.starts_with('~') ? "~/../" : "…/";
  out.append(parts[parts.size() - 2]).append("/").append(parts.back());
  return out;
}

}  // namespace kelmora::console::input_editor
