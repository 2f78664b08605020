#pragma once

// Children painted on top of each other, each in a layer of its own, so that a later
// child covers an earlier one for drawing and for the mouse.

#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

class Stack : public ElementBase, public SelectableElement {
 public:
  Stack() = default;
  void add_child(ElementPtr child) { children_.push_back({std::move(child), false}); }
  Stack&& with_child(ElementPtr child) && {
    add_child(std::move(child));
    return std::move(*this);
  }
  // Dispatch from the topmost child down, stopping at the first that handles it.
  Stack&& with_dispatch_top_first(bool on) && {
    dispatch_top_first_ = on;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return this; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

  std::optional<std::vector<SelectionFragment>> get_selection(Vector2F start, Vector2F end,
                                                              SelectionMode mode) override;
  PointOrder compare_points(Vector2F a, Vector2F b) override;
  std::vector<RectF> selection_rects(Vector2F start, Vector2F end) override;

 private:
  struct Entry {
    ElementPtr element;
    bool painted = false;
  };
  std::vector<SelectableElement*> selectable_children();

  std::vector<Entry> children_;
  bool dispatch_top_first_ = false;
};

}  // namespace pembraui_core::elements

namespace pembraui_core::elements {

// Paints its child in a new overlay layer with no clip: above everything else and
// outside every clip (pop-ups, dragged content). Everything else goes to the child.
class Overlay : public Element {
 public:
  explicit Overlay(ElementPtr child) : child_(std::move(child)) {}

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override {
    return child_->layout(min, max, ctx, app);
  }
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override {
    child_->after_layout(ctx, app);
  }
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override { return child_->size(); }
  std::optional<ElementOrigin> origin() const override { return child_->origin(); }
  std::optional<ZIndex> z_index() const override { return child_->z_index(); }
  std::optional<RectF> bounds() const override { return child_->bounds(); }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override {
    return child_->dispatch_event(event, cx, app);
  }

 private:
  ElementPtr child_;
};

}  // namespace pembraui_core::elements
