/*
 * Takes an element tree from a test's builder to the painted scene, with time under the test's
 * control. SetUp() creates the loop on a manual clock and registers the fonts, then open() puts
 * the builder behind a view in a new window. Calls that change something run the loop until it is
 * idle, so the scene read next is settled. scene(), send(), rerender() and renders() rely on the
 * handles open() stores and must follow it, whereas paint_alone() needs only the loop.
 */
#pragma once

// A headless application with one window whose root view renders a tree from a
// builder the test sets; the JetBrains Mono family is registered for text.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui_core::ui_components::testing {

using core::Vector2F;
using elements::ElementPtr;

// A leaf of a wanted size (clamped into its constraint) that records the constraint
// it was given and paints a hit-tested rect.
class Box : public elements::ElementBase {
 public:
  explicit Box(Vector2F want) : want_(want) {}
  Vector2F layout(Vector2F min, Vector2F max, elements::LayoutContext&, core::AppContext&) override {
    last_min = min;
    last_max = max;
    // std::clamp requires its lower bound not to exceed the upper, so the upper is raised to min
    // when they cross. A wanted width of 60 under min 0 and max 40 gives 40; under min 50 and max
    // 40 it gives 50.
    size_ = Vector2F{std::clamp(want_.x, min.x, std::max(min.x, max.x)),
                     std::clamp(want_.y, min.y, std::max(min.y, max.y))};
    return *size_;
  }
  void after_layout(elements::AfterLayoutContext&, core::AppContext&) override {}
  void paint(Vector2F origin, elements::PaintContext& ctx, core::AppContext&) override {
    record_origin(origin, ctx);
    // The size comes from layout(), which therefore has to run before paint().
    ctx.scene().push_hit_tested_rect(scene::RectF::from_origin_size(origin, *size_));
  }
  Vector2F last_min, last_max;

 private:
  Vector2F want_;
};

// The out pointer does not own the box and is valid only while the tree holding it lives. It lets
// a test read the recorded constraint after the box has been handed over.
inline ElementPtr box(Vector2F want, Box** out = nullptr) {
  auto b = std::make_unique<Box>(want);
  if (out) *out = b.get();
  return b;
}

class TreeView : public core::View {
 public:
  using Builder = std::function<ElementPtr()>;
  explicit TreeView(Builder build) : build_(std::move(build)) {}
  std::string_view ui_name() const override { return "TreeView"; }
  // The builder is called on every render, so the tree reflects the test's variables at that
  // moment. An empty builder yields a null element.
  core::ElementBox render(core::ViewContextBase&) override {
    ++renders;
    return build_ ? build_() : nullptr;
  }
  Builder build_;
  int renders = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = core::HeadlessLoop::create(clock, 1);
    ASSERT_TRUE(created) << created.error().message();
    loop = std::make_unique<core::HeadlessLoop>(std::move(*created));
    auto store = fonts::FontStore::create();
    ASSERT_TRUE(store) << store.error().message();
    fonts = std::shared_ptr<fonts::FontStore>(std::move(*store));
    auto family_id = fonts->load_system_family("JetBrains Mono");
    ASSERT_TRUE(family_id) << family_id.error().message();
    family = *family_id;
    loop->app().update(
        [&](core::AppContext& cx) { cx.register_singleton(fonts::FontCache{fonts}); });
  }
  void TearDown() override {
    // TearDown() also runs when an assertion in SetUp() failed, in which case the loop may never
    // have been created.
    if (loop) loop->shut_down();
    loop.reset();
  }

  void open(TreeView::Builder build, Vector2F size = {400, 300}) {
    auto opened = loop->app().update([&](core::AppContext& cx) {
      core::AddWindowOptions options;
      options.bounds = core::WindowBounds::exact_size(size);
      return cx.add_window<TreeView>(std::move(options), [&](core::ViewContext<TreeView>&) {
        return TreeView(std::move(build));
      });
    });
    ASSERT_TRUE(opened);
    window = opened->first;
    root = std::move(opened->second);
    loop->run_until_idle();
  }
  std::shared_ptr<scene::Scene> scene() { return loop->windowing().window(window)->scene(); }
  // Notifying the view asks for a new render even though no event arrived, for when a test has
  // changed something its builder reads.
  void rerender() {
    loop->app().update([&](core::AppContext& cx) {
      cx.update_view(root, [](TreeView&, auto& vcx) { vcx.notify(); });
    });
    loop->run_until_idle();
  }
  void send(const core::Event& event) {
    loop->send_event(window, event);
    loop->run_until_idle();
  }
  int renders() {
    return loop->app().read([&](const core::AppContext& cx) { return cx.read_view(root)->renders; });
  }

  // Lays `root` out under (min, max) and paints it at `origin` into a scene of its own,
  // outside any window.
  std::unique_ptr<scene::Scene> paint_alone(elements::Element& root, Vector2F min, Vector2F max,
                                            Vector2F origin = {0, 0}) {
    auto painted = std::make_unique<scene::Scene>(1.0f);
    loop->app().update([&](core::AppContext& app) {
      // The passes depend on each other in this order: painting uses the sizes and positions that
      // the two layout passes leave in the elements. The parameter root hides the fixture's view
      // handle of the same name.
      elements::LayoutContext layout_cx({1000, 1000});
      root.layout(min, max, layout_cx, app);
      elements::AfterLayoutContext after;
      root.after_layout(after, app);
      elements::PaintContext paint_cx(*painted, {1000, 1000});
      root.paint(origin, paint_cx, app);
    });
    return painted;
  }

  // Time moves only when a test advances this clock. It is declared before the loop created with
  // it, so it is destroyed after it.
  kelmora_common::ManualClock clock;
  std::unique_ptr<core::HeadlessLoop> loop;
  std::shared_ptr<fonts::FontStore> fonts;
  fonts::FamilyId family = 0;
  core::WindowId window{};
  core::ViewHandle<TreeView> root;
};

}  // namespace pembraui_core::ui_components::testing
