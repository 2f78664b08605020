// Frames drawn offscreen on the real GPU layer (lavapipe in CI) with the
// validation layers on: golden images of small scenes, the frame sequence's
// errors, swap chain repair, device loss recovery, and the texture and glyph caches.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "golden.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui::rendering {
namespace {

using kelmora_common::testing::LogCapture;
using scene::ColorU;
using scene::RectF;
using testing::compare_with_golden;

// Takes a corner and a size, not two corners: rect(60, 30, 40, 40) ends at x 100 and y 70.
RectF rect(float x, float y, float w, float h) {
  return RectF::from_origin_size({x, y}, {w, h});
}

// Calls px row by row, left to right, so the bytes end up tightly packed with pixel (x, y) at (y *
// w + x) * 4. Each call makes its own shared image, which lets a test drop one handle and keep
// another.
scene::ImageHandle make_image(
    std::uint32_t w, std::uint32_t h,
    const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& px) {
  auto image = std::make_shared<scene::ImageData>();
  image->width = w;
  image->height = h;
  // One operand is widened to size_t first, so the product is not worked out in 32 bits.
  image->rgba.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = px(x, y);
      image->rgba.insert(image->rgba.end(), p.begin(), p.end());
    }
  }
  return image;
}

// Square glyphs of a size given by the glyph id, with failures on request: the
// renderer's glyph path without fonts.
class FakeGlyphs final : public GlyphRasterizer {
 public:
  // The default is an id that no test here pushes, so nothing fails until a test sets it. It
  // affects raster_bounds alone; rasterize does not look at it.
  std::uint32_t failing_glyph = 0xFFFFFFFF;
  std::uint32_t extra_width = 0;  // rasters wider than their bounds
  // Counted before the failure check, so failed lookups are included. A glyph served from the
  // renderer's cache leaves it unchanged, which is how a test tells a hit from a miss.
  int bounds_calls = 0;

  kelmora_common::Result<RasterBounds> raster_bounds(const scene::GlyphKey& key, float scale,
                                                     std::uint8_t) override {
    ++bounds_calls;
    if (key.glyph_id == failing_glyph) {
      return std::unexpected(kelmora_common::Error("raster bounds", "broken glyph"));
    }
    // The side is font size times scale, cut to a whole number, and the box stands on the
    // baseline. A size 20 glyph pushed at (10, 30) at scale 1 therefore covers x 10 to 30 and y 10
    // to 30, the arithmetic behind the pixel checks below.
    const auto side = static_cast<std::int32_t>(key.font_size * scale);
    return RasterBounds{0, -side, side, 0};
  }
  // Fills all four channels with 255, so a drawn glyph is a solid square in its text colour and a
  // missing or misplaced one is plain to see. extra_width widens the raster but not the box from
  // raster_bounds, which makes the two disagree on purpose.
  kelmora_common::Result<RasterizedGlyph> rasterize(const scene::GlyphKey& key, float scale,
                                                    std::uint8_t, std::uint8_t) override {
    const auto side = static_cast<std::uint32_t>(key.font_size * scale);
    RasterizedGlyph g;
    g.width = side + extra_width;
    g.height = side;
    g.pixels.assign(std::size_t{g.width} * g.height * 4, 255);
    return g;
  }
};

// Relies on rows without padding and checks no range, so x and y must lie inside the frame, and
// callers assert that a frame was captured before they read from it.
std::array<std::uint8_t, 4> pixel(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * f.width + x) * 4;
  return {f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]};
}

// gtest builds a new fixture for each test, so each gets its own window with empty caches and
// zeroed counters, and tests may compare those with absolute numbers. The window works on glyphs_
// itself, so changes a test makes to it later still take effect; glyphs_ must outlive the window.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the window exists, so messages raised while the device and pipelines are
    // created count against the test too.
    validation_before_ = gpu::validation_message_count();
    auto made = WindowRenderer::offscreen(width_, height_, glyphs_);
    // Skipping here leaves window_ null. gtest then leaves out the test body but still runs
    // TearDown, where resetting a null pointer does nothing.
    if (!made) GTEST_SKIP() << "no GPU: " << made.error().message();
    window_ = std::move(*made);
  }
  void TearDown() override {
    // The window goes first so that anything the layers report during its destruction is in the
    // count compared next.
    window_.reset();
    EXPECT_EQ(gpu::validation_message_count(), validation_before_)
        << "the validation layers reported problems";
  }

  // Draws the scene and answers the captured frame.
  std::optional<CapturedFrame> draw(const scene::Scene& scene) {
    std::optional<CapturedFrame> captured;
    // The capture has to be requested before the draw it belongs to. The callback writes to a
    // local of this function, so it must have run by the time draw returns. When the draw fails
    // the answer stays empty, hence the ASSERT on the frame in the tests.
    window_->capture_next_frame([&](CapturedFrame f) { captured = std::move(f); });
    auto drawn = window_->draw(scene, width_, height_);
    // gtest evaluates the streamed message only when the expectation fails, so error() is not
    // touched on a successful draw.
    EXPECT_TRUE(drawn) << drawn.error().text();
    return captured;
  }

  float width_ = 160;
  float height_ = 100;
  FakeGlyphs glyphs_;
  std::unique_ptr<WindowRenderer> window_;
  std::uint64_t validation_before_ = 0;
};

TEST_F(RendererTest, ClearsToTransparentAndCapturesTightRows) {
  // The test environment asks for the validation layers; passing means they saw
  // nothing wrong, so they must really be on.
  if (const char* v = std::getenv("PEMBRAUI_GPU_VALIDATION"); v && v[0] == '1') {
    EXPECT_TRUE((*gpu_instance())->validation_enabled());
  }
  scene::Scene scene(1.0f);
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 160u);
  EXPECT_EQ(frame->height, 100u);
  // 64000 bytes, 640 to a row: any row padding carried over from the GPU copy would make the
  // buffer larger and shift what pixel() reads.
  EXPECT_EQ(frame->pixels.size(), 160u * 100u * 4u);
  EXPECT_EQ(pixel(*frame, 80, 50), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

// The surface stores blue first, so a capture that skipped the channel swap would answer {0, 0,
// 255, 255} here. The format is asserted up front because on an RGBA surface the test would prove
// nothing.
TEST_F(RendererTest, OpaqueRedComesBackAsRgbaFromABgraSurface) {
  ASSERT_EQ(window_->resources()->surface_config().format, gpu::TextureFormat::Bgra8Unorm);
  scene::Scene scene(1.0f);
  scene.push_rect(rect(0, 0, 160, 100)).background = scene::Fill::solid({255, 0, 0, 255});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 3, 97), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

// Plain and rounded rects of one layer go through two pipelines; each still covers the
// ones before it and lies under the ones after it, and a translucent plain rect blends.
TEST_F(RendererTest, PlainAndRoundedRectsOfALayerKeepTheirOrder) {
  scene::Scene scene(1.0f);
  scene.push_rect(rect(0, 0, 160, 100)).background = scene::Fill::solid({255, 0, 0, 255});
  // The returned reference is filled in completely before the next push_rect, here and in the
  // other tests, so nothing depends on it surviving later pushes.
  auto& rounded = scene.push_rect(rect(20, 20, 80, 60));
  rounded.background = scene::Fill::solid({0, 0, 255, 255});
  // One rounded corner is enough to make this a rounded rect; the last one below rounds a
  // different corner. The pushes thus run plain, rounded, plain, plain, rounded, and drawing all
  // of one kind first would put some in the wrong place.
  rounded.corner_radius[0] = scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 4};
  scene.push_rect(rect(40, 40, 20, 20)).background = scene::Fill::solid({0, 255, 0, 255});
  scene.push_rect(rect(60, 40, 20, 20)).background = scene::Fill::solid({255, 255, 255, 128});
  auto& last = scene.push_rect(rect(45, 45, 10, 10));
  last.background = scene::Fill::solid({0, 0, 0, 255});
  last.corner_radius[3] = scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 2};
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  // One probe for each opaque rect at a point nothing later covers: the red base, the blue rounded
  // rect, the green one inside it and the black one on top of that.
  EXPECT_EQ(pixel(*frame, 5, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*frame, 30, 70), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*frame, 42, 42), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(*frame, 48, 48), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  // White at 128 over blue: straight alpha, 128/255 of the way.
  const auto blended = pixel(*frame, 70, 50);
  // Red is 255 * 128/255 + 0 * 127/255 = 128. Blue is 255 in both colours, so it stays there, and
  // the opaque rect below keeps alpha at 255.
  EXPECT_NEAR(blended[0], 128, 1);
  EXPECT_NEAR(blended[2], 255, 1);
  EXPECT_EQ(blended[3], 255);
}

// The renderer keeps its vertex buffers and writes only what changed: each frame of a
// sequence (one cell recoloured, a glyph moved, fewer cells, then more than ever) shows
// exactly its own scene.
TEST_F(RendererTest, FramesThatChangeLittleShowEveryChange) {
  // Builds ten rows of 8 x 10 cells whose colour tells their position, plus one small glyph on
  // top. The recoloured cell is named by its push index, row * columns + col, so the same place
  // has another index when the column count changes.
  auto grid = [](int columns, std::optional<std::pair<int, ColorU>> recolour, float glyph_x) {
    scene::Scene s(1.0f);
    for (int row = 0; row < 10; ++row) {
      for (int col = 0; col < columns; ++col) {
        // Red wraps past 255 from column 22 on (22 * 12 = 264 becomes 8), but those cells start at
        // x 176, outside the 160-pixel window, so no visible colour is ambiguous.
        ColorU c{static_cast<std::uint8_t>(col * 12), static_cast<std::uint8_t>(row * 20), 90, 255};
        if (recolour && recolour->first == row * columns + col) c = recolour->second;
        s.push_rect(rect(col * 8.0f, row * 10.0f, 8, 10)).background = scene::Fill::solid(c);
      }
    }
    // Size 4 on baseline 95 covers y 91 to 95, over the bottom row of cells. With glyph_x 2 it
    // covers pixel (3, 93); with 150 it covers (151, 93).
    s.push_glyph({glyph_x, 95}, 1, 0, 4, {255, 255, 255, 255});
    return s;
  };
  const ColorU white{255, 255, 255, 255};
  using Px = std::array<std::uint8_t, 4>;
  auto first = draw(grid(20, std::nullopt, 2));
  ASSERT_TRUE(first);
  // The middle of column 13, row 7: red 13 * 12 = 156 and green 7 * 20 = 140. The later frames
  // probe this same point again.
  EXPECT_EQ(pixel(*first, 8 * 13 + 4, 10 * 7 + 5), (Px{156, 140, 90, 255}));
  EXPECT_EQ(pixel(*first, 3, 93), (Px{255, 255, 255, 255}));
  // One cell near the end changes and the glyph moves.
  auto second = draw(grid(20, std::pair{7 * 20 + 13, white}, 150));
  ASSERT_TRUE(second);
  // The recoloured cell is number 153 of 200. Its left neighbour must keep 12 * 12 = 144, which
  // shows that the partial write did not spill over, and (3, 93) must show the bare cell again
  // once the glyph has left.
  EXPECT_EQ(pixel(*second, 8 * 13 + 4, 10 * 7 + 5), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*second, 8 * 12 + 4, 10 * 7 + 5), (Px{144, 140, 90, 255}));
  EXPECT_EQ(pixel(*second, 3, 93), (Px{0, 180, 90, 255}));
  EXPECT_EQ(pixel(*second, 151, 93), (Px{255, 255, 255, 255}));
  // Half the cells: the right half is not drawn at all.
  auto third = draw(grid(10, std::nullopt, 2));
  ASSERT_TRUE(third);
  // Ten columns end at x 80, so x 108 has to be clear. Cells left in the buffer from the previous
  // frame would show here if the draw still counted them.
  EXPECT_EQ(pixel(*third, 8 * 13 + 4, 10 * 7 + 5), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*third, 8 * 9 + 4, 10 * 7 + 5), (Px{108, 140, 90, 255}));
  // More cells than any frame before (drawn past the window's edge).
  auto fourth = draw(grid(40, std::pair{9 * 40 + 19, white}, 2));
  ASSERT_TRUE(fourth);
  // Forty columns make 400 cells, twice the first frame's number, so the buffer has to grow. Cell
  // 9 * 40 + 19 = 379 is the last column still inside the window, and checking one so late in the
  // buffer covers the part that was added.
  EXPECT_EQ(pixel(*fourth, 8 * 19 + 4, 10 * 9 + 2), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*fourth, 8 * 13 + 4, 10 * 7 + 5), (Px{156, 140, 90, 255}));
}

// Calls the renderer directly, so the zero size reaches it without the window in between. A frame
// with no area counts as a success, yet neither callback runs, so a caller cannot wait for them.
TEST_F(RendererTest, ZeroSurfaceSizeDrawsNothingAndCallsNothing) {
  scene::Scene scene(1.0f);
  bool hook = false, captured = false;
  auto drawn = window_->renderer()->render(
      *window_->resources(), scene, glyphs_, 0, 0, [&] { hook = true; },
      [&](CapturedFrame) { captured = true; });
  EXPECT_TRUE(drawn);
  EXPECT_FALSE(hook);
  EXPECT_FALSE(captured);
}

// Fractional sizes are cut, not rounded: 201.7 gives 201. An empty or negative size is reported as
// success and leaves the configuration as it was.
TEST_F(RendererTest, ResizeFollowsTheWindowAndIgnoresEmptySizes) {
  scene::Scene scene(1.0f);
  std::optional<CapturedFrame> frame;
  window_->capture_next_frame([&](CapturedFrame f) { frame = std::move(f); });
  ASSERT_TRUE(window_->draw(scene, 201.7f, 120.2f));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 201u);
  EXPECT_EQ(frame->height, 120u);
  auto& resources = *window_->resources();
  EXPECT_TRUE(resources.resize_surface(0, 300));
  // The size must be checked while still signed; turned into an unsigned number first, -1 would
  // become a huge height.
  EXPECT_TRUE(resources.resize_surface(300, -1));
  EXPECT_EQ(resources.surface_config().width, 201u);
}

// TearDown still compares the validation count, so the refusal has to come back as the returned
// error and not as a message from the layers.
TEST_F(RendererTest, RejectedConfigurationComesBackWithWhatWasAsked) {
  auto& resources = *window_->resources();
  auto resized = resources.resize_surface(100000, 50);
  ASSERT_FALSE(resized);
  const std::string text = resized.error().text();
  EXPECT_TRUE(text.starts_with("Failed to configure surface: Validation Error: ")) << text;
  EXPECT_NE(text.find("\n\nDesired configuration: SurfaceConfiguration {"), std::string::npos);
  EXPECT_NE(text.find("width: 100000"), std::string::npos);
  // The asked-for size stays; a sane one configures again.
  EXPECT_EQ(resources.surface_config().width, 100000u);
  // Shows that a refused configuration does not leave the surface stuck: a valid size is accepted
  // straight afterwards.
  EXPECT_TRUE(resources.resize_surface(160, 100));
}

// One forced acquire status and what a single draw should make of it. count is how many acquires
// in a row report the status, drawn whether that first draw succeeds. reconfigures is compared
// only when rebuilds is 0. what also becomes the test's name, so it must be unique and made of
// letters, digits, underscores and spaces.
struct RepairCase {
  const char* what;
  gpu::SurfaceStatus status;
  int count;
  bool drawn;
  int reconfigures;
  int rebuilds;
  std::vector<const char*> logged;
};

class SwapChainRepair : public RendererTest, public ::testing::WithParamInterface<RepairCase> {};

// A draw may reconfigure the surface once and try again. With count 1, Outdated is cured by that
// retry; with count 2 the retry fails as well and the frame is given up. Timeout and Occluded skip
// the frame without reconfiguring, and Lost on the retry leads to a rebuild.
TEST_P(SwapChainRepair, RepairsOnceAndRebuildsOnlyWhenLost) {
  const RepairCase& c = GetParam();
  LogCapture logs;
  // Creating the window may already have configured the surface, so the test compares the
  // difference and not the total.
  const int configured = window_->resources()->surface().configure_count();
  window_->resources()->surface().force_status(c.status, c.count);
  scene::Scene scene(1.0f);
  auto drawn = window_->draw(scene, width_, height_);
  EXPECT_EQ(drawn.has_value(), c.drawn) << c.what;
  EXPECT_EQ(window_->rebuild_count(), c.rebuilds) << c.what;
  // A rebuild brings a new surface with a count of its own, so subtracting the old surface's
  // number would mean nothing.
  if (c.rebuilds == 0) {
    EXPECT_EQ(window_->resources()->surface().configure_count() - configured, c.reconfigures)
        << c.what;
  }
  for (const char* line : c.logged) EXPECT_TRUE(logs.contains(line)) << c.what << ": " << line;
  // Whatever happened, the next frame draws.
  EXPECT_TRUE(draw(scene)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SwapChainRepair,
    ::testing::Values(
        RepairCase{"outdated once",
                   gpu::SurfaceStatus::Outdated,
                   1,
                   true,
                   1,
                   0,
                   {"Encountered error while getting the next swap chain texture: Surface "
                    "configuration outdated",
                    "Successfully recreated the swap chain"}},
        RepairCase{"outdated twice",
                   gpu::SurfaceStatus::Outdated,
                   2,
                   false,
                   1,
                   0,
                   {"Failed to recreate the swap chain: Surface configuration outdated"}},
        RepairCase{"timeout",
                   gpu::SurfaceStatus::Timeout,
                   1,
                   false,
                   0,
                   0,
                   {"Timeout while getting next surface texture",
                    "Skipping rendering the current frame..."}},
        RepairCase{"occluded",
                   gpu::SurfaceStatus::Occluded,
                   1,
                   false,
                   0,
                   0,
                   {"Window is occluded and cannot be presented to"}},
        RepairCase{"lost twice",
                   gpu::SurfaceStatus::Lost,
                   2,
                   false,
                   1,
                   1,
                   {"Failed to recreate the swap chain: Device lost",
                    "Recreating the renderer in an attempt to recover..."}}),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in parameter names, so "outdated once"
      // becomes outdated_once.
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// The draw that meets the lost device still fails, but the rebuild happens inside it: afterwards
// the count is 1 and new resources are in place, so the next draw succeeds without any help from
// the caller.
TEST_F(RendererTest, LostDeviceIsRebuiltOnAFreshInstance) {
  LogCapture logs;
  scene::Scene scene(1.0f);
  scene.push_rect(rect(0, 0, 160, 100)).background = scene::Fill::solid({0, 255, 0, 255});
  const auto old_device = window_->resources()->device();
  old_device->destroy();
  // Checked before any draw, so the message has to come from the loss itself and not from a frame
  // that ran into it.
  EXPECT_TRUE(logs.contains(
      "The current device is lost. Reason: Destroyed. Message: Device was destroyed."));
  auto failed = window_->draw(scene, width_, height_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, RenderError::Kind::DeviceLost);
  EXPECT_EQ(window_->rebuild_count(), 1);
  ASSERT_NE(window_->resources(), nullptr);
  EXPECT_NE(window_->resources()->device(), old_device);
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 80, 50), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

// After a failed rebuild the window has no resources, so resources() is null and callers must
// expect that. Each later draw tries again, and once a driver is back the same call rebuilds and
// draws. Failed attempts count as well: two without a driver and one that works make 3.
TEST_F(RendererTest, FailedRebuildIsTriedAgainOnTheNextDraw) {
  const char* saved = std::getenv("VK_ICD_FILENAMES");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved_value = saved ? saved : "";
  window_->resources()->device()->destroy();
  // With no driver the rebuild finds no adapter.
  ::setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
  scene::Scene scene(1.0f);
  // These are EXPECTs, not ASSERTs: an early return would leave the variable pointing nowhere for
  // the tests that follow.
  EXPECT_FALSE(window_->draw(scene, width_, height_));
  EXPECT_EQ(window_->resources(), nullptr);
  EXPECT_FALSE(window_->draw(scene, width_, height_));
  if (saved) {
    ::setenv("VK_ICD_FILENAMES", saved_value.c_str(), 1);
  } else {
    ::unsetenv("VK_ICD_FILENAMES");
  }
  EXPECT_TRUE(draw(scene));
  EXPECT_NE(window_->resources(), nullptr);
  EXPECT_EQ(window_->rebuild_count(), 3);
}

// The three boxes start at x 10, 40 and 70 and do not touch, so each probe sees one glyph. The
// draw as a whole succeeds, and the failing glyph takes no cache entry, which leaves 2.
TEST_F(RendererTest, OneFailingGlyphSkipsOnlyItself) {
  LogCapture logs;
  glyphs_.failing_glyph = 13;
  scene::Scene scene(1.0f);
  scene.push_glyph({10, 30}, 1, 0, 20, {255, 255, 255, 255});
  scene.push_glyph({40, 30}, 13, 0, 20, {255, 255, 255, 255});
  scene.push_glyph({70, 30}, 2, 0, 20, {255, 255, 255, 255});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 20, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*frame, 50, 20), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*frame, 80, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_TRUE(logs.contains("Unable to get glyph out of glyph cache: raster bounds: broken glyph"));
  EXPECT_EQ(window_->renderer()->glyph_cache_size(), 2u);
}

// The raster is 27 pixels wide but its box is 20, from x 10 to 30. Pixel 29 is the last one
// inside; a quad sized by the raster would reach x 37 and colour pixel 31.
TEST_F(RendererTest, RasterWiderThanItsBoundsIsDrawnIntoTheBounds) {
  glyphs_.extra_width = 7;
  scene::Scene scene(1.0f);
  scene.push_glyph({10, 30}, 1, 0, 20, {255, 255, 255, 255});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 29, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*frame, 31, 20), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

// Four atlases of four glyphs hold 16, so the 17th finds no room, is logged and left out, and the
// draw still succeeds. The second frame needs space for two new glyphs, so one atlas gives up its
// four: 16 - 4 + 2 = 14.
TEST_F(RendererTest, AtlasesAreBoundedAndTheLeastRecentlyDrawnIsReused) {
  LogCapture logs;
  // 500-pixel glyphs: four fit one 1024 x 1024 atlas.
  auto frame_of = [&](std::uint32_t first, std::uint32_t count) {
    scene::Scene scene(1.0f);
    for (std::uint32_t id = first; id < first + count; ++id) {
      // On baseline 600 these glyphs cover y 100 to 600, below the 100-pixel window. They are
      // there for the cache counts, not for their pixels, which is why the frame is not captured.
      scene.push_glyph({0, 600}, id, 0, 500, {255, 255, 255, 255});
    }
    EXPECT_TRUE(window_->draw(scene, width_, height_));
  };
  frame_of(1, 17);
  EXPECT_EQ(window_->renderer()->glyph_atlas_count(), 4u);
  EXPECT_EQ(window_->renderer()->glyph_cache_size(), 16u);
  EXPECT_TRUE(logs.contains("Unable to insert; atlas is full"));
  frame_of(100, 2);
  EXPECT_EQ(window_->renderer()->glyph_atlas_count(), 4u);
  EXPECT_EQ(window_->renderer()->glyph_cache_size(), 14u);  // one atlas emptied, two added
}

// Atlases start uncleared: a new one may take over memory that held an earlier atlas's
// glyphs (on a GPU: any earlier contents). A glyph's edge pixel, half on the glyph and
// half on its neighbour texel, must still fade as it does on a clear atlas.
TEST_F(RendererTest, GlyphEdgesIgnoreWhatTheAtlasMemoryHeldBefore) {
  // Freed memory stays in the heap, so the next atlas gets the last one's texels back.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Keeps up to 1 GiB of free memory at the top of the heap from going back to the system, while
  // the mmap threshold of 32 MiB keeps an atlas (4 MiB at four bytes a texel) in the heap at all.
  // Memory handed back would return zeroed and hide a leftover glyph.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const ColorU white{255, 255, 255, 255};
  // Differs from the scenes below only in the middle value of the mode. Four glyphs of 500 pixels
  // fill most of one atlas with white, so whatever memory is reused holds full coverage.
  scene::Scene full(1.0f, {1, 0, 6});
  for (std::uint32_t id = 1; id <= 4; ++id) full.push_glyph({0, 600}, id, 0, 500, white);
  ASSERT_TRUE(window_->draw(full, width_, height_));
  // A new glyph mode releases the white atlas; the empty frames let the GPU finish with it.
  scene::Scene empty(1.0f, {1, 1, 6});
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(window_->draw(empty, width_, height_));
  scene::Scene one(1.0f, {1, 1, 6});
  // At x 10.5 the glyph's box starts at 9.83: pixel 29's centre samples a sixth of the
  // texel past the glyph.
  one.push_glyph({10.5f, 30}, 5, 0, 20, white);
  auto frame = draw(one);
  // 128 KiB is glibc's default for both thresholds. They are put back before the frame is checked,
  // so a failure in the checks below does not leave them changed.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 20, 20)[3], 255);
  // With a clear neighbour texel the edge lies between 224 and 240. A leftover white texel would
  // leave nothing to fade and give 255. Pixel 30 has its centre at 30.5, past the box's end at
  // 29.83, so it stays clear.
  EXPECT_NEAR(pixel(*frame, 29, 20)[3], 232, 8);
  EXPECT_EQ(pixel(*frame, 30, 20)[3], 0);
}

// The second draw of the same scene is served from the cache, so the count stays at 1. The other
// mode asks for the very same glyph and still needs a new lookup, since entries made under the old
// mode must not be reused.
TEST_F(RendererTest, GlyphModeChangeStartsTheAtlasesAfresh) {
  scene::Scene first(1.0f, {1, 0, 6});
  first.push_glyph({10, 30}, 1, 0, 20, {255, 255, 255, 255});
  ASSERT_TRUE(window_->draw(first, width_, height_));
  ASSERT_TRUE(window_->draw(first, width_, height_));
  EXPECT_EQ(glyphs_.bounds_calls, 1);
  scene::Scene second(1.0f, {1, 1, 6});
  second.push_glyph({10, 30}, 1, 0, 20, {255, 255, 255, 255});
  ASSERT_TRUE(window_->draw(second, width_, height_));
  EXPECT_EQ(glyphs_.bounds_calls, 2);
}

// The glyph covers x 60 to 120, so the three probes fall past the clear end, halfway along the
// fade and before its opaque end. Halfway is (90 - 80) / (100 - 80) = 0.5, about 128; the
// tolerance leaves room for sampling at the pixel's centre.
TEST_F(RendererTest, GlyphFadesAndBrightTextContrast) {
  scene::Scene scene(1.0f);
  // Fade from opaque at x 100 to clear at x 80 (towards the left).
  auto& faded = scene.push_glyph({60, 30}, 1, 0, 60, {255, 255, 255, 255});
  faded.fade = scene::Horizontal{100, 80};
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 70, 10)[3], 0);
  EXPECT_NEAR(pixel(*frame, 90, 10)[3], 128, 8);
  EXPECT_EQ(pixel(*frame, 110, 10)[3], 255);
}

// A glyph the store finds no box for (a blank, or a font it never issued) has empty
// bounds and is never rendered; a glyph with an outline is.
TEST(GlyphBoxes, GlyphsWithoutABoxHaveEmptyBounds) {
  LogCapture logs;
  // The rasterizer is built on functions that refer to the store, so the store is declared first
  // and thereby destroyed last. No GPU is needed, hence the plain TEST.
  auto store = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(store) << store.error().message();
  auto family = (*store)->load_system_family("JetBrains Mono");
  ASSERT_TRUE(family) << family.error().message();
  const auto font = (*store)->family_fonts(*family)->front();
  auto glyphs =
      FreeTypeRasterizer::create(font_store_sources(**store), font_store_glyph_boxes(**store));
  ASSERT_TRUE(glyphs) << glyphs.error().message();
  auto bounds_of = [&](pembraui_core::fonts::FontId id, std::uint32_t glyph) {
    return (*glyphs)->raster_bounds({glyph, id, 20}, 1.0f, 0);
  };
  auto m = bounds_of(font, *(*store)->glyph_for_char(font, U'm'));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_GT(m->max_x - m->min_x, 0);
  auto blank = bounds_of(font, *(*store)->glyph_for_char(font, U' '));
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_TRUE(blank->empty() && blank->min_x == 0 && blank->min_y == 0);
  // An id the store did not issue is not an error for the caller: the result holds a value with
  // empty bounds at the origin, and the log line is the one trace of it.
  auto unknown = bounds_of(font + 999, 1);
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_TRUE(unknown->empty() && unknown->min_x == 0 && unknown->min_y == 0);
  EXPECT_TRUE(logs.contains("Tried to load font data"));
}

// One offscreen window shared by the golden scenes: device and pipeline creation
// is the slow part on a CPU driver under the sanitizers.
class GoldenTest : public ::testing::Test {
 protected:
  // Any step that fails returns early and leaves window_ null, and SetUp then skips each test in
  // the suite. The pointers are released into statics because the objects must outlive the single
  // fixtures; TearDownTestSuite is their owner from then on.
  static void SetUpTestSuite() {
    auto store = pembraui_core::fonts::FontStore::create();
    if (!store) return;
    store_ = std::move(*store).release();
    auto glyphs =
        FreeTypeRasterizer::create(font_store_sources(*store_), font_store_glyph_boxes(*store_));
    if (!glyphs) return;
    glyphs_ = std::move(*glyphs).release();
    auto window = WindowRenderer::offscreen(kWidth, kHeight, *glyphs_);
    if (window) window_ = std::move(*window).release();
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the window uses the rasterizer, and the rasterizer reads from the
    // store.
    delete window_;
    delete glyphs_;
    delete store_;
    // Under --gtest_repeat the suite is set up again in the same process. Were that setup to fail
    // early, an old pointer would pass the check in SetUp.
    window_ = nullptr;
    glyphs_ = nullptr;
    store_ = nullptr;
  }
  void SetUp() override {
    if (!window_) GTEST_SKIP() << "no GPU device";
    // The count covers the whole process and the window is shared, so each test takes its own
    // starting value and answers only for its own messages.
    validation_before_ = gpu::validation_message_count();
  }
  void TearDown() override {
    EXPECT_EQ(gpu::validation_message_count(), validation_before_)
        << "the validation layers reported problems";
  }

  // The window keeps its caches between tests, so a golden test must not assume that it starts
  // with an empty one.
  static std::optional<CapturedFrame> draw(const scene::Scene& scene, float w = kWidth,
                                           float h = kHeight) {
    std::optional<CapturedFrame> captured;
    window_->capture_next_frame([&](CapturedFrame f) { captured = std::move(f); });
    auto drawn = window_->draw(scene, w, h);
    EXPECT_TRUE(drawn) << drawn.error().text();
    return captured;
  }

  // An opaque colour that the tests draw nowhere else, so reading {28, 30, 36, 255} means that
  // nothing was drawn over that pixel.
  static void background(scene::Scene& scene, float w = kWidth, float h = kHeight) {
    scene.push_rect(rect(0, 0, w, h)).background = scene::Fill::solid({28, 30, 36, 255});
  }

  // Pushes one shaped line of `family` at `origin` (its top-left corner).
  static void text_line(scene::Scene& scene, pembraui_core::fonts::FamilyId family,
                        std::string_view text, scene::Vector2F origin, float size, ColorU color) {
    pembraui_core::text_layout::TextLayout layout(*store_);
    pembraui_core::text_layout::LineStyle style;
    style.font_size = size;
    style.family = family;
    const auto line = *layout.layout_line(text, style, {});
    // Glyph positions are relative to the baseline, while origin is the top of the line, so the
    // ascent comes in between.
    const float baseline = origin.y + line.ascent;
    for (const auto& run : line.runs) {
      for (const auto& glyph : run.glyphs) {
        // The font comes from the run, not from family: characters the family lacks arrive in runs
        // of a fallback font, and their glyph ids mean something only in that font.
        scene.push_glyph({origin.x + glyph.x, baseline + glyph.y}, glyph.glyph_id, run.font, size,
                         color);
      }
    }
  }

  static constexpr float kWidth = 160;
  static constexpr float kHeight = 100;
  static inline pembraui_core::fonts::FontStore* store_ = nullptr;
  static inline FreeTypeRasterizer* glyphs_ = nullptr;
  static inline WindowRenderer* window_ = nullptr;
  std::uint64_t validation_before_ = 0;
};

TEST_F(GoldenTest, RectsWithRadiiBordersDashesAndShadows) {
  scene::Scene scene(1.0f);
  background(scene);
  auto& rounded = scene.push_rect(rect(10, 10, 60, 35));
  rounded.background = scene::Fill::solid({66, 133, 244, 255});
  rounded.corner_radius.fill(scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 8});
  auto& bordered = scene.push_rect(rect(90, 10, 60, 35));
  // No fill is set, so the background has to show through inside the border. Two corners are
  // rounded, one in pixels and one in percent, and two stay square, which exercises both kinds in
  // one rect.
  bordered.border = {scene::Fill::solid({240, 240, 240, 255}), 2, std::nullopt, scene::kAllSides};
  bordered.corner_radius[0] = scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 10};
  bordered.corner_radius[3] = scene::CornerRadius{scene::CornerRadius::Kind::Percent, 50};
  auto& shadowed = scene.push_rect(rect(14, 58, 52, 28));
  shadowed.background = scene::Fill::solid({251, 140, 0, 255});
  shadowed.corner_radius.fill(scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 4});
  shadowed.drop_shadow = scene::DropShadow{{3, 3}, {0, 0, 0, 200}, 4, 2};
  auto& dashed = scene.push_rect(rect(90, 55, 60, 35));
  dashed.background = scene::Fill::solid({40, 80, 40, 255});
  dashed.border = {scene::Fill::solid({120, 220, 120, 255}), 2,
                   scene::BorderDash{6, 4, scene::BorderDash::Spacing::FitSides}, scene::kAllSides};
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  // compare_with_golden answers an empty string for a match, so a mismatch prints its text in the
  // failure. The exact pixels checked next hold whatever tolerance the comparison allows.
  EXPECT_EQ(compare_with_golden(*frame, "rects"), "");
  // Inside the rounded rect, and just outside its corner.
  EXPECT_EQ(pixel(*frame, 40, 27), (std::array<std::uint8_t, 4>{66, 133, 244, 255}));
  // The corner's arc is centred on (18, 18) with radius 8. This pixel's centre at (10.5, 10.5) is
  // about 10.6 away, so it stays background.
  EXPECT_EQ(pixel(*frame, 10, 10), (std::array<std::uint8_t, 4>{28, 30, 36, 255}));
}

// Gradient points are fractions of the rect, so {0, 0} to {1, 1} runs from corner to corner
// whatever its size.
TEST_F(GoldenTest, GradientsIncludingCoincidentPoints) {
  scene::Scene scene(1.0f);
  background(scene);
  scene.push_rect(rect(10, 10, 140, 35)).background =
      scene::Fill::gradient({255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0}, {1, 1});
  // Coincident points must not divide by zero: the start colour fills the rect.
  scene.push_rect(rect(10, 55, 140, 35)).background =
      scene::Fill::gradient({0, 160, 0, 255}, {255, 255, 255, 255}, {0.5f, 0.5f}, {0.5f, 0.5f});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(compare_with_golden(*frame, "gradient"), "");
  // Near the left edge, in the middle and near the right edge: a colour step at the shared point
  // would change at least one of them.
  for (std::uint32_t x : {12u, 80u, 148u}) {
    EXPECT_EQ(pixel(*frame, x, 70), (std::array<std::uint8_t, 4>{0, 160, 0, 255})) << x;
  }
  // The diagonal gradient's centre is the mean of its ends.
  const auto centre = pixel(*frame, 80, 27);
  EXPECT_NEAR(centre[0], 128, 4);
  EXPECT_NEAR(centre[2], 128, 4);
}

TEST_F(GoldenTest, ImageAndTintedIcon) {
  auto photo = make_image(32, 32, [](std::uint32_t x, std::uint32_t y) {
    // Checks of 8 pixels in blue over ramps in red and green make each place recognisable, so a
    // flipped, shifted or badly scaled image differs from the golden one.
    const bool check = ((x / 8) + (y / 8)) % 2 == 0;
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 8),
                                       static_cast<std::uint8_t>(y * 8),
                                       static_cast<std::uint8_t>(check ? 255 : 64), 255};
  });
  // An icon's red channel is its coverage; green and blue must not matter.
  auto icon = make_image(24, 24, [](std::uint32_t x, std::uint32_t y) {
    // 11.5 is the middle of pixels 0 to 23, and 100 is the radius 10 squared, so the disc is
    // centred and leaves the icon's corners at zero coverage.
    const float dx = x - 11.5f, dy = y - 11.5f;
    const bool inside = dx * dx + dy * dy <= 100;
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(inside ? 255 : 0), 77, 200, 255};
  });
  scene::Scene scene(1.0f);
  background(scene);
  scene::CornerRadii radii;
  radii.fill(scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 8});
  scene.push_image(rect(10, 10, 64, 64), photo, 1.0f, radii);
  scene.push_image(rect(10, 78, 40, 16), photo, 0.5f, {});
  scene.push_icon(rect(96, 20, 48, 48), icon, 1.0f, {255, 214, 0, 255});
  // Images without pixels are skipped, not a GPU error every frame.
  scene.push_image(rect(120, 80, 10, 10), std::make_shared<scene::ImageData>(), 1.0f, {});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(compare_with_golden(*frame, "image_icon"), "");
  // The icon's centre takes the tint exactly. Its corner has no coverage, so the background must
  // stay untouched there even though green and blue hold 77 and 200.
  EXPECT_EQ(pixel(*frame, 120, 44), (std::array<std::uint8_t, 4>{255, 214, 0, 255}));
  EXPECT_EQ(pixel(*frame, 97, 21), (std::array<std::uint8_t, 4>{28, 30, 36, 255}));
  // The photo is drawn twice at different sizes and opacities but needs one texture; the icon adds
  // the second, and the image without pixels adds none.
  EXPECT_EQ(window_->renderer()->texture_cache_size(), 2u);
}

TEST_F(GoldenTest, FiraCodeWithLigaturesAndAColourEmoji) {
  auto fira = store_->load_system_family("Fira Code");
  auto emoji = store_->load_source(
      pembraui_core::fonts::PathSource{"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", 0});
  if (!fira || !emoji) GTEST_SKIP() << "Fira Code or Noto Color Emoji is not installed";
  const auto grin = store_->glyph_for_char(*emoji, U'\U0001F600');
  ASSERT_TRUE(grin);
  scene::Scene scene(1.0f);
  background(scene);
  const ColorU white{230, 230, 230, 255};
  text_line(scene, *fira, "fn f() -> i32 {", {6, 6}, 14, white);
  text_line(scene, *fira, "  a != b && c", {6, 26}, 14, {120, 200, 255, 255});
  text_line(scene, *fira, "=> ok", {6, 46}, 14, white);
  // A colour glyph keeps its own colours whatever the text colour's alpha.
  scene.push_glyph({60, 60}, *grin, *emoji, 16, {230, 230, 230, 80});
  text_line(scene, *fira, "dim", {6, 70}, 14, {230, 230, 230, 90});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(compare_with_golden(*frame, "text", 24, 40), "");
  bool yellow = false;
  // Searches the area around the emoji, pushed at (60, 60) with size 16. The text colours cannot
  // match, as their blue is too high. Nor could a glyph faded by the text's alpha: full red at 80
  // over a background of 28 reaches about 99, far below 200.
  for (std::uint32_t y = 44; y < 64; ++y) {
    for (std::uint32_t x = 58; x < 80; ++x) {
      const auto p = pixel(*frame, x, y);
      yellow = yellow || (p[0] > 200 && p[1] > 140 && p[2] < 90);
    }
  }
  EXPECT_TRUE(yellow) << "the emoji was not drawn in colour";
  EXPECT_GT(window_->renderer()->glyph_cache_size(), 10u);
}

TEST_F(GoldenTest, CjkLine) {
  auto fira = store_->load_system_family("Fira Code");
  if (!fira) GTEST_SKIP() << "Fira Code is not installed";
  const char* text = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95";  // 中文测试
  pembraui_core::text_layout::TextLayout layout(*store_);
  pembraui_core::text_layout::LineStyle style;
  style.family = *fira;
  // Laid out once just to learn whether some installed font can supply the characters; text_line
  // then shapes the line again for drawing.
  if (!layout.layout_line(text, style, {})->missing_chars.empty()) {
    GTEST_SKIP() << "no installed font covers Han characters";
  }
  scene::Scene scene(1.0f);
  background(scene);
  text_line(scene, *fira, text, {6, 30}, 20, {230, 230, 230, 255});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(compare_with_golden(*frame, "cjk", 24, 40), "");
}

// Probes the four outcomes: inside the clipped layer, right of its edge at x 80, overlay above
// that layer, and overlay beyond the edge, where the other layer's clip must not cut it.
TEST_F(GoldenTest, LayersClipAndOverlaysDrawLast) {
  scene::Scene scene(1.0f);
  background(scene);
  // An overlay pushed first still lands above the later ordinary layer.
  scene.push_overlay_layer(scene::ClipBounds::unclipped());
  scene.push_rect(rect(60, 30, 40, 40)).background = scene::Fill::solid({255, 0, 255, 255});
  scene.pop_layer();
  scene.push_layer(scene::ClipBounds::exactly(rect(0, 0, 80, 100)));
  scene.push_rect(rect(0, 0, 160, 100)).background = scene::Fill::solid({0, 200, 200, 255});
  scene.pop_layer();
  // A layer clipped entirely off the surface draws nothing.
  scene.push_layer(scene::ClipBounds::exactly(rect(-50, 0, 50, 100)));
  // Would cover the whole surface in yellow if its clip, which ends at x 0, were dropped or
  // widened when cut to the surface; the probe at (40, 10) would then not be teal.
  scene.push_rect(rect(0, 0, 160, 100)).background = scene::Fill::solid({255, 255, 0, 255});
  scene.pop_layer();
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 40, 10), (std::array<std::uint8_t, 4>{0, 200, 200, 255}));
  EXPECT_EQ(pixel(*frame, 120, 10), (std::array<std::uint8_t, 4>{28, 30, 36, 255}));
  EXPECT_EQ(pixel(*frame, 70, 50), (std::array<std::uint8_t, 4>{255, 0, 255, 255}));
  EXPECT_EQ(pixel(*frame, 90, 50), (std::array<std::uint8_t, 4>{255, 0, 255, 255}));
}

// Scene coordinates are doubled while the surface stays 160 x 100, so the background is pushed at
// half size to fill it. The rect from (10, 10) to (30, 20) lands on pixels 20 to 60 by 20 to 40,
// and the probes sit just inside and just outside its corners.
TEST_F(GoldenTest, ScaleFactorScalesEverything) {
  scene::Scene scene(2.0f);
  background(scene, kWidth / 2, kHeight / 2);
  scene.push_rect(rect(10, 10, 20, 10)).background = scene::Fill::solid({255, 255, 255, 255});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 21, 21), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*frame, 59, 39), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*frame, 61, 41), (std::array<std::uint8_t, 4>{28, 30, 36, 255}));
}

TEST_F(GoldenTest, TexturesOfUnusedOrDroppedImagesAreReleased) {
  auto kept = make_image(4, 4, [](auto, auto) {
    return std::array<std::uint8_t, 4>{9, 9, 9, 255};
  });
  auto dropped = make_image(4, 4, [](auto, auto) {
    return std::array<std::uint8_t, 4>{7, 7, 7, 255};
  });
  const std::size_t before = window_->renderer()->texture_cache_size();
  {
    // The scene holds image handles of its own, so it has to go out of scope before
    // dropped.reset() can release the last one.
    scene::Scene scene(1.0f);
    scene.push_image(rect(0, 0, 4, 4), kept, 1, {});
    scene.push_image(rect(4, 0, 4, 4), kept, 1, {});  // one entry for both
    scene.push_image(rect(8, 0, 4, 4), dropped, 1, {});
    draw(scene);
  }
  EXPECT_EQ(window_->renderer()->texture_cache_size(), 2u);
  dropped.reset();
  scene::Scene empty(1.0f);
  // One frame is enough for an image nobody holds any more. kept is still held here, so its
  // texture stays for now.
  draw(empty);
  EXPECT_EQ(window_->renderer()->texture_cache_size(), 1u);  // the dropped one went
  // Together with the empty frame above this makes ten without kept, whose handle is still alive,
  // so its texture goes for lack of use and not because the image is gone.
  for (int i = 0; i < 9; ++i) draw(empty);
  EXPECT_EQ(window_->renderer()->texture_cache_size(), 0u);  // 10 frames unused
  (void)before;
}

}  // namespace
}  // namespace pembraui::rendering
