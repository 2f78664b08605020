// Painting laid-out lines: colours by run and range, the overflow treatments (fade
// widths, the ellipsis with a real font, cutting at the start) and run decorations.

#include <gtest/gtest.h>

#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/text_layout/text_frame_paint.hpp"

namespace pembraui_core::text_layout {
namespace {

constexpr ColorU kWhite{255, 255, 255, 255};
constexpr ColorU kRed{255, 0, 0, 255};
constexpr ColorU kGreen{0, 255, 0, 255};
constexpr ColorU kBlue{0, 0, 255, 255};

// `count` glyphs of 10 pixels in one run, font size 10, line height 1.0.
Line cells(std::size_t count, RunStyle style = {}) {
  Line line;
  line.font_size = 10;
  line.line_height_ratio = 1.0f;
  line.ascent = 8;
  line.descent = 2;
  GlyphRun run;
  run.font = 1;
  run.style = style;
  for (std::size_t i = 0; i < count; ++i) {
    run.glyphs.push_back(
        {10.0f * static_cast<float>(i), 0, i, static_cast<std::uint32_t>(i + 1), 10});
  }
  run.width = 10.0f * static_cast<float>(count);
  line.width = run.width;
  line.runs.push_back(std::move(run));
  return line;
}

scene::RectF bounds(float width) {
  return {{0, 0}, {width, 10}};
}

TEST(TextFramePaintTest, GlyphColoursComeFromRangesThenTheRunThenTheDefault) {
  RunStyle style;
  style.fallback_color = kGreen;
  style.color = kRed;
  ColorMaps maps;
  maps.glyph_colors[{1, 2}] = kBlue;
  maps.underline_colors[{2, 3}] = kGreen;
  scene::Scene s;
  paint_text_frame(s, cells(3, style), bounds(100), maps, kWhite, nullptr);
  const auto& glyphs = s.active_layer().glyphs;
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0].color, kRed);
  EXPECT_EQ(glyphs[1].color, kBlue);
  EXPECT_EQ(glyphs[2].color, kRed);
  // The glyph box (ascent 8 + descent 2) fills the 10-pixel line: baseline at 8.
  EXPECT_EQ(glyphs[0].position, (core::Vector2F{0, 8}));
  EXPECT_FALSE(glyphs[0].fade);
  // One underline bar, under the third glyph.
  ASSERT_EQ(s.active_layer().rects.size(), 1u);
  EXPECT_EQ(s.active_layer().rects[0].bounds.min.x, 20);
  EXPECT_EQ(s.active_layer().rects[0].background, scene::Fill::solid(kGreen));

  RunStyle fallback_only;
  fallback_only.fallback_color = kGreen;
  scene::Scene t;
  paint_text_frame(t, cells(1, fallback_only), bounds(100), {}, kWhite, nullptr);
  EXPECT_EQ(t.active_layer().glyphs[0].color, kGreen);
}

TEST(TextFramePaintTest, OverflowFadesByThreeTimesItCappedAtTwentyFive) {
  struct Case {
    float available;
    Truncation truncation;
    bool use_ellipsis;
    std::optional<scene::Horizontal> fade;
  };
  // 50 pixels of text.
  const Case cases[] = {
      {48, Truncation::AtEnd, false, scene::Horizontal{42, 48}},  // overflow 2: 6 wide
      {30, Truncation::AtEnd, false, scene::Horizontal{5, 30}},   // overflow 20: 25 wide
      {48, Truncation::AtStart, false, scene::Horizontal{6, 0}},  // fades towards the left
      {49.9f, Truncation::AtEnd, true, std::nullopt},             // 0.1 with an ellipsis: whole
      {48, Truncation::Never, false, std::nullopt},
  };
  for (const Case& c : cases) {
    Line line = cells(5);
    line.truncation = c.truncation;
    line.use_ellipsis = c.use_ellipsis;
    scene::Scene s;
    paint_text_frame(s, line, bounds(c.available), {}, kWhite, nullptr);
    const auto& glyphs = s.active_layer().glyphs;
    ASSERT_FALSE(glyphs.empty());
    if (!c.fade) {
      EXPECT_FALSE(glyphs[0].fade) << c.available;
    } else {
      ASSERT_TRUE(glyphs[0].fade) << c.available;
      EXPECT_NEAR(glyphs[0].fade->start, c.fade->start, 1e-4) << c.available;
      EXPECT_NEAR(glyphs[0].fade->end, c.fade->end, 1e-4) << c.available;
    }
  }
  // Without a truncation mode glyphs stop once the running width passes the bounds:
  // the glyph crossing the edge is drawn, the ones after it are not.
  Line line = cells(5);
  scene::Scene s;
  paint_text_frame(s, line, bounds(25), {}, kWhite, nullptr);
  EXPECT_EQ(s.active_layer().glyphs.size(), 3u);
}

TEST(TextFramePaintTest, CuttingAtTheStartKeepsTheLastGlyphFlushRight) {
  Line line = cells(5);
  line.truncation = Truncation::AtStart;
  scene::Scene s;
  paint_text_frame(s, line, bounds(30), {}, kWhite, nullptr);
  const auto& glyphs = s.active_layer().glyphs;
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0].glyph_key.glyph_id, 5u);
  EXPECT_FLOAT_EQ(glyphs[0].position.x, 20);
  EXPECT_FLOAT_EQ(glyphs[2].position.x, 0);
}

TEST(TextFramePaintTest, EllipsisFromTheRunsFontEndsTheLine) {
  auto created = fonts::FontStore::create();
  ASSERT_TRUE(created) << created.error().message();
  auto store = std::move(*created);
  auto family = store->load_system_family("JetBrains Mono");
  ASSERT_TRUE(family) << family.error().message();
  const FontId font = store->select_font(*family, fonts::FontStyle::Normal, fonts::kWeightNormal);
  auto ellipsis = store->glyph_for_char(font, U'\u2026');
  ASSERT_TRUE(ellipsis);

  for (Truncation cut : {Truncation::AtEnd, Truncation::AtStart}) {
    Line line = cells(10);
    line.runs[0].font = font;
    line.truncation = cut;
    line.use_ellipsis = true;
    scene::Scene s;
    paint_text_frame(s, line, bounds(50), {}, kWhite, store.get());
    const auto& glyphs = s.active_layer().glyphs;
    // An ellipsis of 6 pixels (0.6 em at size 10) leaves room for four glyphs.
    ASSERT_EQ(glyphs.size(), 5u);
    EXPECT_EQ(glyphs.back().glyph_key.glyph_id, *ellipsis);
    EXPECT_EQ(glyphs.back().glyph_key.font_id, font);
    if (cut == Truncation::AtEnd) {
      EXPECT_NEAR(glyphs.back().position.x, 40, 0.01f);
    } else {
      EXPECT_NEAR(glyphs.back().position.x, 4, 0.01f);
      EXPECT_EQ(glyphs[0].glyph_key.glyph_id, 10u);
      EXPECT_NEAR(glyphs[0].position.x, 40, 0.01f);
    }
  }
}

TEST(TextFramePaintTest, RunDecorationsAndABoxOutsideTheBounds) {
  RunStyle style;
  style.background_color = kBlue;
  style.dashed_underline_color = kGreen;
  style.strikethrough = true;
  style.color = kRed;
  scene::Scene s;
  paint_text_frame(s, cells(3, style), bounds(100), {}, kWhite, nullptr);
  const auto& rects = s.active_layer().rects;
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].background, scene::Fill::solid(kBlue));
  EXPECT_EQ(rects[0].bounds, (scene::RectF{{0, 0}, {30, 10}}));
  EXPECT_TRUE(rects[1].border.dash);
  EXPECT_EQ(rects[1].border.sides, (scene::BorderSides{false, false, true, false}));
  EXPECT_EQ(rects[2].background, scene::Fill::solid(kRed));
  EXPECT_EQ(s.active_layer().hit_regions.size(), 1u);

  RunStyle boxed;
  boxed.background_box = BackgroundBox{BackgroundBox::Kind::Percent, 100, kGreen, 3, 1};
  boxed.strikethrough = true;
  Line line = cells(3, boxed);
  // The line sits far below its bounds: the box misses them and takes the
  // strikethrough with it.
  scene::Scene t;
  paint_text_frame(t, line, bounds(100), {}, kWhite, nullptr, [](const LineMetrics&) {
    return Baseline{100, 8};
  });
  EXPECT_TRUE(t.active_layer().rects.empty());
  EXPECT_EQ(t.active_layer().glyphs.size(), 3u);
}

}  // namespace
}  // namespace pembraui_core::text_layout
