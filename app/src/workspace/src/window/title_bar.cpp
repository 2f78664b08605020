/*
 * Builds the strip at the top of the window: panel and search tools at the left, account and
 * settings tools at the right, then the minimize, maximize and close buttons. Buttons come from
 * the hover_buttons factories and send their commands on a completed click. The bar holds no state
 * of its own; panel, sign-in and maximized flags arrive with the input, and hover states are
 * fetched from MouseStates by fixed ids.
 */
#include "workspace/window/title_bar.hpp"

#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "workspace/window/hover_buttons.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;
using pe::Container;
using pe::Cursor;
using pe::ElementPtr;
using pe::Flex;
using Kind = WindowCommandKind;

ElementPtr render_title_bar(const TitleBarInput& input, MouseStates& states, CommandSink sink) {
  const WindowPalette& p = input.palette;
  // The id is the key of the button's hover state and must be unique within the bar. The active
  // flag keeps a button lit while its panel or page is open.
  auto tool = [&](const char* id, IconKind icon, bool active, Kind kind) {
    return pe::boxed(on_click_command(
        tool_button(p, icon, active, states.get(id)).with_cursor(Cursor::PointingHand), sink,
        {kind}));
  };
  // Caption buttons differ from tools in leaving the cursor unchanged and in having no active
  // look.
  auto caption = [&](const char* id, IconKind icon, bool is_close, Kind kind) {
    return pe::boxed(
        on_click_command(caption_button(p, icon, is_close, states.get(id)), sink, {kind}));
  };

  auto left =
      Flex::row()
          .with_spacing(2)
          .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
          .with_child(
              tool("sidebar", IconKind::LayoutLeft, input.left_panel_open, Kind::ToggleLeftPanel))
          .with_child(tool("tools", IconKind::Tool, input.right_panel_open, Kind::ToggleRightPanel))
          .with_child(tool("grid", IconKind::Grid, false, Kind::OpenSearch));

  auto right = Flex::row()
                   .with_spacing(6)
                   .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                   .with_child(tool("inbox", IconKind::Inbox, false, Kind::OpenSearch));
  // Added between inbox and settings, and only when signed out. The order of the add_child calls
  // is the order on screen, so this block cannot move below the settings button.
  if (!input.signed_in) {
    right.add_child(pe::boxed(on_click_command(
        sign_in_button(p, input.font, states.get("signin")).with_cursor(Cursor::PointingHand), sink,
        {Kind::SignIn})));
  }
  right.add_child(tool("settings", IconKind::Settings, input.settings_active, Kind::OpenSettings));

  // There is no spacing, so the three 46 px buttons touch and take 138 px. The middle one changes
  // its icon with the window's state but sends the same toggle command in both cases.
  auto captions =
      Flex::row()
          .with_child(caption("caption-minimize", IconKind::Minimize, false, Kind::MinimizeWindow))
          .with_child(caption("caption-maximize",
                              input.maximized ? IconKind::Restore : IconKind::Maximize, false,
                              Kind::ToggleMaximizeWindow))
          .with_child(caption("caption-close", IconKind::CaptionClose, true, Kind::CloseWindow));

  // The flexible empty container soaks up the free width between the groups, which pushes the
  // right-hand tools and the captions to the far end.
  auto row = Flex::row()
                 .with_main_axis_size_max(true)
                 .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                 .with_child(pe::boxed(std::move(left)))
                 .with_child(pe::Flexible::loose(1, pe::boxed(Container(parts::empty()))))
                 .with_child(pe::boxed(std::move(right)))
                 .with_child(pe::boxed(
                     Container(pe::boxed(std::move(captions))).with_padding({0, 8, 0, 0})));

  const ColorU rule = mix(p.background, p.foreground, 0.26f);
  // The left padding comes from the input and moves only the row's content; the bar's background
  // still starts at the window's edge.
  auto bar = parts::fixed_height(
      kTitleBarHeight,
      pe::boxed(Container(pe::boxed(std::move(row))).with_padding({0, input.left_padding, 0, 0})));
  // A 1 px line made from padding around an empty child. It sits below the fixed-height bar, so
  // the whole element is taller than kTitleBarHeight.
  auto line = pe::boxed(
      Container(parts::empty()).with_padding({1, 0, 0, 0}).with_decoration(parts::filled(rule)));
  auto column = Flex::column()
                    .with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch)
                    .with_child(std::move(bar))
                    .with_child(std::move(line));
  ColorU fill = mix(p.background, p.foreground, 0.02f);
  // The alpha is copied from the background after mixing, so a translucent window background gives
  // an equally translucent title bar.
  fill.a = p.background.a;
  return pe::boxed(
      Container(pe::boxed(std::move(column))).with_decoration(parts::bottom_rule(fill, rule)));
}

}  // namespace kelmora::workspace::window
