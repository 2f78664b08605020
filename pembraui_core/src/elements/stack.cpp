#include "pembraui_core/elements/stack.hpp"

#include <algorithm>

namespace pembraui_core::elements {

Vector2F Stack::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  Vector2F size = min;
  for (auto& entry : children_) {
    entry.painted = false;
    Vector2F s = entry.element->layout(min, max, ctx, app);
    size = {std::max(size.x, s.x), std::max(size.y, s.y)};
  }
  size_ = size;
  return size;
}

void Stack::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  for (auto& entry : children_) entry.element->after_layout(ctx, app);
}

void Stack::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  size_for_paint();
  record_origin(origin, ctx);
  for (auto& entry : children_) {
    ctx.scene().push_layer(scene::ClipBounds::inherit());
    entry.element->paint(origin, ctx, app);
    entry.painted = true;
    ctx.scene().pop_layer();
  }
}

bool Stack::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  if (dispatch_top_first_) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      if (it->painted && it->element->dispatch_event(event, cx, app)) return true;
    }
    return false;
  }
  bool handled = false;
  for (auto& entry : children_) {
    if (entry.painted) handled = entry.element->dispatch_event(event, cx, app) || handled;
  }
  return handled;
}

std::vector<SelectableElement*> Stack::selectable_children() {
  std::vector<SelectableElement*> out;
  for (auto& entry : children_) {
    if (SelectableElement* s = entry.element->as_selectable()) out.push_back(s);
  }
  return out;
}

std::optional<std::vector<SelectionFragment>> Stack::get_selection(Vector2F start, Vector2F end,
                                                                   SelectionMode mode) {
  return selection_of_children(selectable_children(), start, end, mode, "");
}
PointOrder Stack::compare_points(Vector2F a, Vector2F b) {
  return compare_points_of_children(selectable_children(), a, b);
}
std::vector<RectF> Stack::selection_rects(Vector2F start, Vector2F end) {
  return selection_rects_of_children(selectable_children(), start, end);
}

}  // namespace pembraui_core::elements

namespace pembraui_core::elements {

void Overlay::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  ctx.scene().push_overlay_layer(scene::ClipBounds::unclipped());
  child_->paint(origin, ctx, app);
  ctx.scene().pop_layer();
}

}  // namespace pembraui_core::elements
