#pragma once

// Small builders shared by views: fixed-size decorated boxes (step dots, colour
// swatches), the model menu's filter and lookup of a named entry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pembraui_core/elements/container.hpp"

namespace pembraui_core::ui_components {

// A box of exactly `size` (within the constraint) painted with the decoration.
class SizedBox : public elements::ElementBase {
 public:
  SizedBox(core::Vector2F size, elements::Decoration decoration)
      : want_(size), decoration_(std::move(decoration)) {}
  core::Vector2F layout(core::Vector2F min, core::Vector2F max, elements::LayoutContext& ctx,
                        core::AppContext& app) override;
  void after_layout(elements::AfterLayoutContext&, core::AppContext&) override {}
  void paint(core::Vector2F origin, elements::PaintContext& ctx, core::AppContext& app) override;

 private:
  core::Vector2F want_;
  elements::Decoration decoration_;
};

// A `diameter` square with fully rounded corners filled with `color`.
elements::ElementPtr round_swatch(float diameter, scene::ColorU color);

// One 8 x 8 dot per step: the current one in `active`, the others in `inactive`.
std::vector<elements::ElementPtr> step_dots(std::size_t steps, std::size_t current,
                                            scene::ColorU active, scene::ColorU inactive);
// One 12 x 12 round swatch per colour.
std::vector<elements::ElementPtr> color_swatches(const std::vector<scene::ColorU>& colors);

// An entry of the model menu: its name and its secondary text.
struct MenuEntryTexts {
  std::string_view first;
  std::string_view second;
};
// Each code point in its Unicode lower case; bytes that are not UTF-8 stay as they are.
std::string lower_case(std::string_view text);
// True when the query occurs in the lower-cased second text, else in the lower-cased
// first text; an empty query matches every entry. The query is taken as it is, so a
// caller that ignores case lowers it with `lower_case` first.
bool menu_entry_matches(const MenuEntryTexts& entry, std::string_view query);

// Consumes `entries` from `next` up to and including the first whose name equals
// `key` and answers it; the entries before it are dropped.
template <typename Entry, typename NameOf>
std::optional<Entry> take_first_named(std::vector<Entry>& entries, std::size_t& next,
                                      std::string_view key, NameOf name_of) {
  while (next < entries.size()) {
    Entry& entry = entries[next++];
    if (name_of(entry) == key) return std::move(entry);
  }
  return std::nullopt;
}

}  // namespace pembraui_core::ui_components
