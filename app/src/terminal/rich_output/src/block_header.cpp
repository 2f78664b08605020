/*
 * Builds the element trees for the header of a terminal command block: a band with a status dot,
 * prompt and title on the left and controls on the right, with an optional filter row below. The
 * Fix button and the filter row are built first and passed in; render_block_header then has
 * header_band lay out the band and stacks the filter row under it. Each clickable control finds
 * its mouse state in the shared context by a string key ending in the block id, and its builder
 * lambda picks colours from that state. Those builders capture locals by reference, so they have
 * to run before the enclosing function returns. Click handlers run later and therefore own what
 * they capture.
 */
#include "kelmora/terminal/rich_output/block_header.hpp"

#include <algorithm>
#include <utility>

#include "header_band.hpp"
#include "kelmora/terminal/rich_output/tool_tip.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using el::ElementPtr;
using pembraui_core::core::AppContext;
using pembraui_core::core::EventContext;
using pembraui_core::core::Vector2F;

namespace {

// A radius of half the side turns the square into a round dot, as with side 6 and radius 3 in
// header_band. The inner Rect is given no fill; the colour comes from the container's decoration.
ElementPtr square(float side, sc::ColorU fill, float radius) {
  el::Decoration d;
  d.background = sc::Fill::solid(fill);
  d.corner_radius = sc::uniform_corner_radii(radius);
  return el::boxed(el::Container(el::ConstrainedBox::exactly({side, side}, el::boxed(el::Rect())))
                       .with_decoration(d));
}

// Clicks of a block's controls name the block.
el::Hoverable::ClickFn block_click(BlockClick click, std::uint64_t block) {
  // The callback moves into the lambda because a click comes after the caller's locals are gone.
  // An empty callback makes the click do nothing.
  return [click = std::move(click), block](EventContext& ecx, AppContext&, Vector2F) {
    if (click) click(ecx, block);
  };
}

}  // namespace

// The id is the key of the button's mouse state, so two buttons with the same id would share their
// hover. The click handler is installed as given, so a handler that wraps an optional callback has
// to test it itself, as both handlers in header_band do.
ElementPtr header_icon_button(RichContext& context, const std::string& id, el::IconKind icon,
                              el::Hoverable::ClickFn click) {
  const RichLook& look = context.look;
  return el::boxed(
      el::Hoverable(
          context.state.mouse_state_for(id),
          [&](const el::MouseState& mouse) -> ElementPtr {
            el::Decoration d = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 3);
            if (mouse.is_hovered) d.background = sc::Fill::solid(tint(look.colors, 15));
            return el::boxed(
                el::Container(
                    el::Icon::of(icon, text_colour(look.colors, mouse.is_hovered ? 229 : 0x66), 14))
                    .with_padding({5, 7, 5, 7})
                    .with_decoration(d));
          })
          .with_cursor(el::Cursor::PointingHand)
          .on_click(std::move(click)));
}

// Takes info by non-const reference because the Fix button is moved out of it when the exit counts
// as failed. A second band built from the same info would then have no Fix button; the callbacks
// and the command are copied and stay usable.
ElementPtr header_band(StickyHeaderInfo& info, RichContext& context,
                       std::chrono::steady_clock::time_point now, const HeaderBandStyle& style) {
  const RichLook& look = context.look;
  const theme::Rgba status = sticky_status_color(info.exit, look.colors);
  // Joined with the style's prefix, this keeps the controls of two bands for one block apart:
  // prefix "p:" and block 7 give "p:copy_btn:7".
  const std::string id = std::to_string(info.block_id);

  auto prompt = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  prompt.add_child(plain_text("\u276f ", style.title_size, kWeightRegular,
                              with_alpha(look.colors.normal[2], 0x99), look));
  prompt.add_child(el::Flexible::tight(
      1.0f, plain_text(sticky_header_title(info.command), style.title_size, kWeightMedium,
                       text_colour(look.colors, 229), look, false)));
  auto left = el::Flex::row().with_spacing(9).with_cross_axis_alignment(
      style.dot_centered ? el::CrossAxisAlignment::Center : el::CrossAxisAlignment::Start);
  left.add_child(square(6, to_color(status), 3));
  left.add_child(el::Flexible::tight(1.0f, el::boxed(std::move(prompt))));

  auto controls =
      el::Flex::row().with_spacing(7).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  if (style.show_copy) {
    // The handler holds its own copies of the callback and the command, since info belongs to the
    // caller. It passes on info.command itself, not the title that sticky_header_title derives
    // from it for display.
    controls.add_child(header_icon_button(
        context, style.id_prefix + "copy_btn:" + id, el::IconKind::Copy,
        [copy = info.on_copy, command = info.command](EventContext& ecx, AppContext&, Vector2F) {
          if (copy) copy(ecx, command);
        }));
  }
  // Stays empty for a running command with no known start, and then no time is drawn. A running
  // command counts from its start up to now; a finished one shows its recorded duration.
  std::optional<std::uint64_t> ms;
  if (info.running && info.started) {
    // A start the clock has not reached yet counts as none elapsed.
    const auto elapsed = std::max(now - *info.started, std::chrono::steady_clock::duration{});
    // The clamp has to come before this unsigned cast: -5 ms would become 18446744073709551611.
    // Fractions are dropped, so 1999.9 ms counts as 1999.
    ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  } else if (!info.running) {
    ms = info.duration_ms;
  }
  if (ms) {
    controls.add_child(plain_text(sticky_duration_text(*ms), 11.5f, kWeightRegular,
                                  text_colour(look.colors, 0x66), look));
  }
  // A running block gets just the ring here. The status pill, the Fix button and the menu button
  // are added only once it has ended.
  if (info.running) {
    el::Decoration ring = border_decoration(with_alpha(status, 180), 1.5f, sc::kAllSides, 6);
    controls.add_child(
        el::boxed(el::Container(el::ConstrainedBox::exactly({15, 15}, el::boxed(el::Rect())))
                      .with_decoration(ring)));
  } else {
    el::Decoration pill = border_decoration(with_alpha(status, 56), 1, sc::kAllSides, 3);
    pill.background = sc::Fill::solid(with_alpha(status, 31));
    ElementPtr label = el::boxed(el::Container(plain_text(sticky_status_label(info.exit), 11,
                                                          kWeightSemibold, to_color(status), look))
                                     .with_padding({3, 7, 3, 7})
                                     .with_decoration(pill));
    if (auto tip = sticky_status_tip(info.exit)) {
      // Hovered, the status says why the command shows no end.
      label = el::boxed(el::Hoverable(
          context.state.mouse_state_for(style.id_prefix + "status:" + id),
          [&](const el::MouseState& mouse) -> ElementPtr {
            // The builder moves the pill out of the very variable that the finished Hoverable is
            // then assigned to. This works because the builder runs during construction, before
            // the assignment, and takes the pill once; a second run would find a null pointer.
            if (!mouse.is_hovered) return std::move(label);
            return with_tip_above(std::move(label), el::boxed(el::Overlay(tip_card(look, *tip))));
          }));
    }
    controls.add_child(std::move(label));
    // Without a failed exit the button stays in info unused, so a caller may supply one without
    // checking the exit first.
    if (sticky_exit_failed(info.exit) && info.fix_button)
      controls.add_child(std::move(info.fix_button));
    controls.add_child(header_icon_button(
        context, style.id_prefix + "block_menu_btn:" + id, el::IconKind::DotsVertical,
        [menu = info.on_menu, block = info.block_id](EventContext& ecx, AppContext&, Vector2F) {
          if (menu) menu(ecx, block);
        }));
  }
  // The row takes the full width and its left part is the flexible child, which pushes the
  // controls to the far edge.
  auto row = el::Flex::row().with_main_axis_size_max(true).with_cross_axis_alignment(
      el::CrossAxisAlignment::Center);
  // A long command is cut a little before the buttons rather than right under them.
  row.add_child(el::Flexible::tight(
      1.0f, el::boxed(el::Container(el::boxed(std::move(left))).with_padding({0, 0, 0, 12}))));
  row.add_child(el::boxed(std::move(controls)));
  return el::boxed(el::Container(el::boxed(std::move(row)))
                       .with_padding({22, 10, 22, 13})
                       .with_decoration(border_decoration(to_color(status), 3, kLeftSide)));
}

ElementPtr render_block_header(StickyHeaderInfo info, ElementPtr filter_bar, RichContext& context,
                               std::chrono::steady_clock::time_point now) {
  // info was taken by value, so header_band can empty its Fix button without touching the caller's
  // data.
  ElementPtr band = header_band(info, context, now, HeaderBandStyle{});
  // A null filter_bar means no filter is open and the band stands alone. Otherwise both are
  // stretched to the same width and share one column, so the top hairline is drawn once above the
  // pair and not between them.
  if (filter_bar) {
    auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
    column.add_child(std::move(band));
    column.add_child(std::move(filter_bar));
    band = el::boxed(std::move(column));
  }
  // The hairline above is the separator between blocks.
  return el::boxed(
      el::Container(std::move(band))
          .with_decoration(border_decoration(tint(context.look.colors, 16), 1, kTopSide)));
}

// The result is meant for the fix_button of the header info, which header_band shows after the
// status pill.
ElementPtr render_fix_header_button(std::uint64_t block_id, bool analysing, RichContext& context,
                                    BlockClick on_fix) {
  const RichLook& look = context.look;
  const sc::ColorU label =
      analysing ? text_colour(look.colors, 0x66) : to_color(look.colors.accent);
  el::Hoverable button(
      context.state.mouse_state_for("fix_btn:" + std::to_string(block_id)),
      [&](const el::MouseState& mouse) -> ElementPtr {
        el::Decoration d = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 3);
        // While the analysis runs the button keeps its idle look under the pointer.
        if (mouse.is_hovered && !analysing) {
          // Border and text share one colour on hover, and the background is the same colour at
          // alpha 18 of 255, about 7 percent.
          d.border_fill = sc::Fill::solid(label);
          d.background = sc::Fill::solid({label.r, label.g, label.b, 18});
        }
        return el::boxed(el::Container(plain_text(analysing ? "Fix\u2026" : "Fix", 12.5f,
                                                  kWeightMedium, label, look))
                             .with_padding({5, 8, 5, 8})
                             .with_decoration(d));
      });
  // No click handler or pointing cursor is attached while the analysis runs, so a second click
  // can't start on_fix again; the callback is simply dropped.
  if (analysing) return el::boxed(std::move(button));
  return el::boxed(std::move(button)
                       .with_cursor(el::Cursor::PointingHand)
                       .on_click(block_click(std::move(on_fix), block_id)));
}

// A bad pattern wins over everything else, even over an empty query. An empty query gives an empty
// text, while a query without matches still reports "0 hits".
std::string filter_bar_message(const BlockFilterBar& bar) {
  if (bar.bad_pattern) return "bad regex";
  if (bar.query.empty()) return {};
  return std::to_string(bar.hits) + " hits";
}

ElementPtr render_block_filter_bar(BlockFilterBar bar, RichContext& context) {
  const RichLook& look = context.look;
  const std::string id = std::to_string(bar.block_id);
  auto row =
      el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  row.add_child(el::Icon::of(el::IconKind::Search, text_colour(look.colors, 0x99), 12));
  // The editor takes whatever width the fixed items leave, so a longer hit count narrows it and
  // does not push the buttons out.
  row.add_child(el::Flexible::tight(1.0f, std::make_unique<el::ChildView>(bar.editor)));
  row.add_child(plain_text(
      filter_bar_message(bar), 10, kWeightRegular,
      bar.bad_pattern ? to_color(look.colors.normal[1]) : text_colour(look.colors, 0x66), look));
  row.add_child(
      el::boxed(el::Hoverable(context.state.mouse_state_for("bfilter_regex:" + id),
                              [&](const el::MouseState& mouse) -> ElementPtr {
                                el::Decoration d =
                                    border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 3);
                                sc::ColorU text = text_colour(look.colors, 153);
                                // Active mode is tested before hover, so a switched-on toggle
                                // looks the same with or without the pointer over it.
                                if (bar.regex_mode) {
                                  d.background = sc::Fill::solid(to_color(look.colors.accent));
                                  text = to_color(look.colors.background);
                                } else if (mouse.is_hovered) {
                                  d.background = sc::Fill::solid(tint(look.colors, 15));
                                  text = text_colour(look.colors, 229);
                                }
                                return el::boxed(
                                    el::Container(plain_text(".*", 11, kWeightRegular, text, look))
                                        .with_padding({2, 5, 2, 5})
                                        .with_decoration(d));
                              })
                    .with_cursor(el::Cursor::PointingHand)
                    .on_click(block_click(std::move(bar.on_toggle_regex), bar.block_id))));
  // Hover changes only the icon's colour here; unlike the toggle, the close button has no border
  // or background.
  row.add_child(el::boxed(
      el::Hoverable(context.state.mouse_state_for("bfilter_close:" + id),
                    [&](const el::MouseState& mouse) -> ElementPtr {
                      return el::boxed(
                          el::Container(
                              el::Icon::of(el::IconKind::XClose,
                                           text_colour(look.colors, mouse.is_hovered ? 229 : 153),
                                           11))
                              .with_padding(el::EdgeInsets::uniform(3)));
                    })
          .with_cursor(el::Cursor::PointingHand)
          .on_click(block_click(std::move(bar.on_close), bar.block_id))));
  // The framed field sits inside a second container whose padding sets it off from the status bar
  // at the left. That bar takes its colour from bar.status_color, so it continues the band's bar
  // only if the caller passes the colour header_band derives from the exit.
  el::Decoration field = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 6);
  field.background = sc::Fill::solid(tint(look.colors, 10));
  auto framed =
      el::Container(el::boxed(std::move(row))).with_padding({5, 10, 5, 6}).with_decoration(field);
  // The header's left bar goes on down beside the filter.
  return el::boxed(
      el::Container(el::boxed(std::move(framed)))
          .with_padding({0, 10, 8, 13})
          .with_decoration(border_decoration(to_color(bar.status_color), 3, kLeftSide)));
}

}  // namespace kelmora::terminal::rich_output
