#pragma once

// Small wrappers around the paint protocol: `SavePosition` saves its child's
// painted bounds under an id, `RepaintAfter` asks for the window to be painted again
// after a delay, and `ChildView` shows another view's rendered tree in place.

#include <chrono>
#include <string>

#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

class SavePosition : public SingleChildElement {
 public:
  // `immediately`: the position is readable at once, not only when the scope closes.
  SavePosition(std::string position_id, ElementPtr child, bool immediately = false)
      : SingleChildElement(std::move(child)),
        position_id_(std::move(position_id)),
        immediately_(immediately) {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  std::string position_id_;
  bool immediately_;
};

class RepaintAfter : public ElementBase {
 public:
  RepaintAfter(std::chrono::nanoseconds delay, ElementPtr child)
      : delay_(delay), child_(std::move(child)) {}
  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override {
    size_ = child_->layout(min, max, ctx, app);
    return *size_;
  }
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override {
    child_->after_layout(ctx, app);
  }
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override {
    return child_->dispatch_event(event, cx, app);
  }

 private:
  std::chrono::nanoseconds delay_;
  ElementPtr child_;
};

// Lays out, paints and dispatches to the tree of another view of the window, which
// becomes that view's parent in the responder chain.
class ChildView : public ElementBase {
 public:
  explicit ChildView(core::EntityId view) : view_(view) {}
  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override {
    return cx.dispatch_to_view(view_, event, app);
  }

 private:
  core::EntityId view_;
};

}  // namespace pembraui_core::elements
