#pragma once

// The geometry of a directory listing card: its sort and view toggles, one rectangle per
// entry in a grid of chips or a list of rows, and the card height. Painting and hit tests
// both take it relative to the listing origin, so they agree on where an entry is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::terminal::render {

struct ListingRect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  bool contains(float x, float y) const {
    return x >= left && x <= right && y >= top && y <= bottom;
  }
  friend bool operator==(const ListingRect&, const ListingRect&) = default;
};

// One entry as the block list shows it.
struct DirEntry {
  std::string name;
  bool is_file = true;
  std::optional<std::uint64_t> size;
  std::optional<std::string> second;  // shown at the right end of a list row
};

// A block's listing: its directory and entries in display order.
struct DirListing {
  std::string cwd;
  std::vector<DirEntry> entries;
};

struct ListingEntryRect {
  ListingRect rect;
  std::uint64_t entry_index = 0;
  bool is_dir = false;
};

enum class ListingTargetKind : std::uint8_t { None, Entry, SortToggle, ViewToggle };

// What a point over a listing hits. `value`: an entry's is-directory flag, the sort toggle's
// by-size flag, the view toggle's list flag.
struct ListingTarget {
  std::uint64_t block = 0;
  ListingTargetKind kind = ListingTargetKind::None;
  bool value = false;
  std::uint64_t entry_index = 0;
  friend bool operator==(const ListingTarget&, const ListingTarget&) = default;
};

struct DirListingLayout {
  ListingRect sort_name_toggle;
  ListingRect sort_size_toggle;
  ListingRect view_grid_toggle;
  ListingRect view_list_toggle;
  std::vector<ListingEntryRect> entries;
  std::vector<float> centers;
  float width = 1;
  float height = 0;
  std::size_t columns = 0;  // grid view only

  // The toggle or entry whose rectangle holds the point (relative to the listing origin,
  // right and bottom edges outside), toggles first; the block is left 0.
  ListingTarget target_at(float x, float y) const;
};

inline constexpr float kListingCharAdvance = 11.5f * 0.58f;

// The label an entry is shown with: a directory's name ends in "/".
std::string listing_label(const DirEntry& entry);
// n display columns x the listing font's advance, plus 26 px of icon and padding.
float listing_label_width(const DirEntry& entry);

// The card height of `count` entries, as layout_dir_listing gives it.
float dir_listing_height(std::size_t count, bool list_view, float width);
// The columns of the grid view at `width`: 2 to 5 of at least 160 px.
std::size_t dir_listing_columns(float width);

DirListingLayout layout_dir_listing(const std::vector<DirEntry>& entries, bool list_view,
                                    float width);

// The entry and label column under a point relative to the listing origin.
std::optional<std::pair<std::size_t, std::size_t>> dir_listing_hit(
    const DirListingLayout& layout, float x, float y, const std::vector<DirEntry>& entries,
    bool list_view);

}  // namespace kelmora::terminal::render
