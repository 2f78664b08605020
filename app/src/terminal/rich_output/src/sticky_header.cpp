#include "kelmora/terminal/rich_output/sticky_header.hpp"

#include <fmt/format.h>

#include <sstream>
#include <utility>

#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/text.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using el::ElementPtr;

namespace {

bool is_signal_exit(const StickyExitStatus& exit) {
  return exit.kind == StickyExitStatus::Kind::Code && exit.code >= 129 && exit.code <= 192;
}

ElementPtr square(float side, sc::ColorU fill, float radius) {
  el::Decoration d;
  d.background = sc::Fill::solid(fill);
  d.corner_radius = radii(radius);
  return el::boxed(el::Container(el::ConstrainedBox::exactly({side, side}, el::boxed(el::Rect())))
                       .with_decoration(d));
}

ElementPtr header_button(RichContext& context, const std::string& id, el::IconKind icon,
                         el::Hoverable::ClickFn click) {
  const RichLook& look = context.look;
  auto state = context.state.mouse_state_for(id);
  return el::boxed(
      el::Hoverable(
          state,
          [&](const el::MouseState& mouse) -> ElementPtr {
            el::Decoration d = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 3);
            if (mouse.is_hovered) {
              d.background = sc::Fill::solid(tint(look.colors, 15));
            }
            return el::boxed(
                el::Container(
                    el::Icon::of(
                        icon, with_alpha(look.colors.foreground, mouse.is_hovered ? 229 : 102), 14))
                    .with_padding({5, 7, 5, 7})
                    .with_decoration(d));
          })
          .with_cursor(el::Cursor::PointingHand)
          .on_click(std::move(click)));
}

}  // namespace

theme::Rgba sticky_status_color(const StickyExitStatus& exit, const theme::ThemeColors& colors) {
  switch (exit.kind) {
    case StickyExitStatus::Kind::None:
      return colors.accent;
    case StickyExitStatus::Kind::NoCode:
      return colors.normal[2];
    case StickyExitStatus::Kind::Code:
      if (exit.code == 0) return colors.normal[2];
      if (is_signal_exit(exit))
        return {colors.foreground.r, colors.foreground.g, colors.foreground.b, 102};
      return colors.normal[1];
  }
  return colors.accent;
}

std::string sticky_status_label(const StickyExitStatus& exit) {
  if (exit.kind == StickyExitStatus::Kind::None) return "\u00b7\u00b7\u00b7";
  if (exit.kind == StickyExitStatus::Kind::NoCode || exit.code == 0) return "ok";
  if (is_signal_exit(exit)) return "\u2013";
  return "err";
}

std::string sticky_duration_text(std::uint64_t ms) {
  if (ms < 1000) return std::to_string(ms) + "ms";
  return fmt::format("{:.1f}s", static_cast<float>(ms) / 1000.0f);
}

std::string sticky_header_title(const std::string& command) {
  std::istringstream words(command);
  std::string title;
  std::string word;
  while (words >> word) {
    if (!title.empty()) title += ' ';
    title += word;
  }
  if (utf8_char_count(title) > 300)
    title = title.substr(0, utf8_byte_offset(title, 300)) + "\u2026";
  return title;
}

el::Hoverable render_sticky_block_header(el::MouseStateHandle header_state, StickyHeaderInfo info,
                                         RichContext& context,
                                         std::chrono::steady_clock::time_point now) {
  const RichLook& look = context.look;
  const theme::Rgba status = sticky_status_color(info.exit, look.colors);
  const std::string id = std::to_string(info.block_id);
  return el::Hoverable(header_state, [&](const el::MouseState& mouse) -> ElementPtr {
    auto left =
        el::Flex::row().with_spacing(9).with_cross_axis_alignment(el::CrossAxisAlignment::Start);
    left.add_child(square(6, to_color(status), 3));
    auto prompt = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
    prompt.add_child(
        plain_text("\u276f ", 12.5f, kWeightRegular, with_alpha(look.colors.normal[2], 153), look));
    prompt.add_child(el::Flexible::tight(
        1.0f, plain_text(sticky_header_title(info.command), 12.5f, kWeightMedium,
                         with_alpha(look.colors.foreground, 229), look, false)));
    left.add_child(el::Flexible::tight(1.0f, el::boxed(std::move(prompt))));

    auto controls =
        el::Flex::row().with_spacing(7).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    if (mouse.is_hovered) {
      controls.add_child(header_button(
          context, "sticky_copy_btn:" + id, el::IconKind::Copy,
          [copy = info.on_copy, command = info.command](pembraui_core::core::EventContext& ecx,
                                                        pembraui_core::core::AppContext&,
                                                        pembraui_core::core::Vector2F) {
            if (copy) copy(ecx, command);
          }));
    }
    std::optional<std::uint64_t> ms;
    if (info.running && info.started) {
      ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now - *info.started).count());
    } else if (!info.running) {
      ms = info.duration_ms;
    }
    if (ms) {
      controls.add_child(plain_text(sticky_duration_text(*ms), 11.5f, kWeightRegular,
                                    with_alpha(look.colors.foreground, 102), look));
    }
    if (info.running) {
      el::Decoration ring = border_decoration(with_alpha(status, 180), 1.5f, sc::kAllSides, 6);
      controls.add_child(
          el::boxed(el::Container(el::ConstrainedBox::exactly({15, 15}, el::boxed(el::Rect())))
                        .with_decoration(ring)));
    } else {
      el::Decoration pill = border_decoration(with_alpha(status, 56), 1, sc::kAllSides, 3);
      pill.background = sc::Fill::solid(with_alpha(status, 31));
      controls.add_child(
          el::boxed(el::Container(plain_text(sticky_status_label(info.exit), 11, kWeightSemibold,
                                             to_color(status), look))
                        .with_padding({3, 7, 3, 7})
                        .with_decoration(pill)));
      const bool failed = info.exit.kind == StickyExitStatus::Kind::Code && info.exit.code != 0 &&
                          !is_signal_exit(info.exit);
      if (failed && info.fix_button) controls.add_child(std::move(info.fix_button));
      controls.add_child(header_button(
          context, "sticky_block_menu_btn:" + id, el::IconKind::DotsVertical,
          [menu = info.on_menu, block = info.block_id](pembraui_core::core::EventContext& ecx,
                                                       pembraui_core::core::AppContext&,
                                                       pembraui_core::core::Vector2F) {
            if (menu) menu(ecx, block);
          }));
    }
    auto row = el::Flex::row().with_main_axis_size_max(true).with_cross_axis_alignment(
        el::CrossAxisAlignment::Center);
    row.add_child(el::Flexible::tight(1.0f, el::boxed(std::move(left))));
    row.add_child(el::boxed(std::move(controls)));
    auto bar = el::Container(el::boxed(std::move(row)))
                   .with_padding({22, 10, 22, 13})
                   .with_decoration(border_decoration(to_color(status), 3, kLeftSide));
    auto top = el::Container(el::boxed(std::move(bar)))
                   .with_decoration(border_decoration(tint(look.colors, 16), 1, kTopSide));
    el::Decoration outer = border_decoration(tint(look.colors, 16), 1, kBottomSide);
    outer.background = sc::Fill::solid(tint(look.colors, 10));
    return el::boxed(el::Container(el::boxed(std::move(top))).with_decoration(outer));
  });
}

}  // namespace kelmora::terminal::rich_output
