// The windowed application on a private X server: a root view's rect and text are
// drawn by the GPU renderer into the real window (read back from the X server), a
// resize reaches the renderer, a window mapped again shows its frame again, and closing
// the last window ends the run with the will-terminate hook.

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui/app/windowed_app.hpp"
#include "pembraui/rendering/adapter_selection.hpp"
#include "pembraui/rendering/renderer.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "private_display.hpp"
#include "rendering/golden.hpp"

namespace pembraui::app {
namespace {

using namespace std::chrono_literals;
namespace elements = pembraui_core::elements;
namespace scene = pembraui_core::scene;

constexpr auto kPatience = 60s;
constexpr scene::ColorU kBackground{20, 24, 40, 255};
constexpr scene::ColorU kRed{220, 30, 40, 255};
constexpr scene::ColorU kWhite{255, 255, 255, 255};

// A line of text on a dark band over a red rect that takes the rest of the window.
class PaintedView final : public core::View {
 public:
  explicit PaintedView(pembraui_core::fonts::FamilyId family) : family_(family) {}
  std::string_view ui_name() const override { return "PaintedView"; }
  core::ElementBox render(core::ViewContextBase&) override {
    pembraui_core::text_layout::LineStyle style;
    style.font_size = 20;
    style.family = family_;
    elements::Decoration band;
    band.background = scene::Fill::solid(kBackground);
    elements::Decoration red;
    red.background = scene::Fill::solid(kRed);
    auto line = std::make_unique<elements::Text>("Kelmora draws text", style, kWhite);
    auto column =
        elements::Flex::column()
            .with_cross_axis_alignment(elements::CrossAxisAlignment::Stretch)
            .with_child(std::make_unique<elements::Container>(
                elements::Container(std::move(line))
                    .with_padding(elements::EdgeInsets::uniform(8))
                    .with_decoration(band)))
            .with_child(elements::Flexible::tight(1, std::make_unique<elements::Rect>(red)));
    return std::make_unique<elements::Flex>(std::move(column));
  }

 private:
  pembraui_core::fonts::FamilyId family_;
};

// An image wider than any texture the device takes, kept at its own size: the image
// cache fits it into the device's limit, and the element draws that into its box.
class WideImageView final : public core::View {
 public:
  explicit WideImageView(std::string path) : path_(std::move(path)) {}
  std::string_view ui_name() const override { return "WideImageView"; }
  core::ElementBox render(core::ViewContextBase&) override {
    return std::make_unique<elements::Image>(
        elements::Image(pembraui_core::assets::AssetSource::local_file(path_))
            .with_cache_option(pembraui_core::image_cache::CacheOption::Original)
            .with_fit(pembraui_core::image_cache::FitType::Contain));
  }

 private:
  std::string path_;
};

struct Capture {
  int width = 0;
  int height = 0;
  std::string rgb;
  scene::ColorU at(int x, int y) const {
    auto i = static_cast<std::size_t>((y * width + x) * 3);
    return {static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
            static_cast<std::uint8_t>(rgb[i + 2]), 255};
  }
};

// The window's contents as the X server holds them.
std::optional<Capture> capture(std::uint64_t window, int width, int height) {
  auto id = std::to_string(window);
  auto rgb = pembraui::testing::run_x_tool({"import", "-window", id, "-depth", "8", "rgb:-"});
  if (!rgb || rgb->size() != static_cast<std::size_t>(width * height * 3)) return std::nullopt;
  // Kept for a look when a run is asked to keep it.
  if (const char* keep = std::getenv("PEMBRAUI_TEST_SCREENSHOT")) {
    (void)pembraui::testing::run_x_tool({"import", "-window", id, keep});
  }
  return Capture{width, height, std::move(*rgb)};
}

bool near(scene::ColorU a, scene::ColorU b) {
  auto close = [](int x, int y) { return std::abs(x - y) <= 3; };
  return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

class WindowedAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto& error = pembraui::testing::PrivateDisplay::get().error())
      GTEST_SKIP() << "no X server (Xvfb): " << *error;
    PlatformHooks hooks;
    hooks.on_will_terminate = [this](core::AppContext&) { ++terminations; };
    auto made = WindowedApp::create(build_windowed_app(std::move(hooks), {}));
    ASSERT_TRUE(made) << made.error().message();
    app = std::move(*made);
    auto family = app->font_store()->load_system_family("DejaVu Sans");
    ASSERT_TRUE(family) << family.error().message();
    family_ = *family;
  }

  windowing::SdlWindow* window() { return app->loop().windowing().window(id).get(); }

  // Launches with one window of `size` that shows a PaintedView.
  void launch_painted(core::Vector2F size) {
    app->launch([this, size](core::AppContext& cx) {
      core::AddWindowOptions options;
      options.bounds = core::WindowBounds::exact_size(size);
      auto opened = cx.add_window<PaintedView>(std::move(options),
                                               [&](auto&) { return PaintedView(family_); });
      ASSERT_TRUE(opened) << opened.error().message();
      id = opened->first;
    });
  }

  // Pumps the loop until the X server shows a frame that passes `check`.
  std::optional<Capture> frame_where(const std::function<bool(const Capture&)>& check) {
    std::optional<Capture> last;
    app->loop().run_until(
        [&] {
          auto* w = window();
          if (!w || w->presented_frames() == 0) return false;
          auto size = w->pixel_size();
          last = capture(w->x11_window(), static_cast<int>(size.x), static_cast<int>(size.y));
          return last && check(*last);
        },
        kPatience);
    return last;
  }

  std::unique_ptr<WindowedApp> app;
  pembraui_core::fonts::FamilyId family_ = 0;
  core::WindowId id{};
  int terminations = 0;
};

TEST_F(WindowedAppTest, RootViewIsDrawnResizedAndTheLastCloseEndsTheRun) {
  bool launched = false;
  app->launch([&](core::AppContext& cx) {
    launched = true;
    core::AddWindowOptions options;
    options.bounds = core::WindowBounds::exact_size({520, 240});
    auto opened =
        cx.add_window<PaintedView>(std::move(options), [&](auto&) { return PaintedView(family_); });
    ASSERT_TRUE(opened) << opened.error().message();
    id = opened->first;
  });
  ASSERT_TRUE(app->loop().run_until([&] { return window() && window()->painter(); }, kPatience));
  EXPECT_TRUE(launched);
  // Images are fitted to what the window's GPU device takes (lavapipe: 16384), not
  // refused or left unfitted.
  const auto limit = window()->max_texture_dimension();
  ASSERT_TRUE(limit.has_value());
  EXPECT_GE(*limit, 4096u);

  auto red_below = [](const Capture& c) {
    return c.width > 0 && near(c.at(c.width / 2, c.height - 5), kRed) &&
           near(c.at(c.width - 3, c.height - 3), kRed);
  };
  auto first = frame_where(red_below);
  ASSERT_TRUE(first && red_below(*first)) << "the window never showed the red rect";
  EXPECT_EQ(first->width, 520);
  EXPECT_EQ(first->height, 240);
  // The band behind the text line, and the line's glyphs on it.
  EXPECT_TRUE(near(first->at(first->width - 4, 3), kBackground));
  int lit = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 200; ++x) {
      auto p = first->at(x, y);
      if (p.r > 200 && p.g > 200 && p.b > 200) ++lit;
    }
  }
  EXPECT_GT(lit, 60) << "no text drawn on the band";

  // A bigger window is drawn at its new size.
  SDL_SetWindowSize(window()->sdl_window(), 600, 300);
  auto resized = frame_where(
      [&](const Capture& c) { return c.width == 600 && c.height == 300 && red_below(c); });
  ASSERT_TRUE(resized && resized->width == 600 && red_below(*resized))
      << "the renderer did not follow the resize";

  app->loop().windowing().close_window(id, 0);
  EXPECT_TRUE(app->loop().run_until([&] { return app->loop().exited(); }, kPatience));
  EXPECT_EQ(terminations, 1);
}

// Work the first frame does not need waits for it: such a task runs once a window has a
// frame on screen, a later one at once, and the installed font families, listed that way,
// still arrive.
TEST_F(WindowedAppTest, WorkForAfterTheFirstFrameWaitsForItAndTheFontListStillArrives) {
  std::vector<int> frames_when_run;
  app->loop().after_first_frame(
      [&] { frames_when_run.push_back(window() ? window()->presented_frames() : 0); });
  launch_painted({320, 200});
  ASSERT_TRUE(app->loop().run_until([&] { return !frames_when_run.empty(); }, kPatience))
      << "no frame was drawn";
  ASSERT_EQ(frames_when_run.size(), 1u);
  EXPECT_GE(frames_when_run[0], 1);
  bool later = false;
  app->loop().after_first_frame([&] { later = true; });
  EXPECT_TRUE(later);
  const auto installed = app->loop().app().read([](const core::AppContext& cx) {
    return cx.singleton<pembraui_core::fonts::FontCache>().installed;
  });
  ASSERT_TRUE(app->loop().run_until([&] { return installed->loaded; }, kPatience))
      << "the installed families were never registered";
  EXPECT_FALSE(installed->families.empty());
  app->loop().windowing().close_window(id, 0);
  EXPECT_TRUE(app->loop().run_until([&] { return app->loop().exited(); }, kPatience));
}

TEST_F(WindowedAppTest, AWindowMappedAgainShowsItsLastFrameThoughNothingChanged) {
  launch_painted({320, 160});
  ASSERT_TRUE(app->loop().run_until([&] { return window() && window()->painter(); }, kPatience));
  auto shows_the_view = [](const Capture& c) {
    return c.width > 0 && near(c.at(c.width / 2, c.height - 5), kRed) &&
           near(c.at(c.width - 4, 3), kBackground);
  };
  auto first = frame_where(shows_the_view);
  ASSERT_TRUE(first && shows_the_view(*first)) << "the window never showed its view";
  // Unmapped and mapped again, the window has lost its pixels (the server keeps no copy),
  // and the view has not changed, so the frame that follows draws nothing new.
  SDL_HideWindow(window()->sdl_window());
  SDL_ShowWindow(window()->sdl_window());
  auto again = frame_where(shows_the_view);
  EXPECT_TRUE(again && shows_the_view(*again)) << "the window stayed blank after the expose";
  app->loop().windowing().close_window(id, 0);
  EXPECT_TRUE(app->loop().run_until([&] { return app->loop().exited(); }, kPatience));
}

TEST_F(WindowedAppTest, AnImageWiderThanTheDeviceLimitIsShownFittedDown) {
  kelmora_common::testing::TempHome home;
  // Red to blue across 16400 pixels; lavapipe takes textures up to 16384 wide.
  const std::string path = (home.root() / "wide.png").string();
  rendering::testing::Image wide{16400, 300, {}};
  wide.rgba.reserve(std::size_t(wide.width) * wide.height * 4);
  for (std::uint32_t y = 0; y < wide.height; ++y) {
    for (std::uint32_t x = 0; x < wide.width; ++x) {
      const auto blue = static_cast<std::uint8_t>(255 * x / (wide.width - 1));
      wide.rgba.insert(wide.rgba.end(), {static_cast<std::uint8_t>(255 - blue), 0, blue, 255});
    }
  }
  ASSERT_TRUE(rendering::testing::write_png(path, wide));
  app->launch([&](core::AppContext& cx) {
    core::AddWindowOptions options;
    options.bounds = core::WindowBounds::exact_size({400, 60});
    auto opened = cx.add_window<WideImageView>(std::move(options),
                                               [&](auto&) { return WideImageView(path); });
    ASSERT_TRUE(opened) << opened.error().message();
    id = opened->first;
  });
  ASSERT_TRUE(app->loop().run_until([&] { return window() && window()->painter(); }, kPatience));
  const auto limit = window()->max_texture_dimension();
  EXPECT_TRUE(limit && *limit < 16400u);
  // The image keeps its shape: a thin strip across the window's middle, red at its left
  // end and blue at its right.
  auto drawn = [](const Capture& c) {
    for (int y = 0; y < c.height; ++y) {
      if (c.at(3, y).r > 200 && c.at(c.width - 3, y).b > 200) return true;
    }
    return false;
  };
  auto shown = frame_where([&](const Capture& c) { return c.width > 0 && drawn(c); });
  ASSERT_TRUE(shown && drawn(*shown)) << "the wide image was never drawn";
  rendering::CapturedFrame frame;
  frame.width = static_cast<std::uint32_t>(shown->width);
  frame.height = static_cast<std::uint32_t>(shown->height);
  for (std::size_t i = 0; i + 2 < shown->rgb.size(); i += 3) {
    frame.pixels.insert(frame.pixels.end(), {static_cast<std::uint8_t>(shown->rgb[i]),
                                             static_cast<std::uint8_t>(shown->rgb[i + 1]),
                                             static_cast<std::uint8_t>(shown->rgb[i + 2]), 255});
  }
  EXPECT_EQ(rendering::testing::compare_with_golden(frame, "wide_image_fitted"), "");
  app->loop().windowing().close_window(id, 0);
  EXPECT_TRUE(app->loop().run_until([&] { return app->loop().exited(); }, kPatience));
}

TEST_F(WindowedAppTest, ATerminationSignalEndsTheRunThroughWillTerminate) {
  bool launched = false;
  app->launch([&](core::AppContext&) {
    launched = true;
    // As a shutdown or a Ctrl+C would: the run still ends through its hooks.
    std::raise(SIGTERM);
  });
  app->run();
  EXPECT_TRUE(launched);
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(app->loop().exited());
}

TEST(WindowedAppNoDisplay, CreatingWithoutADisplayIsAnError) {
  // Wayland would answer instead of X11 where a compositor runs.
  const char* display = std::getenv("DISPLAY");
  std::string saved = display ? display : "";
  ::setenv("DISPLAY", ":9876", 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  auto made = WindowedApp::create(build_windowed_app({}, {}));
  ::unsetenv("SDL_VIDEODRIVER");
  if (display) ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message().starts_with("should be able to create event loop: "))
      << made.error().message();
}

// A window's GPU set-up follows its options: the windowing layer's back-end numbers become the
// GPU layer's, and a window opened with the default options ranks a discrete GPU first.
TEST(WindowGpuOptions, FollowTheWindowsOptions) {
  struct Case {
    std::optional<core::GpuBackend> asked;
    std::optional<gpu::Backend> given;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {core::GpuBackend::Empty, gpu::Backend::Noop},
      {core::GpuBackend::Dx12, gpu::Backend::Dx12},
      {core::GpuBackend::Vulkan, gpu::Backend::Vulkan},
      {core::GpuBackend::Gl, gpu::Backend::Gl},
      {core::GpuBackend::Metal, gpu::Backend::Metal},
      {core::GpuBackend::BrowserWebGpu, gpu::Backend::BrowserWebGpu},
  };
  for (const Case& c : cases) {
    core::WindowOptions options;
    options.backend_preference = c.asked;
    const auto gpu_options =
        window_gpu_options(options, rendering::DisplayPlatform::X11WithWayland);
    EXPECT_EQ(gpu_options.backend_preference, c.given)
        << (c.asked ? static_cast<int>(*c.asked) : -1);
    EXPECT_EQ(gpu_options.platform, rendering::DisplayPlatform::X11WithWayland);
  }

  core::WindowOptions low_power;
  low_power.gpu_power_preference = core::GpuPowerPreference::LowPower;
  EXPECT_EQ(window_gpu_options(low_power, rendering::DisplayPlatform::X11).power_preference,
            rendering::GpuPowerPreference::LowPower);

  const std::vector<gpu::AdapterInfo> adapters = {
      {.name = "integrated", .device_type = gpu::DeviceType::IntegratedGpu},
      {.name = "discrete", .device_type = gpu::DeviceType::DiscreteGpu},
  };
  const auto defaults = window_gpu_options(core::WindowOptions{}, rendering::DisplayPlatform::X11);
  const auto order =
      rendering::order_adapters(adapters, defaults.backend_preference, defaults.power_preference,
                                defaults.platform, defaults.prime_profile_hint);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(adapters[order.front()].name, "discrete");
}

}  // namespace
}  // namespace pembraui::app
