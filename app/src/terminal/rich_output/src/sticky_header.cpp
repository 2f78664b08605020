/*
 * Builds the pinned header of a command block and the pieces of text and colour that describe its
 * outcome. The status helpers all start from the same exit record and treat a missing exit code as
 * success and a death by signal as neither success nor failure. The header itself is rebuilt from
 * its hover state and hands its content to the shared header band.
 */
#include "kelmora/terminal/rich_output/sticky_header.hpp"

#include <fmt/format.h>

#include <utility>

#include "header_band.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/text.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using el::ElementPtr;

namespace {

// Shells report a command killed by signal n as 128 + n, so this range covers signals 1 to 64;
// Ctrl+C gives 130.
bool is_signal_exit(const StickyExitStatus& exit) {
  return exit.kind == StickyExitStatus::Kind::Code && exit.code >= 129 && exit.code <= 192;
}

}  // namespace

// Code 1 is a failure; 0, 130, a missing code and a stopped command are not.
bool sticky_exit_failed(const StickyExitStatus& exit) {
  return exit.kind == StickyExitStatus::Kind::Code && exit.code != 0 && !is_signal_exit(exit);
}

theme::Rgba sticky_status_color(const StickyExitStatus& exit, const theme::ThemeColors& colors) {
  // The foreground at alpha 102 of 255, which is 40 percent.
  const theme::Rgba dim{colors.foreground.r, colors.foreground.g, colors.foreground.b, 102};
  switch (exit.kind) {
    case StickyExitStatus::Kind::None:
      return colors.accent;
    case StickyExitStatus::Kind::NoCode:
      return colors.normal[2];
    case StickyExitStatus::Kind::Code:
      if (exit.code == 0) return colors.normal[2];
      if (is_signal_exit(exit)) return dim;
      return colors.normal[1];
    case StickyExitStatus::Kind::Stopped:
      // Not the accent of a command at work: nothing runs any more.
      return dim;
  }
  return colors.accent;
}

std::string sticky_status_label(const StickyExitStatus& exit) {
  if (exit.kind == StickyExitStatus::Kind::None) return "\u00b7\u00b7\u00b7";
  if (exit.kind == StickyExitStatus::Kind::Stopped) return "Stopped";
  // Running and stopped commands have returned above, so a code of 0 left in their record cannot
  // label them "ok".
  if (exit.kind == StickyExitStatus::Kind::NoCode || exit.code == 0) return "ok";
  if (is_signal_exit(exit)) return "\u2013";
  return "err";
}

std::optional<std::string> sticky_status_tip(const StickyExitStatus& exit) {
  if (exit.kind != StickyExitStatus::Kind::Stopped) return std::nullopt;
  return "Terminate & Close ended this command before it finished; its output up to then "
         "was kept.";
}

// 999 gives "999ms", 1540 gives "1.5s" and 90000 gives "90.0s"; there are no minutes.
std::string sticky_duration_text(std::uint64_t ms) {
  if (ms < 1000) return std::to_string(ms) + "ms";
  return fmt::format("{:.1f}s", static_cast<float>(ms) / 1000.0f);
}

std::string sticky_header_title(const std::string& command) {
  // White space is collapsed before counting, so line breaks and indentation do not use up the 300
  // characters. The cut goes through a byte offset because a plain substr(0, 300) could split a
  // multi-byte character.
  std::string title = collapse_white_space(command);
  if (utf8_char_count(title) > 300)
    title = title.substr(0, utf8_byte_offset(title, 300)) + "\u2026";
  return title;
}

el::Hoverable render_sticky_block_header(el::MouseStateHandle header_state, StickyHeaderInfo info,
                                         RichContext& context,
                                         std::chrono::steady_clock::time_point now) {
  const RichLook& look = context.look;
  return el::Hoverable(header_state, [&](const el::MouseState& mouse) -> ElementPtr {
    // The copy button shows only while the pointer is over the pinned copy.
    const HeaderBandStyle style{12.5f, "sticky_", mouse.is_hovered, false};
    auto top = el::Container(header_band(info, context, now, style))
                   .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide));
    // The outer container draws the bottom line and the background, the inner one the top line.
    el::Decoration outer = border_decoration(tint(look.colors, 16), 1, kBottomSide);
    outer.background = sc::Fill::solid(tint(look.colors, 10));
    return el::boxed(el::Container(el::boxed(std::move(top))).with_decoration(outer));
  });
}

}  // namespace kelmora::terminal::rich_output
