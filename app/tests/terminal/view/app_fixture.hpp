#pragma once

// A headless application for tests that lay out and paint elements.

#include <gtest/gtest.h>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace kelmora::terminal::view::testing {

class HeadlessApp {
 public:
  HeadlessApp() : loop_(make()) {}
  ~HeadlessApp() { loop_.shut_down(); }
  pembraui_core::core::HeadlessLoop& loop() { return loop_; }

  // Lays the element out in `size` and paints it into a fresh scene.
  // `selection` stands for the one an enclosing selectable area would publish.
  pembraui_core::scene::Scene layout_and_paint(
      pembraui_core::elements::Element& element, pembraui_core::core::Vector2F size,
      std::optional<pembraui_core::elements::SelectionSnapshot> selection = std::nullopt) {
    pembraui_core::scene::Scene scene;
    loop_.app().borrow_mut([&](pembraui_core::core::AppContext& app) {
      pembraui_core::elements::LayoutContext layout(size);
      element.layout({0, 0}, size, layout, app);
      pembraui_core::elements::AfterLayoutContext after;
      element.after_layout(after, app);
      pembraui_core::elements::PaintContext paint(scene, size);
      paint.current_selection = selection;
      element.paint({0, 0}, paint, app);
    });
    return scene;
  }

 private:
  pembraui_core::core::HeadlessLoop make() {
    auto loop = pembraui_core::core::HeadlessLoop::create(clock_);
    if (!loop) ADD_FAILURE() << loop.error().message();
    return std::move(*loop);
  }
  kelmora_common::ManualClock clock_;
  pembraui_core::core::HeadlessLoop loop_;
};

}  // namespace kelmora::terminal::view::testing
