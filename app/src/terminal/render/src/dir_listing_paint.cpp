/*
 * Draws a folder listing inside a terminal block and builds the hint shown for a selected entry or
 * link. paint_listing takes the entries from the shared state and the rectangles from the layout,
 * shifts them to scene coordinates, and pushes the path, controls, entries, item count and text
 * selection in that order. The small helpers choose icons, format sizes, shorten labels and mix
 * border and fill shades from the theme. The tooltip uses the same shades, so it follows the theme
 * as well.
 */
#include "kelmora/terminal/render/dir_listing_paint.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "kelmora/terminal/render/block_list_element.hpp"
#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/ui_components/tool_tip.hpp"

namespace kelmora::terminal::render {

namespace sc = pembraui_core::scene;
namespace el = pembraui_core::elements;
using pembraui_core::core::Vector2F;

std::pair<std::string_view, sc::ColorU> dir_entry_icon(std::string_view name, bool is_dir,
                                                       const theme::ThemeColors& colors) {
  // Folders are settled before any ending is looked at, so a folder named "notes.md" still gets
  // the folder icon.
  if (is_dir) return {"\u25b8", color_u(colors.normal[4])};
  std::string lower(name);
  // Lower-casing lets "Cargo.TOML" match ".toml". The unsigned char parameter matters because
  // std::tolower is undefined for negative values, which bytes of non-ASCII names can be.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto ends = [&](std::initializer_list<std::string_view> endings) {
    return std::ranges::any_of(endings, [&](std::string_view e) { return lower.ends_with(e); });
  };
  // The shortest endings below have three characters, so a shorter name cannot match one.
  if (lower.size() < 3) return {"\u00b7", text_colour(colors, 102)};
  if (ends({".rs"})) return {"\u2b21", {239, 107, 48, 255}};
  if (ends({".toml", ".json", ".yaml", ".yml", ".lock"}))
    return {"\u2699", text_colour(colors, 153)};
  if (ends({".md"})) return {"\u270e", {178, 102, 255, 255}};
  if (ends({".png", ".jpg", ".jpeg", ".gif", ".webp"})) return {"\u233c", {0, 204, 204, 255}};
  return {"\u00b7", text_colour(colors, 102)};
}

// Steps are powers of 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB". GB is the largest unit,
// so 2048 GB is written as such.
std::string listing_size_text(std::uint64_t bytes) {
  const auto b = static_cast<double>(bytes);
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < (1ULL << 20)) return fmt::format("{:.1f} KB", b / 1024.0);
  if (bytes < (1ULL << 30)) return fmt::format("{:.1f} MB", b / 1048576.0);
  return fmt::format("{:.1f} GB", b / 1073741824.0);
}

// Cuts at whole characters and ends with an ellipsis when the text does not fit. The extra 1 in
// both tests tolerates float rounding, so a label measured by listing_label_width fits its own
// cell.
std::string truncate_to_width(std::string_view text, float width) {
  const float cell = kListingCharAdvance;
  if (static_cast<float>(display_width(text)) * cell <= width + 1) return std::string(text);
  std::string out;
  float taken = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_char(text, pos);
    const float w = static_cast<float>(column_width(c)) * cell;
    // One cell is held back for the ellipsis. With room for five cells, each wider than 1,
    // "abcdefgh" becomes four letters and the ellipsis. If not even one character fits, the
    // ellipsis stands alone.
    if (cell + taken + w > width + 1) break;
    taken += w;
    out.append(text, at, pos - at);
  }
  return out + "\u2026";
}

// Moves the background towards the foreground by a percentage. From 20 to 220 at 15 percent gives
// 50. The difference is taken in floats so it may be negative, as it is when the text is darker
// than the background.
sc::ColorU listing_tint(const theme::ThemeColors& colors, float percent) {
  const auto mix = [&](std::uint8_t from, std::uint8_t to) {
    const float v = static_cast<float>(from) +
                    (static_cast<float>(to) - static_cast<float>(from)) * percent / 100.0f;
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
  };
  const theme::Rgba bg = colors.background;
  const theme::Rgba fg = colors.foreground;
  return {mix(bg.r, fg.r), mix(bg.g, fg.g), mix(bg.b, fg.b), 255};
}

void BlockListElement::paint_listing(std::uint64_t block, float top, float header, Vector2F origin,
                                     const RowPainter& painter) {
  const auto found = s_.dir_listings.find(block);
  const DirListingLayout* layout = listing_layout(block);
  // The entries and the layout are looked up separately, and nothing is drawn unless both exist.
  if (found == s_.dir_listings.end() || !layout) return;
  const DirListing& listing = found->second;
  const theme::ThemeColors& colors = s_.colors;
  sc::Scene& scene = painter.scene;
  const float w = layout->width;
  const float left = origin.x + kCommandTextInset;
  const float listing_top = origin.y + top + header;
  const float y0 = listing_top + 20.0f;
  const sc::ColorU fg229 = text_colour(colors, 229);
  const sc::ColorU fg153 = text_colour(colors, 153);
  const sc::ColorU fg102 = text_colour(colors, 102);
  const auto text = [&](float x, float y, std::string_view t, float size, sc::ColorU color,
                        std::uint8_t weight) {
    paint_glyph_run(painter, {x, y}, t, size, color, weight);
  };
  // Layout rectangles are relative to the listing, so they pass through here before being drawn.
  const auto at = [&](const ListingRect& r) {
    return sc::RectF{{left + r.left, listing_top + r.top},
                     {left + r.right, listing_top + r.bottom}};
  };
  // A border width of 0 leaves the rectangle's border untouched.
  const auto rounded = [&](sc::RectF bounds, sc::Fill fill, float border_width, sc::ColorU border) {
    sc::Rect& rect = scene.push_rect(bounds);
    rect.background = fill;
    rect.corner_radius = sc::uniform_corner_radii(4);
    if (border_width > 0) {
      rect.border.fill = sc::Fill::solid(border);
      rect.border.width = border_width;
      rect.border.sides = sc::kAllSides;
    }
  };
  // Breadcrumb.
  const std::string cwd = kelmora_common::utf8_lossy(listing.cwd);
  float x = left;
  if (cwd.starts_with('/')) {
    text(x, y0 + 4, "/", 11, fg153, 3);
    x += 8;
  }
  // The parts are views into cwd, which therefore has to stay unchanged until they are drawn.
  std::vector<std::string_view> parts;
  // Empty parts are skipped, so "/home//src" gives "home" and "src". After the last part, start
  // becomes size + 1 and ends the loop.
  for (std::size_t start = 0; start <= cwd.size();) {
    const std::size_t slash = std::min(cwd.find('/', start), cwd.size());
    if (slash > start) parts.push_back(std::string_view(cwd).substr(start, slash - start));
    start = slash + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      text(x, y0 + 4, "/", 10.5f, fg102, 3);
      x += 8;
    }
    // The last part is the listed folder itself, so it is drawn brighter and heavier than its
    // parents.
    const bool last = i + 1 == parts.size();
    text(x, y0 + 4, parts[i], 11, last ? fg229 : fg153, last ? 5 : 3);
    x += 6.5f * static_cast<float>(parts[i].size()) + 4;
  }
  // Sort and view controls.
  text(left + w - 180, y0 + 4, "sort", 9.5f, fg102, 3);
  const sc::RectF name_toggle = at(layout->sort_name_toggle);
  const sc::RectF size_toggle = at(layout->sort_size_toggle);
  // Stands in when there is no hover state, so the code below can read hover without null checks.
  // It must live as long as the reference does.
  const BlockListHover none;
  const BlockListHover& hover = s_.hover ? *s_.hover : none;
  // An empty optional equals neither true nor false, so a toggle with value false does not light
  // up when nothing is hovered.
  const auto toggle_color = [&](bool active, const std::optional<bool>& hovered, bool value) {
    return active || hovered == value ? fg229 : fg153;
  };
  // listing_sort is false for name order and true for size order, which matches the flag target_at
  // returns.
  text(name_toggle.min.x + 4, name_toggle.min.y + 2, "name", 9.5f,
       toggle_color(!s_.listing_sort, hover.sort_toggle, false), !s_.listing_sort ? 5 : 3);
  text(size_toggle.min.x - 8, y0 + 4, "\u00b7", 9.5f, fg102, 3);
  text(size_toggle.min.x + 4, size_toggle.min.y + 2, "size", 9.5f,
       toggle_color(s_.listing_sort, hover.sort_toggle, true), s_.listing_sort ? 5 : 3);
  const auto toggle = [&](const ListingRect& r, std::string_view label, bool list_mode) {
    const sc::RectF bounds = at(r);
    const bool active = s_.listing_view == list_mode;
    if (active) {
      rounded(bounds, sc::Fill::solid(listing_tint(colors, 15)), 1, listing_tint(colors, 16));
    } else if (hover.view_toggle == list_mode) {
      // A hovered toggle of the other view shows only its outline.
      rounded(bounds, sc::Fill::solid({0, 0, 0, 0}), 1, listing_tint(colors, 16));
    }
    text(bounds.min.x + 6, bounds.min.y + 2, label, 11,
         toggle_color(active, hover.view_toggle, list_mode), 3);
  };
  toggle(layout->view_grid_toggle, "\u229e", false);
  toggle(layout->view_list_toggle, "\u2261", true);
  scene.push_rect({{origin.x, y0 + 28}, {origin.x + w + 28, y0 + 29}}).background =
      sc::Fill::solid(listing_tint(colors, 16));
  // Entries.
  const auto hovered = [&](std::size_t index) {
    // Both the block and the index must match, since several listings can have an entry with the
    // same index.
    return hover.listing_entry && hover.listing_entry->first == block &&
           hover.listing_entry->second == index;
  };
  const auto entry_colors = [&](const DirEntry& entry, std::size_t index) {
    // Hover comes before the dot test, so a dimmed hidden entry brightens under the pointer.
    if (hovered(index)) return fg229;
    if (entry.name.starts_with('.')) return fg102;
    return entry.is_file ? fg229 : color_u(colors.normal[4]);
  };
  // Matched by name and not by index, so the highlight stays with its entry when the sort order
  // changes.
  const auto selected = [&](const DirEntry& entry) {
    return s_.selected_listing_entry && s_.selected_listing_entry->block == block &&
           s_.selected_listing_entry->name == entry.name;
  };
  const sc::ColorU selected_fill = with_alpha(colors.bright[4], 45);
  // Selection wins over hover.
  const auto background = [&](sc::RectF bounds, const DirEntry& entry, std::size_t index) {
    if (selected(entry)) {
      rounded(bounds, sc::Fill::solid(selected_fill), 0, {});
    } else if (hovered(index)) {
      rounded(bounds, sc::Fill::solid(listing_tint(colors, 5)), 0, {});
      rounded(bounds, sc::Fill::solid({0, 0, 0, 0}), 1, listing_tint(colors, 16));
    }
  };
  if (s_.listing_view) {
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      const DirEntry& entry = listing.entries[i];
      // Adding 4 to r gives the top the layout uses: row 2 starts 99 below the listing's top, and
      // its highlight at 103, which is 64 + 2 * 19.5.
      const float r = y0 + 40 + 19.5f * static_cast<float>(i);
      background({{left + 8, r + 4}, {left + w - 8, r + 15.5f}}, entry, i);
      const auto [icon, icon_color] = dir_entry_icon(entry.name, !entry.is_file, colors);
      text(left + 12, r + 4, icon, 10, icon_color, 3);
      // The label starts at 32 and may take w - 160, so it ends 8 short of the size column at w -
      // 120. Very narrow listings still give it 40.
      text(left + 32, r + 3, truncate_to_width(listing_label(entry), std::max(40.0f, w - 160)),
           11.5f, entry_colors(entry, i), entry.is_file ? 3 : 5);
      // Size and second are optional, and a missing one leaves its column blank.
      if (entry.size) text(left + w - 120, r + 4, listing_size_text(*entry.size), 10, fg102, 3);
      if (entry.second) text(left + w - 56, r + 4, *entry.second, 10, fg102, 3);
    }
  } else {
    for (const ListingEntryRect& cell : layout->entries) {
      // Skips cells whose index lies beyond the entries at hand, as the layout is a separate
      // object.
      if (cell.entry_index >= listing.entries.size()) continue;
      const DirEntry& entry = listing.entries[cell.entry_index];
      const sc::RectF bounds = at(cell.rect);
      background(bounds, entry, cell.entry_index);
      const auto [icon, icon_color] = dir_entry_icon(entry.name, !entry.is_file, colors);
      text(bounds.min.x + 4, bounds.min.y + 4, icon, 10, icon_color, 3);
      // The 26 is the same allowance listing_label_width adds, so a label is shortened here when
      // the column width capped its cell.
      text(bounds.min.x + 22, bounds.min.y + 4,
           truncate_to_width(listing_label(entry), (bounds.max.x - bounds.min.x) - 26), 11.5f,
           entry_colors(entry, cell.entry_index), entry.is_file ? 3 : 5);
    }
  }
  text(left, listing_top + layout->height - 33,
       fmt::format("{} items \u2014 click a name, Ctrl+Click to open", listing.entries.size()), 11,
       fg153, 3);
  // The selection inside the listing: entry i is line i of the block's text.
  if (!selection_ || selection_->first.key != static_cast<BlockTextKey>(block) ||
      selection_->second.key != static_cast<BlockTextKey>(block)) {
    // A selection is drawn here when both of its ends lie in this block.
    return;
  }
  // The range checks below expect start to come no later than end.
  const auto& [start, end] = *selection_;
  const Lines* lines = lines_of(static_cast<BlockTextKey>(block));
  for (const ListingEntryRect& cell : layout->entries) {
    const std::size_t k = cell.entry_index;
    if (k < start.line || k > end.line) continue;
    // Without a cached line the width is 0, which makes the range empty and skips the entry.
    const std::size_t width = lines && k < lines->size() ? line_width((*lines)[k]) : 0;
    std::size_t a = 0;
    std::size_t b = width;
    if (start.line == end.line) {
      a = std::min(start.column, width);
      b = std::max(a, std::min(end.column, width));
    } else if (k == start.line) {
      a = std::min(start.column, width);
    } else if (k == end.line) {
      b = std::min(end.column, width);
    }
    if (a >= b) continue;
    const sc::RectF bounds = at(cell.rect);
    // Uses the same 22 and character advance with which dir_listing_hit turns a point into a
    // column, so change them together.
    const float sx = bounds.min.x + 22 + static_cast<float>(a) * kListingCharAdvance;
    scene
        .push_rect({{sx, bounds.min.y + 4},
                    {sx + static_cast<float>(b - a) * kListingCharAdvance,
                     bounds.min.y + 4 + std::max(12.0f, (bounds.max.y - bounds.min.y) - 8)}})
        .background = sc::Fill::solid(kSelectionColor);
  }
}

// A selected listing entry takes precedence over a selected link when both are set.
std::optional<std::string> link_hint_text(const BlockListState& state) {
  if (state.selected_listing_entry) {
    const SelectedListingEntry& entry = *state.selected_listing_entry;
    return "Press Ctrl+Click to " + std::string(entry.is_dir ? "enter" : "open") + " " + entry.name;
  }
  if (state.selected_link) return std::string("Press Ctrl+Click to open in browser");
  return std::nullopt;
}

// Returns null when there is nothing to hint at, so the caller has to check before adding it.
el::ElementPtr link_hint_tooltip(const BlockListState& state) {
  auto text = link_hint_text(state);
  if (!text) return nullptr;
  pembraui_core::ui_components::ComponentStyle tip;
  tip.font_family = state.font_family;
  tip.font_size = 11;
  tip.text_color = text_colour(state.colors, 229);
  tip.background = sc::Fill::solid(listing_tint(state.colors, 15));
  tip.border = sc::Fill::solid(listing_tint(state.colors, 16));
  tip.border_width = 1;
  tip.corner_radii = sc::uniform_corner_radii(6);
  tip.padding = el::EdgeInsets{5, 8, 5, 8};
  return pembraui_core::ui_components::render_tool_tip(tip, std::move(*text));
}

}  // namespace kelmora::terminal::render
