#pragma once

// The windowed application: the SDL event loop with every window drawn by the GPU
// renderer, the framework's font store and image cache registered, and the
// application's platform hooks installed. Start-up builds one with
// `build_windowed_app` and hands it to `run_windowed_app`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui/windowing/sdl_platform.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui::rendering {
class FreeTypeRasterizer;
struct WindowGpuOptions;
enum class DisplayPlatform : std::uint8_t;
}  // namespace pembraui::rendering

namespace pembraui::app {

namespace core = pembraui_core::core;

// The application's optional hooks: every callback of the runtime's `AppCallbacks`
// plus the URLs the desktop hands over. `on_will_terminate` runs once, on the main
// thread, before `run_windowed_app` returns, also after SIGTERM, SIGINT or SIGHUP:
// the place to flush queued writes.
struct PlatformHooks : core::AppCallbacks {
  core::UniqueFunction<void(std::vector<std::string>, core::AppContext&)> on_open_urls;
};

// Where the program's built-in assets are read from (kelmora_assets'
// `load_embedded_asset`); the framework's asset cache reads through it.
using AssetSource =
    std::function<kelmora_common::Result<std::span<const std::uint8_t>>(std::string_view)>;

struct WindowedAppBuilder {
  PlatformHooks hooks;
  AssetSource assets;
  // The desktop's application id (the window class); "kelmora" when none.
  std::optional<std::string> app_id;
  // The path among `assets` of the program's icon (PNG or JPEG), shown by every window
  // as its window and taskbar icon; none, or a picture that cannot be read: no icon.
  std::optional<std::string> icon;
  // 0: one worker per logical processor.
  std::size_t background_workers = 0;
};

// The GPU set-up a window's options ask for: their power preference and preferred back end
// (which the windowing layer numbers apart from the GPU layer), on `platform`.
rendering::WindowGpuOptions window_gpu_options(const core::WindowOptions& options,
                                               rendering::DisplayPlatform platform);

WindowedAppBuilder build_windowed_app(PlatformHooks hooks, AssetSource assets,
                                      std::optional<std::string> app_id = std::nullopt);

using LaunchHook = core::UniqueFunction<void(core::AppContext&)>;

class WindowedApp {
 public:
  // Opens the display, starts the GPU instance and the font store, and builds the
  // application with the font, asset and image caches registered. Fails with "should be able to
  // create event loop: <cause>" when there is no display.
  static kelmora_common::Result<std::unique_ptr<WindowedApp>> create(
      WindowedAppBuilder builder, kelmora_common::Clock& clock = kelmora_common::real_clock());
  ~WindowedApp();
  WindowedApp(const WindowedApp&) = delete;
  WindowedApp& operator=(const WindowedApp&) = delete;

  windowing::SdlEventLoop& loop() { return *loop_; }
  core::App& app() { return loop_->app(); }
  const std::shared_ptr<pembraui_core::fonts::FontStore>& font_store() const { return store_; }
  const AssetSource& assets() const { return assets_; }

  // Queues `on_launched` to run once on the main thread as the loop's first work.
  void launch(LaunchHook on_launched);
  // Runs the loop until the application terminates; the will-terminate hook has
  // run when it returns.
  void run();
  // Hands URLs (a deep link from another instance or the command line) to the
  // open-URLs hook, on the main thread.
  void open_urls(std::vector<std::string> urls);

 private:
  WindowedApp() = default;

  std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  std::unique_ptr<rendering::FreeTypeRasterizer> rasterizer_;
  AssetSource assets_;
  std::shared_ptr<core::UniqueFunction<void(std::vector<std::string>, core::AppContext&)>>
      open_urls_hook_;
  // Last: the loop (its windows and their renderers) goes before the rasterizer.
  std::unique_ptr<windowing::SdlEventLoop> loop_;
};

// What runs once the application has started: the application itself (its loop and the
// links later starts hand over) and the context of that first update.
using AppLaunchHook = core::UniqueFunction<void(WindowedApp&, core::AppContext&)>;

// Builds the application, calls `on_launched` once on the main thread when it has
// started, and runs the event loop until termination; the application is gone when it
// returns. No display is an error the caller reports, never a crash.
kelmora_common::Result<void> run_windowed_app(WindowedAppBuilder builder,
                                              AppLaunchHook on_launched);

}  // namespace pembraui::app
