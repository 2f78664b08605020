// The windowed application: each window is drawn by its own GPU renderer over the
// shared glyph rasterizer, and the framework's font store and image cache are
// registered before the first window opens.

#include "pembraui/app/windowed_app.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "pembraui/rendering/adapter_selection.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/image_cache/image_decode.hpp"

namespace pembraui::app {

namespace {

constexpr std::string_view kTarget = "pembraui::app";
namespace gpu = pembraui::gpu;

class GpuWindowPainter final : public windowing::WindowPainter {
 public:
  explicit GpuWindowPainter(std::unique_ptr<rendering::WindowRenderer> renderer)
      : renderer_(std::move(renderer)) {}
  kelmora_common::Result<void> paint(const core::Scene& scene, core::Vector2F pixel_size) override {
    auto drawn = renderer_->draw(scene, pixel_size.x, pixel_size.y);
    if (!drawn) return kelmora_common::fail("draw frame", drawn.error().text());
    return {};
  }
  void window_exposed() override { renderer_->show_again(); }
  // The configured alpha mode is one the surface offers: anything but opaque
  // composes with what is behind.
  bool supports_transparency() const override {
    auto* resources = renderer_->resources();
    if (!resources) return false;
    auto mode = resources->surface_config().alpha_mode;
    return mode != gpu::CompositeAlphaMode::Auto && mode != gpu::CompositeAlphaMode::Opaque;
  }
  std::optional<std::uint32_t> max_texture_dimension() const override {
    auto* resources = renderer_->resources();
    if (!resources || !resources->device()) return std::nullopt;
    return resources->device()->limits().max_texture_dimension_2d;
  }
  bool capture_next_frame(core::FrameCaptureCallback callback) override {
    auto shared = std::make_shared<core::FrameCaptureCallback>(std::move(callback));
    // The renderer hands over RGBA whatever the surface's byte order.
    renderer_->capture_next_frame([shared](rendering::CapturedFrame frame) {
      (*shared)(core::CapturedFrame{std::move(frame.pixels), frame.width, frame.height, false});
    });
    return true;
  }

 private:
  std::unique_ptr<rendering::WindowRenderer> renderer_;
};

// The windowing layer and the renderer number the windowing systems alike.
static_assert(static_cast<int>(core::DisplayServer::X11UnderWayland) ==
                  static_cast<int>(rendering::DisplayPlatform::X11WithWayland) &&
              static_cast<int>(core::DisplayServer::Other) ==
                  static_cast<int>(rendering::DisplayPlatform::Other));

}  // namespace

rendering::WindowGpuOptions window_gpu_options(const core::WindowOptions& options,
                                               rendering::DisplayPlatform platform) {
  // The GPU layer's back end for each of the windowing layer's, in the windowing layer's order.
  constexpr std::array kBackends{gpu::Backend::Noop,   gpu::Backend::Dx12,
                                 gpu::Backend::Vulkan, gpu::Backend::Gl,
                                 gpu::Backend::Metal,  gpu::Backend::BrowserWebGpu};
  std::optional<gpu::Backend> backend;
  if (options.backend_preference &&
      static_cast<std::size_t>(*options.backend_preference) < kBackends.size()) {
    backend = kBackends[static_cast<std::size_t>(*options.backend_preference)];
  }
  const auto power = options.gpu_power_preference == core::GpuPowerPreference::LowPower
                         ? rendering::GpuPowerPreference::LowPower
                         : rendering::GpuPowerPreference::HighPerformance;
  return {backend, power, platform, false};
}

namespace {

// The program's icon as a bitmap: the first frame of an animation, a document drawn at
// 256 px square.
kelmora_common::Result<pembraui_core::scene::ImageHandle> window_icon(const AssetSource& assets,
                                                                      const std::string& path) {
  namespace ic = pembraui_core::image_cache;
  auto bytes = assets(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = ic::decode_image(*bytes);
  if (!decoded) return std::unexpected(decoded.error());
  if (auto* image = std::get_if<ic::ImageHandle>(&*decoded); image && *image) return *image;
  if (auto* animation = std::get_if<std::shared_ptr<const ic::AnimatedImage>>(&*decoded);
      animation && *animation && !(*animation)->frames.empty()) {
    return (*animation)->frames.front().image;
  }
  if (auto* svg = std::get_if<ic::SvgDocument>(&*decoded)) {
    return ic::rasterize_svg(*svg, 256, 256, ic::FitType::Contain);
  }
  return kelmora_common::fail("read the icon " + path, "not a picture");
}

windowing::PainterFactory gpu_painters(rendering::GlyphRasterizer& glyphs,
                                       const core::Windowing& windowing) {
  return [&glyphs, &windowing](windowing::SdlWindow& window)
             -> kelmora_common::Result<std::unique_ptr<windowing::WindowPainter>> {
    auto x11 = window.x11_window();
    if (x11 == 0) return kelmora_common::fail("create renderer", "the window has no X11 window");
    auto size = window.pixel_size();
    // Adapters rank by the windowing system: old NVIDIA drivers fail under Wayland.
    const auto platform = static_cast<rendering::DisplayPlatform>(windowing.display_backend());
    rendering::WindowRendererOptions options{window_gpu_options(window.options(), platform), {}};
    auto renderer =
        rendering::WindowRenderer::for_x11_window(x11, size.x, size.y, glyphs, std::move(options));
    if (!renderer) return std::unexpected(renderer.error().context("create renderer"));
    return std::make_unique<GpuWindowPainter>(std::move(*renderer));
  };
}

// The write end of the signal pipe; -1 while no run is going on.
std::atomic<int> signal_pipe{-1};

void on_termination_signal(int) {
  int fd = signal_pipe.load();
  if (fd < 0) return;
  int saved = errno;
  char byte = 's';
  (void)::write(fd, &byte, 1);
  errno = saved;
}

constexpr std::array kTerminationSignals{SIGTERM, SIGINT, SIGHUP};

// While the loop runs, SIGTERM, SIGINT and SIGHUP end it as a forced termination,
// so the will-terminate hook still flushes what is queued before the process goes.
class TerminationSignals {
 public:
  explicit TerminationSignals(windowing::LoopProxy proxy) {
    if (::pipe2(fds_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      kelmora_common::log_warn(kTarget, "termination signals are not handled: {}",
                               kelmora_common::Error::from_errno("create pipe", errno).message());
      return;
    }
    signal_pipe.store(fds_[1]);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
      ::sigaction(kTerminationSignals[i], &action, &previous_[i]);
    }
    watcher_ = kelmora_common::spawn_thread("Signal Watcher", [this, proxy = std::move(proxy)] {
      pollfd fd{fds_[0], POLLIN, 0};
      for (;;) {
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return;
        char byte = 0;
        while (::read(fds_[0], &byte, 1) == 1) {
          if (byte == 'q') return;
          kelmora_common::log_info(kTarget, "termination signal: ending the event loop");
          (void)proxy.send(
              windowing::user_event::Terminate{windowing::TerminationMode::ForceTerminate});
        }
      }
    });
  }
  ~TerminationSignals() {
    if (fds_[1] < 0) return;
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
      ::sigaction(kTerminationSignals[i], &previous_[i], nullptr);
    }
    signal_pipe.store(-1);
    char quit = 'q';
    (void)::write(fds_[1], &quit, 1);
    if (watcher_.joinable()) watcher_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  std::array<int, 2> fds_{-1, -1};
  std::array<struct sigaction, kTerminationSignals.size()> previous_{};
  std::thread watcher_;
};

}  // namespace

WindowedAppBuilder build_windowed_app(PlatformHooks hooks, AssetSource assets,
                                      std::optional<std::string> app_id) {
  return WindowedAppBuilder{.hooks = std::move(hooks),
                            .assets = std::move(assets),
                            .app_id = std::move(app_id),
                            .background_workers = 0};
}

kelmora_common::Result<std::unique_ptr<WindowedApp>> WindowedApp::create(
    WindowedAppBuilder builder, kelmora_common::Clock& clock) {
  std::unique_ptr<WindowedApp> app(new WindowedApp());
  auto store = pembraui_core::fonts::FontStore::create();
  if (!store) return std::unexpected(store.error().context("start the font store"));
  app->store_ = std::move(*store);
  auto rasterizer = rendering::FreeTypeRasterizer::create(
      rendering::font_store_sources(*app->store_), rendering::font_store_glyph_boxes(*app->store_));
  if (!rasterizer) return std::unexpected(rasterizer.error().context("start the glyph rasterizer"));
  app->rasterizer_ = std::move(*rasterizer);
  app->assets_ = std::move(builder.assets);
  // The desktop groups the windows under this name.
  SDL_SetHint(SDL_HINT_APP_NAME, builder.app_id.value_or("kelmora").c_str());
  core::FrameworkModels models;
  models.fonts = [store = app->store_](core::AppContext& cx) {
    cx.register_singleton(pembraui_core::fonts::FontCache{store});
  };
  models.caches = [assets = app->assets_](core::AppContext& cx) {
    if (assets) {
      auto builtin =
          [assets](
              const std::string& path) -> kelmora_common::Result<pembraui_core::assets::Bytes> {
        auto bytes = assets(path);
        if (!bytes) return std::unexpected(bytes.error());
        return pembraui_core::assets::Bytes(bytes->begin(), bytes->end());
      };
      cx.register_singleton(pembraui_core::assets::AssetCache(
          std::move(builtin), cx.shared_dispatcher(), cx.background_executor()));
    }
    // The image cache, and the asset cache over the embedded assets when none
    // was given.
    pembraui_core::elements::register_image_caches(cx);
  };
  auto loop = windowing::SdlEventLoop::create(clock, builder.background_workers, std::move(models));
  if (!loop) {
    return std::unexpected(
        kelmora_common::Error("should be able to create event loop", loop.error().message()));
  }
  app->loop_ = std::move(*loop);
  // Font choices list every installed family once it is known. Nothing on the first
  // frame needs the list, and registering it opens every installed font on this thread,
  // which would otherwise come before the first window appears: it starts once a frame
  // is on screen.
  app->loop_->after_first_frame([loop = app->loop_.get()] {
    loop->app().update([](core::AppContext& cx) {
      pembraui_core::fonts::load_installed_families(cx.singleton<pembraui_core::fonts::FontCache>(),
                                                    cx.shared_dispatcher(),
                                                    cx.background_executor());
    });
  });
  if (builder.icon && app->assets_) {
    if (auto icon = window_icon(app->assets_, *builder.icon)) {
      app->loop_->set_window_icon(std::move(*icon));
    } else {
      kelmora_common::log_warn(kTarget, "the windows get no icon: {}", icon.error().message());
    }
  }
  // Creating the instance takes a while: it starts now, on its own thread, and the
  // first window waits for it.
  rendering::init_gpu_instance();
  app->loop_->set_painter_factory(gpu_painters(*app->rasterizer_, app->loop_->windowing()));
  app->open_urls_hook_ =
      std::make_shared<core::UniqueFunction<void(std::vector<std::string>, core::AppContext&)>>(
          std::move(builder.hooks.on_open_urls));
  app->loop_->app().set_callbacks(std::move(static_cast<core::AppCallbacks&>(builder.hooks)));
  return app;
}

WindowedApp::~WindowedApp() {
  loop_.reset();
  rasterizer_.reset();
}

void WindowedApp::launch(LaunchHook on_launched) {
  (void)loop_->proxy().send(windowing::user_event::UpdateUIApp{std::move(on_launched)});
}

void WindowedApp::open_urls(std::vector<std::string> urls) {
  (void)loop_->proxy().send(windowing::user_event::UpdateUIApp{
      [hook = open_urls_hook_, urls = std::move(urls)](core::AppContext& cx) mutable {
        if (*hook) (*hook)(std::move(urls), cx);
      }});
}

void WindowedApp::run() {
  TerminationSignals signals(loop_->proxy());
  loop_->run();
}

kelmora_common::Result<void> run_windowed_app(WindowedAppBuilder builder,
                                              AppLaunchHook on_launched) {
  auto app = WindowedApp::create(std::move(builder));
  if (!app) return std::unexpected(app.error());
  WindowedApp& launched = **app;
  launched.launch([&launched, hook = std::move(on_launched)](core::AppContext& cx) mutable {
    hook(launched, cx);
  });
  launched.run();
  return {};
}

}  // namespace pembraui::app
