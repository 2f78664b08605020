#include "workspace/window/workspace_window.hpp"

#include <algorithm>

#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "workspace/window/close_confirmation.hpp"
#include "workspace/window/new_session_picker.hpp"
#include "workspace/window/split_panes.hpp"
#include "workspace/window/tab_hint_bar.hpp"
#include "workspace/window/title_bar.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::window {

namespace pe = pembraui_core::elements;
using pe::Container;
using pe::ElementPtr;
using pe::Flex;
using Kind = WindowCommandKind;

std::optional<BackgroundImage> theme_background(std::span<const theme::ThemeEntry> themes,
                                                std::string_view theme_id) {
  const auto entry = std::ranges::find(themes, theme_id, &theme::ThemeEntry::id);
  if (entry == themes.end() || !entry->background_image) return std::nullopt;
  const theme::ThemeBackgroundImage& image = *entry->background_image;
  return BackgroundImage{image.is_embedded
                             ? pembraui_core::assets::AssetSource::bundled(image.path)
                             : pembraui_core::assets::AssetSource::local_file(image.path),
                         static_cast<float>(image.opacity_percent)};
}

std::pair<float, float> split_member_bounds(float extent) {
  return {50.0f, std::max(extent - 100.0f, 50.0f)};
}

std::pair<float, float> side_panel_bounds(float width) {
  return {180.0f, std::max(width * 0.5f, 180.0f)};
}

namespace {

using ResizedFn =
    std::function<void(pembraui_core::core::EventContext&, pembraui_core::core::AppContext&)>;

ElementPtr resizable(pembraui_core::elements::ResizeStateHandle state, pe::ResizeSide side,
                     ElementPtr child, std::function<std::pair<float, float>(float)> bounds,
                     const ResizedFn& on_resized) {
  const bool horizontal = side == pe::ResizeSide::Left || side == pe::ResizeSide::Right;
  return pe::boxed(pe::Resizable(std::move(state), side, std::move(child))
                       .with_bounds_callback([bounds = std::move(bounds),
                                              horizontal](pembraui_core::core::Vector2F window) {
                         return bounds(horizontal ? window.x : window.y);
                       })
                       .on_resize(on_resized));
}

ElementPtr split_area(WorkspaceWindowInput& input, const WindowPalette& palette,
                      const CommandSink& sink) {
  const bool row = input.side_by_side;
  const AcceptedSides accepted = accepted_drop_sides(input.panes.size(), row);
  Flex area = Flex(row ? pe::Axis::Horizontal : pe::Axis::Vertical)
                  .with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch);
  for (std::size_t i = 0; i < input.panes.size(); ++i) {
    PaneMember& pane = input.panes[i];
    const SplitMemberInput member{palette,
                                  input.font,
                                  pane.tab_id,
                                  pane.label,
                                  pane.tab_id == input.focused_tab_id,
                                  pane.close_state,
                                  pane.leave_state};
    ElementPtr element =
        pane_with_drop_zones(split_member_element(member, std::move(pane.content), sink),
                             pane.tab_id, input.tab_drag_active, accepted, palette);
    const bool last = i + 1 == input.panes.size();
    if (last || i >= input.dividers.size()) {
      area.add_child(pe::Flexible::loose(1, std::move(element)));
      continue;
    }
    area.add_child(resizable(input.dividers[i],
                             row ? pe::ResizeSide::Right : pe::ResizeSide::Bottom,
                             std::move(element), split_member_bounds, input.on_resized));
    area.add_child(
        pe::boxed(Container(parts::empty())
                      .with_padding(row ? pe::EdgeInsets{0, 3, 0, 0} : pe::EdgeInsets{3, 0, 0, 0})
                      .with_decoration(parts::filled(palette.accent))));
  }
  return pe::boxed(std::move(area));
}

ElementPtr pane_area(WorkspaceWindowInput& input, const WindowPalette& palette,
                     const CommandSink& sink) {
  if (input.panes.size() >= 2) return split_area(input, palette, sink);
  if (input.panes.empty()) return parts::empty();
  PaneMember& pane = input.panes.front();
  return pane_with_drop_zones(
      pe::Flexible::tight(1, selecting_on_press(std::move(pane.content), pane.tab_id, sink)),
      pane.tab_id, input.tab_drag_active, accepted_drop_sides(1, true), palette);
}

// A line of text on the terminal red, across the window.
ElementPtr notice_strip(const std::string& text, const WindowPalette& palette,
                        const WindowFont& font) {
  return pe::boxed(Container(parts::text(text, font, 12, palette.foreground))
                       .with_decoration(parts::filled(mix(palette.background, palette.red, 0.6f)))
                       .with_padding({6, 12, 6, 12}));
}

}  // namespace

ElementPtr render_workspace_window(WorkspaceWindowInput input, WindowMouseStates& states,
                                   CommandSink sink) {
  const WindowPalette palette = window_palette(input.theme, input.active_tab_color);

  auto content = Flex::column().with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch);
  if (input.panes.size() < 2 && !input.settings_active) {
    content.add_child(render_tab_hint_bar({palette, input.font, input.tab_label, input.hint}));
  }
  content.add_child(pe::Flexible::tight(1, pane_area(input, palette, sink)));

  auto main_row = Flex::row().with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch);
  if (input.left_panel) {
    main_row.add_child(resizable(input.left_panel->width, pe::ResizeSide::Right,
                                 std::move(input.left_panel->content), side_panel_bounds,
                                 input.on_resized));
  }
  main_row.add_child(pe::Flexible::tight(1, pe::boxed(std::move(content))));
  if (input.right_panel) {
    main_row.add_child(resizable(input.right_panel->width, pe::ResizeSide::Left,
                                 std::move(input.right_panel->content), side_panel_bounds,
                                 input.on_resized));
  }

  const TitleBarInput title{palette,
                            input.font,
                            12,
                            input.left_panel_open,
                            input.right_panel_open,
                            input.settings_active,
                            input.signed_in,
                            input.maximized};
  auto root_column = Flex::column()
                         .with_cross_axis_alignment(pe::CrossAxisAlignment::Stretch)
                         .with_child(render_title_bar(title, states.title_bar, sink));
  if (!input.notice.empty()) root_column.add_child(notice_strip(input.notice, palette, input.font));
  root_column.add_child(pe::Flexible::tight(1, pe::boxed(std::move(main_row))));
  ElementPtr base = pe::boxed(Container(pe::boxed(std::move(root_column)))
                                  .with_decoration(parts::filled(palette.background))
                                  .with_padding(pe::EdgeInsets::uniform(1)));

  if (input.background) {
    auto image = pe::Image(input.background->source)
                     .with_fit(pembraui_core::image_cache::FitType::Cover)
                     .with_opacity(std::min(1.0f, input.background->opacity_percent / 100.0f));
    base =
        pe::boxed(pe::Stack()
                      .with_child(pe::boxed(
                          Container(parts::empty())
                              .with_decoration(parts::filled(at_alpha(palette.background, 255)))))
                      .with_child(pe::boxed(std::move(image)))
                      .with_child(std::move(base)));
  }
  if (input.picker_open) {
    auto picker = render_new_session_picker(
        {palette, input.font, input.shells, input.picker_from_sidebar, input.picker_shortcuts},
        states.general, sink);
    base =
        pe::boxed(pe::Stack()
                      .with_child(std::move(base))
                      .with_child(std::move(picker.backdrop))
                      .with_positioned_child(std::move(picker.popup), std::move(picker.position)));
  }
  if (input.tab_menu && input.tab_menu_states) {
    auto menu = render_tab_menu(*input.tab_menu, *input.tab_menu_states, sink);
    base = pe::boxed(pe::Stack()
                         .with_child(std::move(base))
                         .with_child(std::move(menu.backdrop))
                         .with_positioned_child(std::move(menu.menu), std::move(menu.position)));
  }
  if (input.pending_close) {
    // The dialog sees each key before the pane under it, and keeps every one.
    base = pe::boxed(pe::Stack()
                         .with_dispatch_top_first(true)
                         .with_child(std::move(base))
                         .with_child(render_close_confirmation(
                             {palette, input.font, input.pending_close->tab_id,
                              input.pending_close->command, input.pending_close->stop_focused},
                             states.general, sink, std::move(input.on_dialog_key))));
  }

  auto keys =
      pe::boxed(pe::EventHandler(std::move(base)).on_key_down(std::move(input.on_key_down)));
  // Every press blurs, also one that an element under the pointer takes: the blur is pushed
  // after that element's action and so is handled before it, leaving its focus in place.
  return pe::boxed(pe::EventHandler(std::move(keys))
                       .handle_after_child(true)
                       .on_left_mouse_down([sink](pembraui_core::core::EventContext& cx,
                                                  pembraui_core::core::AppContext&,
                                                  pembraui_core::core::Vector2F) {
                         sink(cx, {Kind::BlurAll});
                         return false;
                       }));
}

}  // namespace kelmora::workspace::window
