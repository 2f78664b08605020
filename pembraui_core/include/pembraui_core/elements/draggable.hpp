#pragma once

// `Draggable` lets its child be picked up and moved: a press on it, then a drag past
// a threshold, moves the child (or a preview) in an overlay layer under the mouse,
// optionally locked to one axis and kept within bounds. While dragging it looks for
// a drop target among the `DropTarget` elements of the window's last paint and the
// owner's own targets, each found at a position saved by the last paint
// (`SavePosition`), and reports start, moves and the drop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pembraui_core/elements/drag_geometry.hpp"
#include "pembraui_core/elements/resizable.hpp"

namespace pembraui_core::elements {

// Offers its child as a place to drop on: painting it leaves the child's bounds and
// the data in the frame's records, where draggables find it until the next frame.
class DropTarget : public SingleChildElement {
 public:
  DropTarget(std::shared_ptr<DropTargetData> data, ElementPtr child)
      : SingleChildElement(std::move(child)), data_(std::move(data)) {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  std::shared_ptr<DropTargetData> data_;
};

class Draggable : public Element {
 public:
  using BoundsFn = std::function<std::optional<RectF>(const PaintContext&)>;
  using StartFn = std::function<void(EventContext&, AppContext&, RectF dragged)>;
  using DragFn = std::function<void(EventContext&, AppContext&, RectF dragged,
                                    const std::shared_ptr<DropTargetData>& target)>;

  Draggable(DragState state, ElementPtr child)
      : state_(std::move(state)), child_(std::move(child)) {}

  Draggable&& with_bounds(RectF bounds) && { return set(bounds_source_, BoundsSource{bounds}); }
  Draggable&& with_bounds_callback(BoundsFn f) && {
    return set(bounds_source_, BoundsSource{std::move(f)});
  }
  // Shown under the mouse while dragging instead of the child.
  Draggable&& with_drag_preview(ElementPtr preview) && { return set(preview_, std::move(preview)); }
  Draggable&& on_drag_start(StartFn f) && { return set(on_drag_start_, std::move(f)); }
  Draggable&& on_drag(DragFn f) && { return set(on_drag_, std::move(f)); }
  Draggable&& on_drop(DragFn f) && { return set(on_drop_, std::move(f)); }
  // A target that may take the drop: the bounds saved under `position_id` in the last
  // frame, and what the drop callbacks receive for it.
  Draggable&& with_drop_target(std::string position_id, std::shared_ptr<DropTargetData> data) && {
    targets_.push_back({std::move(position_id), std::move(data)});
    return std::move(*this);
  }
  Draggable&& excluding_drop_targets(DropTargetExclusion f) && {
    return set(excludes_, std::move(f));
  }
  Draggable&& with_drag_threshold(float pixels) && { return set(threshold_, pixels); }
  Draggable&& with_axis(DragAxis axis) && { return set(axis_, axis); }
  // The child stays where it is while dragging and nothing is drawn under the mouse.
  Draggable&& keep_in_place(bool on) && { return set(keep_in_place_, on); }
  Draggable&& paint_original_while_dragging(bool on) && { return set(paint_original_, on); }
  // Gives way when another element already claimed the press.
  Draggable&& single_press(bool on) && { return set(single_press_, on); }
  Draggable&& show_cursors(bool on) && { return set(show_cursors_, on); }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override { return shown().size(); }
  std::optional<ElementOrigin> origin() const override { return shown().origin(); }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

  // The bounds the drag is kept in, as the last paint computed them.
  const std::optional<RectF>& drag_bounds() const { return drag_bounds_; }

 private:
  using BoundsSource = std::variant<std::monostate, RectF, BoundsFn>;
  struct Target {
    std::string position_id;
    std::shared_ptr<DropTargetData> data;
  };
  template <typename T, typename V>
  Draggable&& set(T& field, V value) {
    field = std::move(value);
    return std::move(*this);
  }
  const Element& shown() const { return dragged_element(state_.get(), *child_, preview_.get()); }
  // Where the dragged element lies for a pointer position.
  RectF dragged_rect(const DragSnapshot& state, Vector2F pointer) const;
  std::shared_ptr<DropTargetData> find_target(RectF dragged, EventContext& cx,
                                              AppContext& app) const;
  bool while_dragging(const Event& event, EventContext& cx, AppContext& app);
  bool while_not_dragging(const Event& event, EventContext& cx, AppContext& app);
  bool press(const core::LeftMouseDown& down, EventContext& cx);
  ZIndex child_z() const;

  DragState state_;
  ElementPtr child_;
  ElementPtr preview_;
  BoundsSource bounds_source_;
  StartFn on_drag_start_;
  DragFn on_drag_;
  DragFn on_drop_;
  std::vector<Target> targets_;
  DropTargetExclusion excludes_;
  float threshold_ = 0;
  DragAxis axis_ = DragAxis::Free;
  bool keep_in_place_ = false;
  bool paint_original_ = false;
  bool single_press_ = false;
  bool show_cursors_ = false;

  std::optional<RectF> drag_bounds_;
  std::optional<Vector2F> origin_;
  std::optional<ZIndex> child_max_z_index_;
};

}  // namespace pembraui_core::elements
