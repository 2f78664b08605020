/*
 * Gives runtime tests a headless application they can drive by hand, along with models and views
 * that record what happens to them. The fixture creates the loop in SetUp and shuts it down in
 * TearDown, and its helpers create windows, views and models inside App::update and give back
 * handles. Destructors and view hooks append to one shared log, so a test can read the order of
 * releases and focus changes from a single list. Behaviour is set from the test through public
 * fields such as the render script, instead of through new subclasses.
 */
#pragma once

// Small models and views for the runtime's tests, and a fixture with a headless
// application on a manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/core/window_manager.hpp"

namespace pembraui_core::core::testing {

using Log = std::shared_ptr<std::vector<std::string>>;
inline Log make_log() {
  return std::make_shared<std::vector<std::string>>();
}

// A model whose destructor writes to a log, so release order can be seen.
struct Counter {
  struct Event {
    int delta = 0;
  };
  std::string name;
  Log log;
  int value = 0;
  // These handles are destroyed after the destructor body has run, so a model logs its own drop
  // line before it lets go of the models it owns.
  std::vector<ModelHandle<Counter>> owned;
  Counter(std::string n, Log l) : name(std::move(n)), log(std::move(l)) {}
  Counter(Counter&&) = default;
  Counter& operator=(Counter&&) = default;
  ~Counter() {
    // Moving a Counter empties its log pointer, so the shell left by a move logs nothing and one
    // model gives one line.
    if (log) log->push_back("drop model " + name);
  }
};

// An element that runs a script for each event it receives.
class ScriptElement final : public Element {
 public:
  using Script = std::function<bool(const Event&, EventContext&, AppContext&)>;
  explicit ScriptElement(Script script) : script_(std::move(script)) {}
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override {
    // Calling an empty std::function would throw, so an element without a script reports the event
    // as not handled.
    return script_ ? script_(event, cx, app) : false;
  }

 private:
  Script script_;
};

struct TestAction {
  std::string name;
  std::string debug_text() const { return "TestAction(" + name + ")"; }
};

// A view that logs its hooks and handles TestAction when told to.
class TestView : public View {
 public:
  using Action = TestAction;
  struct Event {
    std::string text;
  };

  TestView(std::string name, Log log) : name_(std::move(name)), log_(std::move(log)) {}
  TestView(TestView&&) = default;
  ~TestView() override {
    if (log_) log_->push_back("drop view " + name_);
  }

  std::string_view ui_name() const override { return "TestView"; }
  ElementBox render(ViewContextBase& cx) override {
    ++renders;
    for (const auto& model : models) cx.app().read_model(model);
    if (!script) return nullptr;
    // The element gets a copy of the script, so the view keeps its own for the next render.
    // Anything the script captured by reference is shared by those copies.
    return std::make_unique<ScriptElement>(script);
  }
  void on_focus(std::optional<EntityId> descendant, ViewContextBase&) override {
    log_->push_back(name_ + " focus" + (descendant ? " from child" : ""));
  }
  void on_blur(std::optional<EntityId> descendant, ViewContextBase&) override {
    log_->push_back(name_ + " blur" + (descendant ? " from child" : ""));
  }
  KeymapContext keymap_context(const AppContext&) const override {
    KeymapContext context;
    context.identifiers.insert(name_);
    return context;
  }
  void after_input_handled(ViewContextBase&) override { log_->push_back(name_ + " after input"); }
  void on_window_closed(ViewContextBase&) override { log_->push_back(name_ + " window closed"); }
  void handle_action(const TestAction& action, ViewContext<TestView>&) {
    // With handles off, the method is still called for the action but leaves no trace in the log.
    if (!handles) return;
    log_->push_back(name_ + " handles " + action.name);
  }

  std::string name_;
  Log log_;
  bool handles = true;
  int renders = 0;
  ScriptElement::Script script;
  std::vector<AnyViewHandle> children;
  std::vector<ModelHandle<Counter>> models;
};

// A view type that registers no action handler.
class PlainView final : public TestView {
 public:
  using TestView::TestView;
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = HeadlessLoop::create(clock, 2);
    ASSERT_TRUE(created) << created.error().message();
    loop = std::make_unique<HeadlessLoop>(std::move(*created));
  }
  void TearDown() override {
    // The loop is null here when SetUp failed or when a test has already reset it.
    if (loop) loop->shut_down();
  }

  App& app() { return loop->app(); }

  // Opens a window whose root view is a TestView named `name`.
  std::pair<WindowId, ViewHandle<TestView>> open_window(const std::string& name) {
    return app().update([&](AppContext& cx) {
      auto opened = cx.add_window<TestView>(
          AddWindowOptions{}, [&](ViewContext<TestView>&) { return TestView(name, log); });
      EXPECT_TRUE(opened);
      return std::move(*opened);
    });
  }

  template <typename V = TestView>
  ViewHandle<V> add_child(WindowId window, EntityId parent, const std::string& name) {
    return app().update([&](AppContext& cx) {
      return cx.add_view<V>(window, parent, [&](ViewContext<V>&) { return V(name, log); });
    });
  }

  ModelHandle<Counter> add_counter(const std::string& name) {
    return app().update([&](AppContext& cx) {
      return cx.add_model<Counter>([&](ModelContext<Counter>&) { return Counter(name, log); });
    });
  }

  // Declared before loop so that it outlives it, because members are destroyed in reverse order
  // and the loop is created with this clock.
  kelmora_common::ManualClock clock;
  std::unique_ptr<HeadlessLoop> loop;
  Log log = make_log();
};

}  // namespace pembraui_core::core::testing
