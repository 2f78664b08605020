/*
 * Drives one view in a headless window, so that a test can draw pieces of the interface and read
 * back the commands they send. Each test gets a new loop, while the font store is static and
 * shared. `open` has to come before any method that draws, sends input or takes commands, since
 * those use the window id and view handle it stores. A command goes from the sink through typed
 * action dispatch to the host's `handle_action`, which queues it until `take_commands` empties the
 * queue.
 */
#include "window_host.hpp"

#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/image_cache/image_decode.hpp"

namespace kelmora::workspace::window::testing {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;

namespace {

// The last icon of the built-in set.
constexpr auto kLastIcon = el::IconKind::History;

bool icons_settled(core::AppContext& app) {
  const auto& assets = app.singleton<pembraui_core::assets::AssetCache>();
  // The loop runs over the enum's values from 0 to `kLastIcon`, so an icon added after that one is
  // not waited for until the constant moves with it.
  for (int k = 0; k <= static_cast<int>(kLastIcon); ++k) {
    const auto source =
        pembraui_core::assets::AssetSource::bundled(el::icon_path(static_cast<el::IconKind>(k)));
    auto wait = assets.get_loaded<pembraui_core::image_cache::ImageType>(source);
    // A null `wait` counts as settled; only a load that exists and is not ready holds the answer
    // back.
    if (wait && !wait->ready()) return false;
  }
  return true;
}

}  // namespace

core::ElementBox WindowHost::render(core::ViewContextBase&) {
  CommandSink sink = [](core::EventContext& cx, const WindowCommand& command) {
    cx.dispatch_typed_action_to_top_view(command);
  };
  return build(std::move(sink));
}

void WindowTest::SetUpTestSuite() {
  // gtest calls this once for each suite, derived fixtures included, so a store that is already
  // loaded is kept.
  if (store_) return;
  auto created = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(created) << created.error().message();
  store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*created));
  auto family = store_->load_system_family("JetBrains Mono");
  ASSERT_TRUE(family) << family.error().message();
  family_ = *family;
}

void WindowTest::SetUp() {
  auto created = core::HeadlessLoop::create(clock_, 1);
  ASSERT_TRUE(created) << created.error().message();
  loop_ = std::make_unique<core::HeadlessLoop>(std::move(*created));
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(pembraui_core::fonts::FontCache{store_});
    el::register_image_caches(cx);
  });
}

void WindowTest::TearDown() {
  // The view handle is dropped while its loop still exists. `loop_` can be null because gtest runs
  // `TearDown` even after a fatal failure in `SetUp`.
  host_.reset();
  if (loop_) loop_->shut_down();
}

void WindowTest::open(core::Vector2F size) {
  loop_->app().update([&](core::AppContext& cx) {
    core::AddWindowOptions options;
    options.bounds = core::WindowBounds::exact_size(size);
    auto opened = cx.add_window<WindowHost>(std::move(options), [](core::ViewContext<WindowHost>&) {
      WindowHost host;
      // `render` calls `build` without a check, and an empty `std::function` would throw, so a
      // plain rect fills in until `show`.
      host.build = [](CommandSink) { return el::boxed(el::Rect()); };
      return host;
    });
    ASSERT_TRUE(opened) << opened.error().message();
    window_ = opened->first;
    host_ = std::move(opened->second);
  });
}

void WindowTest::show(Build build) {
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(*host_, [&](WindowHost& host, core::ViewContext<WindowHost>& hcx) {
      host.build = std::move(build);
      hcx.notify();
    });
  });
}

std::shared_ptr<const pembraui_core::scene::Scene> WindowTest::frame() {
  loop_->run_until_idle();
  EXPECT_TRUE(loop_->run_until([&] {
    loop_->run_until_idle();
    return loop_->app().update([](core::AppContext& cx) { return icons_settled(cx); });
  })) << "icons still loading";
  // Icons may have become ready in the last poll, so pending work is run once more before the
  // scene is read.
  loop_->run_until_idle();
  auto record = loop_->windowing().window(window_);
  EXPECT_TRUE(record && record->scene());
  return record ? record->scene() : nullptr;
}

void WindowTest::send(const core::Event& event) {
  loop_->send_event(window_, event);
  loop_->run_until_idle();
}

void WindowTest::move_to(core::Vector2F at) {
  core::MouseMoved moved;
  moved.position = at;
  send(moved);
}

void WindowTest::press(core::Vector2F at) {
  core::LeftMouseDown down;
  down.position = at;
  send(down);
}

void WindowTest::release(core::Vector2F at) {
  core::LeftMouseUp up;
  up.position = at;
  send(up);
}

void WindowTest::click(core::Vector2F at) {
  press(at);
  release(at);
}

std::vector<WindowCommand> WindowTest::take_commands() {
  std::vector<WindowCommand> out;
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(*host_, [&](WindowHost& host, core::ViewContext<WindowHost>&) {
      out = std::exchange(host.commands, {});
    });
  });
  return out;
}

}  // namespace kelmora::workspace::window::testing
