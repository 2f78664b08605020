// Which pixels a frame may change against the frame drawn before it.

#include "pembraui/rendering/damage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace pembraui::rendering {
namespace {

using scene::RectF;
using scene::Scene;

RectF corners(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y1}};
}

// A small screen: a background, a row of text and a cursor after it, at 2x.
void screen(Scene& s) {
  // The order matters to the cases: the background is the first rect and the cursor the last, so a
  // case that calls pop_back() or back() right after this reaches the cursor.
  s.push_rect(corners(0, 0, 100, 50)).background = scene::Fill::solid({20, 20, 20, 255});
  for (int i = 0; i < 5; ++i) {
    // Glyph i starts at x = 10 + 6i on a baseline at y = 20, so glyph 2 sits at (22, 20), which is
    // (44, 40) in physical pixels at 2x.
    s.push_glyph({10.0f + 6 * i, 20}, 40 + i, 1, 10, {200, 200, 200, 255});
  }
  s.push_rect(corners(40, 12, 41, 22)).background = scene::Fill::solid({255, 255, 255, 255});
}

// A row of five cells of text as a terminal pushes it.
void cell_row(Scene& s) {
  // The baseline is 9 below the top of the row, at y = 19. Reaches above and below are measured
  // from there: at 2x, one em below is 38 + 20, and 2 more for smoothing give the 60 the cases
  // expect.
  auto& run = s.push_cell_run({10, 10}, {6, 12}, 9, 10, 5, 1);
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto& cell = run.at(i, 0);
    cell.glyph_id = 40 + i;
    cell.font_id = 1;
    cell.foreground = {200, 200, 200, 255};
    cell.flags = scene::Cell::kGlyph;
  }
}

// One step from a recorded frame to the next. The defaults repeat the width and scale the loop
// below records with, so a case names them only to make the second frame differ in size or scale.
struct DamageCase {
  std::string name;
  std::function<void(Scene&)> before;
  std::function<void(Scene&)> after;
  FrameDamage expected;
  std::uint32_t after_width = 200;
  float after_scale = 2;
};

// A partial redraw of one area, given by its bounds alone with no parts listed.
FrameDamage area(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  return {false, x0, y0, x1, y1};
}

TEST(FrameDamage, TheChangedPrimitivesBoundTheRedraw) {
  const auto image =
      std::make_shared<const scene::ImageData>(scene::ImageData{1, 1, {255, 0, 0, 255}});
  // The same pixels as the image above in a separate object. An image is told apart by which
  // object it is, so swapping the two must count as a change.
  const auto other_image =
      std::make_shared<const scene::ImageData>(scene::ImageData{1, 1, {255, 0, 0, 255}});
  // Physical pixels are logical times two, grown by two for edge smoothing, within the
  // 200 x 100 target.
  const DamageCase cases[] = {
      {"the same frame", screen, screen, FrameDamage::nothing()},
      {"the cursor blinks off", screen,
       [](Scene& s) {
         // The cursor spans 40,12 to 41,22, or 80,24 to 82,44 at 2x. Growing that by two gives
         // 78,22 to 84,46. The rect is absent from the new frame, so the area has to come from the
         // recorded one.
         screen(s);
         s.active_layer().rects.pop_back();
       },
       area(78, 22, 84, 46)},
      {"the cursor changes colour", screen,
       [](Scene& s) {
         screen(s);
         s.active_layer().rects.back().background = scene::Fill::solid({0, 0, 0, 255});
       },
       area(78, 22, 84, 46)},
      {"a glyph changes: its ink may reach four ems aside, two above, one below", screen,
       [](Scene& s) {
         // An em is 20 physical pixels here. From (44, 40) the ink may reach 44 + 80 = 124 to the
         // right and 40 + 20 = 60 down, then two more each way. The left and top run past zero and
         // are cut there.
         screen(s);
         s.active_layer().glyphs[2].color = {255, 0, 0, 255};
       },
       area(0, 0, 126, 62)},
      {"a rect removed from the middle",
       [](Scene& s) {
         screen(s);
         s.push_rect(corners(60, 30, 70, 40));
         s.push_rect(corners(80, 0, 90, 10));
       },
       [](Scene& s) {
         // The rect at 80,0 moves up one place in the list but is unchanged, so it must stay out
         // of the damage. Comparing by index would pair it with the removed rect and stretch the
         // area to x = 182.
         screen(s);
         s.push_rect(corners(80, 0, 90, 10));
       },
       area(118, 58, 142, 82)},
      {"a drop shadow counts where it falls",
       [](Scene& s) { s.push_rect(corners(10, 10, 20, 20)); },
       [](Scene& s) {
         // The near edges come from the rect itself, 20 - 2 = 18. The far edges come from the
         // shadow: the rect alone would end at 42, not 54.
         s.push_rect(corners(10, 10, 20, 20)).drop_shadow =
             scene::DropShadow{{5, 5}, {0, 0, 0, 128}, 2, 1};
       },
       area(18, 18, 54, 54)},
      {"a change in a clipped layer stops at its clip",
       [](Scene& s) { s.push_layer(scene::ClipBounds::exactly(corners(0, 0, 30, 30))); },
       [](Scene& s) {
         s.push_layer(scene::ClipBounds::exactly(corners(0, 0, 30, 30)));
         // The rect would reach 120 at 2x, but the clip ends at 60. The two pixels of growth still
         // apply past the clip, giving 62.
         s.push_rect(corners(20, 20, 60, 60));
       },
       area(38, 38, 62, 62)},
      {"a change past the target's edge is cut to it", screen,
       [](Scene& s) {
         screen(s);
         s.push_rect(corners(95, 45, 140, 80));
       },
       area(188, 88, 200, 100)},
      {"the same bounds with another image",
       [&](Scene& s) { s.push_image(corners(5, 5, 10, 10), image, 1, {}); },
       [&](Scene& s) { s.push_image(corners(5, 5, 10, 10), other_image, 1, {}); },
       area(8, 8, 22, 22)},
      {"the same cell run", cell_row, cell_row, FrameDamage::nothing()},
      {"a cell of a run changes: that cell, with its glyph's reach", cell_row,
       [](Scene& s) {
         cell_row(s);
         // Cell 3 starts at x = 10 + 3 * 6 = 28, or 56 at 2x, and its glyph may reach 56 + 80 + 2
         // = 138.
         s.active_layer().cell_runs.back().at(3, 0).glyph_id = 90;
       },
       area(0, 0, 138, 60)},
      {"a run that moves: both places, with their glyphs' reach", cell_row,
       [](Scene& s) {
         cell_row(s);
         // A whole run is measured from its right edge, not from its last glyph: the moved run
         // ends at 60, so 120 + 80 + 2 passes the target's 200 and is cut.
         s.active_layer().cell_runs.back().origin.x = 30;
       },
       area(0, 0, 200, 60)},
      {"a cell's translucent background: the whole run", cell_row,
       [](Scene& s) {
         cell_row(s);
         auto& cell = s.active_layer().cell_runs.back().at(0, 0);
         // The glyph flag stays set, so the glyphs' reach still counts: the run ends at 40, giving
         // 80 + 80 + 2 = 162.
         cell.flags |= scene::Cell::kBackground;
         cell.background = {0, 0, 255, 128};
       },
       area(0, 0, 162, 60)},
      {"another size", screen, screen, FrameDamage::everything(), 201},
      {"another scale", screen, screen, FrameDamage::everything(), 200, 1},
      {"a layer with nothing in it, added", screen,
       [](Scene& s) {
         screen(s);
         s.push_layer(scene::ClipBounds::inherit());
       },
       FrameDamage::nothing()},
      {"a layer added over the rest: what it draws, within its clip", screen,
       [](Scene& s) {
         screen(s);
         s.push_layer(scene::ClipBounds::exactly(corners(50, 0, 100, 50)));
         s.push_rect(corners(60, 10, 120, 30));
       },
       area(118, 18, 200, 62)},
      {"a layer taken out from between two: what it drew, the layer after it kept",
       [](Scene& s) {
         screen(s);
         s.push_layer(scene::ClipBounds::inherit());
         s.push_rect(corners(60, 30, 70, 40));
         // Popping first makes the next layer a sibling of this one instead of a child.
         s.pop_layer();
         s.push_layer(scene::ClipBounds::inherit());
         s.push_rect(corners(80, 0, 90, 10));
       },
       [](Scene& s) {
         screen(s);
         s.push_layer(scene::ClipBounds::inherit());
         // This layer now stands where the removed one stood. It must be matched by what it holds,
         // not by its position, or its unchanged rect would be redrawn too.
         s.push_rect(corners(80, 0, 90, 10));
       },
       area(118, 58, 142, 82)},
      {"a layer's clip grows: what it draws within both clips",
       [](Scene& s) {
         s.push_layer(scene::ClipBounds::exactly(corners(0, 0, 30, 30)));
         s.push_rect(corners(20, 20, 60, 60));
       },
       [](Scene& s) {
         // The area covers all that shows under either clip, from 38 to 40 * 2 + 2 = 82, not just
         // the strip the wider clip uncovers.
         s.push_layer(scene::ClipBounds::exactly(corners(0, 0, 40, 30)));
         s.push_rect(corners(20, 20, 60, 60));
       },
       area(38, 38, 82, 62)},
      {"a layer added at infinity cannot be bounded", screen,
       [](Scene& s) {
         screen(s);
         s.push_layer(scene::ClipBounds::inherit());
         s.push_rect(corners(0, 0, INFINITY, 10));
       },
       FrameDamage::everything()},
  };
  for (const auto& c : cases) {
    // The recorded frame is 200 x 100 at 2x in each case, and a new DrawnFrame keeps one case's
    // record from reaching the next.
    Scene before(2);
    c.before(before);
    DrawnFrame drawn;
    drawn.record(before, 200, 100);
    Scene after(c.after_scale);
    c.after(after);
    const FrameDamage got = drawn.damage_to(after, c.after_width, 100);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << got.whole << " " << got.x0 << "," << got.y0
                               << " " << got.x1 << "," << got.y1;
  }
}

// A wide screen with a row of cells at the top and one at the bottom, and a cursor.
void two_rows(Scene& s) {
  s.push_rect(corners(0, 0, 400, 100)).background = scene::Fill::solid({20, 20, 20, 255});
  // The top row is pushed first, so cell_runs[0] is the top row and cell_runs[1] the bottom one.
  // Fifty cells of 8 fill the 400 width.
  for (float y : {0.0f, 80.0f}) {
    auto& run = s.push_cell_run({0, y}, {8, 16}, 12, 10, 50, 1);
    for (auto& cell : run.cells) {
      cell.glyph_id = 40;
      cell.font_id = 1;
      cell.foreground = {200, 200, 200, 255};
      cell.flags = scene::Cell::kGlyph;
    }
  }
  // The cursor lies on column 1 of the bottom row, the cell that the cases below change.
  s.push_rect(corners(8, 80, 16, 96)).background = scene::Fill::solid({255, 255, 255, 255});
}

// The change is applied to a fresh two_rows scene, so it must alter what is already there and keep
// to that scene's rects and runs.
struct PartsCase {
  std::string name;
  std::function<void(Scene&)> change;
  FrameDamage expected;
};

// Builds the expected damage: the parts in the order given, and the bounds around them. The bounds
// start inverted so that the first area sets all four sides.
FrameDamage parts(std::initializer_list<PixelArea> areas) {
  FrameDamage damage{false, UINT32_MAX, UINT32_MAX, 0, 0};
  for (const auto& a : areas) {
    damage.x0 = std::min(damage.x0, a.x0);
    damage.y0 = std::min(damage.y0, a.y0);
    damage.x1 = std::max(damage.x1, a.x1);
    damage.y1 = std::max(damage.y1, a.y1);
    damage.parts[damage.part_count++] = a;
  }
  // A single area is expressed by the bounds alone, the form area() gives, so its slot is cleared
  // again.
  if (damage.part_count == 1) {
    damage.part_count = 0;
    damage.parts[0] = {};
  }
  return damage;
}

// Changes far apart are drawn as areas of their own, so the pixels between them are not
// drawn again; changes close together, or filling most of their bounds, as one.
TEST(FrameDamage, ChangesApartAreDrawnApart) {
  const PartsCase cases[] = {
      {"a key echoed at the bottom left, a clock at the top right",
       [](Scene& s) {
         s.active_layer().cell_runs[1].at(1, 0).glyph_id = 41;
         s.active_layer().cell_runs[0].at(48, 0).glyph_id = 41;
       },
       // Each cell with its glyph's reach (four ems aside, two above, one below), the
       // top one cut at the target's edge.
       parts({{342, 0, 400, 24}, {0, 70, 50, 100}})},
      {"a cursor that moved and the character it left: one area",
       [](Scene& s) {
         s.active_layer().cell_runs[1].at(1, 0).glyph_id = 41;
         // The old and new cursor together span 6,78 to 26,98 once grown, which lies inside the
         // reach of the changed glyph, so no second part appears.
         s.active_layer().rects.back().bounds = corners(16, 80, 24, 96);
       },
       parts({{0, 70, 50, 100}})},
      {"three changes apart, two of them in one row",
       [](Scene& s) {
         s.active_layer().cell_runs[1].at(1, 0).glyph_id = 41;
         // Column 40 starts at x = 320, so the bottom area runs to 320 + 40 + 2 = 362, while
         // column 1 pulls its left side to zero.
         s.active_layer().cell_runs[1].at(40, 0).glyph_id = 41;
         s.active_layer().cell_runs[0].at(20, 0).glyph_id = 41;
       },
       // The two cells of the bottom row are one change of that run.
       parts({{118, 0, 202, 24}, {0, 70, 362, 100}})},
      {"a change over the whole screen takes in the ones inside it",
       [](Scene& s) {
         s.active_layer().rects.front().background = scene::Fill::solid({0, 0, 0, 255});
         s.active_layer().cell_runs[1].at(1, 0).glyph_id = 41;
       },
       parts({{0, 0, 400, 100}})},
  };
  for (const auto& c : cases) {
    Scene before(1);
    two_rows(before);
    DrawnFrame drawn;
    drawn.record(before, 400, 100);
    Scene after(1);
    two_rows(after);
    c.change(after);
    const FrameDamage got = drawn.damage_to(after, 400, 100);
    std::string seen;
    for (const auto& a : got.areas()) {
      seen += " " + std::to_string(a.x0) + "," + std::to_string(a.y0) + "-" + std::to_string(a.x1) +
              "," + std::to_string(a.y1);
    }
    EXPECT_EQ(got, c.expected) << c.name << ": got" << seen;
  }
}

TEST(FrameDamage, WholeWithoutARecordedFrame) {
  Scene s(1);
  screen(s);
  DrawnFrame drawn;
  EXPECT_EQ(drawn.damage_to(s, 100, 50), FrameDamage::everything());
  drawn.record(s, 100, 50);
  EXPECT_EQ(drawn.damage_to(s, 100, 50), FrameDamage::nothing());
  // Forgetting drops the record, so even an identical scene must be drawn whole again.
  drawn.forget();
  EXPECT_EQ(drawn.damage_to(s, 100, 50), FrameDamage::everything());
}

TEST(FrameDamage, ARecordedFrameWithFewerLayersComparesOnlyThose) {
  Scene two(1);
  two.push_layer(scene::ClipBounds::inherit());
  two.push_rect(corners(0, 0, 10, 10));
  Scene one(1);
  DrawnFrame drawn;
  drawn.record(two, 100, 50);
  // The second record replaces a longer one. If the old second layer were still compared, the last
  // check would find it unchanged and report nothing.
  drawn.record(one, 100, 50);
  EXPECT_EQ(drawn.damage_to(one, 100, 50), FrameDamage::nothing());
  // The second layer counts as added, not as the one recorded first.
  EXPECT_EQ(drawn.damage_to(two, 100, 50), area(0, 0, 12, 12));
}

// What of an area lies outside a hole in it: at most four areas that do not overlap and
// together hold every pixel of the area the hole does not.
TEST(AreaOutside, AreasAroundTheHole) {
  // The expected areas are listed in order: full-width strips above and below the hole, then the
  // pieces left and right of it at the hole's own height. For the middle hole they hold 1000 +
  // 2000 + 400 + 800 = 4200 pixels, which is 5000 less the hole's 800.
  struct Case {
    const char* what;
    PixelArea area;
    PixelArea hole;
    std::vector<PixelArea> outside;
  };
  const Case cases[] = {
      {"a hole in the middle",
       {0, 0, 100, 50},
       {20, 10, 60, 30},
       {{0, 0, 100, 10}, {0, 30, 100, 50}, {0, 10, 20, 30}, {60, 10, 100, 30}}},
      {"a hole along the bottom", {0, 0, 100, 50}, {0, 20, 100, 50}, {{0, 0, 100, 20}}},
      {"a hole past the right edge",
       {10, 10, 50, 50},
       {30, 0, 90, 40},
       {{10, 40, 50, 50}, {10, 10, 30, 40}}},
      {"a hole over all of it", {10, 10, 50, 50}, {0, 0, 60, 60}, {}},
      {"a hole beside it", {10, 10, 50, 50}, {50, 10, 60, 50}, {{10, 10, 50, 50}}},
      {"no hole", {10, 10, 50, 50}, {}, {{10, 10, 50, 50}}},
      {"no area", {}, {0, 0, 10, 10}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(area_outside(c.area, c.hole), c.outside) << c.what;
  }
  EXPECT_EQ(common_pixels({0, 0, 10, 10}, {5, 5, 20, 20}), (PixelArea{5, 5, 10, 10}));
  // The right and bottom edges are exclusive, so areas that touch at x = 10 share no pixel. The
  // result must be the zero area, not an empty one left at 10,0.
  EXPECT_EQ(common_pixels({0, 0, 10, 10}, {10, 0, 20, 10}), PixelArea{});
}

}  // namespace
}  // namespace pembraui::rendering
