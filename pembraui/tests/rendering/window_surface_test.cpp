// Frames presented to a real X window on a private X server: the swap chain is
// made from the window, follows a resize, and the presented frame can be captured.

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../private_display.hpp"
#include "pembraui/rendering/window_renderer.hpp"

// Last, and its X11 macros undone, so they cannot clash with the names above.
#include <SDL_syswm.h>
#undef None
#undef Bool
#undef Status
#undef Success

namespace pembraui::rendering {
namespace {

class NoGlyphs final : public GlyphRasterizer {
 public:
  kelmora_common::Result<RasterBounds> raster_bounds(const scene::GlyphKey&, float,
                                                     std::uint8_t) override {
    return RasterBounds{};
  }
  kelmora_common::Result<RasterizedGlyph> rasterize(const scene::GlyphKey&, float, std::uint8_t,
                                                    std::uint8_t) override {
    return RasterizedGlyph{};
  }
};

class WindowSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto& error = pembraui::testing::PrivateDisplay::get().error())
      GTEST_SKIP() << "no X server: " << *error;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    window_ = SDL_CreateWindow("gpu", 0, 0, 200, 120, SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    x11_window_ = static_cast<std::uint64_t>(info.info.x11.window);
    validation_before_ = gpu::validation_message_count();
  }
  void TearDown() override {
    renderer_.reset();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    EXPECT_EQ(gpu::validation_message_count(), validation_before_)
        << "the validation layers reported problems";
  }

  std::optional<CapturedFrame> draw(const scene::Scene& scene, float w, float h) {
    std::optional<CapturedFrame> captured;
    renderer_->capture_next_frame([&](CapturedFrame f) { captured = std::move(f); });
    auto drawn = renderer_->draw(scene, w, h);
    EXPECT_TRUE(drawn) << drawn.error().text();
    return captured;
  }

  // Waits until the X server has the window at its new size.
  bool resize(int w, int h) {
    SDL_SetWindowSize(window_, w, h);
    for (int i = 0; i < 400; ++i) {
      SDL_PumpEvents();
      int cw = 0, ch = 0;
      SDL_GetWindowSize(window_, &cw, &ch);
      if (cw == w && ch == h) return true;
      SDL_Delay(5);
    }
    return false;
  }

  SDL_Window* window_ = nullptr;
  std::uint64_t x11_window_ = 0;
  NoGlyphs glyphs_;
  std::unique_ptr<WindowRenderer> renderer_;
  std::uint64_t validation_before_ = 0;
};

TEST_F(WindowSurfaceTest, PresentsToTheWindowAndFollowsAResize) {
  auto made = WindowRenderer::for_x11_window(x11_window_, 200, 120, glyphs_);
  ASSERT_TRUE(made) << made.error().message();
  renderer_ = std::move(*made);
  scene::Scene scene(1.0f);
  scene.push_rect(scene::RectF::from_origin_size({0, 0}, {400, 400})).background =
      scene::Fill::solid({200, 30, 30, 255});

  auto frame = draw(scene, 200, 120);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 200u);
  EXPECT_EQ(frame->height, 120u);
  EXPECT_EQ((std::array{frame->pixels[0], frame->pixels[1], frame->pixels[2], frame->pixels[3]}),
            (std::array<std::uint8_t, 4>{200, 30, 30, 255}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(renderer_->draw(scene, 200, 120));

  const int configured = renderer_->resources()->surface().configure_count();
  ASSERT_TRUE(resize(260, 150));
  auto resized = draw(scene, 260, 150);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width, 260u);
  EXPECT_EQ(resized->height, 150u);
  EXPECT_GT(renderer_->resources()->surface().configure_count(), configured);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(renderer_->draw(scene, 260, 150));
  EXPECT_EQ(renderer_->rebuild_count(), 0);
}

TEST_F(WindowSurfaceTest, ForcedStaleSwapChainIsRecreatedInPlace) {
  auto made = WindowRenderer::for_x11_window(x11_window_, 200, 120, glyphs_);
  ASSERT_TRUE(made) << made.error().message();
  renderer_ = std::move(*made);
  scene::Scene scene(1.0f);
  ASSERT_TRUE(renderer_->draw(scene, 200, 120));
  const int configured = renderer_->resources()->surface().configure_count();
  renderer_->resources()->surface().force_status(gpu::SurfaceStatus::Outdated, 1);
  EXPECT_TRUE(draw(scene, 200, 120));
  EXPECT_EQ(renderer_->resources()->surface().configure_count(), configured + 1);
  EXPECT_EQ(renderer_->rebuild_count(), 0);
}

}  // namespace
}  // namespace pembraui::rendering
