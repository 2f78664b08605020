// Plain rects that an opaque plain rect pushed after them in their layer draws over are drawn
// only where they show, opaque plain rects are written without blending, and opaque rects with
// opaque borders on whole pixels are drawn as plain quads. Frames drawn so, whole and area by
// area, must be the frames drawn with every rect whole, shaded as given and blended, to the bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "golden.hpp"
#include "pattern_glyphs.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui::rendering {
namespace {

using scene::ColorU;
using scene::RectF;

RectF edges(float left, float top, float right, float bottom) {
  return {{left, top}, {right, bottom}};
}

void push_plain(scene::Scene& s, RectF bounds, ColorU color) {
  s.push_rect(bounds).background = scene::Fill::solid(color);
}

void push_text(scene::Scene& s, scene::Vector2F at, int glyphs, ColorU color) {
  for (int i = 0; i < glyphs; ++i) {
    s.push_glyph({at.x + static_cast<float>(i) * 7.5f, at.y}, 1, 0, 12, color);
  }
}

// A run of cells with translucent backgrounds, some with glyphs.
void push_cells(scene::Scene& s, scene::Vector2F at, std::uint32_t columns, std::uint32_t rows) {
  auto& run = s.push_cell_run(at, {8, 16}, 12, 12, columns, rows);
  for (std::uint32_t i = 0; i < columns * rows; ++i) {
    scene::Cell& cell = run.cells[i];
    if (i % 3 != 0) {
      cell.flags |= scene::Cell::kBackground;
      cell.background = {static_cast<std::uint8_t>(40 + i * 13), 90, 200, 150};
    }
    if (i % 4 != 1) {
      cell.flags |= scene::Cell::kGlyph;
      cell.glyph_id = 2;
      cell.foreground = {240, static_cast<std::uint8_t>(250 - i * 7), 80, 255};
    }
  }
}

// A small rect under the covers that moves from frame to frame, so that the second frame is
// drawn only where the two differ: across cover edges.
void push_marker(scene::Scene& s, int frame, scene::Vector2F first, scene::Vector2F second) {
  const scene::Vector2F at = frame == 0 ? first : second;
  push_plain(s, RectF::from_origin_size(at, {7, 5}), {255, 240, 0, 255});
}

struct CoveredRectsCase {
  const char* what;
  float scale;
  std::function<void(scene::Scene&, int frame)> push;
};

// A window: its backdrop, a title bar and a pane over nearly all of it, text on both, and a
// grid of cells in the pane.
void window_frame(scene::Scene& s, int frame) {
  push_plain(s, edges(0, 0, 320, 200), {30, 30, 36, 255});
  push_marker(s, frame, {0, 0}, {60, 28});
  push_plain(s, edges(1, 1, 319, 31), {50, 52, 60, 255});
  push_plain(s, edges(1, 31, 319, 199), {16, 16, 20, 255});
  push_text(s, {6, 20}, 8, {220, 220, 230, 255});
  push_cells(s, {9, 40}, 12, 3);
  push_text(s, {10, 150}, frame == 0 ? 10 : 12, {180, 230, 180, 255});
}

// Covers with edges between pixels, over a rect that is itself off whole pixels, in a layer
// over another: a pixel whose centre a cover's edge passes by is drawn by the rect under it.
void fractional_covers(scene::Scene& s, int frame, ColorU cover) {
  push_plain(s, edges(0, 0, 320, 200), {200, 40, 40, 255});
  s.push_layer(scene::ClipBounds::exactly(edges(0, 0, 320, 200)));
  push_plain(s, edges(3.3f, 2.7f, 310.2f, 190.6f), {20, 90, 220, 255});
  push_marker(s, frame, {8.5f, 18.2f}, {108.3f, 77.6f});
  push_plain(s, edges(10.6f, 20.4f, 110.4f, 80.6f), cover);
  push_plain(s, edges(150.2f, 5.5f, 306.7f, 70.5f), cover);
  push_plain(s, edges(20.45f, 100.55f, 200.55f, 180.45f), cover);
  push_text(s, {12, 40}, 6, {255, 255, 255, 200});
  s.pop_layer();
}

// Rects, cells and glyphs pushed between a rect and its cover: what lies between is drawn
// over too, but the layer's glyphs, its cells' glyphs included, lie over every rect of it.
void draws_between(scene::Scene& s, int frame) {
  push_plain(s, edges(0, 0, 320, 200), {10, 60, 30, 255});
  push_plain(s, edges(4, 4, 316, 196), {90, 30, 120, 255});
  auto& rounded = s.push_rect(edges(20, 10, 80, 50));
  rounded.background = scene::Fill::solid({250, 160, 20, 255});
  rounded.corner_radius.fill(scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 6});
  push_cells(s, {30, 40}, 10, 3);
  push_text(s, {14, 30}, 10, {255, 255, 255, 255});
  push_marker(s, frame, {12, 60}, {200, 170});
  push_plain(s, edges(10, 20, 250, 180), {40, 40, 48, 255});
  // A cover with a shadow: the shadow is drawn before it, over what lies below.
  auto& shadowed = s.push_rect(edges(260, 8, 312, 120));
  shadowed.background = scene::Fill::solid({70, 120, 70, 255});
  shadowed.drop_shadow = scene::DropShadow{{2, 3}, {0, 0, 0, 160}, 4, 1};
  push_text(s, {124, 90}, 8, {255, 220, 200, 255});
}

// A cover that spans a rect's width, one that holds a rect whole, covers over covers, and
// rects pushed after a large opaque one, which it does not cover.
void partial_covers(scene::Scene& s, int frame) {
  push_plain(s, edges(0, 0, 320, 200), {60, 60, 70, 255});
  push_plain(s, edges(20, 10, 160, 180), {160, 40, 40, 255});
  push_plain(s, edges(220, 30, 260, 80), {40, 160, 40, 255});
  push_marker(s, frame, {17, 58}, {158, 112});
  push_plain(s, edges(10, 60, 180, 120), {40, 40, 160, 255});
  push_plain(s, edges(200, 10, 300, 140), {200, 200, 40, 255});
  push_plain(s, edges(100, 40, 250, 160), {30, 140, 140, 255});
  push_plain(s, edges(240, 100, 280, 130), {255, 255, 255, 255});
}

// Opaque and translucent plain rects stacked in turn, with rects of the other pipeline and
// cells between: each is drawn over the one pushed before it, whichever way it is written.
void opaque_and_translucent(scene::Scene& s, int frame) {
  push_plain(s, edges(0, 0, 320, 200), {30, 30, 36, 255});
  push_plain(s, edges(10, 10, 200, 120), {200, 60, 60, 255});
  push_plain(s, edges(40, 30, 240, 150), {60, 200, 60, 128});
  push_plain(s, edges(70, 50, 160, 180), {60, 60, 220, 255});
  push_marker(s, frame, {100, 100}, {150, 60});
  push_plain(s, edges(20.5f, 90.5f, 300.5f, 140.5f), {250, 250, 250, 90});
  auto& rounded = s.push_rect(edges(150, 20, 260, 110));
  rounded.background = scene::Fill::solid({240, 200, 40, 255});
  rounded.corner_radius.fill(scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 8});
  push_plain(s, edges(180, 40, 300, 80), {20, 160, 200, 255});
  push_cells(s, {8, 150}, 14, 2);
  push_plain(s, edges(5, 155, 90, 195), {255, 255, 255, 255});
  push_plain(s, edges(60, 160, 140, 190), {0, 0, 0, 40});
  push_text(s, {12, 30}, 10, {255, 255, 255, 255});
}

scene::Rect& push_bordered(scene::Scene& s, RectF bounds, ColorU color, ColorU border, float width,
                           scene::BorderSides sides) {
  auto& rect = s.push_rect(bounds);
  rect.background = scene::Fill::solid(color);
  rect.border = {scene::Fill::solid(border), width, std::nullopt, sides};
  return rect;
}

// Opaque rects with opaque borders and square corners, drawn as plain quads of their two
// colours where their edges and borders lie on whole pixels, among bordered rects that must be
// shaded: borders between pixels, a translucent border, a dashed one, rounded corners, a
// translucent background, and a border wider than half its rect, where the shader measures the
// far half of the rect from its other side.
void bordered_rects(scene::Scene& s, int frame) {
  constexpr scene::BorderSides kBottom{false, false, true, false};
  constexpr scene::BorderSides kTopLeft{true, true, false, false};
  constexpr scene::BorderSides kLeft{false, true, false, false};
  push_plain(s, edges(0, 0, 320, 200), {12, 12, 14, 255});
  push_plain(s, edges(30, 120, 300, 190), {90, 160, 40, 255});
  push_marker(s, frame, {4, 38}, {150, 117});
  push_bordered(s, edges(1, 1, 319, 41), {30, 31, 36, 255}, {80, 80, 90, 255}, 1, kBottom);
  push_bordered(s, edges(1, 41, 319, 77), {24, 25, 30, 255}, {200, 200, 255, 120}, 1, kBottom);
  push_bordered(s, edges(10.3f, 80.6f, 150.7f, 120.2f), {50, 40, 90, 255}, {255, 255, 255, 255},
                2.5f, scene::kAllSides);
  push_bordered(s, edges(20, 124, 98, 150), {40, 44, 52, 255}, {250, 120, 20, 255}, 3, kTopLeft);
  auto& dashed = push_bordered(s, edges(160, 82, 290, 115), {70, 20, 20, 255}, {250, 200, 0, 255},
                               2, scene::kAllSides);
  dashed.border.dash = scene::BorderDash{6, 4, scene::BorderDash::Spacing::Exact};
  auto& rounded = push_bordered(s, edges(100, 118, 240, 185), {20, 70, 90, 255},
                                {255, 255, 255, 255}, 1, scene::kAllSides);
  rounded.corner_radius.fill(scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 10});
  push_bordered(s, edges(245, 118, 290, 196), {240, 240, 240, 200}, {0, 0, 0, 255}, 1,
                scene::kAllSides);
  push_bordered(s, edges(300, 100, 304, 150), {200, 40, 200, 255}, {0, 255, 255, 255}, 3, kLeft);
  push_bordered(s, edges(306, 100, 316, 150), {200, 40, 200, 255}, {0, 255, 255, 255}, 5,
                scene::kAllSides);
  push_text(s, {12, 26}, 10, {220, 220, 230, 255});
}

// More covers over a rect than it is cut into parts for: the rest of it is drawn whole.
void many_covers(scene::Scene& s, int frame) {
  push_plain(s, edges(0, 0, 320, 200), {120, 20, 60, 255});
  push_marker(s, frame, {5, 5}, {155, 65});
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      const float x = 4 + static_cast<float>(i) * 78.3f;
      const float y = 4 + static_cast<float>(j) * 64.7f;
      push_plain(s, edges(x, y, x + 75, y + 60),
                 {static_cast<std::uint8_t>(40 * i), static_cast<std::uint8_t>(70 * j), 200, 255});
    }
  }
}

// The covers in a clipped layer whose clip cuts them, over a layer drawn before it.
void clipped_covers(scene::Scene& s, int frame) {
  push_plain(s, edges(0, 0, 320, 200), {20, 20, 20, 255});
  s.push_layer(scene::ClipBounds::exactly(edges(15.5f, 10.5f, 250.5f, 170.5f)));
  push_plain(s, edges(0, 0, 320, 200), {200, 100, 0, 255});
  push_marker(s, frame, {12, 30}, {256, 60});
  push_plain(s, edges(10, 20, 260, 150), {0, 100, 200, 255});
  s.pop_layer();
  push_text(s, {20, 60}, 12, {255, 255, 255, 255});
}

class CoveredRects : public ::testing::TestWithParam<CoveredRectsCase> {
 protected:
  void SetUp() override {
    validation_before_ = gpu::validation_message_count();
    auto culled = WindowRenderer::offscreen(kWidth, kHeight, glyphs_);
    if (!culled) GTEST_SKIP() << "no GPU: " << culled.error().message();
    culled_ = std::move(*culled);
    WindowRendererOptions options;
    options.redraw_whole = true;
    options.renderer.draw_covered_rects = true;
    options.renderer.blend_opaque_rects = true;
    options.renderer.draw_bordered_rects_whole = true;
    auto whole = WindowRenderer::offscreen(kWidth, kHeight, glyphs_, options);
    ASSERT_TRUE(whole) << whole.error().message();
    whole_ = std::move(*whole);
  }
  void TearDown() override {
    culled_.reset();
    whole_.reset();
    EXPECT_EQ(gpu::validation_message_count(), validation_before_)
        << "the validation layers reported problems";
  }

  static CapturedFrame draw(WindowRenderer& window, const scene::Scene& scene) {
    std::optional<CapturedFrame> captured;
    window.capture_next_frame([&](CapturedFrame f) { captured = std::move(f); });
    auto drawn = window.draw(scene, kWidth, kHeight);
    EXPECT_TRUE(drawn) << drawn.error().text();
    return captured.value_or(CapturedFrame{});
  }

  static constexpr float kWidth = 320;
  static constexpr float kHeight = 200;
  testing::pattern_glyphs::PatternGlyphs glyphs_;
  std::unique_ptr<WindowRenderer> culled_;
  std::unique_ptr<WindowRenderer> whole_;
  std::uint64_t validation_before_ = 0;
};

TEST_P(CoveredRects, DrawTheFrameEveryRectDrawnWholeDraws) {
  const auto& c = GetParam();
  // The second frame is drawn only where it differs from the first, over what that left.
  for (int frame = 0; frame < 2; ++frame) {
    scene::Scene s(c.scale);
    c.push(s, frame);
    EXPECT_EQ(testing::frame_differences(draw(*culled_, s), draw(*whole_, s)), "")
        << c.what << ", frame " << frame;
  }
}

const ColorU kOpaque{230, 230, 235, 255};
// Nearly opaque: what lies under it still shows, by a level.
const ColorU kNearlyOpaque{230, 230, 235, 254};

INSTANTIATE_TEST_SUITE_P(
    Cases, CoveredRects,
    ::testing::Values(
        CoveredRectsCase{"window", 1.0f, window_frame},
        CoveredRectsCase{"window scaled", 1.5f, window_frame},
        CoveredRectsCase{"fractional covers", 1.0f,
                         [](scene::Scene& s, int frame) { fractional_covers(s, frame, kOpaque); }},
        CoveredRectsCase{"fractional covers scaled", 1.5f,
                         [](scene::Scene& s, int frame) { fractional_covers(s, frame, kOpaque); }},
        CoveredRectsCase{"fractional covers at an odd scale", 1.3f,
                         [](scene::Scene& s, int frame) { fractional_covers(s, frame, kOpaque); }},
        CoveredRectsCase{
            "translucent covers", 1.0f,
            [](scene::Scene& s, int frame) { fractional_covers(s, frame, kNearlyOpaque); }},
        CoveredRectsCase{"draws between", 1.0f, draws_between},
        CoveredRectsCase{"draws between scaled", 1.5f, draws_between},
        CoveredRectsCase{"partial covers", 1.0f, partial_covers},
        CoveredRectsCase{"partial covers scaled", 1.5f, partial_covers},
        CoveredRectsCase{"opaque and translucent in turn", 1.0f, opaque_and_translucent},
        CoveredRectsCase{"opaque and translucent in turn scaled", 1.3f, opaque_and_translucent},
        CoveredRectsCase{"bordered rects", 1.0f, bordered_rects},
        CoveredRectsCase{"bordered rects at twice the size", 2.0f, bordered_rects},
        CoveredRectsCase{"bordered rects at an odd scale", 1.3f, bordered_rects},
        CoveredRectsCase{"more covers than parts", 1.5f, many_covers},
        CoveredRectsCase{"clipped layer", 1.0f, clipped_covers},
        CoveredRectsCase{"clipped layer scaled", 1.5f, clipped_covers}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

}  // namespace
}  // namespace pembraui::rendering
