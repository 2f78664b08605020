/*
 * Builds the element trees of the two search panels from the owner's entries, selection and query.
 * Each renderer first turns these into a model of strings and flags, then stacks a title, a
 * divider, an optional line for an empty result and one clickable row per model row, and wraps the
 * column in a shared frame. The workflow panel reads hover from states its owner passes in; the
 * history panel has no hover, but adds a footer and moves its rows to show the selection. Clicks
 * leave through the callback with the row's index.
 */
#include "console_overlays/search_overlays_view.hpp"

#include <memory>
#include <string>

#include "bounded_column.hpp"
#include "console/search_overlays.hpp"
#include "input_editor/input_bar_text.hpp"
#include "input_editor/run_text.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::console::overlays {
namespace {

namespace el = pembraui_core::elements;
namespace scene = pembraui_core::scene;
using input_editor::RunText;
using input_editor::text_colour;
using input_editor::to_color;
using input_editor::with_alpha;
using kelmora::theme::ThemeColors;
using pembraui_core::core::AppContext;
using pembraui_core::core::Vector2F;

// Caps the column inside the frame; the frame's margin comes on top of it.
constexpr float kMaxPanelHeight = 280;
constexpr std::uint8_t kStrongText = 229;
constexpr std::uint8_t kSoftText = 153;
constexpr std::uint8_t kFaintText = 102;
constexpr float kFooterSize = 11;

float base_size(const OverlayLook& look) {
  return look.terminal_font_size == 0 ? 14.0f : look.terminal_font_size;
}

std::unique_ptr<RunText> text(std::string content, const OverlayLook& look, float size,
                              scene::ColorU color) {
  auto t = std::make_unique<RunText>(std::move(content), look.font, size);
  t->set_color(color);
  // The panels' lines are spaced as the interface's other text, which the terminal's
  // line height sets.
  t->set_line_height_ratio(pembraui_core::ui_components::line_height_ratio());
  return t;
}

el::ElementPtr padded(el::ElementPtr child, el::EdgeInsets padding, el::Decoration deco = {}) {
  return el::boxed(el::Container(std::move(child)).with_padding(padding).with_decoration(deco));
}

el::Decoration border(const ThemeColors& theme, scene::BorderSides sides) {
  el::Decoration d;
  d.border_fill = scene::Fill::solid(to_color(theme.tint_16()));
  d.border_width = 1;
  d.border_sides = sides;
  return d;
}

// `FullWidth` has no height of its own, so what shows is the single border side drawn around it.
el::ElementPtr divider(const ThemeColors& theme) {
  return el::boxed(el::Container(std::make_unique<detail::FullWidth>())
                       .with_decoration(border(theme, {false, false, true, false})));
}

// The rounded, bordered frame both panels sit in, around a column capped in height.
el::ElementPtr panel(el::Flex column, const ThemeColors& theme) {
  el::Decoration d = border(theme, scene::kAllSides);
  d.background = scene::Fill::solid(to_color(theme.tint_10()));
  d.corner_radius = scene::uniform_corner_radii(8);
  return el::boxed(el::Container(std::make_unique<detail::MaxHeight>(
                                     kMaxPanelHeight, el::Flex::into_element(std::move(column))))
                       .with_decoration(d)
                       .with_margin({0, 8, 4, 8}));
}

// Stretching gives each child the column's width, so a selected row's background and its click
// area span the panel instead of ending with the text.
el::Flex stretched_column() {
  return el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
}

}  // namespace

// `rows_` grows and never shrinks, so a state belongs to a position, not to a workflow: when the
// entries change, row 2 finds the state left by the former row 2. Growth may move the vector's
// elements, so a returned reference holds only until a call with an index beyond the current size.
const el::MouseStateHandle& WorkflowRowStates::row(std::size_t index) {
  if (rows_.size() <= index) rows_.resize(index + 1);
  return rows_[index];
}

el::ElementPtr render_workflows_overlay(const std::vector<std::pair<Workflow, float>>& entries,
                                        std::size_t selected, std::string_view query,
                                        const OverlayLook& look, WorkflowRowStates& rows,
                                        WorkflowClickFn on_click) {
  const auto model = workflows_overlay_model(entries, selected, query);
  const ThemeColors& theme = look.theme;
  const float size = base_size(look);

  auto column = stretched_column();
  column.add_child(
      padded(text(model.title, look, size, text_colour(theme, kStrongText)), {8, 12, 8, 12}));
  column.add_child(divider(theme));
  if (model.empty_line) {
    column.add_child(
        padded(text(*model.empty_line, look, size, text_colour(theme, kFaintText)), {8, 12, 8, 0}));
  }
  for (std::size_t i = 0; i < model.rows.size(); ++i) {
    const auto& row = model.rows[i];
    // The builder captures this function's locals by reference, so it may run only while the
    // function does. The click handler below runs later and therefore copies `on_click` and `i`.
    el::Hoverable hoverable(rows.row(i), [&](const el::MouseState& state) {
      auto lines = el::Flex::column();
      lines.add_child(text(row.name_line, look, size, text_colour(theme, kStrongText)));
      if (row.description) {
        lines.add_child(text(*row.description, look, size - 1, text_colour(theme, kSoftText)));
      }
      el::Decoration background;
      // Selection and hover share one colour, so the pointer can light a second row without moving
      // the selection.
      background.background = scene::Fill::solid(
          to_color(row.selected || state.is_hovered ? theme.tint_15() : theme.tint_10()));
      return padded(el::Flex::into_element(std::move(lines)), {6, 12, 6, 12}, background);
    });
    column.add_child(el::boxed(std::move(hoverable).on_click(
        [on_click, i](pembraui_core::core::EventContext& cx, AppContext&, Vector2F) {
          if (on_click) on_click(WorkflowSearchClick{i}, cx);
        })));
  }
  return panel(std::move(column), theme);
}

el::ElementPtr render_input_overlays(const std::vector<HistoryMatch>& entries, std::size_t selected,
                                     std::string_view query, const OverlayLook& look,
                                     HistoryClickFn on_click) {
  const auto model = history_overlay_model(entries, selected, query);
  const ThemeColors& theme = look.theme;
  const float size = base_size(look);
  const auto strong = text_colour(theme, kStrongText);
  const auto faint = text_colour(theme, kFaintText);
  const auto accent = to_color(theme.accent);

  auto column = stretched_column();
  auto header = el::Flex::row();
  header.add_child(text(model.magnifier, look, size, text_colour(theme, kSoftText)));
  header.add_child(text(model.title, look, size, strong));
  column.add_child(padded(el::Flex::into_element(std::move(header)), {8, 12, 8, 12}));
  column.add_child(divider(theme));
  if (model.empty_line) {
    column.add_child(padded(text(*model.empty_line, look, size, faint), {8, 12, 8, 12}));
  }
  auto rows = stretched_column();
  for (std::size_t i = 0; i < model.rows.size(); ++i) {
    const auto& row = model.rows[i];
    // Starts empty and takes the command as runs, so matched pieces can stand in the accent colour
    // within the same line.
    auto command = text({}, look, size, strong);
    for (const auto& run : row.command) command->push_run(run.text, run.matched ? accent : strong);
    auto line = el::Flex::row();
    line.add_child(text(std::string(row.marker), look, size, accent));
    // Takes the width the marker and the count leave, which keeps the counts at the row's far
    // edge.
    line.add_child(el::Flexible::tight(1, std::move(command)));
    // Scales with the terminal's size: 14 gives 14 * 11 / 14 = 11, the same as the footer, while
    // 28 gives 22 and the footer stays at 11.
    line.add_child(text(row.uses, look, size * 11 / 14, faint));
    el::Decoration background;
    // An unselected row has no fill and lets the panel's own background through.
    if (row.selected) background.background = scene::Fill::solid(to_color(theme.tint_15()));
    auto body = padded(el::Flex::into_element(std::move(line)), {6, 12, 6, 12}, background);
    rows.add_child(
        el::boxed(el::EventHandler(std::move(body))
                      .on_left_mouse_down([on_click, i](pembraui_core::core::EventContext& cx,
                                                        AppContext&, Vector2F) {
                        if (on_click) on_click(HistorySearchClick{i}, cx);
                        return true;
                      })));
  }
  // The rows get what the header and the footer leave of the panel's height, so the
  // footer's keys stay in view however many commands match; the selected row stays in
  // view as the selection moves down a long list.
  if (!model.rows.empty()) {
    // `RowWindow` finds the row height by dividing the column's height by this count, so `rows`
    // must hold exactly one child per model row, all equally high; a separator between them would
    // shift the row kept in view.
    column.add_child(el::Flexible::loose(
        1, std::make_unique<detail::RowWindow>(model.rows.size(), selected,
                                               el::Flex::into_element(std::move(rows)))));
  }
  column.add_child(padded(text(model.footer, look, kFooterSize, faint), {6, 12, 6, 12},
                          border(theme, {true, false, false, false})));
  return panel(std::move(column), theme);
}

}  // namespace kelmora::console::overlays
