/*
 * Finds text in a drawn frame by matching glyph ids instead of characters. drawn_text_places turns
 * the text into ids of one font, gathers the scene's glyphs of that font into rows by baseline and
 * searches each row for the ids; drawn_text_at takes the first place found. click_at sends the
 * pointer events for a point such as these.
 */
#include "drawn_text.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "drawn_glyphs.hpp"

namespace kelmora::terminal::view::testing {

namespace core = pembraui_core::core;

std::vector<core::Vector2F> drawn_text_places(core::HeadlessLoop& loop, core::WindowId window,
                                              pembraui_core::fonts::FontStore& store,
                                              pembraui_core::fonts::FontId font,
                                              std::string_view text) {
  std::vector<core::Vector2F> places;
  std::vector<std::uint32_t> wanted;
  // A character the font has no glyph for is looked for as id 0.
  for (char c : text) wanted.push_back(store.glyph_for_char(font, c).value_or(0));
  const auto scene = loop.windowing().window(window)->scene();
  if (scene == nullptr) return places;  // no frame drawn yet
  // Keyed by the exact y, so glyphs form a row only on the very same baseline; the map's rising
  // keys bring the places out top to bottom.
  std::map<float, std::vector<std::pair<float, std::uint32_t>>> rows;
  for (const auto* layer : scene->layers()) {
    for (const auto& glyph : drawn_glyphs(*layer)) {
      if (glyph.glyph_key.font_id == font)
        rows[glyph.position.y].emplace_back(glyph.position.x, glyph.glyph_key.glyph_id);
    }
  }
  for (auto& [y, row] : rows) {
    // Glyphs arrive layer by layer, not left to right. After the sort the match goes by order
    // alone: gaps between neighbours are not checked.
    std::ranges::sort(row);
    for (std::size_t i = 0; i + wanted.size() <= row.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < wanted.size() && same; ++k) same = row[i + k].second == wanted[k];
      if (same) places.push_back({row[i].first, y});
    }
  }
  return places;
}

std::optional<core::Vector2F> drawn_text_at(core::HeadlessLoop& loop, core::WindowId window,
                                            pembraui_core::fonts::FontStore& store,
                                            pembraui_core::fonts::FontId font,
                                            std::string_view text) {
  const std::vector<core::Vector2F> places = drawn_text_places(loop, window, store, font, text);
  if (places.empty()) return std::nullopt;
  // On the topmost baseline with a match, this is the leftmost one.
  return places.front();
}

void click_at(core::HeadlessLoop& loop, core::WindowId window, core::Vector2F at) {
  core::LeftMouseDown down;
  down.position = at;
  loop.send_event(window, down);
  core::LeftMouseUp up;
  up.position = at;
  loop.send_event(window, up);
}

}  // namespace kelmora::terminal::view::testing
