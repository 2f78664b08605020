// The command-history pop-up. It keeps nothing between frames: a click on a row and a drag
// of the panel only push terminal actions.

#include "kelmora/terminal/view/popups/cmd_history_popup.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "input/header_kit.hpp"
#include "kelmora/terminal/view/input/input_header.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/resizable.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;
using kit::text;
using rich_output::RichLook;
using rich_output::text_colour;
using rich_output::tint;
using rich_output::to_color;
using rich_output::with_alpha;

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

el::ElementPtr key_cap(std::string label, const RichLook& look) {
  el::Decoration cap;
  cap.background = sc::Fill::solid(tint(look.colors, 15));
  cap.corner_radius = sc::uniform_corner_radii(4);
  return el::boxed(
      el::Container(text(std::move(label), look.scaled(10), text_colour(look.colors, 153), look))
          .with_padding({1, 5, 1, 5})
          .with_decoration(cap));
}

// The view holds the mouse state under a fixed key, so hover and press outlast this element, which
// is built anew for each render. The saved position adds the pane id to keep panes apart; it must
// stay the same string that render_cmd_history_popup gives to with_handle, which ties the drag to
// this grip.
el::ElementPtr grip(TerminalView& view, const RichLook& look) {
  auto handle =
      kit::resize_grip(view.element_states.mouse_state_for("cmd-hist-grip"), 8, look.colors);
  // Where the grip is, for whatever has to point the mouse at it.
  return std::make_unique<el::SavePosition>("cmd-hist-grip" + view.pane_id, std::move(handle));
}

el::ElementPtr header(const RichLook& look) {
  el::Decoration line;
  line.border_fill = sc::Fill::solid(tint(look.colors, 16));
  line.border_width = 1;
  line.border_sides = {false, false, true, false};
  return el::boxed(
      el::Container(text("HISTORY", look.scaled(10.5f), text_colour(look.colors, 102), look))
          .with_padding({2, 14, 7, 14})
          .with_decoration(line));
}

el::ElementPtr footer(const RichLook& look) {
  const sc::ColorU dim = text_colour(look.colors, 102);
  auto keys =
      el::Flex::row().with_spacing(6).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  keys.add_child(key_cap("\u2191", look));
  keys.add_child(key_cap("\u2193", look));
  keys.add_child(text("to navigate", look.scaled(10.5f), dim, look));
  // An empty box exactly 8 wide; with the row's spacing of 6 on both sides it sets the two hints
  // 20 apart.
  keys.add_child(std::make_unique<el::ConstrainedBox>(el::ConstrainedBox(
      el::boxed(el::Flex::row()), core::Vector2F{8, 0}, core::Vector2F{8, kInfinity})));
  keys.add_child(key_cap("esc", look));
  keys.add_child(text("to dismiss", look.scaled(10.5f), dim, look));
  el::Decoration line;
  line.border_fill = sc::Fill::solid(tint(look.colors, 16));
  line.border_width = 1;
  line.border_sides = {true, false, false, false};
  return el::boxed(
      el::Container(el::boxed(std::move(keys))).with_padding({7, 14, 7, 14}).with_decoration(line));
}

el::ElementPtr row(const CmdHistoryEntry& entry, std::size_t index, bool selected,
                   std::int64_t now_ms, const RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  // An entry stamped later than now, as after the system clock was set back, counts as age 0; a
  // negative age would become a huge number in the unsigned cast below. An age of 90500 ms is
  // shown from 90 seconds.
  const std::int64_t age_ms = std::max<std::int64_t>(0, now_ms - entry.at_unix_ms);
  auto content =
      el::Flex::row().with_spacing(10).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
  content.add_child(el::Icon::of(el::IconKind::Terminal,
                                 selected ? to_color(c.accent) : text_colour(c, 102), 12));
  // The command takes the width that the icon and the age leave, which keeps the ages lined up at
  // the row's end.
  content.add_child(el::Flexible::tight(
      1, text(entry.command, look.scaled(12.5f), text_colour(c, selected ? 229 : 153), look)));
  content.add_child(text(relative_time_text(static_cast<std::uint64_t>(age_ms / 1000)),
                         look.scaled(11), text_colour(c, 102), look));
  el::Decoration fill;
  if (selected) {
    fill.background = sc::Fill::solid(tint(c, 15));
    fill.corner_radius = sc::uniform_corner_radii(6);
  }
  // The inner padding lies inside the highlight, while the outer one holds the highlight 6 away
  // from the panel's sides. The click handler goes around both, so a press on that margin counts
  // as well.
  auto body = el::boxed(el::Container(el::boxed(el::Container(el::boxed(std::move(content)))
                                                    .with_padding({6, 12, 6, 12})
                                                    .with_decoration(fill)))
                            .with_padding({0, 6, 0, 6}));
  // The click names the entry, not its place on screen.
  return el::boxed(
      el::EventHandler(std::move(body))
          .on_left_mouse_down([index](core::EventContext& ecx, core::AppContext&, core::Vector2F) {
            ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::CmdHistoryClick{index}});
            return true;
          }));
}

}  // namespace

// Picks the entry indices to draw, top row first and in falling order, so the lowest index sits at
// the bottom. The range starts at index 0 and moves only as far as it must to take in the selected
// entry. At height 300, 8 rows fit: with 20 entries, selected 0 gives 7 down to 0 and selected 10
// gives 10 down to 3.
std::vector<std::size_t> cmd_history_shown_rows(std::size_t entries, std::size_t selected,
                                                float height) {
  const float fit = std::floor((height - 72.0f) / 28.0f);
  // Casting a negative or non-finite float to size_t is undefined, so such heights count as 0
  // rows, which the clamp raises to 3. Height 100 has room for one row and also ends at 3.
  const std::size_t rows_fit = std::isfinite(fit) && fit > 0 ? static_cast<std::size_t>(fit) : 0;
  const std::size_t visible = std::clamp<std::size_t>(rows_fit, 3, 40);
  // Comparing before subtracting keeps the unsigned difference from wrapping while the selection
  // is near index 0.
  const std::size_t first = selected + 1 < visible ? 0 : selected + 1 - visible;
  const std::size_t end = std::min(entries, first + visible);
  std::vector<std::size_t> shown;
  // The counter runs one above the index it pushes, so index 0 is reached without going below
  // zero. With no entries the list is empty.
  for (std::size_t i = end; i > first; --i) shown.push_back(i - 1);
  return shown;
}

el::ElementPtr render_cmd_history_popup(TerminalView& view, core::AppContext&) {
  if (!view.cmd_history_open || view.cmd_history_entries.empty()) return nullptr;
  const RichLook look{view.theme, view.font_family_id, terminal_font_size()};
  const theme::ThemeColors& c = look.colors;
  // One clock reading serves all rows, so the ages within a render agree.
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  // This one value both picks the rows and sizes the box below; the two have to use the same
  // height for the row count to suit the panel.
  const float height = view.popups.cmd_history_height;
  auto rows = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  for (const std::size_t i :
       cmd_history_shown_rows(view.cmd_history_entries.size(), view.cmd_history_selected, height)) {
    rows.add_child(
        row(view.cmd_history_entries[i], i, i == view.cmd_history_selected, now_ms, look));
  }
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  column.add_child(grip(view, look));
  column.add_child(header(look));
  // The rows get the height left over by grip, header and footer, so the footer stays at the
  // bottom edge even with few entries.
  column.add_child(el::Flexible::tight(
      1, el::boxed(el::Container(el::boxed(std::move(rows))).with_padding({4, 0, 4, 0}))));
  column.add_child(footer(look));
  // Equal minimum and maximum heights pin the panel to that height, while its width may grow to
  // what the parent allows.
  auto sized = std::make_unique<el::ConstrainedBox>(el::ConstrainedBox(
      el::boxed(std::move(column)), core::Vector2F{0, height}, core::Vector2F{kInfinity, height}));
  el::Decoration frame;
  frame.background = sc::Fill::solid(tint(c, 5));
  frame.border_fill = sc::Fill::solid(tint(c, 16));
  frame.border_width = 1;
  frame.border_sides = {true, false, true, false};
  auto panel = el::boxed(el::Container(std::move(sized)).with_decoration(frame));
  // Only the grip starts a resize; a press anywhere else on the pop-up does what it does there.
  return el::boxed(el::DragResize(view.scrolls.cmd_history_drag, std::move(panel),
                                  [](float dy, core::EventContext& ecx, core::AppContext&) {
                                    ecx.dispatch_typed_action_to_top_view(
                                        TerminalAction{actions::CmdHistResizeBy{dy}});
                                  })
                       .with_handle("cmd-hist-grip" + view.pane_id));
}

}  // namespace kelmora::terminal::view
