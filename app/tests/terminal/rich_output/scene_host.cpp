/*
 * Runs a headless window for tests and turns what it painted into text that can be compared with a
 * stored snapshot. A test hands show() a build function, which the window's one view keeps and
 * calls at each render; frame() then drives the loop until drawing has settled and returns the
 * scene. The input calls send one event each and drain the loop, so their effects are in place
 * before the next call. The font store is shared by the hosts of the process, so a family loaded
 * once serves them all.
 */
#include "scene_host.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/fonts/font_cache.hpp"

namespace kelmora::terminal::rich_output::testing {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;

namespace {

// Keeps no element between frames: each render calls `build` again, so whatever the function
// refers to must live as long as the window may draw it.
class HostView final : public core::View {
 public:
  std::string_view ui_name() const override { return "RichOutputHost"; }
  core::ElementBox render(core::ViewContextBase&) override {
    // Before the first show() `build` is empty, and calling an empty std::function throws.
    if (!build) return el::boxed(el::Rect());
    // The dark theme's background over the whole window, as a pane draws behind agent text.
    el::Decoration background;
    background.background = sc::Fill::solid({0, 0, 0, 255});
    // The background is the first child, so it lies under the content. The padding moves content
    // to 8,8 and leaves 584 of a 600 px window's width, which the coordinates in snapshots
    // reflect.
    return el::boxed(el::Stack()
                         .with_child(el::boxed(el::Rect(background)))
                         .with_child(el::boxed(
                             el::Container(build()).with_padding(el::EdgeInsets::uniform(8)))));
  }
  Build build;
};

std::string hex(sc::ColorU c) {
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.r, c.g, c.b, c.a);
}

// A fill is written as its start colour alone, so fills that share it read the same in a snapshot.
std::string fill_text(const sc::Fill& f) {
  return f.kind == sc::Fill::Kind::None ? std::string("none") : hex(f.start_color);
}

}  // namespace

// Defined here because HostView is local to this file. The handle is optional since it exists only
// once the window is open and is dropped before the loop shuts down.
struct SceneHost::Handles {
  std::optional<core::ViewHandle<HostView>> host;
};

std::shared_ptr<pembraui_core::fonts::FontStore> SceneHost::store() {
  // The static is set once per process, and a failure stays too: later calls return the same null
  // without another try.
  static std::shared_ptr<pembraui_core::fonts::FontStore> store = [] {
    auto created = pembraui_core::fonts::FontStore::create();
    return created ? std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*created))
                   : nullptr;
  }();
  return store;
}

std::optional<pembraui_core::fonts::FamilyId> SceneHost::font() {
  static std::optional<pembraui_core::fonts::FamilyId> family =
      []() -> std::optional<pembraui_core::fonts::FamilyId> {
    if (!store()) return std::nullopt;
    auto loaded = store()->load_system_family("JetBrains Mono");
    if (!loaded) return std::nullopt;
    return *loaded;
  }();
  return family;
}

// `handles_` is created up front because the callback below writes into it. Fixtures check font()
// first; a value there means store() is not null here.
SceneHost::SceneHost(core::Vector2F size) : handles_(std::make_unique<Handles>()) {
  auto created = core::HeadlessLoop::create(clock_, 1);
  if (!created) std::abort();
  loop_ = std::make_unique<core::HeadlessLoop>(std::move(*created));
  loop_->app().update([&](core::AppContext& cx) {
    // The caches are registered before the window is added, so its first render can find them.
    cx.register_singleton(pembraui_core::fonts::FontCache{store()});
    el::register_image_caches(cx);
    core::AddWindowOptions options;
    options.bounds = core::WindowBounds::exact_size(size);
    auto opened = cx.add_window<HostView>(std::move(options),
                                          [](core::ViewContext<HostView>&) { return HostView{}; });
    if (!opened) std::abort();
    window_ = opened->first;
    handles_->host = std::move(opened->second);
  });
}

SceneHost::~SceneHost() {
  // Without this reset the handle would be released only with the members, after shut_down().
  handles_->host.reset();
  loop_->shut_down();
}

void SceneHost::show(Build build) {
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(*handles_->host, [&](HostView& host, core::ViewContext<HostView>& hcx) {
      host.build = std::move(build);
      // Asks for the redraw; without it frame() could find a settled window and return the scene
      // of the previous build.
      hcx.notify();
    });
  });
}

std::shared_ptr<const sc::Scene> SceneHost::frame() {
  // Work from other threads (a decoded picture, a rasterised icon) may invalidate the
  // frame: wait until no asset the last frame asked for is still loading and its redraw
  // has been drawn.
  const auto assets_pending = [&] {
    auto cell =
        loop_->app().read([&](const core::AppContext& cx) { return cx.presenter(window_); });
    // A window with no presenter counts as having nothing pending.
    return cell && cell->read([](const core::Presenter& p) { return p.asset_watcher_count(); }) > 0;
  };
  loop_->run_until(
      [&] {
        // Drains the loop before the checks, so that an asset that has just arrived can first turn
        // into a redraw request.
        loop_->run_until_idle();
        auto record = loop_->windowing().window(window_);
        return record && record->scene() && !record->needs_redraw() && !assets_pending();
      },
      std::chrono::seconds(10));
  // Looked up again whether or not the wait succeeded: after ten seconds without settling, the
  // caller gets the scene the window has by then, or null when it has no record.
  auto record = loop_->windowing().window(window_);
  return record ? record->scene() : nullptr;
}

// A click is move_to, press and release at one point, in that order, so hover is settled before
// the button goes down.
void SceneHost::move_to(core::Vector2F at) {
  core::MouseMoved moved;
  moved.position = at;
  loop_->send_event(window_, moved);
  loop_->run_until_idle();
}

void SceneHost::press(core::Vector2F at, bool ctrl) {
  core::LeftMouseDown down;
  down.position = at;
  down.modifiers.ctrl = ctrl;
  loop_->send_event(window_, down);
  loop_->run_until_idle();
}

void SceneHost::release(core::Vector2F at) {
  core::LeftMouseUp up;
  up.position = at;
  loop_->send_event(window_, up);
  loop_->run_until_idle();
}

std::string scene_text(const sc::Scene& scene) {
  std::ostringstream out;
  std::map<sc::FontId, int> fonts;
  const auto font_no = [&](sc::FontId id) {
    // The size is read before the insertion, so the first font gets 0 and the next new one 1,
    // while a known font keeps its number. Snapshots thus don't depend on raw font IDs.
    return fonts.try_emplace(id, static_cast<int>(fonts.size())).first->second;
  };
  for (const sc::Layer* layer : scene.layers()) {
    for (const sc::Rect& r : layer->rects) {
      // Rects with neither fill nor border paint nothing and are left out.
      if (r.background.kind == sc::Fill::Kind::None && r.border.width == 0) continue;
      out << fmt::format("rect {:.1f},{:.1f} {:.1f}x{:.1f} bg={}", r.bounds.min.x, r.bounds.min.y,
                         r.bounds.max.x - r.bounds.min.x, r.bounds.max.y - r.bounds.min.y,
                         fill_text(r.background));
      if (r.border.width > 0) {
        // The sides are indexed top, left, bottom, right; a full border reads "tlbr".
        out << fmt::format(" border={} {:.1f} {}{}{}{}", fill_text(r.border.fill), r.border.width,
                           r.border.sides[0] ? "t" : "", r.border.sides[1] ? "l" : "",
                           r.border.sides[2] ? "b" : "", r.border.sides[3] ? "r" : "");
      }
      out << '\n';
    }
    for (const sc::Image& image : layer->images) {
      out << fmt::format("image {:.1f},{:.1f} {:.1f}x{:.1f}\n", image.bounds.min.x,
                         image.bounds.min.y, image.bounds.max.x - image.bounds.min.x,
                         image.bounds.max.y - image.bounds.min.y);
    }
    const auto& glyphs = layer->glyphs;
    std::size_t i = 0;
    while (i < glyphs.size()) {
      std::size_t j = i + 1;
      // Only neighbours are joined, with exact comparison. Colours A A A B B give a run with n=3
      // (i=0, j=3), then one with n=2 (i=3, j=5). Starting `j` at i + 1 gives each run at least
      // one glyph, so the loop moves on.
      while (j < glyphs.size() && glyphs[j].position.y == glyphs[i].position.y &&
             glyphs[j].color == glyphs[i].color &&
             glyphs[j].glyph_key.font_id == glyphs[i].glyph_key.font_id &&
             glyphs[j].glyph_key.font_size == glyphs[i].glyph_key.font_size) {
        ++j;
      }
      // The second x is the position of the last glyph, not its right edge.
      out << fmt::format("glyphs y={:.1f} x={:.1f}..{:.1f} n={} font={} size={:.2f} color={}\n",
                         glyphs[i].position.y, glyphs[i].position.x, glyphs[j - 1].position.x,
                         j - i, font_no(glyphs[i].glyph_key.font_id), glyphs[i].glyph_key.font_size,
                         hex(glyphs[i].color));
      i = j;
    }
  }
  return out.str();
}

std::string compare_snapshot(const std::string& text, const std::string& name) {
  const std::filesystem::path file = kelmora_common::testing::source_dir() / "app" / "tests" /
                                     "terminal" / "rich_output" / "fixtures" / (name + ".scene");
  // Only the first character counts: "1" rewrites the file, "0" or an empty value compares. A
  // rewrite returns the empty string, so the calling test sees a match.
  if (const char* update = std::getenv("KELMORA_UPDATE_SNAPSHOTS"); update && *update == '1') {
    std::ofstream(file, std::ios::binary) << text;
    return {};
  }
  // Binary mode here and in the write keeps line ends untranslated, so the comparison is byte for
  // byte.
  std::ifstream in(file, std::ios::binary);
  if (!in) return "no snapshot " + file.string() + " (KELMORA_UPDATE_SNAPSHOTS=1 writes it)";
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == text) return {};
  return "scene differs from " + file.string() + ":\n" + text;
}

}  // namespace kelmora::terminal::rich_output::testing
