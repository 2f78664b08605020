// The CPU half of the pipelines: rect instances (shadows, radii, borders, dashes),
// opacity and subpixel quantisation, atlas packing, layer scissors and the surface
// configuration rules.

#include "pembraui/rendering/instances.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "pembraui/rendering/renderer.hpp"

namespace pembraui::rendering {
namespace {

using scene::CornerRadius;
using scene::RectF;

// Takes an origin and a size, whereas the RectF braces in the scissor test take the two corners.
RectF rect(float x, float y, float w, float h) {
  return RectF::from_origin_size({x, y}, {w, h});
}

// A rect with a shadow yields two instances, the shadow before the body so that the body paints
// over it. The shadow is moved by its offset and grown by 10 on each side before scaling: x is (10
// + 3 - 10) x 2 = 6, y is (10 + 4 - 10) x 2 = 8, and the size is (100 + 20) x 2 by (50 + 20) x 2.
TEST(RectInstances, ShadowComesFirstWithEnlargedBounds) {
  scene::Rect r;
  r.bounds = rect(10, 10, 100, 50);
  r.drop_shadow = scene::DropShadow{{3, 4}, {0, 0, 0, 128}, 5, 10};
  r.corner_radius[0] = CornerRadius{CornerRadius::Kind::Pixels, 4};
  // The builder appends to a vector shared by the layers, so the returned range has to start at 1
  // here, not at 0.
  std::vector<RectInstance> out(1);  // one instance of an earlier layer
  auto range = build_rect_instances(std::vector<scene::Rect>{r}, 2.0f, out);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 1u);
  EXPECT_EQ(range->count, 2u);
  const RectInstance& shadow = out[1];
  EXPECT_EQ((std::array{shadow.bounds[0], shadow.bounds[1], shadow.bounds[2], shadow.bounds[3]}),
            (std::array{6.0f, 8.0f, 240.0f, 140.0f}));
  EXPECT_EQ(shadow.drop_shadow_data[0], 10.0f);
  EXPECT_EQ(shadow.drop_shadow_data[1], 20.0f);
  EXPECT_FLOAT_EQ(shadow.background_start_color[3], 128.0f / 255.0f);
  const RectInstance& body = out[2];
  EXPECT_EQ((std::array{body.bounds[0], body.bounds[1], body.bounds[2], body.bounds[3]}),
            (std::array{20.0f, 20.0f, 200.0f, 100.0f}));
  // The body carries zero shadow data although its rect has a shadow; those values belong to the
  // shadow's instance.
  EXPECT_EQ(body.drop_shadow_data[0], 0.0f);
  EXPECT_EQ(body.corner_radius[0], 8.0f);
}

// A layer without rects gives no range at all rather than one with a count of zero, so a caller
// must test the result before using it.
TEST(RectInstances, EmptyLayerHasNoRange) {
  std::vector<RectInstance> out;
  EXPECT_FALSE(build_rect_instances(std::vector<scene::Rect>{}, 1.0f, out));
}

TEST(RectInstances, PercentRadiiUseTheQuadNotTheScale) {
  scene::Rect r;
  r.bounds = rect(0, 0, 50, 20);  // 100 x 40 physical at scale 2
  r.corner_radius = {CornerRadius{CornerRadius::Kind::Percent, 50}, std::nullopt,
                     CornerRadius{CornerRadius::Kind::Pixels, 3}, std::nullopt};
  std::vector<RectInstance> out;
  build_rect_instances(std::vector<scene::Rect>{r}, 2.0f, out);
  // Half of the shorter physical side: 50 percent of 40 is 20. Scaling that once more would give
  // 40. The pixel radius does scale, 3 x 2 = 6, and a corner without a radius becomes 0.
  EXPECT_EQ(out[0].corner_radius[0], 20.0f);
  EXPECT_EQ(out[0].corner_radius[1], 0.0f);
  EXPECT_EQ(out[0].corner_radius[2], 6.0f);
}

// The scene lists right as its fourth side, while the instance holds it second, straight after
// top. Each enabled side gets the scaled width, 1 x 3 = 3, and the others get 0.
TEST(RectInstances, BorderSidesAreReorderedAndFillsGetPoints) {
  scene::Rect r;
  r.bounds = rect(0, 0, 10, 10);
  r.border.width = 1;
  r.border.sides = {true, false, false, true};  // top and right
  r.border.fill = scene::Fill::solid({255, 0, 0, 255});
  r.background = scene::Fill::gradient({0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0}, {1, 1});
  std::vector<RectInstance> out;
  build_rect_instances(std::vector<scene::Rect>{r}, 3.0f, out);
  const RectInstance& i = out[0];
  EXPECT_EQ(
      (std::array{i.border_width[0], i.border_width[1], i.border_width[2], i.border_width[3]}),
      (std::array{3.0f, 3.0f, 0.0f, 0.0f}));
  // A solid fill is written as a gradient whose two colours are equal. Start and end must both be
  // filled in, or the border would fade towards an unset colour.
  EXPECT_EQ(i.border_start_color[0], 1.0f);
  EXPECT_EQ(i.border_end_color[0], 1.0f);
  EXPECT_EQ(i.border_end[0], 1.0f);
  EXPECT_EQ(i.background_end[1], 1.0f);
  EXPECT_EQ(i.background_end_color[2], 1.0f);
  EXPECT_EQ(i.dashed_border_data[0], 0.0f);  // no dash: solid
}

// Dash data holds the dash length, then the horizontal gap, then the vertical one. Fitting works
// per axis: along 100 pixels, seven dashes of 10 leave 30 for six gaps, so 5 each. The 20 pixel
// side has no room for two dashes and a gap.
TEST(RectInstances, DashGapsFitEachAxisOrStayExact) {
  scene::Rect r;
  r.bounds = rect(0, 0, 100, 20);
  r.border.width = 1;
  r.border.sides = scene::kAllSides;
  r.border.dash = scene::BorderDash{10, 5, scene::BorderDash::Spacing::FitSides};
  std::vector<RectInstance> out;
  build_rect_instances(std::vector<scene::Rect>{r}, 1.0f, out);
  EXPECT_EQ(out[0].dashed_border_data[0], 10.0f);
  EXPECT_EQ(out[0].dashed_border_data[1], 5.0f);
  EXPECT_EQ(out[0].dashed_border_data[2], 0.0f);  // 20 < 2 x 10 + 5: solid
  r.border.dash->spacing = scene::BorderDash::Spacing::Exact;
  build_rect_instances(std::vector<scene::Rect>{r}, 2.0f, out);
  // The second build appended its instance, so it is read at index 1. Exact spacing only scales
  // the gap, 5 x 2 = 10, and keeps it on the short side too, although 40 is less than 2 x 20 + 10.
  EXPECT_EQ(out[1].dashed_border_data[1], 10.0f);
  EXPECT_EQ(out[1].dashed_border_data[2], 10.0f);
}

// Only rects whose every pixel is their one colour may skip the rect shader.
TEST(PlainRects, OnlySolidRectsWithoutBorderRadiusOrShadow) {
  // The baseline that counts as plain. Each case below alters one property of it, so a failure
  // points at that property.
  auto solid = [] {
    scene::Rect r;
    r.bounds = rect(0, 0, 10, 10);
    r.background = scene::Fill::solid({10, 20, 30, 255});
    return r;
  };
  struct Case {
    const char* name;
    scene::Rect rect;
    bool plain;
  };
  std::vector<Case> cases;
  cases.push_back({"solid", solid(), true});
  cases.push_back({"no fill",
                   [&] {
                     auto r = solid();
                     r.background = {};
                     return r;
                   }(),
                   true});
  cases.push_back(
      {"gradient",
       [&] {
         auto r = solid();
         r.background = scene::Fill::gradient({255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0}, {1, 0});
         return r;
       }(),
       false});
  cases.push_back({"border",
                   [&] {
                     auto r = solid();
                     r.border.width = 1;
                     r.border.sides = {true, false, false, false};
                     r.border.fill = scene::Fill::solid({255, 255, 255, 255});
                     return r;
                   }(),
                   false});
  // A border width without an enabled side draws nothing, as every side's width in the instance
  // ends up 0. The decision therefore rests on the instance's side widths, not on the scene's
  // border width.
  cases.push_back({"border without sides",
                   [&] {
                     auto r = solid();
                     r.border.width = 1;
                     r.border.fill = scene::Fill::solid({255, 255, 255, 255});
                     return r;
                   }(),
                   true});
  cases.push_back({"one rounded corner",
                   [&] {
                     auto r = solid();
                     r.corner_radius[3] = CornerRadius{CornerRadius::Kind::Pixels, 2};
                     return r;
                   }(),
                   false});
  // NaN compares false with everything, so a check of the form "radius > 0 means rounded" would
  // take this rect for a plain one. It has to go to the rect shader instead.
  cases.push_back({"NaN radius",
                   [&] {
                     auto r = solid();
                     r.corner_radius[0] = CornerRadius{CornerRadius::Kind::Pixels, std::nanf("")};
                     return r;
                   }(),
                   false});
  for (const auto& c : cases) {
    std::vector<RectInstance> out;
    build_rect_instances(std::vector<scene::Rect>{c.rect}, 1.0f, out);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(is_plain_rect(out[0]), c.plain) << c.name;
  }
  // A shadow instance is never plain; the rect above it can be.
  auto shadowed = solid();
  // With a last value of 0 the shadow is no larger than its rect, so size can't tell the two
  // instances apart; the shadow data must.
  shadowed.drop_shadow = scene::DropShadow{{0, 0}, {0, 0, 0, 128}, 4, 0};
  std::vector<RectInstance> out;
  build_rect_instances(std::vector<scene::Rect>{shadowed}, 1.0f, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(is_plain_rect(out[0]));
  EXPECT_TRUE(is_plain_rect(out[1]));
}

// Neighbours of one kind merge into a run, but a run never reaches across an instance of the other
// kind. Gathering all plain rects into one run would draw some of them before rounded ones they
// should cover.
TEST(PlainRects, RunsKeepTheInstanceOrderWithinTheLayer) {
  scene::Rect plain;
  plain.bounds = rect(0, 0, 10, 10);
  plain.background = scene::Fill::solid({1, 2, 3, 255});
  scene::Rect rounded = plain;
  rounded.corner_radius[0] = CornerRadius{CornerRadius::Kind::Pixels, 3};
  std::vector<RectInstance> out;
  build_rect_instances(std::vector<scene::Rect>{plain}, 1.0f, out);  // an earlier layer's instance
  auto range = build_rect_instances(
      std::vector<scene::Rect>{plain, plain, rounded, plain, rounded, rounded}, 1.0f, out);
  ASSERT_TRUE(range);
  // Indices count from the start of the shared vector, so this layer's six instances are 1 to 6.
  // The kinds go plain, plain, rounded, plain, rounded, rounded, which makes runs of 2, 1, 1 and
  // 2.
  EXPECT_EQ(
      split_rect_runs(out, *range),
      (std::vector<RectRun>{{{1, 2}, true}, {{3, 1}, false}, {{4, 1}, true}, {{5, 2}, false}}));
  // A range of no instances starting just past the last one is valid input: it must give no runs
  // and read nothing.
  EXPECT_TRUE(split_rect_runs(out, {7, 0}).empty());
}

// Two triangles share the diagonal from top right to bottom left: top left, top right, bottom
// left, then bottom left, bottom right, top right. The glyph test below relies on this order when
// it takes vertex 0 as the top left corner and vertex 4 as the bottom right.
TEST(QuadVertices, PlainRectCornersInTheQuadsTriangleOrder) {
  scene::Rect r;
  r.bounds = rect(10, 20, 30, 40);
  r.background = scene::Fill::solid({255, 0, 0, 255});
  std::vector<RectInstance> instances;
  build_rect_instances(std::vector<scene::Rect>{r}, 2.0f, instances);
  // Starting with one vertex shows that the function appends; a resize or clear would lose the
  // corners of rects already in the batch.
  std::vector<PlainRectVertex> out(1);  // an earlier rect's corner stays
  append_plain_rect_vertices(instances[0], out);
  ASSERT_EQ(out.size(), 1 + kQuadVertices);
  const std::array<std::array<float, 2>, kQuadVertices> corners{
      {{20, 40}, {80, 40}, {20, 120}, {20, 120}, {80, 120}, {80, 40}}};
  for (std::size_t i = 0; i < kQuadVertices; ++i) {
    EXPECT_EQ((std::array{out[1 + i].position[0], out[1 + i].position[1]}), corners[i]) << i;
    EXPECT_EQ(out[1 + i].color[0], 1.0f);
    EXPECT_EQ(out[1 + i].color[3], 1.0f);
  }
}

// The glyph's corners: rows snapped down to whole pixels, the atlas box, and the fade's
// coverage at the quad's left and right edges in both directions and for an empty range.
TEST(QuadVertices, GlyphCornersSnapRowsAndCarryTheFade) {
  struct Case {
    float fade_start, fade_end;
    float left_alpha, right_alpha;
  };
  // One formula gives all three rows: 1 - (x - start) / (end - start). With 0 and -1 it becomes 1
  // + x, at least 1 for any x from 0 up. The corner values go out unclamped, such as 1.4875 on the
  // left of the second row, because clamping them here would change the slope interpolated between
  // the corners.
  const Case cases[] = {
      {0, -1, 1.0f + 10.25f, 1.0f + 30.25f},  // no fade: covered everywhere once clamped
      {20, 40, 1.0f - (10.25f - 20) / 20, 1.0f - (30.25f - 20) / 20},  // fades out rightwards
      {40, 20, (10.25f - 20) / 20, (30.25f - 20) / 20},                // fades out leftwards
  };
  for (const auto& c : cases) {
    GlyphInstance g{};
    g.bounds[0] = 10.25f;
    // The top moves from 5.5 down to 5 and the bottom follows to 17, so the glyph keeps its 12
    // rows instead of being stretched. The x position keeps its fraction, 10.25.
    g.bounds[1] = 5.5f;
    g.bounds[2] = 20;
    g.bounds[3] = 12;
    // The last two values are a size, not a corner: the right edge is 0.25 + 0.125 = 0.375 and the
    // bottom edge 0.5 + 0.0625 = 0.5625.
    g.uv_bounds[0] = 0.25f;
    g.uv_bounds[1] = 0.5f;
    g.uv_bounds[2] = 0.125f;
    g.uv_bounds[3] = 0.0625f;
    g.fade_start = c.fade_start;
    g.fade_end = c.fade_end;
    g.is_emoji = 1;
    std::vector<GlyphVertex> out;
    append_glyph_vertices(g, out);
    ASSERT_EQ(out.size(), kQuadVertices);
    const GlyphVertex& top_left = out[0];
    const GlyphVertex& bottom_right = out[4];
    EXPECT_EQ(top_left.position[0], 10.25f);
    EXPECT_EQ(top_left.position[1], 5.0f);
    EXPECT_EQ(bottom_right.position[0], 30.25f);
    EXPECT_EQ(bottom_right.position[1], 17.0f);
    EXPECT_EQ((std::array{top_left.uv[0], top_left.uv[1]}), (std::array{0.25f, 0.5f}));
    EXPECT_EQ((std::array{bottom_right.uv[0], bottom_right.uv[1]}), (std::array{0.375f, 0.5625f}));
    EXPECT_FLOAT_EQ(top_left.fade_alpha, c.left_alpha) << c.fade_start << " " << c.fade_end;
    EXPECT_FLOAT_EQ(bottom_right.fade_alpha, c.right_alpha) << c.fade_start << " " << c.fade_end;
    EXPECT_EQ(bottom_right.is_emoji, 1);
  }
}

// Two candidates are weighed: n dashes with n - 1 gaps (gA) or one dash more with n gaps (gB),
// where n is how many dash and gap pairs fit whole. For 37, n is 2, so gA is (37 - 20) / 1 = 17
// and gB is (37 - 30) / 2 = 3.5, the one nearer to 5. In the last case 24 is short of 2 x 10 + 5,
// and 0 stands for a solid line.
TEST(DashGap, PicksTheFittingGapNearestTheWish) {
  EXPECT_EQ(fit_dash_gap(100, 10, 5), 5.0f);       // n 6: gA 8, gB 5
  EXPECT_FLOAT_EQ(fit_dash_gap(37, 10, 5), 3.5f);  // n 2: gA 17, gB 3.5
  EXPECT_FLOAT_EQ(fit_dash_gap(25, 10, 2), 5.0f);  // gB would be negative: gA
  EXPECT_EQ(fit_dash_gap(24, 10, 5), 0.0f);        // two dashes and a gap do not fit
}

TEST(Opacity, TruncatesToEightBits) {
  // 0.5 x 255 is 127.5 and is cut to 127; rounding would give 128 and a slightly different blend.
  // Values outside 0 to 1 are clamped, and NaN becomes 0 rather than reaching an integer
  // conversion.
  EXPECT_FLOAT_EQ(quantize_opacity(0.5f), 127.0f / 255.0f);
  EXPECT_EQ(quantize_opacity(1.5f), 1.0f);
  EXPECT_EQ(quantize_opacity(-0.2f), 0.0f);
  EXPECT_EQ(quantize_opacity(std::nanf("")), 0.0f);
}

// Three variants, 0 to 2, stand for thirds of a pixel. 10.5 gives 0.5 x 3 = 1.5, rounded to 2.
// 10.9 gives 2.7, which rounds to 3, and that has no variant of its own, so it comes out as 0. A
// negative position isn't treated like its positive counterpart: -0.5 gives 0.
TEST(SubpixelVariant, RoundsThirdsOfTheFraction) {
  const std::pair<float, int> cases[] = {{10.2f, 1}, {10.9f, 0}, {-0.5f, 0},
                                         {10.5f, 2}, {4.0f, 0},  {7.34f, 1}};
  for (auto [x, v] : cases) EXPECT_EQ(subpixel_variant(x), v) << x;
}

TEST(AtlasShelf, PacksRowsAPixelApart) {
  AtlasShelf shelf(1024);
  PixelRect a, b, c;
  ASSERT_EQ(shelf.allocate(10, 12, a), AtlasShelf::Outcome::Placed);
  EXPECT_EQ(a, (PixelRect{0, 0, 10, 12}));
  ASSERT_EQ(shelf.allocate(20, 5, b), AtlasShelf::Outcome::Placed);
  EXPECT_EQ(b, (PixelRect{11, 0, 31, 5}));
  // The row's next free x is 32, and 32 + 1000 passes 1024, so a new row opens. It starts one
  // pixel below the tallest box of the old row, 12 + 1 = 13, not below the last box placed, which
  // is only 5 high.
  ASSERT_EQ(shelf.allocate(1000, 3, c), AtlasShelf::Outcome::Placed);
  EXPECT_EQ(c, (PixelRect{0, 13, 1000, 16}));
}

// The limits differ by axis: a box may take the full width of 1024, but its height has to stay
// below 1024.
TEST(AtlasShelf, SizeLimitsAndFullness) {
  PixelRect r;
  EXPECT_EQ(AtlasShelf(1024).allocate(1, 1024, r), AtlasShelf::Outcome::TooLarge);
  EXPECT_EQ(AtlasShelf(1024).allocate(1025, 1, r), AtlasShelf::Outcome::TooLarge);
  EXPECT_EQ(AtlasShelf(1024).allocate(1024, 1023, r), AtlasShelf::Outcome::Placed);
  AtlasShelf shelf(1024);
  ASSERT_EQ(shelf.allocate(1024, 600, r), AtlasShelf::Outcome::Placed);
  // 600 rows are taken and 600 more don't fit, but the same box would fit an empty atlas. That is
  // what tells Full from TooLarge: emptying the atlas can help the first and can't help the
  // second.
  EXPECT_EQ(shelf.allocate(1024, 600, r), AtlasShelf::Outcome::Full);
}

TEST(LayerScissor, ClipsToTheTargetOrSkips) {
  using S = Scissor;
  EXPECT_EQ(layer_scissor(std::nullopt, 1, 200, 100), (S{0, 0, 200, 100}));
  // The clip scales to x 20 to 80 and y 40 to 120, and the target's height of 100 cuts the bottom.
  // A scissor holds an origin and a size, hence 80 - 20 = 60 and 100 - 40 = 60.
  EXPECT_EQ(layer_scissor(rect(10, 20, 30, 40), 2, 200, 100), (S{20, 40, 60, 60}));
  EXPECT_EQ(layer_scissor(rect(-10, -10, 50, 50), 1, 200, 100), (S{0, 0, 40, 40}));
  EXPECT_FALSE(layer_scissor(rect(-50, 0, 50, 10), 1, 200, 100));            // max.x <= 0
  EXPECT_FALSE(layer_scissor(rect(0, 100, 10, 10), 1, 200, 100));            // min.y >= height
  EXPECT_FALSE(layer_scissor(RectF{{10.2f, 0}, {10.4f, 10}}, 1, 200, 100));  // rounds empty
  EXPECT_FALSE(layer_scissor(RectF{{0, 0}, {0, 0}}, 1, 200, 100));
  // Even without a clip a target of no width gives no scissor, so the layer is skipped instead of
  // being drawn with an empty one.
  EXPECT_FALSE(layer_scissor(std::nullopt, 1, 0, 100));
}

// Converting a float outside the integer's range is undefined in C++, so negative, NaN and huge
// values have to be caught before the cast. In range the fraction is dropped: 1920.7 gives 1920.
TEST(SurfacePixels, SaturateAndTruncate) {
  EXPECT_EQ(saturating_pixels(1920.7f), 1920u);
  EXPECT_EQ(saturating_pixels(-1), 0u);
  EXPECT_EQ(saturating_pixels(std::nanf("")), 0u);
  EXPECT_EQ(saturating_pixels(1e20f), std::numeric_limits<std::uint32_t>::max());
}

// needs_rebuild separates errors that cost a frame from those that end the renderer. A lost device
// or a lost surface asks for a rebuild, while an outdated surface configuration doesn't.
TEST(RenderErrors, TextsAndWhichRebuild) {
  const RenderError lost{RenderError::Kind::DeviceLost, {}, {}};
  EXPECT_EQ(lost.text(), "Device was lost");
  EXPECT_TRUE(lost.needs_rebuild());
  const RenderError outdated{RenderError::Kind::SurfaceTexture,
                             SurfaceTextureError{SurfaceTextureError::Kind::Outdated, {}},
                             {}};
  EXPECT_EQ(outdated.text(), "Failed to acquire surface texture: Surface configuration outdated");
  EXPECT_FALSE(outdated.needs_rebuild());
  const RenderError surface_lost{RenderError::Kind::SurfaceTexture,
                                 SurfaceTextureError{SurfaceTextureError::Kind::Lost, {}},
                                 {}};
  EXPECT_TRUE(surface_lost.needs_rebuild());
  gpu::SurfaceConfiguration config;
  config.width = 99999;
  const SurfaceTextureError rejected{
      SurfaceTextureError::Kind::ConfigureFailed,
      SurfaceConfigureError{{gpu::ErrorKind::Validation, "too big"}, config}};
  // The phrase appears twice because the outer error puts its own prefix before the full text of
  // the inner one, which starts with the same words.
  EXPECT_TRUE(rejected.text().starts_with(
      "Failed to configure surface: Failed to configure surface: Validation Error: too big"));
  EXPECT_NE(rejected.text().find("\n\nDesired configuration: SurfaceConfiguration { usage: "),
            std::string::npos);
  EXPECT_NE(rejected.text().find("width: 99999"), std::string::npos);
  // A rejected repair only skips the frame, unless the device it was asked of is gone.
  EXPECT_FALSE((RenderError{RenderError::Kind::SurfaceTexture, rejected, {}}.needs_rebuild()));
  // Kind and wrapper match the rejected case above; only the inner GPU error differs.
  // needs_rebuild therefore has to look through the ConfigureFailed wrapper to the error that
  // caused it.
  const SurfaceTextureError on_lost_device{
      SurfaceTextureError::Kind::ConfigureFailed,
      SurfaceConfigureError{{gpu::ErrorKind::DeviceLost, "configure surface: the device is lost"},
                            config}};
  EXPECT_TRUE((RenderError{RenderError::Kind::SurfaceTexture, on_lost_device, {}}.needs_rebuild()));
  EXPECT_EQ(classify_gpu_error({gpu::ErrorKind::DeviceLost, "x"}).kind,
            RenderError::Kind::DeviceLost);
  EXPECT_EQ(classify_gpu_error({gpu::ErrorKind::Validation, "x"}).kind, RenderError::Kind::Gpu);
}

// A glyph is drawn inside a cell run only when every pixel it covers (centre inside its box)
// is one of its cell's pixels; the others go to the glyph path so nothing is cut.
TEST(CellRuns, GlyphStaysInItsCellOnlyWhenItsPixelsDo) {
  struct Case {
    const char* what;
    float x, y, w, h;
    bool inside;
  };
  // The cell [8, 16) x [16, 32): pixel columns 8..15, rows 16..31.
  const Case cases[] = {
      {"well inside", 9, 18, 5, 12, true},
      {"filling the cell", 8, 16, 8, 16, true},
      {"a third left of the cell, no pixel centre outside", 7.67f, 18, 5, 12, true},
      {"past the left edge by a pixel centre", 7.4f, 18, 5, 12, false},
      {"wider than the cell", 8, 18, 9, 12, false},
      {"rising above the row", 9, 15, 5, 12, false},
      {"hanging below the row", 9, 21, 5, 12, false},
  };
  for (const auto& c : cases) {
    // The last two arguments are the cell's x span and y span. A glyph from 7.67 misses the centre
    // of column 7, at 7.5, and so starts in column 8, while one from 7.4 covers that centre and
    // would colour a pixel of the cell next to it. On the rows, 21 + 12 = 33 reaches row 32, one
    // past the cell.
    EXPECT_EQ(glyph_covers_only_cell(c.x, c.y, c.w, c.h, {8, 16}, {16, 32}), c.inside) << c.what;
  }
}

// A glyph box on whole pixels is cut to the texels that are not clear, so these bounds must
// hold every such texel, whichever byte of it is set, and nothing beyond.
// The shaders add the offset to the cell's edge they compute: only values whose sum is the
// box's edge exactly, whatever order the sum is taken in, may be offsets.
TEST(CellRuns, GlyphOffsetsOnlyWhereTheCellsEdgePlusTheOffsetIsTheBoxsEdge) {
  struct Case {
    const char* what;
    float part_left;
    float cell_width;
    std::uint32_t column;
    float x;
    std::optional<std::uint32_t> offset;
  };
  // The cell's edge is part_left + column x cell_width, and the offset is what remains up to x: 4
  // + 3 x 8 = 28, so 29 gives 1 and 27 is refused as negative. The edge alone isn't enough: with a
  // width of 8.4 and column 0 the difference is a whole 1, yet the width itself rules the case
  // out.
  const Case cases[] = {
      {"whole pixels", 4, 8, 3, 29, 1},
      {"at the cell's edge", -16, 8, 2, 0, 0},
      {"the most a record holds", 0, 300, 1, 555, 255},
      {"past what a record holds", 0, 300, 1, 556, std::nullopt},
      {"left of the cell", 4, 8, 3, 27, std::nullopt},
      {"a box between pixels", 4, 8, 3, 29.5f, std::nullopt},
      {"a part between pixels", 4.5f, 8, 3, 29, std::nullopt},
      {"cells between pixels", 4, 8.4f, 0, 5, std::nullopt},
      // 2^24 + 2 is a float, but the edges near it are not all exact.
      {"too far for exact floats", 16777216, 2, 1, 16777218, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cell_glyph_offset(c.part_left, c.cell_width, c.column, c.x), c.offset) << c.what;
  }
}

TEST(CellRuns, InkedAreaHoldsEveryTexelThatIsNotClear) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::size_t row_bytes;
    // Texels set, by x and y, and the byte of the texel set.
    std::vector<std::array<std::uint32_t, 3>> set;
    PixelRect ink;
  };
  // The result is half open, so the texel at (2, 1) gives {2, 1, 3, 2}, and an all clear raster
  // gives the empty rect. In the padding case a row has 8 bytes of texels and 8 of padding; the
  // byte set for x = 3 lies at offset 12, and counting it would widen the area beyond the raster.
  const Case cases[] = {
      {"all clear", 4, 3, 16, {}, {}},
      {"one texel", 4, 3, 16, {{2, 1, 0}}, {2, 1, 3, 2}},
      {"a spare clear column on the right", 9, 2, 36, {{0, 0, 1}, {7, 1, 2}}, {0, 0, 8, 2}},
      {"clear first column and row", 5, 4, 20, {{1, 1, 3}, {4, 3, 0}}, {1, 1, 5, 4}},
      {"only alpha set, in the corners", 3, 3, 12, {{0, 0, 3}, {2, 2, 3}}, {0, 0, 3, 3}},
      // Bytes between rows are not texels of the raster.
      {"padding after each row", 2, 2, 16, {{1, 1, 1}, {3, 0, 0}}, {1, 1, 2, 2}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pixels(c.row_bytes * c.height, 0);
    // Rows are row_bytes apart, not width x 4, which is what lets a case place a byte in the
    // padding.
    for (const auto& [x, y, byte] : c.set) pixels[y * c.row_bytes + x * 4 + byte] = 1;
    EXPECT_EQ(inked_area(pixels, c.width, c.height, c.row_bytes), c.ink) << c.what;
  }
  // A buffer shorter than its rows is not read past.
  const std::vector<std::uint8_t> short_buffer(30, 255);
  // Two rows of 16 bytes need 32 and the buffer has 30. The answer is the empty rect, although
  // every byte that is there is set.
  EXPECT_EQ(inked_area(short_buffer, 4, 2, 16), PixelRect{});
}

// The run's one quad covers exactly its cells and carries what the shader needs to find one.
TEST(CellRuns, QuadCoversTheRunInPhysicalPixels) {
  scene::Scene s;
  auto& run = s.push_cell_run({10, 20}, {8, 16}, 12, 14, 5, 2);
  std::vector<CellVertex> out;
  // The range takes rows 0 to 2, columns 0 to 5 and records from 7 on, which here is the whole
  // run.
  append_cell_range_vertices(run, 1.5f, {0, 2, 0, 5, 7}, out);
  ASSERT_EQ(out.size(), kQuadVertices);
  float min_x = 1e9f, min_y = 1e9f, max_x = 0, max_y = 0;
  // The cell values are the same on all the vertices, so interpolation across the quad leaves them
  // constant and only the position varies from pixel to pixel.
  for (const auto& v : out) {
    min_x = std::min(min_x, v.position[0]);
    min_y = std::min(min_y, v.position[1]);
    max_x = std::max(max_x, v.position[0]);
    max_y = std::max(max_y, v.position[1]);
    EXPECT_EQ(v.origin[0], 15);
    EXPECT_EQ(v.origin[1], 30);
    EXPECT_EQ(v.cell_size[0], 12);
    EXPECT_EQ(v.cell_size[1], 24);
    EXPECT_EQ(v.first_record, 7u);
    EXPECT_EQ(v.columns, 5u);
    EXPECT_EQ(v.rows, 2u);
  }
  EXPECT_EQ(min_x, 15);
  EXPECT_EQ(min_y, 30);
  // The right edge is 15 + 5 x 12 = 75 and the bottom 30 + 2 x 24 = 78, all in scaled pixels.
  EXPECT_EQ(max_x, 75);
  EXPECT_EQ(max_y, 78);
  EXPECT_EQ(run.cells.size(), 10u);
  // Red goes into the lowest byte and alpha into the highest, so on a little endian machine the
  // bytes lie in memory as r, g, b, a.
  EXPECT_EQ(pack_color({1, 2, 3, 4}), 0x04030201u);
}

// A run right under the last quad joins it only when every pixel finds the same cell in the
// taller quad as in its own: same columns and cell size, rows on whole pixels, records next.
TEST(CellRuns, RunUnderTheLastQuadJoinsItOnlyWhenItsCellsLineUp) {
  struct Case {
    const char* what;
    scene::Vector2F origin;
    scene::Vector2F cell;
    std::uint32_t columns;
    std::uint32_t first_record;
    float scale;
    bool joins;
  };
  // The last quad: 5 x 2 cells of 8 x 16 at (10, 20), records 7 to 16.
  const Case cases[] = {
      {"the next row", {10, 52}, {8, 16}, 5, 17, 1, true},
      {"the next row, scaled to whole pixels", {10, 52}, {8, 16}, 5, 17, 2, true},
      {"a row further down", {10, 68}, {8, 16}, 5, 17, 1, false},
      {"shifted right", {11, 52}, {8, 16}, 5, 17, 1, false},
      {"more columns", {10, 52}, {8, 16}, 6, 17, 1, false},
      {"wider cells", {10, 52}, {9, 16}, 5, 17, 1, false},
      {"records elsewhere", {10, 52}, {8, 16}, 5, 20, 1, false},
      {"rows off whole pixels", {10, 52}, {8, 16}, 5, 17, 1.1f, false},
  };
  for (const auto& c : cases) {
    scene::Scene s;
    // Both runs are copied out of the scene, because push_cell_run is called again and a reference
    // to the first run might not outlive that.
    const scene::CellRun last = s.push_cell_run({10, 20}, {8, 16}, 12, 14, 5, 2);
    const scene::CellRun next = s.push_cell_run(c.origin, c.cell, 12, 14, c.columns, 3);
    std::vector<CellVertex> quad;
    // This fixes what a run must match to join: the quad ends at y 20 + 2 x 16 = 52, and its ten
    // records from 7 on make 17 the next one. At scale 1.1 a row is 17.6 pixels high, so the rows
    // miss whole pixels and the join is refused.
    append_cell_range_vertices(last, c.scale, {0, 2, 0, 5, 7}, quad);
    // Kept to show that joining moves only the bottom edge. The origin must stay, since the shader
    // counts rows from it.
    const std::vector<CellVertex> before = quad;
    EXPECT_EQ(extend_cell_range_vertices(quad, next, c.scale, {0, 3, 0, c.columns, c.first_record}),
              c.joins)
        << c.what;
    float bottom = 0;
    for (std::size_t i = 0; i < quad.size(); ++i) {
      bottom = std::max(bottom, quad[i].position[1]);
      // On a join every vertex takes the new row count, 2 + 3 = 5; on a refusal the quad has to be
      // left as it was, so that the caller can add a quad of its own.
      EXPECT_EQ(quad[i].rows, c.joins ? 5u : 2u) << c.what;
      EXPECT_EQ(quad[i].first_record, 7u) << c.what;
      EXPECT_EQ(quad[i].origin[1], before[i].origin[1]) << c.what;
    }
    // Joined, the quad ends at 20 + 5 x 16 = 100, otherwise still at 52, both times the scale.
    EXPECT_EQ(bottom, (c.joins ? 100 : 52) * c.scale) << c.what;
  }
}

}  // namespace
}  // namespace pembraui::rendering

namespace pembraui::rendering {
namespace {

namespace area_parts {

// Five 8 x 12 rects in a row at x = 0, 10, 20, 30, 40 (y 0 to 12), the middle one moved
// down to y = 50, as a batch of vertices: six a rect.
std::vector<PlainRectVertex> five_rects() {
  std::vector<PlainRectVertex> out;
  for (int i = 0; i < 5; ++i) {
    RectInstance r{};
    r.bounds[0] = 10.0f * i;
    r.bounds[1] = i == 2 ? 50.0f : 0.0f;
    r.bounds[2] = 8;
    r.bounds[3] = 12;
    append_plain_rect_vertices(r, out);
  }
  return out;
}

}  // namespace area_parts

// The kept part is one continuous range of whole triangles, given as a first vertex and a count.
// It may hold triangles that miss the area, but it must not drop one that could colour it.
TEST(AreaParts, ADrawKeepsFromTheFirstToTheLastTriangleThatCanColourTheArea) {
  const auto vertices = area_parts::five_rects();
  const InstanceRange all{0, 30};
  struct Case {
    const char* what;
    InstanceRange range;
    PixelArea area;
    std::optional<InstanceRange> kept;
  };
  // Areas are half open, so an area starting at x 18 doesn't meet a rect ending there. The area
  // {12, 2, 14, 4} lies in the upper left triangle alone, yet both triangles are kept, as their
  // bounds are what counts. For the second and fourth rect the range runs from vertex 6 to 23 and
  // takes the moved one along, since one draw can't skip it. Kept ranges count from the first
  // vertex of the buffer, not of the draw. A range ending at 36, beyond the 30 vertices, can't be
  // examined and so isn't narrowed.
  const Case cases[] = {
      {"one cell over the second rect", all, {12, 2, 14, 4}, InstanceRange{6, 6}},
      {"the gap between two rects", all, {8, 0, 10, 12}, std::nullopt},
      {"right of a rect, touching its edge", all, {18, 0, 19, 12}, std::nullopt},
      {"one pixel into a rect's right edge", all, {17, 0, 18, 1}, InstanceRange{6, 6}},
      {"left of a rect, touching its edge", all, {9, 0, 10, 12}, std::nullopt},
      {"the second and fourth: the middle one between them stays",
       all,
       {15, 5, 35, 6},
       InstanceRange{6, 18}},
      {"only the moved one", all, {0, 40, 100, 60}, InstanceRange{12, 6}},
      {"all of them", all, {0, 0, 100, 100}, all},
      {"a rect outside the draw's range", {12, 18}, {0, 0, 5, 5}, std::nullopt},
      {"a range that does not start at the first vertex",
       {12, 18},
       {40, 0, 41, 1},
       InstanceRange{24, 6}},
      {"a range past the vertices is kept whole", {24, 12}, {0, 0, 1, 1}, InstanceRange{24, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(triangles_meeting(std::span<const PlainRectVertex>(vertices), c.range, c.area),
              c.kept);
  }
}

// The same rule for instanced draws, but counted in instances: one kept quad is a count of 1, not
// of six vertices.
TEST(AreaParts, InstancedQuadsAreKeptByTheirBounds) {
  std::vector<RectInstance> rects(3);
  for (int i = 0; i < 3; ++i) {
    rects[i].bounds[0] = 100.0f * i;
    rects[i].bounds[1] = 0;
    rects[i].bounds[2] = 50;
    rects[i].bounds[3] = 50;
  }
  // A quad of negative width still covers the pixels between its corners.
  rects[2].bounds[0] = 250;
  // The corners are now at 250 and 200. Taking the origin as the left edge would give an empty
  // span and drop the quad for the area at x 210.
  rects[2].bounds[2] = -50;
  const std::span<const RectInstance> all(rects);
  EXPECT_EQ(quads_meeting(all, {0, 3}, {120, 10, 130, 20}), (InstanceRange{1, 1}));
  EXPECT_EQ(quads_meeting(all, {0, 3}, {60, 10, 90, 20}), std::nullopt);
  EXPECT_EQ(quads_meeting(all, {0, 3}, {210, 10, 211, 11}), (InstanceRange{2, 1}));
  EXPECT_EQ(quads_meeting(all, {0, 3}, {40, 40, 260, 41}), (InstanceRange{0, 3}));
}

// The pixels a cell quad surely shades: those wholly inside its corners, within the scissor.
TEST(CellRuns, AQuadCoversThePixelsWhollyInsideIt) {
  struct Case {
    const char* what;
    scene::Vector2F origin;
    scene::Vector2F cell;
    float scale;
    Scissor scissor;
    PixelArea covered;
  };
  // Left and top edges round up, right and bottom ones down. With fractional edges the quad spans
  // x 10.4 to 10.4 + 5 x 8.3 = 51.9 and y 19.6 to 52.1, leaving 11 to 51 and 20 to 52. The scissor
  // is an origin and a size while the result is two corners: {30, 0, 100, 40} reaches to x 130 and
  // y 40, so it cuts only the left and the bottom.
  const Case cases[] = {
      {"whole pixels", {10, 20}, {8, 16}, 1, {0, 0, 200, 100}, {10, 20, 50, 52}},
      // An edge cutting a pixel leaves that pixel out, on every side.
      {"fractional edges", {10.4f, 19.6f}, {8.3f, 16.25f}, 1, {0, 0, 200, 100}, {11, 20, 51, 52}},
      {"scaled", {10, 20}, {8, 16}, 1.5f, {0, 0, 200, 100}, {15, 30, 75, 78}},
      {"cut by the scissor", {10, 20}, {8, 16}, 1, {30, 0, 100, 40}, {30, 20, 50, 40}},
      {"off the target's top left", {-30, -10}, {8, 16}, 1, {0, 0, 200, 100}, {0, 0, 10, 22}},
      {"outside the scissor", {10, 20}, {8, 16}, 1, {60, 0, 10, 10}, {}},
  };
  for (const auto& c : cases) {
    scene::Scene s;
    auto& run = s.push_cell_run(c.origin, c.cell, 12, 14, 5, 2);
    std::vector<CellVertex> quad;
    append_cell_range_vertices(run, c.scale, {0, 2, 0, 5, 0}, quad);
    EXPECT_EQ(pixels_covered_by_quad(std::span<const CellVertex>(quad), c.scissor), c.covered)
        << c.what;
  }
  // With fewer vertices than a quad has there is nothing that is surely covered, so the answer is
  // the empty area and no missing corner is read.
  std::vector<CellVertex> not_a_quad(kQuadVertices - 1);
  EXPECT_EQ(pixels_covered_by_quad(std::span<const CellVertex>(not_a_quad), {0, 0, 10, 10}),
            PixelArea{});
}

// All fields but the bounds stay zero, so the instance has no radius, border or shadow.
RectInstance plain_instance(float x, float y, float w, float h) {
  RectInstance r{};
  r.bounds[0] = x;
  r.bounds[1] = y;
  r.bounds[2] = w;
  r.bounds[3] = h;
  return r;
}

TEST(CoveredRects, ACoverSurelyColoursOnlyThePixelsWhoseCentresLieInside) {
  struct Case {
    const char* what;
    QuadEdges edges;
    PixelRect inside;
  };
  // A pixel counts when its centre lies strictly between the edges, a looser rule than the wholly
  // inside one for cell quads above. The edge at 1.5 runs through the centre of pixel 1, so
  // counting starts at 2; the one at 478.5 does the same to pixel 478, so the open end is 478.
  // Pixels left of the target stay in the result, as nothing is clipped here. Between 10.6 and
  // 11.4 there is no centre, and the result is the empty rect.
  const Case cases[] = {
      {"whole pixels", {1, 1, 1279, 41}, {1, 1, 1279, 41}},
      // Centres 10.5 and 20.5 lie inside 10.4 and 20.6, 10.5 outside 10.6 and 50.5 outside
      // 50.4.
      {"edges between centres", {10.4f, 10.6f, 50.4f, 20.6f}, {10, 11, 50, 21}},
      // An edge through a row of centres leaves it to the rasteriser's fill rule and rounding:
      // that row is not counted on.
      {"edges through centres", {1.5f, 61.5f, 478.5f, 298.5f}, {2, 62, 478, 298}},
      {"left of the target", {-20.3f, -5, 3, 7}, {-20, -5, 3, 7}},
      {"narrower than a centre", {10.6f, 0, 11.4f, 10}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pixels_centred_inside(c.edges), c.inside) << c.what;
}

TEST(CoveredRects, OnlyDrawableRectsNearTheTargetHaveEdgesToCut) {
  // Origin and size become edges: 1.5 + 10 = 11.5 and 2 + 20.25 = 22.25.
  EXPECT_EQ(plain_rect_edges(plain_instance(1.5f, 2, 10, 20.25f)),
            (QuadEdges{1.5f, 2, 11.5f, 22.25f}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A zero, negative, NaN or infinite size or position has no edges that could be cut, and neither
  // has a rect as far out as -100000. Negative widths are refused here even though quads_meeting
  // accepts them.
  for (const RectInstance& r :
       {plain_instance(0, 0, 0, 10), plain_instance(0, 0, -5, 10), plain_instance(nan, 0, 5, 5),
        plain_instance(0, 0, std::numeric_limits<float>::infinity(), 5),
        plain_instance(0, -100000, 10, 10)}) {
    EXPECT_FALSE(plain_rect_edges(r)) << r.bounds[0] << " " << r.bounds[1] << " " << r.bounds[2];
  }
}

// Cut parts colour every pixel of the rect but the covered ones, each once: counted over the
// pixel centres, as the rasteriser decides, left and top edges in, right and bottom out.
TEST(CoveredRects, CutPartsColourEveryUncoveredPixelOnce) {
  struct Case {
    const char* what;
    QuadEdges rect;
    std::vector<PixelRect> covers;
    std::size_t parts;
    // The covers whose pixels are left out: the first ones.
    std::size_t cut;
  };
  // Covers that don't overlap and lie inside add three parts each: 1 becomes 4, then 7, and the
  // third would make 10, over the limit of 8 passed below. A cover is then skipped whole, never
  // cut in part, so the third one's pixels are still drawn. A cover that spans the width or sits
  // on a corner leaves only two parts.
  const Case cases[] = {
      {"a cover inside", {0.3f, 0.7f, 30.6f, 20.2f}, {{5, 6, 12, 15}}, 4, 1},
      {"a cover across the width", {2, 2, 30, 20}, {{0, 8, 40, 12}}, 2, 1},
      {"a cover over a corner", {2.5f, 2.5f, 30.5f, 20.5f}, {{20, -4, 40, 9}}, 2, 1},
      {"a cover over all of it", {2.5f, 2.5f, 30.5f, 20.5f}, {{2, 2, 31, 21}}, 0, 1},
      {"a cover beside it", {2, 2, 30, 20}, {{30, 2, 40, 20}}, 1, 1},
      {"covers over each other", {0, 0, 40, 30}, {{5, 5, 20, 20}, {10, 10, 30, 25}}, 7, 2},
      // The third cover would make ten parts: it is drawn over the seven.
      {"more cuts than parts",
       {0, 0, 40, 30},
       {{5, 5, 10, 10}, {15, 15, 20, 20}, {25, 22, 30, 26}},
       7,
       2},
  };
  for (const auto& c : cases) {
    std::vector<QuadEdges> parts{c.rect};
    // The parts left by one cover are the input for the next, so the count carries over and the
    // order of the covers decides which of them still fit the limit.
    for (const PixelRect& cover : c.covers) cut_out_pixels(parts, cover, 8);
    EXPECT_EQ(parts.size(), c.parts) << c.what;
    // The scan goes past every rect in the table by at least five pixels, so a part that sticks
    // out of its rect is noticed too.
    for (int y = -5; y < 45; ++y) {
      for (int x = -5; x < 45; ++x) {
        const auto in = [&](const QuadEdges& e) {
          const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
          // Taking the left and top edges in and leaving the right and bottom ones out gives a
          // centre on an edge shared by two parts to exactly one of them.
          return cx >= e.left && cx < e.right && cy >= e.top && cy < e.bottom;
        };
        const bool covered = std::any_of(
            c.covers.begin(), c.covers.begin() + static_cast<std::ptrdiff_t>(c.cut),
            [&](const PixelRect& p) { return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1; });
        const auto drawn = std::count_if(parts.begin(), parts.end(), in);
        // A count of 2 means overlapping parts, which would blend a translucent colour twice; a
        // count of 0 on an uncovered pixel means a hole.
        EXPECT_EQ(drawn, in(c.rect) && !covered ? 1 : 0)
            << c.what << " at pixel " << x << ", " << y;
      }
    }
  }
  // An empty cover and one beside the rect both return false and leave the list untouched, so
  // false tells the caller that nothing was cut.
  std::vector<QuadEdges> parts{{0, 0, 10, 10}};
  EXPECT_FALSE(cut_out_pixels(parts, {}, 8));
  EXPECT_FALSE(cut_out_pixels(parts, {20, 20, 30, 30}, 8));
  EXPECT_EQ(parts, (std::vector<QuadEdges>{{0, 0, 10, 10}}));
}

TEST(CoveredRects, APartsCornersLieOnItsEdges) {
  std::vector<PlainRectVertex> out;
  const float color[4] = {0.5f, 0.25f, 1, 1};
  // The first argument is four edges, not an origin and a size, so 11 and 22.25 have to come out
  // exactly as given. Neighbouring parts share such edges, and a rounding difference between them
  // could leave out or double a line of pixels. The triangle order matches that of
  // append_plain_rect_vertices, so both kinds can go into one batch.
  append_plain_quad_vertices({1.5f, 2, 11, 22.25f}, color, out);
  ASSERT_EQ(out.size(), kQuadVertices);
  const std::array<std::array<float, 2>, kQuadVertices> corners{
      {{1.5f, 2}, {11, 2}, {1.5f, 22.25f}, {1.5f, 22.25f}, {11, 22.25f}, {11, 2}}};
  for (std::size_t i = 0; i < kQuadVertices; ++i) {
    EXPECT_EQ((std::array{out[i].position[0], out[i].position[1]}), corners[i]) << i;
    EXPECT_EQ((std::array{out[i].color[0], out[i].color[1], out[i].color[2], out[i].color[3]}),
              (std::array{0.5f, 0.25f, 1.0f, 1.0f}));
  }
}

}  // namespace
}  // namespace pembraui::rendering
