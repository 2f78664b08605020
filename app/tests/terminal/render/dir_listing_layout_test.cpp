// The directory listing card's geometry and its hit test, in grid and list view.

#include <gtest/gtest.h>

#include <cmath>

#include "kelmora/terminal/render/dir_listing_layout.hpp"
#include "kelmora/terminal/render/dir_listing_paint.hpp"

namespace kelmora::terminal::render {
namespace {

// Checks the numbers a directory card is drawn and clicked by. Generated or hand-written entries
// go through layout_dir_listing at a given width, and the resulting rectangles are compared
// directly or passed to dir_listing_hit, which needs the same entries and view mode the layout was
// built from. The paint helpers for labels, sizes, icons and truncation are checked on plain
// values, with no scene drawn.
std::vector<DirEntry> entries(std::size_t n) {
  std::vector<DirEntry> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({"file" + std::to_string(i) + ".txt", true, {}, {}});
  return out;
}

TEST(DirListingLayout, ColumnsAndHeights) {
  struct Case {
    std::size_t count;
    bool list;
    float width;
    float height;
    std::size_t columns;
  };
  // An empty card is 105 high. Grid rows are 22 with a 4 gap between them, so 7 entries in 3
  // columns give 105 + 3 * 22 + 2 * 4 = 179. List rows add 19.5 each, so 10 give 300, and list
  // view reports 0 columns.
  const Case cases[] = {
      {1, false, 500, 127, 3},  {7, false, 500, 179, 3}, {0, false, 500, 105, 3},
      {0, true, 500, 105, 0},   {10, true, 500, 300, 0}, {3, false, 300, 153, 2},
      {3, false, 1000, 127, 5},
  };
  for (const Case& c : cases) {
    const DirListingLayout layout = layout_dir_listing(entries(c.count), c.list, c.width);
    EXPECT_FLOAT_EQ(layout.height, c.height)
        << c.count << (c.list ? " list" : " grid") << " " << c.width;
    EXPECT_EQ(layout.columns, c.columns);
  }
  const DirListingLayout grid = layout_dir_listing(entries(4), false, 500);
  EXPECT_NEAR(grid.entries[1].rect.left, 166.67f, 0.01f);
  EXPECT_FLOAT_EQ(grid.entries[3].rect.top, 86);  // second row
  EXPECT_EQ(grid.view_list_toggle, (ListingRect{464, 22, 486, 40}));
  EXPECT_EQ(grid.sort_name_toggle, (ListingRect{362, 22, 394, 40}));
}

TEST(DirListingLayout, DirectoryLabelsEndInASlash) {
  const DirEntry src{"src", false, {}, {}};
  EXPECT_EQ(listing_label(src), "src/");
  // Four characters of 6.67 plus 26 of fixed width; the added slash counts as a character.
  EXPECT_NEAR(listing_label_width(src), 52.68f, 0.01f);
}

TEST(DirListingLayout, HitsEntriesAndLabelColumns) {
  const std::vector<DirEntry> list = {
      {"a.txt", true, {}, {}}, {"bb", false, {}, {}}, {"c", true, {}, {}}, {"d", true, {}, {}}};
  const DirListingLayout grid = layout_dir_listing(list, false, 500);  // 3 columns
  struct Case {
    float x, y;
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  };
  // Expected pairs are entry index, then label column. The column is clamped to the label's
  // length, so "d" gives 1 at most.
  const Case cases[] = {
      {22 + 6.67f * 2 + 1, 70, {{0, 2}}},  // inside the first chip, third label character
      {2, 70, {{0, 0}}},                   // inside, left of the label
      {170, 83.5f, {{3, 1}}},              // in the gap between rows: the row whose top is nearer
      {170, 64, {{1, 0}}},                 // inside the second chip, left of its label
      {400, 95, {{3, 1}}},                 // right of the short second row: its last entry, L
  };
  for (const Case& c : cases)
    EXPECT_EQ(dir_listing_hit(grid, c.x, c.y, list, false), c.expected) << c.x;
  const DirListingLayout rows = layout_dir_listing(list, true, 500);
  // Second list row, far right: column 3 because the label is "bb/", slash included.
  EXPECT_EQ(dir_listing_hit(rows, 480, 64 + 19.5f + 5, list, true),
            (std::pair<std::size_t, std::size_t>{1, 3}));
  EXPECT_EQ(dir_listing_hit(layout_dir_listing({}, true, 500), 10, 10, {}, true), std::nullopt);
}

TEST(DirListingPaint, SizesIconsAndTruncation) {
  // The unit is picked before rounding, so one byte short of a megabyte prints as 1024.0 KB.
  const std::pair<std::uint64_t, std::string_view> sizes[] = {
      {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1ULL << 30, "1.0 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(listing_size_text(bytes), text);
  const auto& colors = theme::kDarkThemeColors;
  // The flag here is true for a directory, the reverse of DirEntry's, where false gives the slash.
  // Extensions match in any case, and a bare "rs" has none.
  EXPECT_EQ(dir_entry_icon("CONFIG.TOML", false, colors).first, "\u2699");
  EXPECT_EQ(dir_entry_icon("x.md", false, colors).first, "\u270e");
  EXPECT_EQ(dir_entry_icon("rs", false, colors).first, "\u00b7");
  EXPECT_EQ(dir_entry_icon("lib", true, colors).first, "\u25b8");
  const std::string cut = truncate_to_width("a_rather_long_file_name.txt", 60);
  EXPECT_TRUE(cut.ends_with("\u2026"));
  EXPECT_EQ(truncate_to_width("short", 60), "short");
}

}  // namespace
}  // namespace kelmora::terminal::render
