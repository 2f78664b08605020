// The left panel's element tree, rebuilt every frame from its state: the header with the
// search field, the filter button and the new-session button, then the scrolling list of
// the rows that pass the search.

#include <algorithm>
#include <limits>

#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/draggable.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "workspace/left_panel.hpp"
#include "workspace/panel_palette.hpp"
#include "workspace/window/split_panes.hpp"
#include "workspace/window/window_parts.hpp"

namespace kelmora::workspace::left_panel {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace parts = window::parts;
using el::ElementPtr;
using pembraui_core::scene::ColorU;
using terminal::model::AiCliKind;
using Tag = LeftPanelFocus::Tag;

namespace {

// Narrower than this, the header drops the filter button and leaves its room to the search field;
// at exactly 230 the button is shown.
constexpr float kFilterButtonMinWidth = 230;

// Without a fill only the 1 px frame is drawn. Rows pass a transparent border rather than none, so
// the border width is the same whether or not a row is active.
el::Decoration framed(std::optional<ColorU> fill, ColorU border, float radius) {
  el::Decoration d;
  if (fill) d.background = pembraui_core::scene::Fill::solid(*fill);
  d.border_fill = pembraui_core::scene::Fill::solid(border);
  d.border_width = 1;
  d.border_sides = pembraui_core::scene::kAllSides;
  d.corner_radius = pembraui_core::scene::uniform_corner_radii(radius);
  return d;
}

// The same size as minimum and maximum leaves the child no freedom to grow or shrink.
ElementPtr fixed_box(float width, float height, ElementPtr child) {
  return el::boxed(el::ConstrainedBox(std::move(child), {width, height}, {width, height}));
}

// An agent without a case of its own gets the terminal icon. settings_row counts only when there
// is no agent, which is why render_row passes false for agent rows.
el::IconKind row_icon(const LeftPanelEntry& entry, bool settings_row) {
  switch (entry.agent) {
    case AiCliKind::Claude:
      return el::IconKind::ClaudeLogo;
    case AiCliKind::Codex:
      return el::IconKind::ChatgptLogo;
    case AiCliKind::Ollama:
      return el::IconKind::OllamaLogo;
    case AiCliKind::None:
      return settings_row ? el::IconKind::Settings : el::IconKind::Code;
    default:
      return el::IconKind::Terminal;
  }
}

// A row's text on one line, cut where its room ends.
ElementPtr one_line(std::string text, pembraui_core::fonts::FamilyId font, float size,
                    ColorU color) {
  return el::boxed(
      el::Text(std::move(text), parts::line_style(font, size), color).with_soft_wrap(false));
}

// Converted to UTF-8 text so that folder_title can compare it with an entry's cwd; bytes that are
// not valid UTF-8 are replaced rather than refused.
std::string home_text() {
  return kelmora_common::utf8_lossy(kelmora_common::paths::home_dir().native());
}

}  // namespace

ElementPtr LeftPanelView::render_header(float width) {
  const PanelPalette c(colors_);
  const ColorU search_border = focus_.tag == Tag::Search ? c.accent : c.tint(26);
  const core::EntityId workspace = workspace_view_;
  // Captured by value in the press handler below, since handlers run after this method has
  // returned.
  const bool searching = focus_.tag == Tag::Search;

  auto field =
      el::Hoverable(
          mouse_states_.get("search_input"),
          [&](const el::MouseState&) {
            return el::boxed(el::Container(std::make_unique<el::ChildView>(search_editor_.id()))
                                 .with_padding({4, 24, 4, 4})
                                 .with_decoration(framed(c.tint(10), search_border, 6)));
          })
          .on_mouse_down([workspace, searching](core::EventContext& ecx, core::AppContext&,
                                                core::Vector2F) {
            // Once focus_ is on Search the field is in use already, and a press sends no further
            // action.
            if (!searching)
              ecx.dispatch_typed_action(workspace, WorkspaceAction(action::FocusSidebarSearch{}));
          });
  // The icon sits in the field's left padding, 8 px from its edge, centred in its height.
  el::PositionSpec icon_x;
  // The 24 px of left padding hold the icon: it starts at 8, is 11 wide and ends at 19, which
  // leaves 5 px before the text.
  icon_x.offset = 8;
  el::PositionSpec icon_y;
  icon_y.anchor_alignment = el::AnchorPoint::Center;
  icon_y.child_alignment = el::AnchorPoint::Center;
  el::ChildPositioning icon_at(icon_x, icon_y);
  auto search = el::Stack()
                    .with_child(el::boxed(std::move(field)))
                    .with_positioned_child(el::Icon::of(el::IconKind::Search, c.fg(153), 11),
                                           std::move(icon_at));

  auto header = el::Flex::row()
                    .with_spacing(8)
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Center)
                    .with_child(el::Flexible::tight(1, el::boxed(std::move(search))));
  if (width >= kFilterButtonMinWidth) {
    // The sliders switch the rows between the list and the compact layout. A press still
    // focuses the panel, as a press anywhere on the header outside the field does.
    const SidebarViewMode other =
        list_mode_ == SidebarViewMode::List ? SidebarViewMode::Compact : SidebarViewMode::List;
    // The mode to switch to is fixed when the header is built. set_list_mode notifies, so the next
    // build offers the opposite one.
    header.add_child(el::boxed(
        el::Hoverable(mouse_states_.get("filter_btn"),
                      [&](const el::MouseState& s) {
                        return el::boxed(el::Container(el::Icon::of(
                            el::IconKind::Sliders, c.fg(s.is_hovered ? 229 : 153), 12)));
                      })
            .with_cursor(el::Cursor::PointingHand)
            .on_mouse_down([](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
              // This reaches handle_action, which focuses the panel, and on_focus then hands the
              // focus on to one of the two fields.
              ecx.dispatch_typed_action_to_top_view(LeftPanelAction{});
            })
            .on_click(
                [workspace, other](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
                  ecx.dispatch_typed_action(workspace,
                                            WorkspaceAction(action::SetSidebarViewMode{other}));
                })));
  }
  auto plus =
      el::Hoverable(
          mouse_states_.get("new_session_btn_sidebar"),
          [&](const el::MouseState& s) {
            return el::boxed(
                el::Container(el::Icon::of(el::IconKind::Plus, c.fg(s.is_hovered ? 229 : 153), 13))
                    .with_padding(el::EdgeInsets::uniform(6))
                    .with_decoration(parts::filled(c.tint(s.is_hovered ? 15 : 10), 4)));
          })
          .with_cursor(el::Cursor::PointingHand)
          .on_click([workspace](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
            ecx.dispatch_typed_action(workspace,
                                      WorkspaceAction(action::ToggleNewTabPickerFromSidebar{}));
          });
  // The position is saved as "new_session_btn", while the mouse state above uses a different key.
  // Code that places something by this button has to use the saved name.
  header.add_child(el::boxed(el::SavePosition("new_session_btn", el::boxed(std::move(plus)))));
  return el::boxed(el::Container(el::boxed(std::move(header)))
                       .with_padding({9, 10, 7, 10})
                       .with_decoration(parts::bottom_rule({0, 0, 0, 0}, c.tint(26))));
}

ElementPtr LeftPanelView::render_row(const LeftPanelEntry& entry, float width,
                                     const std::string& home) {
  const PanelPalette c(colors_);
  const bool active = entry.tab_id == active_tab_id_;
  // The panel has a single rename editor, so just the row whose id matches is turned into the
  // field.
  const bool renaming = focus_.tag == Tag::Renaming && focus_.tab_id == entry.tab_id;
  // The handlers capture this copy and not entry, because set_entries may have replaced the
  // entries by the time a click arrives.
  const std::uint64_t id = entry.tab_id;
  const core::EntityId workspace = workspace_view_;
  const std::uint8_t emphasis = active ? 229 : 153;
  // A fixed 104 px is allowed for everything beside the title. A 240 px panel leaves 136 px, about
  // 15 characters at size 15.5; below 132 px the floor of 28 applies.
  const float title_width = std::max(width - 104, 28.0f);
  // A 240 px panel leaves 138 px here, about 21 characters at size 11.5.
  const float line_width = std::max(width - 102, 28.0f);

  auto icon = [&](el::IconKind kind) {
    // The Claude icon keeps its own colour whether or not the row is active; the other icons
    // follow the emphasis of the title.
    const ColorU tint =
        entry.agent == AiCliKind::Claude ? ColorU{204, 120, 92, 255} : c.fg(emphasis);
    return el::Icon::of(kind, tint, 14);
  };
  auto title_row = [&](el::IconKind kind, const std::string& title) {
    return el::boxed(el::Flex::row()
                         .with_spacing(6)
                         .with_cross_axis_alignment(el::CrossAxisAlignment::Center)
                         .with_child(icon(kind))
                         // Flexible: a font wider than the estimate is cut at the row's
                         // end instead of pushing the row's buttons out of the panel.
                         .with_child(el::Flexible::loose(
                             1, one_line(truncate_to_width(title, title_width, 15.5f), ui_font_,
                                         15.5f, c.fg(emphasis)))));
  };

  ElementPtr content;
  // Renaming is tested first, so an agent's row can show the rename field too.
  if (renaming) {
    content = el::boxed(el::Container(std::make_unique<el::ChildView>(rename_editor_.id())));
  } else if (entry.agent != AiCliKind::None) {
    // Agent rows have one line, the title; the other rows add a second one below it.
    content = title_row(row_icon(entry, false), row_title(entry, home));
  } else {
    const bool settings_row = entry.last_command == "settings";
    std::string title = row_title(entry, home);
    // The last command is preferred for the second line; a tab without one shows its tab title
    // there.
    std::string second = settings_row ? "settings" : entry.last_command.value_or(entry.tab_title);
    // The second line follows the terminal font size (14 while unset); its cut is estimated
    // at the base size.
    const float second_size = 11.5f * terminal::view::effective_font_size() / 14.0f;
    content = el::boxed(el::Flex::column()
                            .with_spacing(2)
                            .with_child(title_row(row_icon(entry, settings_row), title))
                            .with_child(el::boxed(
                                el::Container(one_line(truncate_to_width(second, line_width, 11.5f),
                                                       ui_font_, second_size, c.fg(153)))
                                    .with_padding({0, 20, 0, 0}))));
  }

  auto inner = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  // The height of zero makes this a spacer that adds 2 px of width and no height of its own.
  inner.add_child(fixed_box(2, 0, parts::empty()));
  // The content takes all the width that is left over, which keeps the dot and the buttons at the
  // end of the row.
  inner.add_child(el::Flexible::tight(
      1, el::boxed(el::Container(std::move(content)).with_padding({0, 12, 0, 8}))));
  // A radius of 2 on a 4 px square makes a round dot. It is left out while the row holds the
  // rename field.
  if (entry.busy && !renaming) {
    inner.add_child(el::boxed(
        el::Container(fixed_box(4, 4,
                                el::boxed(el::Container(parts::empty())
                                              .with_decoration(parts::filled(c.green, 2)))))
            .with_margin({0, 4, 0, 0})));
  }
  // tab_menu_ is an optional, so with no menu open the comparison is false for every id, 0
  // included.
  const bool menu_open = tab_menu_ == id;
  // The id in the key keeps the mouse state of one tab apart from that of another across rebuilds
  // of the list.
  auto menu =
      el::Hoverable(mouse_states_.get("menu_" + std::to_string(id)),
                    [&](const el::MouseState&) {
                      return el::boxed(el::Container(el::Icon::of(el::IconKind::DotsVertical,
                                                                  c.fg(menu_open ? 229 : 153), 12))
                                           .with_padding({1, 4, 1, 2}));
                    })
          .with_cursor(el::Cursor::PointingHand)
          .on_click([workspace, id](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
            ecx.dispatch_typed_action(workspace, WorkspaceAction(action::ToggleTabMenu{id}));
          });
  auto close =
      el::Hoverable(
          mouse_states_.get("close_" + std::to_string(id)),
          [&](const el::MouseState&) {
            return el::boxed(el::Container(el::Icon::of(el::IconKind::XClose, c.fg(153), 11))
                                 .with_padding({1, 2, 1, 4}));
          })
          .with_cursor(el::Cursor::PointingHand)
          .on_click([workspace, id](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
            ecx.dispatch_typed_action(workspace, WorkspaceAction(action::CloseTab{id}));
          });
  // The saved name contains the tab id, "tab_menu_btn_7" for tab 7, so that a menu can be placed
  // at the button of its own row.
  inner.add_child(el::boxed(
      el::Container(
          el::boxed(el::Flex::row()
                        .with_cross_axis_alignment(el::CrossAxisAlignment::Center)
                        .with_child(el::boxed(el::SavePosition("tab_menu_btn_" + std::to_string(id),
                                                               el::boxed(std::move(menu)))))
                        .with_child(el::boxed(std::move(close)))))
          .with_padding({0, 0, 0, 10})));

  // 11 px in the list and 7 in the compact layout; the 1 px taken off equals the width of the
  // border that framed() sets.
  const float vertical = (list_mode_ == SidebarViewMode::List ? 12.0f : 8.0f) - 1.0f;
  // An inactive row gets a fully transparent border even when its entry has a colour.
  const ColorU border =
      active ? (entry.color ? color_of(*entry.color) : c.accent) : ColorU{0, 0, 0, 0};
  // Keyed by tab id rather than by row position, so the hover state stays with its tab when the
  // search hides or shows rows above it.
  auto& row_state = row_mouse_states_[id];
  ElementPtr inner_row = el::boxed(std::move(inner));
  auto row = el::Hoverable(row_state,
                           [&](const el::MouseState& s) {
                             std::optional<ColorU> fill;
                             if (active) {
                               fill = c.tint(10);
                             } else if (s.is_hovered) {
                               fill = c.tint(7);
                             }
                             // The content is moved out of inner_row, so this builder can fill the
                             // row just once. It also uses locals by reference and therefore has
                             // to run before render_row returns.
                             return el::boxed(el::Container(std::move(inner_row))
                                                  .with_margin({0, 6, 0, 6})
                                                  .with_padding({vertical, 0, vertical, 0})
                                                  .with_decoration(framed(fill, border, 6)));
                           })
                 .on_click([workspace, id, renaming](core::EventContext& ecx, core::AppContext&,
                                                     core::Vector2F) {
                   // While the row holds the rename field, a click in it must not select the tab.
                   if (!renaming)
                     ecx.dispatch_typed_action(workspace, WorkspaceAction(action::SelectTab{id}));
                 });
  // The press is answered with true and no action, where the root handler in render() sends
  // LeftPanelAction. Selecting waits for the click, which leaves the press free to become a drag.
  auto pressed = el::EventHandler(el::boxed(std::move(row)))
                     .on_left_mouse_down([](core::EventContext&, core::AppContext&,
                                            core::Vector2F) { return true; });

  // Unlike the row's border, the preview shows the entry's colour for an inactive tab as well, and
  // the accent only for an active tab without a colour.
  const ColorU preview_border = entry.color ? color_of(*entry.color)
                                : active    ? c.accent
                                            : ColorU{0, 0, 0, 0};
  auto preview = el::boxed(el::Container(parts::text_at(entry.title, ui_font_, 15.5f, c.fg(229)))
                               .with_padding({6, 10, 6, 10})
                               .with_decoration(framed(c.tint(10), preview_border, 6)));
  // The threshold of 5 keeps a slightly unsteady click from turning into a drag.
  return el::boxed(
      el::Draggable(row_drag_states_[id], el::boxed(std::move(pressed)))
          .with_drag_threshold(5)
          .with_drag_preview(std::move(preview))
          .excluding_drop_targets([](const el::DropTargetData& target, core::AppContext&) {
            // True leaves a target out, so pane drop zones are the only ones that can take a tab.
            return dynamic_cast<const window::PaneDropZone*>(&target) == nullptr;
          })
          .on_drag_start(
              [workspace](core::EventContext& ecx, core::AppContext&, pembraui_core::scene::RectF) {
                ecx.dispatch_typed_action(workspace, WorkspaceAction(action::BeginTabDrag{}));
              })
          .on_drop([workspace, id](core::EventContext& ecx, core::AppContext&,
                                   pembraui_core::scene::RectF,
                                   const std::shared_ptr<el::DropTargetData>& target) {
            const auto* zone = dynamic_cast<const window::PaneDropZone*>(target.get());
            // A drop without a target hands over a null pointer, for which dynamic_cast gives null
            // as well. EndTabDrag is then sent as the counterpart of BeginTabDrag.
            if (zone == nullptr) {
              ecx.dispatch_typed_action(workspace, WorkspaceAction(action::EndTabDrag{}));
              return;
            }
            // The side is carried over by its number, so both enums must give the same values to
            // the same sides.
            ecx.dispatch_typed_action(workspace, WorkspaceAction(action::DropTabIntoSplit{
                                                     id, zone->target_tab_id,
                                                     static_cast<action::DropSide>(zone->side)}));
          }));
}

core::ElementBox LeftPanelView::render(core::ViewContextBase& cx) {
  auto& app = cx.app();
  const PanelPalette c(colors_);
  const float width = width_state_.size();
  // The panel keeps no copy of the query but reads it from the editor at each build. If the editor
  // cannot be read, the query stays empty and every row is shown.
  std::string query;
  if (const auto* editor = app.read_view(search_editor_)) query = editor->text();
  // Looked up once per build and shared by all rows.
  const std::string home = home_text();

  auto rows = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // kept points into entries_, which must stay unchanged until the rows below are built.
  const auto kept = filter_entries(entries_, query);
  for (const LeftPanelEntry* entry : kept) rows.add_child(render_row(*entry, width, home));
  // Reached when there are no entries at all as well as when the search matches none.
  if (kept.empty()) {
    rows.add_child(el::boxed(el::Container(parts::text_at("No sessions", ui_font_, 13, c.fg(153)))
                                 .with_padding({18, 14, 18, 14})));
  }
  auto list = el::boxed(el::Container(el::boxed(std::move(rows))).with_padding({4, 0, 4, 0}));
  // scroll_state_ belongs to the view and not to the element, so the scroll position survives the
  // rebuild.
  auto scroll = el::Scrollable::vertical(
      scroll_state_, std::move(list), el::ScrollbarWidth{},
      {pembraui_core::scene::Fill::solid(PanelPalette::with_alpha(c.foreground, 102)),
       pembraui_core::scene::Fill::solid(PanelPalette::with_alpha(c.foreground, 229)),
       pembraui_core::scene::Fill::solid(c.tint(10))});

  ColorU root_fill = c.tint_keeping_alpha(2);
  el::Decoration root_decoration = parts::filled(root_fill);
  root_decoration.border_fill = pembraui_core::scene::Fill::solid(c.tint(26));
  root_decoration.border_width = 1;
  // One flag of the four is set, so the panel is ruled off along a single edge.
  root_decoration.border_sides = {false, false, false, true};
  // The header keeps its own height, and the list takes the rest of the column and scrolls inside
  // it.
  auto column = el::Flex::column()
                    .with_cross_axis_alignment(el::CrossAxisAlignment::Stretch)
                    .with_child(render_header(width))
                    .with_child(el::Flexible::tight(1, el::boxed(std::move(scroll))));
  return el::boxed(
      el::EventHandler(
          el::boxed(el::Container(el::boxed(std::move(column))).with_decoration(root_decoration)))
          .on_left_mouse_down([](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
            // The focus goes to the panel first, and on_focus picks the search or the rename field
            // from there.
            ecx.dispatch_typed_action_to_top_view(LeftPanelAction{});
            return true;
          }));
}

}  // namespace kelmora::workspace::left_panel
