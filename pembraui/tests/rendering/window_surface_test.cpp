// Frames presented to a real X window on a private X server: the surface is made from
// the window, follows a resize, the presented frame can be captured, and the server
// shows what was drawn.

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../private_display.hpp"
#include "gpu/x11_image_present.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui/rendering/window_renderer.hpp"

// Last, and its X11 macros undone, so they cannot clash with the names above.
#include <SDL_syswm.h>
#include <X11/Xutil.h>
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

// A window whose device is lost gets its GPU state built again: the frame that finds the device
// gone fails, and the next one is drawn and shown with a new device.
TEST_F(WindowSurfaceTest, AWindowWhoseDeviceIsLostIsBuiltAgain) {
  auto made = WindowRenderer::for_x11_window(x11_window_, 200, 120, glyphs_);
  ASSERT_TRUE(made) << made.error().message();
  renderer_ = std::move(*made);
  scene::Scene scene(1.0f);
  scene.push_rect(scene::RectF::from_origin_size({0, 0}, {400, 400})).background =
      scene::Fill::solid({30, 160, 60, 255});
  ASSERT_TRUE(draw(scene, 200, 120));
  renderer_->resources()->device()->destroy();
  EXPECT_FALSE(renderer_->draw(scene, 200, 120));
  EXPECT_EQ(renderer_->rebuild_count(), 1);
  auto frame = draw(scene, 200, 120);
  ASSERT_TRUE(frame);
  EXPECT_EQ((std::array{frame->pixels[0], frame->pixels[1], frame->pixels[2], frame->pixels[3]}),
            (std::array<std::uint8_t, 4>{30, 160, 60, 255}));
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

// A frame asked for before the window has its new size is refused the new configuration;
// once the window has that size, the next frame configures the swap chain again and is
// drawn at it, though the size asked for did not change between the two frames.
TEST_F(WindowSurfaceTest, ARejectedResizeIsTriedAgainByTheNextFrame) {
  auto made = WindowRenderer::for_x11_window(x11_window_, 200, 120, glyphs_);
  ASSERT_TRUE(made) << made.error().message();
  renderer_ = std::move(*made);
  scene::Scene scene(1.0f);
  scene.push_rect(scene::RectF::from_origin_size({0, 0}, {400, 400})).background =
      scene::Fill::solid({40, 90, 200, 255});
  ASSERT_TRUE(draw(scene, 200, 120));
  {
    kelmora_common::testing::LogCapture logs;
    (void)renderer_->draw(scene, 260, 150);
    ASSERT_TRUE(logs.contains("Failed to configure surface")) << logs.all();
  }
  EXPECT_FALSE(renderer_->resources()->surface_configured());
  ASSERT_TRUE(resize(260, 150));
  auto frame = draw(scene, 260, 150);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 260u);
  EXPECT_EQ(frame->height, 150u);
  EXPECT_TRUE(renderer_->resources()->surface_configured());
  EXPECT_EQ((std::array{frame->pixels[0], frame->pixels[1], frame->pixels[2], frame->pixels[3]}),
            (std::array<std::uint8_t, 4>{40, 90, 200, 255}));
  EXPECT_EQ(renderer_->rebuild_count(), 0);
}

// A suboptimal texture is drawn into and presented as it is: no configure, no log.
TEST_F(WindowSurfaceTest, ASuboptimalTextureIsUsedAsItIs) {
  auto made = WindowRenderer::for_x11_window(x11_window_, 200, 120, glyphs_);
  ASSERT_TRUE(made) << made.error().message();
  renderer_ = std::move(*made);
  scene::Scene scene(1.0f);
  scene.push_rect(scene::RectF::from_origin_size({0, 0}, {400, 400})).background =
      scene::Fill::solid({200, 160, 20, 255});
  ASSERT_TRUE(draw(scene, 200, 120));
  const int configured = renderer_->resources()->surface().configure_count();
  kelmora_common::testing::LogCapture logs("pembraui=trace");
  renderer_->resources()->surface().force_status(gpu::SurfaceStatus::Suboptimal, 1);
  auto frame = draw(scene, 200, 120);
  ASSERT_TRUE(frame);
  EXPECT_EQ((std::array{frame->pixels[0], frame->pixels[1], frame->pixels[2], frame->pixels[3]}),
            (std::array<std::uint8_t, 4>{200, 160, 20, 255}));
  ASSERT_TRUE(draw(scene, 200, 120));
  EXPECT_EQ(renderer_->resources()->surface().configure_count(), configured);
  EXPECT_FALSE(logs.contains("swap chain")) << logs.all();
}

// A terminal-like screen: a background, a shadowed rounded panel, rows of "text" and
// cursors that blink (a rect, and a cell of a row of cells); `status` recolours a chip far
// from them; `popup` opens a translucent card in a clipped layer of its own over the panel,
// under a badge drawn in the layer after it.
scene::Scene screen(bool cursor_on, scene::ColorU status, float w, float h, bool popup = false) {
  scene::Scene scene(1.0f);
  using scene::RectF;
  scene.push_rect(RectF::from_origin_size({0, 0}, {w, h})).background =
      scene::Fill::solid({24, 24, 30, 255});
  auto& panel = scene.push_rect(RectF::from_origin_size({10.5f, 8.5f}, {120, 70}));
  panel.background = scene::Fill::solid({50, 60, 80, 255});
  panel.corner_radius.fill(scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 6});
  panel.drop_shadow = scene::DropShadow{{2, 3}, {0, 0, 0, 160}, 4, 1};
  panel.border.fill = scene::Fill::solid({120, 140, 200, 255});
  panel.border.width = 1;
  panel.border.sides = scene::kAllSides;
  for (int row = 0; row < 4; ++row) {
    scene.push_rect(RectF::from_origin_size({16, 14.0f + 14 * row}, {60.0f + 9 * row, 9}))
        .background = scene::Fill::solid({180, 180, 170, 200});
  }
  // A row of cells as a full-screen program's grid draws it, its block cursor a cell of
  // its own colours.
  auto& row = scene.push_cell_run({16.5f, 88}, {7, 12}, 9, 10, 12, 1);
  for (std::uint32_t column = 0; column < row.columns; ++column) {
    auto& cell = row.at(column, 0);
    cell.flags = scene::Cell::kBackground;
    cell.background =
        column % 3 == 0 ? scene::ColorU{60, 40, 90, 255} : scene::ColorU{30, 30, 36, 255};
  }
  if (cursor_on) {
    row.at(5, 0).background = {240, 240, 240, 255};
    scene.push_rect(RectF::from_origin_size({80.25f, 56}, {7, 12})).background =
        scene::Fill::solid({240, 240, 240, 230});
  }
  scene.push_rect(RectF::from_origin_size({w - 40, h - 20}, {30, 12})).background =
      scene::Fill::solid(status);
  if (popup) {
    scene.push_layer(scene::ClipBounds::exactly(RectF::from_origin_size({60, 20}, {50, 40})));
    scene.push_rect(RectF::from_origin_size({50, 30}, {40, 20})).background =
        scene::Fill::solid({200, 120, 40, 180});
    scene.pop_layer();
  }
  scene.push_layer(scene::ClipBounds::exactly(RectF::from_origin_size({70, 24}, {30, 14})));
  scene.push_rect(RectF::from_origin_size({66, 22}, {30, 12})).background =
      scene::Fill::solid({90, 200, 220, 220});
  scene.pop_layer();
  return scene;
}

// The same scene drawn whole, by a renderer that has drawn nothing before.
std::vector<std::uint8_t> drawn_whole(const scene::Scene& scene, float w, float h) {
  NoGlyphs glyphs;
  auto renderer = WindowRenderer::offscreen(w, h, glyphs);
  if (!renderer) return {};
  std::vector<std::uint8_t> pixels;
  (*renderer)->capture_next_frame([&](CapturedFrame f) { pixels = std::move(f.pixels); });
  if (!(*renderer)->draw(scene, w, h)) return {};
  return pixels;
}

TEST_F(WindowSurfaceTest, AFrameDrawnOverTheLastMatchesAWholeRedraw) {
  auto made = WindowRenderer::for_x11_window(x11_window_, 200, 120, glyphs_);
  ASSERT_TRUE(made) << made.error().message();
  renderer_ = std::move(*made);
  const scene::ColorU green{40, 200, 90, 255}, red{220, 50, 40, 255};
  struct Step {
    const char* what;
    bool cursor_on;
    scene::ColorU status;
    int width, height;
    bool stale_swap_chain = false;
    bool popup = false;
  };
  // Each step is drawn over the frame of the step before it.
  const Step steps[] = {
      {"the first frame", true, green, 200, 120},
      {"the cursor blinks off", false, green, 200, 120},
      {"the cursor blinks on", true, green, 200, 120},
      {"the cursor blinks off again", false, green, 200, 120},
      {"the cursor and a far chip change together", true, red, 200, 120},
      {"nothing changes", true, red, 200, 120},
      {"a resize", false, red, 260, 150},
      {"the cursor blinks after the resize", true, red, 260, 150},
      {"and blinks again", false, red, 260, 150},
      {"the swap chain was recreated", false, red, 260, 150, true},
      {"the cursor blinks after that", true, red, 260, 150},
      {"a popup opens in a layer between others", true, red, 260, 150, false, true},
      {"the cursor blinks under the popup", false, red, 260, 150, false, true},
      {"the popup closes", false, red, 260, 150},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.width != 200) {
      ASSERT_TRUE(resize(step.width, step.height));
    }
    if (step.stale_swap_chain) {
      renderer_->resources()->surface().force_status(gpu::SurfaceStatus::Outdated, 1);
    }
    const auto w = static_cast<float>(step.width), h = static_cast<float>(step.height);
    const auto scene = screen(step.cursor_on, step.status, w, h, step.popup);
    auto frame = draw(scene, w, h);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, static_cast<std::uint32_t>(step.width));
    const auto whole = drawn_whole(scene, w, h);
    ASSERT_EQ(whole.size(), frame->pixels.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) differing += whole[i] != frame->pixels[i];
    EXPECT_EQ(differing, 0u);
  }
  EXPECT_EQ(renderer_->rebuild_count(), 0);
}

// What the X server shows of a window, as RGB, read on a connection of the test's own.
class ServerPixels {
 public:
  ServerPixels() : display_(XOpenDisplay(nullptr)) {}
  ~ServerPixels() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  std::vector<std::uint8_t> read(std::uint64_t window, int w, int h) const {
    XImage* image =
        XGetImage(display_, static_cast<Window>(window), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
        rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
        rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
      }
    }
    XDestroyImage(image);
    return rgb;
  }

  // How many pixels of `window` differ from the RGB of `rgba`. The frame reaches the
  // server on the renderer's own connection, so this asks again until they agree or a
  // couple of seconds have passed.
  std::size_t differing(std::uint64_t window, int w, int h,
                        const std::vector<std::uint8_t>& rgba) const {
    std::size_t count = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto rgb = read(window, w, h);
      if (rgb.size() != rgba.size() / 4 * 3) return rgba.size() / 4;
      count = 0;
      for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        count += rgb[i * 3] != rgba[i * 4] || rgb[i * 3 + 1] != rgba[i * 4 + 1] ||
                 rgb[i * 3 + 2] != rgba[i * 4 + 2];
      }
      if (count == 0) return 0;
      SDL_Delay(10);
    }
    return count;
  }

 private:
  Display* display_;
};

// Hides and shows the window, as when it is unmapped and mapped again: the server keeps
// nothing of what it showed. Answers whether SDL reported the expose.
bool expose(SDL_Window* window) {
  SDL_HideWindow(window);
  SDL_ShowWindow(window);
  for (int i = 0; i < 400; ++i) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        return true;
      }
    }
    SDL_Delay(5);
  }
  return false;
}

TEST_F(WindowSurfaceTest, TheWindowShowsWhatAWholeRedrawShows) {
  ServerPixels server;
  ASSERT_NE(server.display(), nullptr);
  // Where the server offers it, it reads the pixels from memory shared with us; a second
  // run of this program has a server without it, and the pixels go through the connection.
  int opcode = 0, first_event = 0, first_error = 0;
  const bool server_shares =
      XQueryExtension(server.display(), "MIT-SHM", &opcode, &first_event, &first_error);
  kelmora_common::testing::LogCapture log;
  auto made = WindowRenderer::for_x11_window(x11_window_, 200, 120, glyphs_);
  ASSERT_TRUE(made) << made.error().message();
  renderer_ = std::move(*made);
  // Lavapipe is a CPU adapter and the window a 24-bit one: the surface presents itself.
  EXPECT_TRUE(renderer_->resources()->surface().keeps_contents());
  const scene::ColorU green{40, 200, 90, 255}, red{220, 50, 40, 255};
  struct Step {
    const char* what;
    bool cursor_on;
    scene::ColorU status;
    int width, height;
    enum class Then { Draw, DrawOverAStaleSurface, ExposeAndShowAgain } then = Then::Draw;
  };
  using Then = Step::Then;
  // Each step is drawn over the frame of the step before it.
  const Step steps[] = {
      {"the first frame", true, green, 200, 120},
      {"the cursor blinks off", false, green, 200, 120},
      {"the cursor blinks on", true, green, 200, 120},
      {"the cursor and a far chip change together", false, red, 200, 120},
      {"nothing changes", false, red, 200, 120},
      {"the window is exposed", false, red, 200, 120, Then::ExposeAndShowAgain},
      {"the cursor blinks after the expose", true, red, 200, 120},
      {"a resize", true, red, 260, 150},
      {"the cursor blinks after the resize", false, red, 260, 150},
      {"the surface went stale", true, red, 260, 150, Then::DrawOverAStaleSurface},
      {"the cursor blinks after that", false, red, 260, 150},
      {"exposed after the resize", false, red, 260, 150, Then::ExposeAndShowAgain},
  };
  int width = 200;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.width != width) {
      ASSERT_TRUE(resize(step.width, step.height));
      width = step.width;
    }
    if (step.then == Then::DrawOverAStaleSurface) {
      renderer_->resources()->surface().force_status(gpu::SurfaceStatus::Outdated, 1);
    }
    const auto w = static_cast<float>(step.width), h = static_cast<float>(step.height);
    const auto scene = screen(step.cursor_on, step.status, w, h);
    const auto whole = drawn_whole(scene, w, h);
    ASSERT_FALSE(whole.empty());
    if (step.then == Then::ExposeAndShowAgain) {
      ASSERT_TRUE(expose(window_));
      // No frame is drawn: the surface puts back what it last presented.
      renderer_->show_again();
    } else {
      ASSERT_TRUE(renderer_->draw(scene, w, h));
    }
    EXPECT_EQ(server.differing(x11_window_, step.width, step.height, whole), 0u);
  }
  EXPECT_EQ(renderer_->rebuild_count(), 0);
  // One segment for each size, kept through the stale surface's repair.
  EXPECT_EQ(log.count("200x120 pixels in memory shared with the X server"), server_shares ? 1 : 0)
      << log.all();
  EXPECT_EQ(log.count("260x150 pixels in memory shared with the X server"), server_shares ? 1 : 0)
      << log.all();
  EXPECT_EQ(log.count("its pixels go through the X connection: the X server has no "
                      "shared-memory extension"),
            server_shares ? 0 : 1)
      << log.all();
}

// A presenter on the connection the window's event loop reads: the loop takes the completion
// of a shared put off the connection with its other events, and the wait for the server to
// have read the pixels still ends then, not at its time limit.
TEST_F(WindowSurfaceTest, ASharedPutIsKnownReadWhenTheEventLoopTookItsCompletion) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
  Display* display = info.info.x11.display;
  auto presenter = gpu::x11::ImagePresenter::for_window(display, x11_window_);
  if (!presenter) GTEST_SKIP() << "the window's visual does not take our pixels";
  auto shared = presenter->share(std::uint64_t{200} * 120 * 4);
  if (!shared) GTEST_SKIP() << "the X server does not attach shared memory";
  const gpu::x11::PutImage image{shared->data(), 200 * 4, 200, 120, shared.get()};
  const gpu::x11::PutArea all{0, 0, 200, 120};
  presenter->put(image, std::span(&all, 1));
  XSync(display, False);
  SDL_PumpEvents();
  EXPECT_TRUE(presenter->wait_until_read(5000));
}

TEST_F(WindowSurfaceTest, AWindowWhosePixelsAreNotOursPresentsThroughTheSwapChain) {
  ServerPixels server;
  ASSERT_NE(server.display(), nullptr);
  Display* display = server.display();
  XVisualInfo visual;
  if (!XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &visual)) {
    GTEST_SKIP() << "the X server offers no 32-bit visual";
  }
  // A window with alpha: only the driver's swap chain knows how its alpha reaches the
  // screen.
  const Window root = DefaultRootWindow(display);
  XSetWindowAttributes attributes{};
  attributes.colormap = XCreateColormap(display, root, visual.visual, AllocNone);
  attributes.event_mask = StructureNotifyMask;
  const Window window =
      XCreateWindow(display, root, 0, 0, 120, 80, 0, 32, InputOutput, visual.visual,
                    CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attributes);
  XMapWindow(display, window);
  XEvent event;
  do {
    XWindowEvent(display, window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  {
    auto made = WindowRenderer::for_x11_window(window, 120, 80, glyphs_);
    ASSERT_TRUE(made) << made.error().message();
    auto& renderer = **made;
    EXPECT_FALSE(renderer.resources()->surface().keeps_contents());
    for (const bool cursor_on : {true, false, true}) {
      SCOPED_TRACE(cursor_on ? "cursor on" : "cursor off");
      const auto scene = screen(cursor_on, {40, 200, 90, 255}, 120, 80);
      std::optional<CapturedFrame> frame;
      renderer.capture_next_frame([&](CapturedFrame f) { frame = std::move(f); });
      ASSERT_TRUE(renderer.draw(scene, 120, 80));
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->pixels, drawn_whole(scene, 120, 80));
    }
  }
  XDestroyWindow(display, window);
  XFreeColormap(display, attributes.colormap);
}

// A font whose first raster fails, as when the atlas has no room; then a solid square.
class FailsOnce final : public GlyphRasterizer {
 public:
  kelmora_common::Result<RasterBounds> raster_bounds(const scene::GlyphKey&, float,
                                                     std::uint8_t) override {
    return RasterBounds{0, -8, 8, 0};
  }
  kelmora_common::Result<RasterizedGlyph> rasterize(const scene::GlyphKey&, float, std::uint8_t,
                                                    std::uint8_t) override {
    if (!failed_) {
      failed_ = true;
      return kelmora_common::fail("rasterize glyph", "no room");
    }
    return RasterizedGlyph{std::vector<std::uint8_t>(8 * 8 * 4, 255), 8, 8, false};
  }

 private:
  bool failed_ = false;
};

TEST(KeptFrame, AGlyphAFrameCouldNotDrawIsDrawnByTheNextFrameOfTheSameScene) {
  FailsOnce glyphs;
  auto made = WindowRenderer::offscreen(40, 30, glyphs);
  ASSERT_TRUE(made) << made.error().message();
  auto& renderer = **made;
  const scene::Scene empty(1.0f);
  scene::Scene scene(1.0f);
  scene.push_glyph({10, 20}, 7, 1, 10, {255, 255, 255, 255});
  auto pixel_at_glyph = [&](const scene::Scene& s) {
    std::vector<std::uint8_t> pixels;
    renderer.capture_next_frame([&](CapturedFrame f) { pixels = std::move(f.pixels); });
    EXPECT_TRUE(renderer.draw(s, 40, 30));
    const std::size_t at = (std::size_t{15} * 40 + 14) * 4;
    return pixels.size() > at ? pixels[at + 3] : std::uint8_t{0};
  };
  // Two empty frames, so that the glyph's frame is one drawn over the last.
  EXPECT_EQ(pixel_at_glyph(empty), 0u);
  EXPECT_EQ(pixel_at_glyph(empty), 0u);
  EXPECT_EQ(pixel_at_glyph(scene), 0u);
  EXPECT_EQ(pixel_at_glyph(scene), 255u);
}

}  // namespace
}  // namespace pembraui::rendering
