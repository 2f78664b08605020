/*
 * Draws the chip that names the selected model and, while the menu is open, the popup attached to
 * it with a filter field and the list of models. render_model_menu is the way in: on each call it
 * reads the current settings and the view's account models, merges them into one list of entries,
 * takes the chip's label from that list and hands the list to the popup, which narrows it by the
 * search text. Nothing here sets the selection or the open flag: presses send typed actions, and
 * the outcome shows at a later render.
 */
#include "kelmora/terminal/view/popups/model_menu.hpp"

#include <limits>
#include <utility>

#include "console/text_util.hpp"
#include "input/header_kit.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/grid_lines.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/ui_components/builders.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;
using rich_output::text_colour;
using rich_output::tint;
using rich_output::to_color;
using rich_output::with_alpha;

namespace {

// The first `count` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t count) {
  // `end` is a byte offset while `i` counts characters, so a cut never falls inside a character
  // that decode_at measured as several bytes.
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end < text.size(); ++i) {
    std::size_t length = 1;
    console::decode_at(text, end, &length);
    end += length;
  }
  return text.substr(0, end);
}

// The limit counts characters, not bytes, and the ellipsis is one of them. Were the limit 10, a
// label of 10 would stay whole, and one of 11 would keep 9 characters and gain the ellipsis, 10
// again. The limit has to be at least 1 for the subtraction to hold.
std::string shortened(std::string label) {
  if (console::char_count(label) <= kModelChipMaxChars) return label;
  return std::string(first_chars(label, kModelChipMaxChars - 1)) + "\u2026";
}

el::ElementPtr model_chip(TerminalView& view, const std::string& label,
                          const rich_output::RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const bool open = view.popups.model_menu_open;
  el::MouseStateHandle state = view.element_states.mouse_state_for("model-menu-trigger");
  // Read before the handle is moved into the Hoverable below. An open menu keeps the chip lit even
  // when the mouse has left it.
  const bool lit = open || state.get().is_hovered;
  // The builder captures locals by reference, so it has to run before this function returns.
  auto hoverable =
      el::Hoverable(std::move(state), [&](const el::MouseState&) -> el::ElementPtr {
        const sc::ColorU color = text_colour(c, lit ? 0xE5 : 0x99);
        auto row = el::Flex::row().with_spacing(5).with_cross_axis_alignment(
            el::CrossAxisAlignment::Center);
        row.add_child(kit::text(label, look.scaled(11.5f), color, look));
        row.add_child(
            el::Icon::of(open ? el::IconKind::ChevronDown : el::IconKind::ChevronUp, color, 11));
        return el::boxed(el::Container(el::boxed(std::move(row))).with_padding({3, 4, 3, 4}));
      }).with_cursor(el::Cursor::PointingHand);
  // The pane id in the name keeps the saved positions of chips in several panes apart. The mouse
  // state needs no such suffix, since its map belongs to the view.
  return kit::push_on_left_press(
      std::make_unique<SavePosition>("model_menu_trigger_" + view.pane_id,
                                     el::boxed(std::move(hoverable))),
      actions::ToggleModelMenu{});
}

// Hover state is keyed by the model's id, not by its place in the list, so it stays with the model
// while the filter moves rows. Entries with the same id share that state and are marked as
// selected together.
el::ElementPtr model_row(TerminalView& view, const ModelMenuEntry& entry, bool selected,
                         const rich_output::RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  const sc::ColorU accent = to_color(c.accent);
  auto hoverable =
      el::Hoverable(view.element_states.mouse_state_for("model-row-" + entry.id),
                    [&](const el::MouseState& mouse) -> el::ElementPtr {
                      auto row = el::Flex::row().with_spacing(8).with_cross_axis_alignment(
                          el::CrossAxisAlignment::Center);
                      // The blank box has the size of the check mark, so the labels line up
                      // whether or not a row is selected.
                      row.add_child(selected ? el::Icon::of(el::IconKind::Check, accent, 12)
                                             : kit::blank_box({12, 12}));
                      row.add_child(kit::text(entry.label, look.scaled(12),
                                              selected ? accent : text_colour(c, 0xE5), look));
                      // Selection is tested before hover: the selected row keeps its accent fill
                      // under the mouse.
                      const sc::ColorU fill = selected           ? with_alpha(c.accent, 0x1E)
                                              : mouse.is_hovered ? tint(c, 15)
                                                                 : tint(c, 10);
                      return el::boxed(el::Container(el::boxed(std::move(row)))
                                           .with_padding({6, 10, 6, 10})
                                           .with_decoration(kit::framed(fill, std::nullopt, 5)));
                    })
          .with_cursor(el::Cursor::PointingHand);
  return kit::push_on_left_press(el::boxed(std::move(hoverable)), actions::SetAgentModel{entry.id});
}

el::ElementPtr filter_field(TerminalView& view, const rich_output::RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  el::ElementPtr field;
  // Until the search editor has a view to embed, the query is drawn as plain text, the same text
  // that model_popup filters by.
  if (auto editor = view.model_search_editor().view_id()) {
    field = std::make_unique<el::ChildView>(*editor);
  } else {
    field = kit::text(view.model_search_query, look.scaled(12), text_colour(c, 0xE5), look);
  }
  auto framed_field = el::boxed(el::Container(std::move(field))
                                    .with_padding({4, 8, 4, 8})
                                    .with_decoration(kit::framed(tint(c, 10), tint(c, 16), 5)));
  return el::boxed(el::Container(std::move(framed_field)).with_padding({4, 6, 6, 6}));
}

// Takes the entries by value because it may add one of its own. `chip_label` serves just that
// added entry.
el::ElementPtr model_popup(TerminalView& view, std::vector<ModelMenuEntry> entries,
                           const std::string& selected, const std::string& chip_label,
                           const rich_output::RichLook& look) {
  const theme::ThemeColors& c = look.colors;
  // Noted before the push, which makes the list non-empty; the sign-in hint further down still
  // needs to know. The stand-alone entry carries the selected id, so it gets the check mark, and
  // it goes through the filter like the others.
  const bool fallback = entries.empty();
  if (fallback) entries.push_back({selected, chip_label});
  const std::string_view query = console::trim_unicode(view.model_search_query);
  const std::vector<ModelMenuEntry> shown = filter_model_entries(entries, query);
  auto list =
      el::Flex::column().with_spacing(2).with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // Only a query without a match can lead here: `entries` holds at least the fallback, and a blank
  // query keeps everything.
  if (shown.empty()) {
    list.add_child(
        el::boxed(el::Container(kit::text("No model matches \"" + std::string(query) + "\"",
                                          look.scaled(11), text_colour(c, 0x66), look))
                      .with_padding({10, 10, 10, 10})));
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Positions are named by the row's place in the filtered list: with two matches, the names
    // start with model_row_0_ and model_row_1_, whichever models they are.
    list.add_child(
        std::make_unique<SavePosition>("model_row_" + std::to_string(i) + "_" + view.pane_id,
                                       model_row(view, shown[i], shown[i].id == selected, look)));
  }
  if (fallback) {
    list.add_child(
        el::boxed(el::Container(kit::text("Sign in to load more models", look.scaled(10.5f),
                                          text_colour(c, 0x66), look))
                      .with_padding({5, 10, 4, 10})));
  }
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // Added outside the scrolling list, so the field stays in place while the rows scroll.
  column.add_child(filter_field(view, look));
  column.add_child(kit::scrolling_list(el::boxed(std::move(list)), view.scrolls.model_menu,
                                       kModelListMaxHeight, c));
  auto card = el::boxed(el::Container(el::boxed(std::move(column)))
                            .with_padding({4, 4, 4, 4})
                            .with_decoration(kit::framed(tint(c, 5), tint(c, 16), 8)));
  // Equal minimum and maximum widths fix the card's width. Its height is left open here, as the
  // list inside has its own limit.
  return std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(std::move(card), core::Vector2F{kModelMenuWidth, 0},
                         core::Vector2F{kModelMenuWidth, std::numeric_limits<float>::infinity()}));
}

}  // namespace

// Active account models come first, then every custom model, each group in its given order.
// Account models A (active) and B (inactive) with custom model C give A, C. Duplicate ids are
// kept.
std::vector<ModelMenuEntry> model_menu_entries(const std::vector<AccountModel>& account,
                                               const std::vector<settings::CustomModel>& custom) {
  std::vector<ModelMenuEntry> entries;
  for (const AccountModel& model : account) {
    if (model.active) entries.push_back({model.id, model.name});
  }
  for (const settings::CustomModel& model : custom) entries.push_back({model.model_id, model.name});
  return entries;
}

// The first entry with the id wins, so an account model's name goes before a custom one's. An id
// that no entry has, such as that of a model no longer active, is shown itself, shortened the same
// way.
std::string model_chip_label(const std::vector<ModelMenuEntry>& entries,
                             std::string_view selected) {
  for (const ModelMenuEntry& entry : entries) {
    if (entry.id == selected) return shortened(entry.label);
  }
  return shortened(std::string(selected));
}

std::vector<ModelMenuEntry> filter_model_entries(const std::vector<ModelMenuEntry>& entries,
                                                 std::string_view query) {
  // Trimmed here too, so that callers may pass raw input; a query of nothing but spaces counts as
  // no filter.
  const std::string needle = pembraui_core::ui_components::lower_case(console::trim_unicode(query));
  if (needle.empty()) return entries;
  std::vector<ModelMenuEntry> kept;
  for (const ModelMenuEntry& entry : entries) {
    if (pembraui_core::ui_components::menu_entry_matches({entry.id, entry.label}, needle)) {
      kept.push_back(entry);
    }
  }
  return kept;
}

el::ElementPtr render_model_menu(TerminalView& view, const rich_output::RichLook& look) {
  const auto app_settings = settings::AppSettings::current();
  // A reference into the settings object, which `app_settings` has to keep alive until the end of
  // the function.
  const std::string& selected = app_settings->selected_model;
  const std::vector<ModelMenuEntry> entries =
      model_menu_entries(view.account_models(), app_settings->custom_models);
  const std::string label = model_chip_label(entries, selected);
  auto chip = model_chip(view, label, look);
  if (!view.popups.model_menu_open) return chip;
  return kit::anchor_chip_popup(std::move(chip), model_popup(view, entries, selected, label, look));
}

}  // namespace kelmora::terminal::view
