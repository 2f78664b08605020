/*
 * Builds the menu of a tab: command rows from a constant table, then a strip of colour swatches.
 * Rows and swatches are Hoverables that send their command on mouse down, with the tab's id in
 * both the command and the hover-state key. The menu is returned with a backdrop that sends
 * CloseTabMenu and a position tied to that tab's menu button.
 */
#include "workspace/window/tab_menu.hpp"

#include <limits>
#include <string>

#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "workspace/anchored.hpp"
#include "workspace/window/hover_buttons.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;
using pe::Container;
using pe::ElementPtr;
using pe::Flex;
using Kind = WindowCommandKind;

namespace {

// One row of the menu. The destructive flag affects only the colours, switching icon, text and
// hover fill to red; it adds no confirmation.
struct TabMenuEntry {
  const char* label;
  IconKind icon;
  bool destructive;
  Kind kind;
};
// The order is significant: render_tab_menu places dividers by index and builds the hover-state
// ids from it.
constexpr TabMenuEntry kTabMenuEntries[] = {
    {"Share session", IconKind::Share, false, Kind::CloseTabMenu},
    {"Copy pane title", IconKind::Copy, false, Kind::CopyTabTitle},
    {"Copy working dir", IconKind::Copy, false, Kind::CopyTabCwd},
    {"Rename tab", IconKind::Edit, false, Kind::StartRenameTab},
    {"Move tab up", IconKind::ArrowUp, false, Kind::MoveTabUp},
    {"Move tab down", IconKind::ArrowDown, false, Kind::MoveTabDown},
    {"Close tab", IconKind::XClose, true, Kind::CloseTab},
    {"Close other tabs", IconKind::XClose, true, Kind::CloseOtherTabs},
};

constexpr float kUnbounded = std::numeric_limits<float>::infinity();
constexpr ColorU kClear{0, 0, 0, 0};

// The child is empty, so the 1 px of top padding is what gives the line its thickness. The margin
// keeps it 6 px away from the sides and 2 px from the rows.
ElementPtr divider(const WindowPalette& p) {
  return pe::boxed(Container(parts::empty())
                       .with_padding({1, 0, 0, 0})
                       .with_margin({2, 6, 2, 6})
                       .with_decoration(parts::filled(mix(p.background, p.foreground, 0.26f))));
}

Hoverable menu_item(const TabMenuEntry& entry, const TabMenuInput& input, MouseStateHandle state) {
  const WindowPalette& p = input.palette;
  const ColorU icon_color = entry.destructive ? p.red : p.text(0x99);
  const ColorU text_color = entry.destructive ? p.red : p.text(0xe5);
  return Hoverable(std::move(state), [&](const pe::MouseState& s) {
    ColorU fill = kClear;
    if (s.is_hovered) {
      fill = entry.destructive ? at_alpha(p.red, 30) : mix(p.background, p.foreground, 0.15f);
    }
    // Icons of 14 px are centred in a column fixed at 16 px, so the labels line up: 9 px padding +
    // 16 + 9 spacing puts each at 34 px.
    auto icon = pe::boxed(
        pe::ConstrainedBox(pe::boxed(pe::Align({0, 0}, pe::Icon::of(entry.icon, icon_color, 14))),
                           {16, 0}, {16, kUnbounded}));
    auto row = Flex::row()
                   .with_spacing(9)
                   .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                   .with_child(std::move(icon))
                   .with_child(parts::text_at(entry.label, input.font.family, 13, text_color));
    return pe::boxed(Container(pe::boxed(std::move(row)))
                         .with_padding({6, 9, 6, 9})
                         .with_decoration(parts::filled(fill, 3)));
  });
}

// The corner radius is half the size, 6 for a swatch of 12. The mouse state is ignored because a
// swatch looks the same hovered or not; the Hoverable still carries the cursor and the press
// handler.
Hoverable color_swatch(float size, ColorU fill, ColorU border, MouseStateHandle state) {
  return Hoverable(std::move(state), [&](const pe::MouseState&) {
    pe::Decoration look = parts::outlined(fill, border, size / 2);
    // The border is 2 px wide even when its colour is clear, so selecting a swatch does not shift
    // its neighbours.
    look.border_width = 2;
    return pe::boxed(
        Container(pe::ConstrainedBox::exactly({size, size}, parts::empty())).with_decoration(look));
  });
}

}  // namespace

TabMenuOverlay render_tab_menu(const TabMenuInput& input, MouseStates& states, CommandSink sink) {
  const WindowPalette& p = input.palette;
  // The tab id becomes part of every state key, which keeps hover states of different tabs' menus
  // apart.
  const std::string tab = std::to_string(input.tab_id);
  auto column = Flex::column().with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch);
  for (std::size_t i = 0; i < std::size(kTabMenuEntries); ++i) {
    // Dividers go before "Rename tab" (3) and "Close tab" (6), giving groups of three, three and
    // two. Inserting or removing a table entry means adjusting these indices.
    if (i == 3 || i == 6) column.add_child(divider(p));
    const TabMenuEntry& entry = kTabMenuEntries[i];
    // CloseTabMenu concerns the menu rather than a tab, so it carries 0 in place of the tab id.
    const WindowCommand command{entry.kind, entry.kind == Kind::CloseTabMenu ? 0 : input.tab_id};
    column.add_child(pe::boxed(
        on_press_command(menu_item(entry, input, states.get("mi_" + tab + "_" + std::to_string(i)))
                             .with_cursor(pe::Cursor::PointingHand),
                         sink, command)));
  }
  column.add_child(divider(p));
  column.add_child(pe::boxed(Container(parts::text_at("COLOR", input.font.family, 10, p.text(0x99)))
                                 .with_padding({5, 9, 5, 0})));

  auto swatches =
      Flex::row().with_spacing(6).with_cross_axis_alignment(pe::CrossAxisAlignment::Start);
  for (std::size_t i = 0; i < kTabColorSwatches.size(); ++i) {
    const std::optional<theme::Rgba>& swatch = kTabColorSwatches[i];
    // A swatch without a value stands for "no colour" and is selected when the tab has none.
    // Otherwise the swatch equal to the tab's colour is selected, and a colour that is not among
    // the swatches selects nothing.
    const bool selected = input.color ? (swatch && *swatch == *input.color) : !swatch;
    const ColorU fill = swatch ? ColorU{swatch->r, swatch->g, swatch->b, swatch->a}
                               : mix(p.background, p.foreground, 0.15f);
    const ColorU border = selected ? p.text(0xe5) : kClear;
    // The command carries the optional itself, so pressing the valueless swatch sends SetTabColor
    // with no colour. That swatch is drawn at 10 px, the coloured ones at 12.
    swatches.add_child(pe::boxed(
        on_press_command(color_swatch(swatch ? 12.0f : 10.0f, fill, border,
                                      states.get("swatch_" + tab + "_" + std::to_string(i)))
                             .with_cursor(pe::Cursor::PointingHand),
                         sink, {Kind::SetTabColor, input.tab_id, "", swatch})));
  }
  column.add_child(pe::boxed(Container(pe::boxed(std::move(swatches))).with_padding({0, 9, 6, 9})));

  const pe::Decoration panel_look = parts::outlined(mix(p.background, p.foreground, 0.10f),
                                                    mix(p.background, p.foreground, 0.26f), 5);
  // The inner container insets the rows by 3 px within the outline, and the outer one adds the
  // margin around it.
  auto panel = pe::boxed(Container(pe::boxed(Container(pe::boxed(std::move(column)))
                                                 .with_padding(pe::EdgeInsets::uniform(3))))
                             .with_decoration(panel_look)
                             .with_margin({0, 8, 2, 8}));
  // The width includes the panel's side margins of 8 px, so an input width of 200 leaves 184 for
  // the outlined panel. The height is unbounded.
  auto menu = parts::swallowing_press(
      pe::boxed(pe::ConstrainedBox(std::move(panel), {input.width, 0}, {input.width, kUnbounded})));

  auto backdrop = parts::backdrop(sink, {Kind::CloseTabMenu});
  // The anchor name has to match the id under which this tab's menu button is recorded. The menu's
  // top left is placed 2 px below the button's bottom left.
  return {std::move(menu), std::move(backdrop),
          anchored_position("tab_menu_btn_" + tab, {0, 2}, 2, Anchor::BottomLeft, Anchor::TopLeft)};
}

}  // namespace kelmora::workspace::window
