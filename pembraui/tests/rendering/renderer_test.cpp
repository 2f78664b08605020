// Frames drawn offscreen on the real GPU layer (lavapipe in CI) with the
// validation layers on: golden images of small scenes, the frame sequence's
// errors, swap chain repair, device loss recovery, and the texture and glyph caches.

#include <gtest/gtest.h>

#include <cmath>

#include "golden.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui::rendering {
namespace {

using kelmora_common::testing::LogCapture;
using scene::ColorU;
using scene::RectF;
using testing::compare_with_golden;

RectF rect(float x, float y, float w, float h) {
  return RectF::from_origin_size({x, y}, {w, h});
}

[[maybe_unused]] scene::ImageHandle make_image(
    std::uint32_t w, std::uint32_t h,
    const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& px) {
  auto image = std::make_shared<scene::ImageData>();
  image->width = w;
  image->height = h;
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
  std::uint32_t failing_glyph = 0xFFFFFFFF;
  std::uint32_t extra_width = 0;  // rasters wider than their bounds
  int bounds_calls = 0;

  kelmora_common::Result<RasterBounds> raster_bounds(const scene::GlyphKey& key, float scale,
                                                     std::uint8_t) override {
    ++bounds_calls;
    if (key.glyph_id == failing_glyph) {
      return std::unexpected(kelmora_common::Error("raster bounds", "broken glyph"));
    }
    const auto side = static_cast<std::int32_t>(key.font_size * scale);
    return RasterBounds{0, -side, side, 0};
  }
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

std::array<std::uint8_t, 4> pixel(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * f.width + x) * 4;
  return {f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]};
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    validation_before_ = gpu::validation_message_count();
    auto made = WindowRenderer::offscreen(width_, height_, glyphs_);
    if (!made) GTEST_SKIP() << "no GPU: " << made.error().message();
    window_ = std::move(*made);
  }
  void TearDown() override {
    window_.reset();
    EXPECT_EQ(gpu::validation_message_count(), validation_before_)
        << "the validation layers reported problems";
  }

  // Draws the scene and answers the captured frame.
  std::optional<CapturedFrame> draw(const scene::Scene& scene) {
    std::optional<CapturedFrame> captured;
    window_->capture_next_frame([&](CapturedFrame f) { captured = std::move(f); });
    auto drawn = window_->draw(scene, width_, height_);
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
  scene::Scene scene(1.0f);
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 160u);
  EXPECT_EQ(frame->height, 100u);
  EXPECT_EQ(frame->pixels.size(), 160u * 100u * 4u);
  EXPECT_EQ(pixel(*frame, 80, 50), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(RendererTest, OpaqueRedComesBackAsRgbaFromABgraSurface) {
  ASSERT_EQ(window_->resources()->surface_config().format, gpu::TextureFormat::Bgra8Unorm);
  scene::Scene scene(1.0f);
  scene.push_rect(rect(0, 0, 160, 100)).background = scene::Fill::solid({255, 0, 0, 255});
  auto frame = draw(scene);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 3, 97), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace pembraui::rendering
