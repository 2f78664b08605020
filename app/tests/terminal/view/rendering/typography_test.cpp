/*
 * Checks the path from the user's font settings to the terminal's grid: settings are clamped to
 * usable values, a change between two settings is classed by what it invalidates, and the applied
 * values reach process globals. From there a font family is resolved, its cell measured, and the
 * cell divided into the padded viewport to give columns and rows. Odd input such as zero, NaN, an
 * unknown family or a missing font store must still give the stated fallback at each step.
 */
#include "kelmora/terminal/view/rendering/typography.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::view {
namespace {

settings::TerminalPrefs prefs(float size, std::uint32_t pct,
                              std::optional<std::string> family = std::nullopt) {
  settings::TerminalPrefs p;
  p.font_size = size;
  p.line_height_pct = pct;
  p.font_family = std::move(family);
  return p;
}

TEST(TypographyTest, SettingsAreClampedNotRewritten) {
  struct Case {
    float size;
    std::uint32_t pct;
    float applied_size;
    float ratio;
  };
  // Sizes are held to 10 to 20 and percentages to 100 to 200, then divided by 100: 30 at 250%
  // becomes 20 with ratio 2.0. NaN cannot be ordered against the limits, so it has a result of its
  // own, 14.
  const Case cases[] = {{8, 120, 10, 1.2f}, {14, 100, 14, 1.0f}, {14, 0, 14, 1.0f},
                        {14, 50, 14, 1.0f}, {30, 250, 20, 2.0f}, {NAN, 150, 14, 1.5f}};
  for (const auto& c : cases) {
    const auto clamped = clamp_typography(prefs(c.size, c.pct));
    EXPECT_EQ(clamped.font_size, c.applied_size) << c.size;
    EXPECT_FLOAT_EQ(clamped.ratio, c.ratio) << c.pct;
  }
}

TEST(TypographyTest, ChangesNameWhatMustBeRecomputed) {
  EXPECT_EQ(typography_change(prefs(14, 120), prefs(14, 120)), TypographyChange::None);
  EXPECT_EQ(typography_change(prefs(14, 120), prefs(15, 120)), TypographyChange::Metrics);
  EXPECT_EQ(typography_change(prefs(14, 120), prefs(14, 140)), TypographyChange::Metrics);
  EXPECT_EQ(typography_change(prefs(14, 120), prefs(14, 120, "Hack")),
            TypographyChange::FamilyAndMetrics);
  // NaN is unequal even to itself, so two settings that both hold it count as a change of metrics.
  EXPECT_EQ(typography_change(prefs(NAN, 120), prefs(NAN, 120)), TypographyChange::Metrics);
}

TEST(TypographyTest, GlobalsTakeTheirFloors) {
  apply_global_typography({12, 1.0f});
  EXPECT_EQ(terminal_font_size(), 12.0f);
  EXPECT_EQ(global_line_height_ratio(), 1.0f);
  EXPECT_EQ(pembraui_core::ui_components::line_height_ratio(), 1.0f);
  // The two ratios part here: the terminal keeps 0.5 as given, while the UI components' ratio
  // stops at its floor of 0.8.
  apply_global_typography({12, 0.5f});
  EXPECT_EQ(global_line_height_ratio(), 0.5f);
  EXPECT_EQ(pembraui_core::ui_components::line_height_ratio(), 0.8f);
  // A stored size of zero is not used for drawing; the effective size falls back to 14.
  set_terminal_font_size(0);
  EXPECT_EQ(effective_font_size(), 14.0f);
}

TEST(TypographyTest, CellsOfARealMonospacedFont) {
  auto store = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(store.has_value()) << store.error().message();
  TerminalFonts fonts(std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store)));
  const auto resolved = fonts.resolve_family(std::nullopt);
  ASSERT_TRUE(resolved.has_value());
  const auto family = *resolved;
  // An unknown name must resolve to the same family as no name at all.
  EXPECT_EQ(fonts.resolve_family(std::string("no such family anywhere")), family);
  const CellSize at14 = fonts.cell_size(family, 14, 1.2f);
  const CellSize at20 = fonts.cell_size(family, 20, 1.5f);
  EXPECT_GT(at14.width, 5.0f);
  EXPECT_NEAR(at20.width / at14.width, 20.0f / 14.0f, 0.01f);
  // Height comes from the font size times the ratio, 20 * 1.5 = 30, whereas width is measured and
  // grows in proportion to the size.
  EXPECT_FLOAT_EQ(at20.height, 30.0f);
  EXPECT_EQ(TerminalFonts(nullptr).resolve_family(std::nullopt), std::nullopt);
  // Without a store there is nothing to measure, so the width is a fixed estimate, while the
  // height still follows 14 * 1.2 = 16.8.
  const CellSize none = TerminalFonts(nullptr).cell_size(0, 14, 1.2f);
  EXPECT_FLOAT_EQ(none.width, 7.8f);
  EXPECT_FLOAT_EQ(none.height, 16.8f);
}

TEST(TypographyTest, ThePreferredFontIsLoggedOrItsFallBackWarned) {
  auto created = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(created.has_value()) << created.error().message();
  std::shared_ptr<pembraui_core::fonts::FontStore> store(std::move(*created));
  TerminalFonts fonts(store);
  {
    // A preferred family that loads is the answer; the built-in one is not registered.
    kelmora_common::testing::LogCapture log;
    const auto family = fonts.resolve_family(std::string("Hack"));
    ASSERT_TRUE(family.has_value());
    EXPECT_TRUE(log.contains("[fonts] terminal font: 'Hack' (user setting, id FamilyId(" +
                             std::to_string(*family) + "))"));
    // This must come before the blocks below: they share the store, and resolving without a usable
    // preferred name registers the built-in family in it.
    EXPECT_FALSE(store->family_id_by_name("Fira Code").has_value());
  }
  {
    // No preferred name: the built-in family, quietly.
    kelmora_common::testing::LogCapture log;
    ASSERT_TRUE(fonts.resolve_family(std::nullopt).has_value());
    EXPECT_EQ(fonts.resolve_family(std::nullopt), store->family_id_by_name("Fira Code"));
    EXPECT_FALSE(log.contains("[fonts] terminal font: "));
    EXPECT_FALSE(log.contains("[fonts] preferred terminal font"));
  }
  {
    kelmora_common::testing::LogCapture log;
    EXPECT_TRUE(fonts.resolve_family(std::string("No Such Family Anywhere")).has_value());
    EXPECT_TRUE(
        log.contains("[fonts] preferred terminal font 'No Such Family Anywhere' unavailable - "
                     "falling back to bundled Fira Code"));
    EXPECT_FALSE(log.contains("[fonts] terminal font: "));
  }
}

TEST(TypographyTest, TheGridTakesWhatFitsInsideThePaddingOfTheViewport) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    CellSize cell;
    float width;
    float height;
    GridSize grid;
  };
  // The expected grids follow from 32 px of horizontal and 12 px of vertical padding: 760 - 32 =
  // 728, and 728 / 8.4 = 86.7 gives 86 columns; 480 - 12 = 468, and 468 / 18 gives 26 rows. Part
  // cells are dropped. The result never goes below 2 columns by 1 row, which also covers NaN
  // sizes, nor above 65535 either way.
  const Case cases[] = {
      {"the nominal viewport", {8.4f, 18}, 760, 480, {86, 26}},
      {"a laid-out pane", {8, 16}, 800, 525, {96, 32}},
      {"a cell wider than the viewport", {365, 18}, 760, 480, {2, 26}},
      {"a cell taller than the viewport", {8.4f, 235}, 760, 480, {86, 1}},
      {"a cell of no size counts as one pixel", {0, 0}, 760, 480, {728, 468}},
      {"a cell that is not a number counts as one pixel", {kNaN, kNaN}, 760, 480, {728, 468}},
      {"a pane narrower than its padding", {8, 16}, 20, 525, {2, 32}},
      {"a viewport lower than its padding", {8, 16}, 800, 20, {96, 1}},
      {"a size that is not a number", {8, 16}, kNaN, kNaN, {2, 1}},
      {"more cells than a size can count", {1, 1}, 1e9f, 1e9f, {65535, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GridSize grid = grid_size_for(c.cell, c.width, c.height);
    EXPECT_EQ(grid.cols, c.grid.cols);
    EXPECT_EQ(grid.rows, c.grid.rows);
  }
}
}  // namespace
}  // namespace kelmora::terminal::view
