/*
 * Builds two popups of a terminal pane: the menu of a command block and the list of path
 * completions. render_block_menu_popup and render_pane_popups take what they need from the view,
 * return nullptr when there is nothing to show, and pass plain values on to the functions that
 * build the elements. Hover and selection state lives in the view's ElementStateMaps under string
 * keys, so it outlasts the elements, which are built anew at each render. Clicks and dismissals
 * change nothing here; they are sent as typed actions to the top view.
 */
#include "kelmora/terminal/view/popups/pane_menus.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "console/path_picker.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/grid_lines.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/selectable.hpp"
#include "pembraui_core/elements/text.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;
using rich_output::text_colour;
using rich_output::tint;
using rich_output::with_alpha;

namespace {

el::Decoration framed(sc::ColorU background, sc::ColorU border, float radius) {
  el::Decoration d;
  d.background = sc::Fill::solid(background);
  d.border_fill = sc::Fill::solid(border);
  d.border_width = 1;
  d.border_sides = {true, true, true, true};
  d.corner_radius = sc::uniform_corner_radii(radius);
  return d;
}

// `size` is unscaled; the scaling happens here, so a caller that passes a scaled size would have
// it applied twice. Soft wrap is off with or without a selection colour, which keeps a label on
// one line; visible_path_rows relies on that when it takes one line of text per row.
el::ElementPtr label(std::string text, float size, sc::ColorU color,
                     const rich_output::RichLook& look,
                     std::optional<sc::ColorU> selection = std::nullopt) {
  pembraui_core::text_layout::LineStyle line;
  line.font_size = look.scaled(size);
  line.family = look.font;
  el::Text plain(std::move(text), line, color);
  if (!selection) return std::make_unique<el::Text>(std::move(plain).with_soft_wrap(false));
  return std::make_unique<el::Text>(
      std::move(plain).with_selection_color(*selection).with_soft_wrap(false));
}

el::ElementPtr block_menu_item(std::string id, el::IconKind icon, std::string text,
                               TerminalAction action, const rich_output::RichLook& look,
                               ElementStateMaps& states) {
  const theme::ThemeColors& c = look.colors;
  // The builder uses the parameters by reference and moves `text` out, so it has to run once,
  // before this function returns. The action is moved separately, into the click handler.
  return el::boxed(el::Hoverable(states.mouse_state_for(id),
                                 [&](const el::MouseState& mouse) -> el::ElementPtr {
                                   const sc::ColorU content =
                                       text_colour(c, mouse.is_hovered ? 0xE5 : 0x99);
                                   auto row =
                                       el::Flex::row().with_spacing(9).with_cross_axis_alignment(
                                           el::CrossAxisAlignment::Center);
                                   row.add_child(el::Icon::of(icon, content, 12));
                                   row.add_child(label(std::move(text), 12, content, look));
                                   el::Decoration d;
                                   // Without hover the decoration stays empty and the menu's own
                                   // background shows through.
                                   if (mouse.is_hovered)
                                     d.background = sc::Fill::solid(tint(c, 15));
                                   return el::boxed(el::Container(el::boxed(std::move(row)))
                                                        .with_padding({6, 10, 6, 10})
                                                        .with_decoration(d));
                                 })
                       .with_cursor(el::Cursor::PointingHand)
                       .on_click(push_on_click(std::move(action))));
}

el::ElementPtr menu_divider(const theme::ThemeColors& c) {
  el::Decoration line;
  line.background = sc::Fill::solid(tint(c, 16));
  // An empty column has no height of its own, so the minimum of 1 gives the line its thickness and
  // the maximum of 1 holds it there. The colour sits on the inner container and the padding on the
  // outer one, so the 4 px above and below stay uncoloured: 9 px in all for a line of 1.
  auto rule = std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(el::boxed(el::Flex::column()), core::Vector2F{0, 1},
                         core::Vector2F{std::numeric_limits<float>::infinity(), 1}));
  return el::boxed(el::Container(el::boxed(el::Container(std::move(rule)).with_decoration(line)))
                       .with_padding({4, 0, 4, 0}));
}

// The row takes a click through a release handler, not the hover element's click: that one
// would claim every press, and the selectable area around the rows would never see a drag
// start. A drag that selected text is the area's, so its release never reaches the row.
el::ElementPtr path_row(el::MouseStateHandle state, const console::CompletionItem& candidate,
                        std::size_t index, bool selected, const rich_output::RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU highlight = with_alpha(c.foreground, 102);
  // `state` is passed on as a copy, because the release handler below keeps its own handle to the
  // same mouse state.
  return el::boxed(
      el::Hoverable(state, [&](const el::MouseState& mouse) -> el::ElementPtr {
        auto left = el::Flex::row().with_spacing(10).with_cross_axis_alignment(
            el::CrossAxisAlignment::Center);
        left.add_child(
            el::Icon::of(candidate.is_dir ? el::IconKind::Folder : el::IconKind::Terminal,
                         text_colour(c, 229), 14));
        left.add_child(label(candidate.text, 14, text_colour(c, 229), look, highlight));
        auto row = el::Flex::row()
                       .with_main_axis_size_max(true)
                       .with_main_axis_alignment(el::MainAxisAlignment::SpaceBetween)
                       .with_cross_axis_alignment(el::CrossAxisAlignment::Center);
        row.add_child(el::boxed(std::move(left)));
        row.add_child(
            label(path_candidate_label(candidate), 11, text_colour(c, 153), look, highlight));
        el::Decoration d;
        // The keyboard's selection is tested first, so hovering over the selected row does not
        // weaken its fill.
        if (selected) {
          d.background = sc::Fill::solid(tint(c, 10));
        } else if (mouse.is_hovered) {
          d.background = sc::Fill::solid(tint(c, 5));
        }
        auto box = el::boxed(el::Container(el::boxed(std::move(row)))
                                 .with_padding({8, 12, 8, 12})
                                 .with_decoration(d));
        // Only a press made on this row makes a click of the release; the area
        // ends its own selection after it.
        return el::boxed(el::EventHandler(std::move(box))
                             .on_left_mouse_up([state, index](core::EventContext& ecx,
                                                              core::AppContext&, core::Vector2F) {
                               if (state.get().pending_click) {
                                 // `index` counts in the full candidate list, not among the rows
                                 // on show, so the click names the right candidate when the list
                                 // has moved on. If the list starts at row 3, a click on its top
                                 // row sends 3.
                                 ecx.dispatch_typed_action_to_top_view(
                                     TerminalAction{actions::ClickPathCompletion{index}});
                                 ecx.notify_current_view();
                               }
                               // The release is reported as not handled even after a click, so
                               // that it still reaches the selectable area around the rows.
                               return false;
                             }));
      }).with_cursor(el::Cursor::PointingHand));
}

}  // namespace

// The handler owns the action and, not being mutable, passes it on as const. It can therefore run
// any number of times and send the same action at each click.
el::Hoverable::ClickFn push_on_click(TerminalAction action) {
  return [action = std::move(action)](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
    ecx.dispatch_typed_action_to_top_view(action);
  };
}

// "Copy command" carries the command's text as it was at this render; the other items carry just
// the block's id and leave the lookup to whoever handles the action. `filter_open` changes the
// wording of the last item, not its action, which is a toggle either way.
el::ElementPtr render_block_menu(model::BlockId block, std::string command, bool filter_open,
                                 const rich_output::RichLook& look, ElementStateMaps& states) {
  // The block's id goes into each key, so the menu of one block does not take over the hover state
  // of another's.
  const std::string id = std::to_string(block);
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(block_menu_item("bmenu_copycmd:" + id, el::IconKind::Copy, "Copy command",
                                   actions::CopyText{std::move(command)}, look, states));
  column.add_child(block_menu_item("bmenu_copyout:" + id, el::IconKind::Copy, "Copy output",
                                   actions::CopyBlockOutput{block}, look, states));
  column.add_child(block_menu_item("bmenu_copyboth:" + id, el::IconKind::Copy,
                                   "Copy command & output",
                                   actions::CopyBlockCommandAndOutput{block}, look, states));
  column.add_child(menu_divider(look.colors));
  column.add_child(block_menu_item("bmenu_top:" + id, el::IconKind::ArrowUp, "Scroll to top",
                                   actions::ScrollBlockToTop{block}, look, states));
  column.add_child(block_menu_item("bmenu_bot:" + id, el::IconKind::ArrowDown, "Scroll to bottom",
                                   actions::ScrollBlockToBottom{block}, look, states));
  column.add_child(menu_divider(look.colors));
  column.add_child(block_menu_item("bmenu_filter:" + id, el::IconKind::Search,
                                   filter_open ? "Hide filter" : "Filter output",
                                   actions::ToggleBlockFilter{block}, look, states));
  auto box =
      el::boxed(el::Container(el::boxed(std::move(column)))
                    .with_padding({4, 0, 4, 0})
                    .with_decoration(framed(tint(look.colors, 10), tint(look.colors, 16), 8)));
  return std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(std::move(box), core::Vector2F{kBlockMenuWidth, 0},
                         core::Vector2F{kBlockMenuWidth, std::numeric_limits<float>::infinity()}));
}

// Returns the half-open range of rows to show. Say 5 rows fit and there are 12: selected 3 gives
// {0, 5}; selected 7 gives 7 + 1 - 5 = 3, so {3, 8} with the selected row last; selected 11 gives
// {7, 12}. A selection past the end is held at {7, 12} too, since `first` is capped at count -
// fit. An empty list gives {0, 0}.
std::pair<std::size_t, std::size_t> visible_path_rows(std::size_t count, std::size_t selected,
                                                      float name_size) {
  // A row is its name's line and 8 px above and below it.
  const pembraui_core::text_layout::LineStyle line{.font_size = name_size};
  // The 16 is the row's vertical padding, 8 + 8, set in path_row; the two have to change together.
  // With a size of 10 and a line ratio of 1.2, a row would be 12 + 16 = 28 px high.
  const float row_height = line.font_size * line.line_height_ratio + 16;
  // The cast drops the fraction, so a row that fits only in part is not counted: 200 px of list
  // and rows of 28 give 7. The floor of 1 keeps a row on show even when the font makes it taller
  // than the list.
  const auto fit = static_cast<std::size_t>(std::max(1.0f, kPathListMaxHeight / row_height));
  // Besides showing short lists whole, this return keeps `count - fit` below from wrapping around,
  // as both are unsigned.
  if (count <= fit) return {0, count};
  // The selected row stays in view: the list shows the rows up to it, then follows it.
  const std::size_t first = std::min(selected < fit ? 0 : selected + 1 - fit, count - fit);
  return {first, first + fit};
}

std::string path_candidate_label(const console::CompletionItem& candidate) {
  // An empty description counts as none, so the row falls back to the kind of entry and its right
  // side is not left blank.
  if (candidate.description && !candidate.description->empty()) return *candidate.description;
  return candidate.is_dir ? "Directory" : "File";
}

el::ElementPtr render_path_completion_list(const std::vector<console::CompletionItem>& candidates,
                                           std::size_t selected, const rich_output::RichLook& look,
                                           ElementStateMaps& states) {
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // 14 is the size path_row gives to the name, scaled here because visible_path_rows expects the
  // final size. If one changes without the other, the row count no longer matches the height of
  // the rows.
  const auto [first, end] = visible_path_rows(candidates.size(), selected, look.scaled(14));
  for (std::size_t i = first; i < end; ++i) {
    // Keyed by the index in the whole list, which is also what the click reports. When new
    // candidates arrive, a row takes over the state of the one that had its index before.
    column.add_child(path_row(states.mouse_state_for("path_completion_row:" + std::to_string(i)),
                              candidates[i], i, i == selected, look));
  }
  // The names and labels can be selected with the mouse, to be read or compared; nothing
  // takes the selected text.
  auto selectable = el::boxed(el::SelectableArea(
      states.path_completion_selection, el::boxed(std::move(column)),
      [](std::optional<std::string>, core::EventContext&, core::AppContext&) {}));
  // The height limit is the one visible_path_rows divides by, so the chosen rows normally fit.
  // Clipping matters when a single row is taller than the limit: it is cut off at the edge and
  // does not run over the frame.
  auto limited = std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(std::move(selectable), core::Vector2F{0, 0},
                         core::Vector2F{std::numeric_limits<float>::infinity(), kPathListMaxHeight})
          .with_clip(true));
  return el::boxed(el::Container(std::move(limited))
                       .with_margin({0, 8, 4, 8})
                       .with_decoration(framed(tint(look.colors, 10), tint(look.colors, 16), 8)));
}

el::ElementPtr render_block_menu_popup(TerminalView& view) {
  if (!view.popups.block_menu) return nullptr;
  const model::BlockId block = view.popups.block_menu->block;
  // Optional, so that a block that is gone can be told from one whose command is empty: the latter
  // still gets its menu.
  std::optional<std::string> command;
  {
    // The session's blocks are read under its mutex, and the command is copied out so that nothing
    // refers to them after the unlock. The braces end the lock before any element is built.
    std::lock_guard lock(view.session()->mutex);
    for (const auto& b : view.session()->state.blocks) {
      if (b.id == block) command = b.command;
    }
  }
  // A menu left open for a block that is gone shows nothing.
  if (!command) return nullptr;
  const rich_output::RichLook look{view.theme, view.font_family_id, terminal_font_size()};
  // An open filter on another block does not count, so this block's item still reads "Filter
  // output".
  const bool filter_open = view.block_filter && view.block_filter->block == block;
  // A click anywhere else closes the menu.
  auto menu = el::boxed(
      el::Dismiss(
          render_block_menu(block, std::move(*command), filter_open, look, view.element_states))
          .on_dismiss([](core::EventContext& ecx, core::AppContext&) {
            ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::CloseBlockMenu{}});
          }));
  // The pane's id keeps the saved position apart from that of a block menu in another pane.
  return std::make_unique<SavePosition>("block_menu_" + view.pane_id, std::move(menu));
}

// Callers have to expect nullptr, which means that no popup is due. `any` records whether
// something was added to the column, so an empty column is not returned as if it were a popup.
el::ElementPtr render_pane_popups(TerminalView& view, core::AppContext& app) {
  const rich_output::RichLook look{view.theme, view.font_family_id, terminal_font_size()};
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  bool any = false;
  // The handle is checked before read_model follows it.
  if (view.path_picker().valid()) {
    const console::PathPicker& picker = app.read_model(view.path_picker());
    // The order matters: `completions()` is tested before it is dereferenced. The check for items
    // avoids drawing an empty frame when a completion found nothing.
    if (picker.active() && picker.completions() && !picker.completions()->items.empty()) {
      column.add_child(std::make_unique<SavePosition>(
          "path_completion_list_" + view.pane_id,
          render_path_completion_list(picker.completions()->items, picker.selected(), look,
                                      view.element_states)));
      any = true;
    }
  }
  if (!any) return nullptr;
  return el::boxed(std::move(column));
}

}  // namespace kelmora::terminal::view
