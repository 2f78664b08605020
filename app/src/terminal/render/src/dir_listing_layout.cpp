/*
 * Computes where a folder listing's entries and its sort and view controls sit, and maps points
 * back to them. Coordinates are relative to the listing's own top left corner. layout_dir_listing
 * produces the rectangles for one width and view, and the two hit functions read them:
 * dir_listing_hit finds the nearest label position for text selection, and target_at finds the
 * exact control or entry under a point. Labels and column counts come from shared helpers so that
 * measuring, drawing and hit testing agree.
 */
#include "kelmora/terminal/render/dir_listing_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora/terminal/render/text_columns.hpp"

namespace kelmora::terminal::render {

std::string listing_label(const DirEntry& entry) {
  return entry.is_file ? entry.name : entry.name + "/";
}

// The 26 is made of the 22 in front of the label, where the icon goes, and 4 after it.
float listing_label_width(const DirEntry& entry) {
  return static_cast<float>(display_width(listing_label(entry))) * kListingCharAdvance + 26.0f;
}

// A width of 500 gives 3 columns, 100 is raised to 2 and 1000 is lowered from 6 to 5. Raising the
// width to 1 first keeps a negative value out of the unsigned cast.
std::size_t dir_listing_columns(float width) {
  return std::clamp<std::size_t>(
      static_cast<std::size_t>(std::floor(std::max(width, 1.0f) / 160.0f)), 2, 5);
}

float dir_listing_height(std::size_t count, bool list_view, float width) {
  if (list_view) return 105.0f + 19.5f * static_cast<float>(count);
  const std::size_t columns = dir_listing_columns(width);
  // Rounds up so a part-filled row counts: 7 entries in 3 columns take 3 rows, for a height of
  // 179.
  const std::size_t rows = (count + columns - 1) / columns;
  return rows == 0 ? 105.0f : 101.0f + 26.0f * static_cast<float>(rows);
}

DirListingLayout layout_dir_listing(const std::vector<DirEntry>& entries, bool list_view,
                                    float width) {
  DirListingLayout layout;
  const float w = std::max(width, 1.0f);
  layout.width = w;
  // The controls hang from the right edge. At width 500, x0 is 464, so the list toggle spans 464
  // to 486 and the grid toggle 442 to 464.
  const float x0 = w - 36.0f;
  layout.view_list_toggle = {x0, 22, x0 + 22, 40};
  layout.view_grid_toggle = {x0 - 22, 22, x0, 40};
  layout.sort_size_toggle = {x0 - 60, 22, x0 - 32, 40};
  layout.sort_name_toggle = {x0 - 102, 22, x0 - 70, 40};
  const std::size_t n = entries.size();
  layout.entries.reserve(n);
  layout.centers.reserve(n);
  if (list_view) {
    for (std::size_t k = 0; k < n; ++k) {
      // Rows are 19.5 apart and 11.5 tall. paint_listing computes the same row positions itself
      // for the list view, so change both together.
      const float t = 64.0f + 19.5f * static_cast<float>(k);
      layout.entries.push_back({{26, t, w - 134, t + 11.5f}, k, !entries[k].is_file});
      layout.centers.push_back(t + 5.75f);
    }
    layout.height = dir_listing_height(n, true, w);
    return layout;
  }
  const std::size_t columns = dir_listing_columns(w);
  layout.columns = columns;
  const float cw = w / static_cast<float>(columns);
  for (std::size_t k = 0; k < n; ++k) {
    // Entries fill row by row: with 3 columns, entry 7 lands in row 2, column 1.
    const std::size_t r = k / columns;
    const std::size_t c = k % columns;
    const float y = 60.0f + 26.0f * static_cast<float>(r);
    const float left = static_cast<float>(c) * cw;
    // A cell is as wide as its label, capped at the column width, so the space after a short name
    // belongs to no entry.
    layout.entries.push_back(
        {{left, y, left + std::min(listing_label_width(entries[k]), cw), y + 22},
         k,
         !entries[k].is_file});
    layout.centers.push_back(y + 11.0f);
  }
  layout.height = dir_listing_height(n, false, w);
  return layout;
}

// Gives the entry index and the column within its label. A point outside the rectangles snaps to a
// nearby entry, so a drag can leave the names and still select.
std::optional<std::pair<std::size_t, std::size_t>> dir_listing_hit(
    const DirListingLayout& layout, float x, float y, const std::vector<DirEntry>& entries,
    bool list_view) {
  const ListingEntryRect* chosen = nullptr;
  for (const ListingEntryRect& entry : layout.entries) {
    if (entry.rect.contains(x, y)) {
      chosen = &entry;
      break;
    }
  }
  if (!chosen && layout.entries.empty()) return std::nullopt;
  if (!chosen && list_view) {
    float best = std::numeric_limits<float>::infinity();
    for (const ListingEntryRect& entry : layout.entries) {
      const float cx = (entry.rect.left + entry.rect.right) / 2;
      const float cy = (entry.rect.top + entry.rect.bottom) / 2;
      // Sideways distance counts for a twentieth of vertical distance, so being 200 off to the
      // side weighs as much as 10 up or down.
      const float score = std::fabs(x - cx) * 0.05f + std::fabs(y - cy);
      if (score < best) {
        best = score;
        chosen = &entry;
      }
    }
  } else if (!chosen) {
    std::vector<float> tops;
    for (const ListingEntryRect& entry : layout.entries) tops.push_back(entry.rect.top);
    std::ranges::sort(tops);
    std::vector<float> rows;
    for (float top : tops) {
      // Tops closer than 0.5 count as one row, which absorbs float rounding.
      if (rows.empty() || top - rows.back() >= 0.5f) rows.push_back(top);
    }
    float row_top = rows.front();
    for (float top : rows) {
      if (std::fabs(top - y) < std::fabs(row_top - y)) row_top = top;
    }
    std::vector<const ListingEntryRect*> row;
    for (const ListingEntryRect& entry : layout.entries) {
      if (std::fabs(entry.rect.top - row_top) < 0.5f) row.push_back(&entry);
    }
    std::ranges::sort(row, {}, [](const ListingEntryRect* e) { return e->rect.left; });
    // The floor of 1 avoids dividing by zero, as the list view branch of the layout does not set
    // columns.
    const std::size_t columns = std::max<std::size_t>(layout.columns, 1);
    const float cw = layout.width / static_cast<float>(columns);
    const std::size_t column =
        std::min(static_cast<std::size_t>(std::max(std::floor(x / cw), 0.0f)), columns - 1);
    // The last row may be short: with 7 entries in 3 columns, a point over its third column picks
    // entry 6.
    chosen = column < row.size() ? row[column] : row.back();
  }
  // The layout and the entries are passed separately, so the index is checked before use.
  if (chosen->entry_index >= entries.size()) return std::nullopt;
  const DirEntry& entry = entries[chosen->entry_index];
  const std::size_t label_columns = std::max<std::size_t>(display_width(listing_label(entry)), 1);
  const float label_start = chosen->rect.left + 22.0f;
  std::size_t column = 0;
  // Outside the rectangle the column is one end of the label: 0 before the text starts, the full
  // width otherwise.
  if (!chosen->rect.contains(x, y)) {
    column = x < label_start ? 0 : label_columns;
  } else {
    column = std::min(
        static_cast<std::size_t>(std::floor(std::max(x - label_start, 0.0f) / kListingCharAdvance)),
        label_columns);
  }
  return std::pair{std::min<std::size_t>(chosen->entry_index, entries.size() - 1), column};
}

ListingTarget DirListingLayout::target_at(float x, float y) const {
  // Right and bottom edges are excluded, so a point on the edge shared by the grid and list
  // toggles belongs to the list toggle.
  const auto holds = [&](const ListingRect& r) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
  };
  using Kind = ListingTargetKind;
  // The flag's meaning depends on the kind: true is size for a sort toggle, list for a view
  // toggle, and a folder for an entry.
  if (holds(sort_name_toggle)) return {0, Kind::SortToggle, false, 0};
  if (holds(sort_size_toggle)) return {0, Kind::SortToggle, true, 0};
  if (holds(view_grid_toggle)) return {0, Kind::ViewToggle, false, 0};
  if (holds(view_list_toggle)) return {0, Kind::ViewToggle, true, 0};
  for (const ListingEntryRect& entry : entries) {
    if (holds(entry.rect)) return {0, Kind::Entry, entry.is_dir, entry.entry_index};
  }
  return {};
}

}  // namespace kelmora::terminal::render
