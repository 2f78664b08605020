#pragma once

// A window whose root view renders a tree from a builder the test sets, with events
// delivered as the platform delivers them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "element_support.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/flex.hpp"

namespace pembraui_core::elements::testing {

// A view whose tree comes from a builder the test sets.
class TreeView : public core::View {
 public:
  using Builder = std::function<ElementPtr()>;
  explicit TreeView(Builder build) : build_(std::move(build)) {}
  std::string_view ui_name() const override { return "TreeView"; }
  core::ElementBox render(core::ViewContextBase&) override {
    ++renders;
    return build_();
  }
  Builder build_;
  int renders = 0;
};

class InteractionTest : public ElementTest {
 protected:
  void open(TreeView::Builder build) {
    auto opened = loop->app().update([&](AppContext& cx) {
      core::AddWindowOptions options;
      options.bounds = core::WindowBounds::exact_size({800, 300});
      return cx.add_window<TreeView>(std::move(options), [&](core::ViewContext<TreeView>&) {
        return TreeView(std::move(build));
      });
    });
    ASSERT_TRUE(opened);
    window = opened->first;
    root = std::move(opened->second);
    loop->run_until_idle();
  }
  void rerender() {
    loop->app().update(
        [&](AppContext& cx) { cx.update_view(root, [](TreeView&, auto& vcx) { vcx.notify(); }); });
    loop->run_until_idle();
  }
  void send(const core::Event& event) {
    loop->send_event(window, event);
    loop->run_until_idle();
  }
  std::shared_ptr<scene::Scene> scene() { return loop->windowing().window(window)->scene(); }
  int renders() {
    return loop->app().read([&](const AppContext& cx) { return cx.read_view(root)->renders; });
  }

  core::WindowId window{};
  core::ViewHandle<TreeView> root;
};

// A fixed-width spacer then `element`, so that the element starts at x = `left`.
inline ElementPtr after_spacer(float left, ElementPtr element) {
  return Flex::into_element(Flex::row().with_child(box({left, 10})).with_child(std::move(element)));
}

}  // namespace pembraui_core::elements::testing
