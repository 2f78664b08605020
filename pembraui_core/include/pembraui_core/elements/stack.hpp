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
