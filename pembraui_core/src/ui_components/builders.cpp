/*
 * Builds small decorated boxes and tests menu entries against a search query. A round swatch is a
 * fixed-size box, and the step dots and colour swatches are lists of such boxes in input order.
 * Menu matching lower-cases both texts of an entry and looks for the query inside each.
 */
#include "pembraui_core/ui_components/builders.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "kelmora_common/utf8.hpp"

namespace pembraui_core::ui_components {

namespace {
constexpr float kDotSize = 8;
constexpr float kSwatchSize = 12;

}  // namespace

core::Vector2F SizedBox::layout(core::Vector2F min, core::Vector2F max, elements::LayoutContext&,
                                core::AppContext&) {
  // `std::clamp` is undefined when the upper bound lies below the lower one, hence the `max`. With
  // conflicting limits the minimum wins: a wanted 8 with min 20 and max 10 gives 20.
  auto fit = [](float v, float lo, float hi) { return std::clamp(v, lo, std::max(lo, hi)); };
  size_ = core::Vector2F{fit(want_.x, min.x, max.x), fit(want_.y, min.y, max.y)};
  return *size_;
}

void SizedBox::paint(core::Vector2F origin, elements::PaintContext& ctx, core::AppContext&) {
  const core::Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  decoration_.apply_to(ctx.scene().push_rect(scene::RectF::from_origin_size(origin, size)));
}

elements::ElementPtr round_swatch(float diameter, scene::ColorU color) {
  elements::Decoration d;
  d.background = scene::Fill::solid(color);
  d.corner_radius = scene::uniform_corner_radii(diameter / 2);
  return std::make_unique<SizedBox>(core::Vector2F{diameter, diameter}, std::move(d));
}

std::vector<elements::ElementPtr> step_dots(std::size_t steps, std::size_t current,
                                            scene::ColorU active, scene::ColorU inactive) {
  std::vector<elements::ElementPtr> dots;
  for (std::size_t i = 0; i < steps; ++i) {
    // A `current` at or beyond `steps` leaves every dot inactive.
    dots.push_back(round_swatch(kDotSize, i == current ? active : inactive));
  }
  return dots;
}

std::vector<elements::ElementPtr> color_swatches(const std::vector<scene::ColorU>& colors) {
  std::vector<elements::ElementPtr> swatches;
  for (const auto& color : colors) swatches.push_back(round_swatch(kSwatchSize, color));
  return swatches;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &cp);
    // Bytes that don't decode as UTF-8 are copied unchanged, one at a time, so the loop always
    // advances and bad input is kept.
    if (n <= 0) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    kelmora_common::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(cp)));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

// The query is compared as given, so callers must pass it already lower-cased.
bool menu_entry_matches(const MenuEntryTexts& entry, std::string_view query) {
  if (query.empty()) return true;
  return lower_case(entry.second).find(query) != std::string::npos ||
         lower_case(entry.first).find(query) != std::string::npos;
}

}  // namespace pembraui_core::ui_components
