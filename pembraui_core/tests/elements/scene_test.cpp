/*
 * Checks a scene's layer stack, clipping, hit regions and primitive defaults with no window or
 * renderer. Each test builds its own Scene, pushes layers under a clip rule, adds primitives to
 * whichever layer is then active and reads the lists back. Ordinary and overlay layers live in two
 * lists, and a ZIndex names a list and a position in it; covered_at tells whether something above
 * that position takes the mouse at a point. Popping changes which layer is active but leaves the
 * popped one in its list, so the order of pushes fixes the drawing order.
 */
#include "pembraui_core/scene/scene.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pembraui_core::scene {
namespace {

// Passes the corners on unsorted, so a test can hand over reversed or NaN ones on purpose.
RectF box(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y1}};
}

TEST(SceneTest, NewSceneHasOneBaseLayerAndCannotPopIt) {
  Scene scene(2.0f);
  EXPECT_EQ(scene.ordinary_layers().size(), 1u);
  EXPECT_TRUE(scene.overlay_layers().empty());
  EXPECT_EQ(scene.layers().size(), 1u);
  EXPECT_FALSE(scene.ordinary_layers()[0].clip_bounds);
  EXPECT_EQ(scene.current_z_index(), (ZIndex{LayerList::Ordinary, 0}));
  EXPECT_EQ(scene.scale_factor, 2.0f);
  EXPECT_EQ(scene.rendering_options(), (std::array<std::uint8_t, 3>{1, 2, 6}));
  // The death statement runs in a child process, so the pop does not touch this scene.
  EXPECT_DEATH(scene.pop_layer(), "popped the last layer from active_layer_index_stack");
}

TEST(SceneTest, PushPopBalancedThenPopIsFatal) {
  Scene scene(1.0f);
  scene.push_layer(ClipBounds::inherit());
  scene.pop_layer();
  EXPECT_DEATH(scene.pop_layer(), "popped the last layer");
}

// A plain push joins the list of the active layer: inside the overlay it makes overlay 1, and the
// same call after both pops makes ordinary 1.
TEST(SceneTest, LayerInsideOverlayStaysInOverlayListAndDrawsLast) {
  Scene scene(1.0f);
  scene.push_overlay_layer(ClipBounds::unclipped());
  scene.push_layer(ClipBounds::inherit());
  EXPECT_EQ(scene.current_z_index(), (ZIndex{LayerList::Overlay, 1}));
  scene.pop_layer();
  EXPECT_EQ(scene.current_z_index(), (ZIndex{LayerList::Overlay, 0}));
  scene.pop_layer();
  scene.push_layer(ClipBounds::inherit());
  EXPECT_EQ(scene.current_z_index(), (ZIndex{LayerList::Ordinary, 1}));
  scene.pop_layer();

  // Ordinary 1 was pushed after both overlays and still comes before them. The entries point into
  // the scene's own lists, hence the comparison by address.
  auto order = scene.layers();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], &scene.ordinary_layers()[0]);
  EXPECT_EQ(order[1], &scene.ordinary_layers()[1]);
  EXPECT_EQ(order[2], &scene.overlay_layers()[0]);
  EXPECT_EQ(order[3], &scene.overlay_layers()[1]);
}

TEST(SceneTest, ClipOfNewLayerByKind) {
  const RectF parent = box(0, 0, 100, 100);
  struct Case {
    const char* name;
    std::optional<RectF> parent_clip;
    ClipBounds clip;
    std::optional<RectF> expected;
  };
  const Case cases[] = {
      {"inherit", parent, ClipBounds::inherit(), parent},
      {"inherit none", std::nullopt, ClipBounds::inherit(), std::nullopt},
      {"exactly ignores parent", parent, ClipBounds::exactly(box(100, 0, 200, 50)),
       box(100, 0, 200, 50)},
      {"within intersects", parent, ClipBounds::within_parent(box(50, 50, 150, 150)),
       box(50, 50, 100, 100)},
      {"within touching edge is empty", parent, ClipBounds::within_parent(box(100, 0, 200, 50)),
       box(0, 0, 0, 0)},
      {"within without parent", std::nullopt, ClipBounds::within_parent(box(5, 5, 9, 9)),
       box(5, 5, 9, 9)},
      {"unclipped", parent, ClipBounds::unclipped(), std::nullopt},
  };
  for (const auto& c : cases) {
    Scene scene(1.0f);
    // Without a parent clip the new layer sits directly on the base layer, which has no bounds to
    // inherit or intersect.
    if (c.parent_clip) scene.push_layer(ClipBounds::exactly(*c.parent_clip));
    const Layer& layer = scene.push_layer(c.clip);
    EXPECT_EQ(layer.clip_bounds, c.expected) << c.name;
  }
}

TEST(SceneTest, HitRegionsAreClippedNormalisedAndEdgeInclusive) {
  Scene scene(1.0f);
  scene.push_layer(ClipBounds::exactly(box(0, 0, 100, 100)));
  // Half outside: drawn whole, takes the mouse only in the visible half.
  Rect& half = scene.push_hit_tested_rect(box(50, 0, 150, 100));
  EXPECT_EQ(half.bounds, box(50, 0, 150, 100));
  // Entirely outside: listed for drawing, never recorded.
  scene.push_hit_tested_rect(box(200, 200, 300, 300));
  // Corners given the wrong way round.
  scene.push_hit_tested_rect(box(40, 40, 10, 10));
  const Layer& layer = scene.active_layer();
  // Three rects but two regions: the one outside the clip is drawn without a region. The first
  // region is cut to x 50 to 100, so x 75 hits and x 125 misses.
  EXPECT_EQ(layer.rects.size(), 3u);
  ASSERT_EQ(layer.hit_regions.size(), 2u);

  const ZIndex base{LayerList::Ordinary, 0};
  EXPECT_TRUE(scene.covered_at(base, {75, 50}));
  EXPECT_FALSE(scene.covered_at(base, {125, 50}));
  EXPECT_FALSE(scene.covered_at(base, {250, 250}));
  EXPECT_TRUE(scene.covered_at(base, {10, 10}));  // on the normalised box's corner
  EXPECT_TRUE(scene.covered_at(base, {40, 25}));  // on its edge
  // A layer never covers itself.
  EXPECT_FALSE(scene.covered_at(scene.current_z_index(), {75, 50}));
}

TEST(SceneTest, NanCornerTakesTheOtherCorner) {
  Scene scene(1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  scene.push_layer(ClipBounds::inherit());
  scene.push_hit_tested_rect(box(nan, 0, 20, 20));
  auto regions = scene.active_layer().hit_regions.all();
  ASSERT_EQ(regions.size(), 1u);
  // NaN and 20 both resolve to 20, which leaves a region of no width that is still recorded.
  EXPECT_EQ(regions[0], box(20, 0, 20, 20));
}

// The clips 0 to 10 and 20 to 30 do not meet, so the inner layer's clip is empty. The point (5, 5)
// lies in the pushed rect and in the outer clip, yet nothing takes it.
TEST(SceneTest, RegionInEmptyClipTakesNoMouse) {
  Scene scene(1.0f);
  scene.push_layer(ClipBounds::exactly(box(0, 0, 10, 10)));
  scene.push_layer(ClipBounds::within_parent(box(20, 20, 30, 30)));
  scene.push_hit_tested_rect(box(0, 0, 100, 100));
  EXPECT_EQ(scene.active_layer().hit_regions.size(), 0u);
  EXPECT_FALSE(scene.covered_at({LayerList::Ordinary, 0}, {5, 5}));
}

TEST(SceneTest, OcclusionOrderClickThroughAndOverlays) {
  Scene scene(1.0f);
  scene.push_layer(ClipBounds::inherit()).click_through = true;  // ordinary 1
  scene.push_hit_tested_rect(box(0, 0, 10, 10));
  scene.pop_layer();
  scene.push_layer(ClipBounds::inherit());  // ordinary 2
  // Images and icons add hit regions just as a hit-tested rect does; the probes at x 25 and x 45
  // depend on it.
  scene.push_image(box(20, 0, 30, 10), std::make_shared<ImageData>(), 1.0f, {});
  scene.pop_layer();
  scene.push_overlay_layer(ClipBounds::unclipped());  // overlay 0
  scene.push_icon(box(40, 0, 50, 10), std::make_shared<ImageData>(), 1.0f, {});
  scene.pop_layer();
  scene.push_overlay_layer(ClipBounds::unclipped());  // overlay 1
  scene.push_hit_tested_rect(box(60, 0, 70, 10));
  scene.pop_layer();

  const ZIndex base{LayerList::Ordinary, 0};
  EXPECT_FALSE(scene.covered_at(base, {5, 5}));  // click-through layer
  EXPECT_TRUE(scene.covered_at(base, {25, 5}));
  EXPECT_TRUE(scene.covered_at(base, {45, 5}));  // every overlay lies above
  EXPECT_FALSE(scene.covered_at({LayerList::Ordinary, 2}, {25, 5}));
  EXPECT_FALSE(scene.covered_at({LayerList::Overlay, 0}, {45, 5}));
  EXPECT_TRUE(scene.covered_at({LayerList::Overlay, 0}, {65, 5}));
  EXPECT_FALSE(scene.covered_at({LayerList::Overlay, 1}, {65, 5}));
}

TEST(SceneTest, PrimitiveDefaultsAndRadiusMerge) {
  Scene scene(1.0f);
  Rect& rect = scene.push_rect(box(0, 0, 40, 20));
  EXPECT_EQ(rect.background.kind, Fill::Kind::None);
  EXPECT_FALSE(rect.drop_shadow);
  EXPECT_EQ(rect.border.width, 0);
  EXPECT_EQ(rect.border.sides, (BorderSides{}));
  EXPECT_EQ(scene.active_layer().hit_regions.size(), 0u);  // plain rects take no mouse

  rect.corner_radius[0] = CornerRadius{CornerRadius::Kind::Pixels, 4};
  // The merge leaves corner 0 at 4, because its entry is empty, and fills corner 1. Half of the
  // shorter side, 20, gives the 10 expected below.
  rect.merge_corner_radii({std::nullopt, CornerRadius{CornerRadius::Kind::Percent, 50}});
  EXPECT_EQ(rect.corner_radius[0]->value, 4);
  EXPECT_FLOAT_EQ(rect.corner_radius[1]->resolve(rect.bounds.size()), 10.0f);
  EXPECT_FALSE(rect.corner_radius[2]);

  Glyph& glyph = scene.push_glyph({1, 2}, 7, 3, 13.0f, {1, 2, 3, 4});
  EXPECT_EQ(glyph.glyph_key, (GlyphKey{7, 3, 13.0f}));
  EXPECT_FALSE(glyph.fade);

  DropShadow shadow{{2, 3}, {}, 4, 5};
  // The offset (2, 3) moves the box and 5 widens it on each side: 10 + 2 - 5 = 7 and 20 + 2 + 5 =
  // 27 across, 8 and 28 down. The 4 adds nothing to the extent.
  EXPECT_EQ(shadow.shadow_bounds(box(10, 10, 20, 20)), box(7, 8, 27, 28));
}

}  // namespace
}  // namespace pembraui_core::scene
