#pragma once

// A headless application to lay out and paint small element trees, and leaf
// elements of a chosen size.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

// The unbounded side of a constraint.
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace pembraui_core::elements

namespace pembraui_core::elements::testing {

// A leaf that takes its wanted size clamped into the constraint, records the
// constraints it was given and paints a hit-tested rect.
class Box : public ElementBase {
 public:
  explicit Box(Vector2F want) : want_(want) {}
  Vector2F layout(Vector2F min, Vector2F max, LayoutContext&, AppContext&) override {
    last_min = min;
    last_max = max;
    ++layouts;
    size_ = Vector2F{std::clamp(want_.x, min.x, std::max(min.x, max.x)),
                     std::clamp(want_.y, min.y, std::max(min.y, max.y))};
    return *size_;
  }
  void after_layout(AfterLayoutContext&, AppContext&) override { ++after_layouts; }
  void paint(Vector2F origin, PaintContext& ctx, AppContext&) override {
    size_for_paint();
    record_origin(origin, ctx);
    ctx.scene().push_hit_tested_rect(RectF::from_origin_size(origin, *size_));
  }
  bool dispatch_event(const Event&, EventContext&, AppContext&) override {
    ++events;
    return handles;
  }

  Vector2F last_min, last_max;
  int layouts = 0, after_layouts = 0, events = 0;
  bool handles = false;

 private:
  Vector2F want_;
};

inline ElementPtr box(Vector2F want, Box** out = nullptr) {
  auto b = std::make_unique<Box>(want);
  if (out) *out = b.get();
  return b;
}

class ElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = core::HeadlessLoop::create(clock, 1);
    ASSERT_TRUE(created) << created.error().message();
    loop = std::make_unique<core::HeadlessLoop>(std::move(*created));
  }
  void TearDown() override {
    if (loop) loop->shut_down();
  }

  // Lays `root` out under (min, max), runs after-layout and paints it at `origin`.
  std::unique_ptr<scene::Scene> frame(Element& root, Vector2F min, Vector2F max,
                                      Vector2F origin = {0, 0}) {
    auto scene = std::make_unique<scene::Scene>(1.0f);
    loop->app().update([&](AppContext& app) {
      LayoutContext layout_cx({1000, 1000});
      root.layout(min, max, layout_cx, app);
      AfterLayoutContext after;
      root.after_layout(after, app);
      PaintContext paint_cx(*scene, {1000, 1000});
      root.paint(origin, paint_cx, app);
    });
    return scene;
  }

  Vector2F layout(Element& root, Vector2F min, Vector2F max) {
    return loop->app().update([&](AppContext& app) {
      LayoutContext layout_cx({1000, 1000});
      return root.layout(min, max, layout_cx, app);
    });
  }

  kelmora_common::ManualClock clock;
  std::unique_ptr<core::HeadlessLoop> loop;
};

}  // namespace pembraui_core::elements::testing
