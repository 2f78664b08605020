/*
 * Supplies the hover-aware buttons, header rows and icons that the agent cards are put together
 * from. Each builder wraps its drawing code in a Hoverable, which passes in the mouse state, and
 * the drawing code picks colours from the look accordingly. No click handling is attached here; a
 * caller adds it around the result, as render_tool_step_row does with clickable. Sizes and
 * paddings are the same in both hover states, so pointing at an element changes its colours
 * without moving its neighbours.
 */
#include "kelmora/terminal/rich_output/turn_rows.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
namespace tl = pembraui_core::text_layout;
using el::ElementPtr;

namespace {

sc::ColorU accent_raised(theme::Rgba accent) {
  const auto up = [](std::uint8_t c) {
    // The sum is done in int and capped before narrowing: 250 becomes 255, where an eight-bit sum
    // would wrap to 24. Alpha is passed on unchanged.
    return static_cast<std::uint8_t>(std::min(255, static_cast<int>(c) + 30));
  };
  return {up(accent.r), up(accent.g), up(accent.b), accent.a};
}

// A text in a bordered, rounded box, padding 4, 10, 4, 10 and radius 4.
ElementPtr filled_button(ElementPtr text, sc::ColorU fill, sc::ColorU border) {
  el::Decoration d = border_decoration(border, 1, sc::kAllSides, 4);
  d.background = sc::Fill::solid(fill);
  return el::boxed(el::Container(std::move(text)).with_padding({4, 10, 4, 10}).with_decoration(d));
}

}  // namespace

el::Hoverable diagram_zoom_button(el::MouseStateHandle state, std::string label,
                                  const RichLook& look) {
  // The drawing code captures the parameters by reference, including those taken by value, so it
  // has to run before this function returns. The same holds for the other builders here that
  // capture this way.
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    const bool hovered = mouse.is_hovered;
    el::Decoration d;
    d.corner_radius = sc::uniform_corner_radii(3);
    // Without hover the decoration has no background set, so whatever lies behind shows through;
    // the text brightens from 153 to 229 together with the fill.
    if (hovered) d.background = sc::Fill::solid(tint(look.colors, 5));
    return el::boxed(el::Container(plain_text(label, 11, kWeightRegular,
                                              text_colour(look.colors, hovered ? 229 : 153), look))
                         .with_padding({1, 6, 1, 6})
                         .with_decoration(d));
  });
}

el::Hoverable diff_toggle_row(el::MouseStateHandle state, std::string label, const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    // The left padding of 16 sets the label in from the edge, and hover changes just the text,
    // with no fill or frame.
    return el::boxed(
        el::Container(plain_text(label, 11.5f, kWeightRegular,
                                 text_colour(look.colors, mouse.is_hovered ? 229 : 153), look))
            .with_padding({4, 16, 2, 0}));
  });
}

el::Hoverable tool_step_header_hover(el::MouseStateHandle state, ElementPtr row,
                                     const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    el::Decoration d;
    d.corner_radius = sc::uniform_corner_radii(4);
    if (mouse.is_hovered) d.background = sc::Fill::solid(tint(look.colors, 10));
    // The row is moved into the container, so the drawing code can run once per call; a second run
    // would have no row left to draw.
    return el::boxed(el::Container(std::move(row)).with_padding({4, 6, 4, 6}).with_decoration(d));
  });
}

el::Hoverable approve_button(el::MouseStateHandle state, std::string label, const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    const sc::ColorU accent = to_color(look.colors.accent);
    // Hover raises the fill only. The border keeps the plain accent, so it stands out as a darker
    // outline against the raised fill.
    return filled_button(plain_text(label, 13.5f, kWeightMedium, {255, 255, 255, 255}, look),
                         mouse.is_hovered ? accent_raised(look.colors.accent) : accent, accent);
  });
}

el::Hoverable allow_always_button(el::MouseStateHandle state, const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    // Differs from the reject button in its accent-coloured border; the fill goes from tint 15 to
    // tint 10 under the pointer in both.
    return filled_button(
        plain_text("Allow always", 13.5f, kWeightMedium, text_colour(look.colors, 229), look),
        tint(look.colors, mouse.is_hovered ? 10 : 15), to_color(look.colors.accent));
  });
}

el::Hoverable reject_button(el::MouseStateHandle state, const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    // The neutral border, tint 16, sets this apart from the two buttons that grant permission.
    return filled_button(
        plain_text("Reject", 13.5f, kWeightMedium, text_colour(look.colors, 229), look),
        tint(look.colors, mouse.is_hovered ? 10 : 15), tint(look.colors, 16));
  });
}

el::Hoverable question_send_button(el::MouseStateHandle state, const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    // Text and frame change to the accent together on hover; there is no fill in either state.
    const sc::ColorU idle_text = text_colour(look.colors, 153);
    const sc::ColorU accent = to_color(look.colors.accent);
    return el::boxed(
        el::Container(plain_text("Send", 12.5f, kWeightMedium,
                                 mouse.is_hovered ? accent : idle_text, look, false))
            .with_padding({5, 10, 5, 10})
            .with_decoration(border_decoration(mouse.is_hovered ? accent : tint(look.colors, 16), 1,
                                               sc::kAllSides, 5)));
  });
}

// A single dot glyph drawn as shimmering text, so the band is one wide with one of padding. It
// sweeps between the colour at alpha 90 and the colour as given, once every 1200 ms; the handle
// carries the animation from one frame to the next.
ElementPtr running_dot(el::ShimmerStateHandle state, float size, sc::ColorU color,
                       const RichLook& look) {
  return el::boxed(el::ShimmeringText("\u25cf", std::move(state), look.font, size,
                                      {color.r, color.g, color.b, 90}, color)
                       .with_band_width(1)
                       .with_band_padding(1)
                       .with_period(std::chrono::milliseconds(1200)));
}

el::Hoverable group_header_row(el::MouseStateHandle mouse, std::string label, sc::ColorU color,
                               std::optional<el::ShimmerStateHandle> spinner,
                               const RichLook& look) {
  return el::Hoverable(mouse, [&](const el::MouseState& m) -> ElementPtr {
    auto row =
        el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    // Without a spinner handle the dot is left out altogether, and the label starts at the left
    // edge with no gap kept for it.
    if (spinner) row.add_child(running_dot(*spinner, 11, color, look));
    // The label is moved out here, so this drawing code too is good for a single run.
    row.add_child(plain_text(std::move(label), 13.5f, kWeightMedium, color, look));
    el::Decoration d;
    d.corner_radius = sc::uniform_corner_radii(4);
    if (m.is_hovered) d.background = sc::Fill::solid(tint(look.colors, 10));
    return el::boxed(
        el::Container(el::boxed(std::move(row))).with_padding({4, 6, 4, 6}).with_decoration(d));
  });
}

el::Hoverable tool_cancel_button(el::MouseStateHandle state, const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    const sc::ColorU red = to_color(look.colors.normal[1]);
    const sc::ColorU color = mouse.is_hovered ? red : text_colour(look.colors, 153);
    el::Decoration d =
        border_decoration(mouse.is_hovered ? red : tint(look.colors, 16), 1, sc::kAllSides, 5);
    // The box is held at exactly 20 by 20 whatever the icon measures, which keeps the height of
    // the line it sits in steady.
    return el::ConstrainedBox::exactly(
        {20, 20},
        el::boxed(el::Container(el::boxed(el::Align(
                                    {0, 0}, el::Icon::of(el::IconKind::XClose, color, 10.5f))))
                      .with_decoration(std::move(d))));
  });
}

el::Hoverable copy_icon_button_body(el::MouseStateHandle state, const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    // A bare icon with no padding or frame: its clickable area is whatever the caller wraps around
    // it.
    return el::Icon::of(el::IconKind::Copy, text_colour(look.colors, mouse.is_hovered ? 229 : 153),
                        12);
  });
}

el::Hoverable restore_checkpoint_button_body(el::MouseStateHandle state, const RichLook& look) {
  return el::Hoverable(state, [&](const el::MouseState& mouse) -> ElementPtr {
    // Outlined only: hovering lights the text, the frame and the fill stay as they are.
    const sc::ColorU text =
        mouse.is_hovered ? to_color(look.colors.accent) : text_colour(look.colors, 153);
    return el::boxed(
        el::Container(
            plain_text("\u27f2 Restore checkpoint", 11, kWeightRegular, text, look, false))
            .with_padding({2, 7, 2, 7})
            .with_decoration(border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 4)));
  });
}

}  // namespace kelmora::terminal::rich_output
