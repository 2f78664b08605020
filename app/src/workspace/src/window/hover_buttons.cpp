/*
 * Builds the window's hover-sensitive controls, whose colours are worked out from the current
 * mouse state. Each button factory hands a Hoverable the caller's state handle and a builder, and
 * the builder turns a MouseState into an element tree. The factories know nothing about actions:
 * on_click_command or on_press_command wraps the finished Hoverable and sends a WindowCommand to
 * the sink. The builders capture the factories' parameters by reference, so they may run only
 * while those parameters are alive.
 */
#include "workspace/window/hover_buttons.hpp"

#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;
using pe::Container;
using pe::EdgeInsets;
using pe::ElementPtr;
using pe::Flex;
using pe::Icon;
using pe::MouseState;

namespace {

constexpr ColorU kTransparent{0, 0, 0, 0};

// The child goes inside the padding and the decoration surrounds both, so a fill or border also
// covers the padded area.
ElementPtr framed(ElementPtr child, EdgeInsets padding, pe::Decoration decoration) {
  return pe::boxed(
      Container(std::move(child)).with_padding(padding).with_decoration(std::move(decoration)));
}

}  // namespace

// A 16 px icon with 4 px of padding on all sides comes to a 24 px square. The resting fill has
// zero alpha rather than being left out, so the element tree has the same shape in both states and
// hovering moves nothing.
Hoverable split_header_button(const WindowPalette& palette, IconKind icon, MouseStateHandle state) {
  return Hoverable(std::move(state), [&](const MouseState& s) {
    const ColorU icon_color = palette.text(s.is_hovered ? 0xe5 : 0x99);
    const ColorU fill =
        s.is_hovered ? mix(palette.background, palette.foreground, 0.10f) : kTransparent;
    return framed(Icon::of(icon, icon_color, 16), EdgeInsets::uniform(4), parts::filled(fill, 4));
  });
}

Hoverable caption_button(const WindowPalette& palette, IconKind icon, bool is_close,
                         MouseStateHandle state) {
  return Hoverable(std::move(state), [&](const MouseState& s) {
    // These are the resting colours, and the close button shares them: is_close makes a difference
    // only under the mouse.
    ColorU fill = kTransparent;
    ColorU icon_color = palette.text(0x99);
    // The close case has to be tested before the plain hover case, which would otherwise catch it
    // and give it the neutral highlight.
    if (s.is_hovered && is_close) {
      fill = {0xc4, 0x2b, 0x1c, 255};
      icon_color = {255, 255, 255, 255};
    } else if (s.is_hovered) {
      fill = mix(palette.background, palette.foreground, 0.05f);
      icon_color = palette.text(0xe5);
    }
    auto centred = pe::boxed(pe::Align({0, 0}, Icon::of(icon, icon_color, 16)));
    auto box = pe::boxed(Container(std::move(centred)).with_decoration(parts::filled(fill)));
    // The box is exactly 46 by 38 whatever the icon measures. The icon is centred inside it, and
    // the fill covers the whole area.
    return pe::ConstrainedBox::exactly({46, 38}, std::move(box));
  });
}

Hoverable tool_button(const WindowPalette& palette, IconKind icon, bool active,
                      MouseStateHandle state) {
  return Hoverable(std::move(state), [&](const MouseState& s) {
    // An active tool keeps the hovered look without the mouse, so hovering over an active button
    // changes nothing.
    const bool lit = active || s.is_hovered;
    const ColorU icon_color = palette.text(lit ? 0xe5 : 0x99);
    const ColorU fill = lit ? mix(palette.background, palette.foreground, 0.05f) : kTransparent;
    auto padded =
        pe::boxed(Container(Icon::of(icon, icon_color, 16)).with_padding(EdgeInsets::uniform(5)));
    return pe::boxed(Container(std::move(padded)).with_decoration(parts::filled(fill, 5)));
  });
}

Hoverable sign_in_button(const WindowPalette& palette, const WindowFont& font,
                         MouseStateHandle state) {
  return Hoverable(std::move(state), [&](const MouseState& s) {
    // On hover the label and the border both take the accent colour while the fill stays clear.
    // The 229 here equals the 0xe5 used by the other buttons.
    const ColorU color = s.is_hovered ? palette.accent : palette.text(229);
    const ColorU border =
        s.is_hovered ? palette.accent : mix(palette.background, palette.foreground, 0.16f);
    return framed(parts::text("Sign in", font, 12, color), {4, 10, 4, 10},
                  parts::outlined(kTransparent, border, 5));
  });
}

Hoverable picker_row(const PickerRowLook& row, const WindowPalette& palette, const WindowFont& font,
                     MouseStateHandle state) {
  return Hoverable(std::move(state), [&](const MouseState& s) {
    const ColorU dim = palette.text(102);
    // A row without an icon gets a blank 23 px wide and 0 px high. The 10 px spacing still follows
    // it, so the title starts 33 px in, against 13 + 10 = 23 px for a row with an icon.
    ElementPtr lead_icon = row.icon
                               ? Icon::of(*row.icon, palette.text(0xe5), 13)
                               : pe::boxed(pe::ConstrainedBox(parts::empty(), {23, 0}, {23, 0}));
    auto leading = Flex::row()
                       .with_spacing(10)
                       .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                       .with_child(std::move(lead_icon))
                       .with_child(parts::text(row.title, font, 13, palette.text(229)));
    auto trailing =
        Flex::row().with_spacing(6).with_cross_axis_alignment(pe::CrossAxisAlignment::Center);
    // Shortcut and arrow are added only when present, so a missing one leaves no 6 px gap. With
    // neither, the trailing group is empty but still part of the line.
    if (!row.shortcut.empty()) trailing.add_child(parts::text(row.shortcut, font, 11.5f, dim));
    if (row.show_more) trailing.add_child(parts::text(">", font, 11.5f, dim));
    // The line takes the full width, and SpaceBetween puts the title group at the left end and the
    // trailing group at the right.
    auto line = Flex::row()
                    .with_main_axis_size_max(true)
                    .with_main_axis_alignment(pe::MainAxisAlignment::SpaceBetween)
                    .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                    .with_child(pe::boxed(std::move(leading)))
                    .with_child(pe::boxed(std::move(trailing)));
    const ColorU fill =
        s.is_hovered ? mix(palette.background, palette.foreground, 0.15f) : kTransparent;
    return framed(pe::boxed(std::move(line)), {6, 10, 6, 10}, parts::filled(fill, 5));
  });
}

Hoverable dialog_button(const std::string& label, const WindowFont& font, ColorU text_color,
                        ColorU border_color, MouseStateHandle state, std::optional<ColorU> ring) {
  return Hoverable(std::move(state), [&](const MouseState& s) {
    // The hover fill is the text colour at alpha 28, so a button with a coloured label gets a
    // matching tint.
    const ColorU fill = s.is_hovered ? at_alpha(text_color, 28) : kTransparent;
    // A ring replaces the border colour rather than adding a second outline.
    pe::Decoration look = parts::outlined(fill, ring.value_or(border_color), 8);
    // The ring's extra pixel comes out of the padding, so the button keeps its size.
    float pad = 7;
    if (ring) {
      look.border_width = 2;
      pad = 6;
    }
    // Border plus padding stays constant: 1 + 7 = 8 px above and below without a ring, 2 + 6 = 8
    // with one. At the sides it is 1 + 14 = 15 and 2 + 13 = 15. Changing one of these numbers
    // means changing its partner too.
    return framed(parts::text(label, font, 13, text_color), {pad, pad + 7, pad, pad + 7}, look);
  });
}

// Consumes the button and returns it with the handler attached. The closure owns its sink and
// command and passes the command without moving it, so repeated clicks send the same command.
Hoverable on_click_command(Hoverable button, CommandSink sink, WindowCommand command) {
  return std::move(button).on_click([sink = std::move(sink), command = std::move(command)](
                                        pembraui_core::core::EventContext& cx,
                                        pembraui_core::core::AppContext&,
                                        pembraui_core::core::Vector2F) { sink(cx, command); });
}

// Same as on_click_command, but the command goes out when the mouse button goes down, without
// waiting for a completed click. The picker rows, tab menu items and colour swatches use this
// form.
Hoverable on_press_command(Hoverable button, CommandSink sink, WindowCommand command) {
  return std::move(button).on_mouse_down([sink = std::move(sink), command = std::move(command)](
                                             pembraui_core::core::EventContext& cx,
                                             pembraui_core::core::AppContext&,
                                             pembraui_core::core::Vector2F) { sink(cx, command); });
}

}  // namespace kelmora::workspace::window
