// The frame of windows without a system title bar and the placement of windows on a
// desktop of several monitors.

#include "pembraui/windowing/window_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pembraui::windowing {
namespace {

TEST(ResizeEdgeTest, BorderOfAScaledWindow) {
  // 1000 x 600 logical pixels at 1.5.
  const core::Vector2F physical{1500, 900};
  // Positions are logical while the size is physical: 1500 x 900 at 1.5 is 1000 x 600. The border
  // is just under 4 logical pixels wide, so x = 996 is still inside and 996.5 is on the east edge.
  // Where two borders meet, the corner wins.
  const std::pair<core::Vector2F, std::optional<ResizeEdge>> cases[] = {
      {{2, 300}, ResizeEdge::West},
      {{998, 2}, ResizeEdge::NorthEast},
      {{500, 597}, ResizeEdge::South},
      {{500, 300}, std::nullopt},
      {{996, 300}, std::nullopt},
      {{996.5f, 300}, ResizeEdge::East},
      {{1, 1}, ResizeEdge::NorthWest},
      {{500, 1}, ResizeEdge::North},
      {{1, 599}, ResizeEdge::SouthWest},
      {{999, 599}, ResizeEdge::SouthEast},
      {{4, 4}, std::nullopt},
  };
  for (const auto& [position, edge] : cases) {
    EXPECT_EQ(resize_edge_at(position, physical, 1.5f), edge) << position.x << "," << position.y;
  }
}

Monitor monitor(int left, int top, int width, int height, std::optional<float> dpi = {},
                bool primary = false) {
  return Monitor{left, top, width, height, primary, dpi, 0};
}

TEST(MonitorTest, EachMonitorHasItsOwnLogicalCoordinates) {
  // 192 dpi is twice the usual 96, so position and size are both halved: 1920 to 960, 2560 to
  // 1280. Without a dpi the scale is 1.
  EXPECT_EQ(logical_bounds(monitor(1920, 0, 2560, 1440, 192)),
            (core::RectF{{960, 0}, {1280, 720}}));
  EXPECT_EQ(logical_bounds(monitor(0, 0, 1920, 1080)), (core::RectF{{0, 0}, {1920, 1080}}));
  // A dpi of zero counts as unknown; taken literally, it would make the scale zero.
  EXPECT_EQ(monitor_scale(monitor(0, 0, 1, 1, 0.0f)), 1.0f);
}

TEST(MonitorTest, ARectangleGoesToTheMonitorItOverlapsMost) {
  std::vector<Monitor> monitors{monitor(0, 0, 1000, 1000), monitor(1000, 0, 1000, 1000)};
  struct Case {
    core::RectF rect;
    std::optional<std::size_t> chosen;
  };
  // The 300 x 100 rectangle at 900, 900 covers 100 x 100 of the first monitor and 200 x 100 of the
  // second, so it goes to the second.
  const Case cases[] = {
      // 100 x 100 on the first, 200 x 50 on the second: equal, the later one wins.
      {{{900, 950}, {300, 50}}, 1},
      {{{900, 900}, {300, 100}}, 1},
      {{{100, 100}, {800, 600}}, 0},
      // Touching an edge is no overlap.
      {{{2000, 0}, {100, 100}}, std::nullopt},
      {{{-500, -500}, {100, 100}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_monitor(c.rect, monitors), c.chosen);
}

TEST(MonitorTest, PhysicalPositionsRoundAndClamp) {
  EXPECT_EQ(physical_position({100, 100}, 1.5f), (std::pair{150, 150}));
  // Halves round away from zero.
  EXPECT_EQ(physical_position({-0.5f, 2.5f}, 1), (std::pair{-1, 3}));
  // NaN becomes 0, and a value too large for an int becomes the largest int.
  EXPECT_EQ(physical_position({NAN, 1e30f}, 1), (std::pair{0, 2147483647}));
}

TEST(MonitorTest, OffscreenWindowsMoveBackVertically) {
  struct Case {
    int y, height, top, monitor_height;
    std::optional<int> shift;
  };
  // The shift brings the nearer edge back: from -40 down by 40, or up by 120 when 600 + 600 passes
  // 1080. A window that starts below the monitor altogether, as at 3000, gets none. The last
  // monitor starts at 1080, so 1000 moves down by 80.
  const Case cases[] = {
      {-40, 600, 0, 1080, 40},           {600, 600, 0, 1080, -120},
      {100, 600, 0, 1080, std::nullopt}, {3000, 600, 0, 1080, std::nullopt},
      {1000, 200, 1080, 1080, 80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offscreen_shift(c.y, c.height, c.top, c.monitor_height), c.shift) << c.y;
  }
}

TEST(MonitorTest, DisplayBoundsSkipThePrimary) {
  std::vector<Monitor> monitors{monitor(0, 0, 100, 100), monitor(100, 0, 200, 200, {}, true),
                                monitor(300, 0, 300, 300)};
  // No index means the primary.
  EXPECT_EQ(display_bounds(monitors, std::nullopt), (core::RectF{{100, 0}, {200, 200}}));
  // An index counts only the other monitors, so 1 is the third entry here.
  EXPECT_EQ(display_bounds(monitors, 1), (core::RectF{{300, 0}, {300, 300}}));
  auto missing = display_bounds(monitors, 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Could not find monitor handle for 5");
  auto none = display_bounds(std::span<const Monitor>{}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No primary monitor found");
}

}  // namespace
}  // namespace pembraui::windowing
