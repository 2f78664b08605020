#pragma once

// Mouse drags that change a size kept across frames. `Resizable` shows a 5 px handle
// along one edge of its child; dragging it changes the size in a shared
// `ResizeStateHandle`, within optional bounds. `DragResize` turns vertical drags that
// start on its child (or on a handle inside it) into deltas for a callback, for owners
// that keep the size themselves. The owning view keeps the state handles; the elements
// are rebuilt every frame.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/shared_state.hpp"

namespace pembraui_core::elements {

struct ResizeState {
  // The last mouse position while a drag runs; none while idle.
  std::optional<Vector2F> drag;
  // (min, max) of the size, when bounded.
  std::optional<std::pair<float, float>> bounds;
  // Along the resized axis.
  float size = 0;
};
class ResizeStateHandle : public SharedState<ResizeState> {
 public:
  explicit ResizeStateHandle(float size)
      : SharedState(ResizeState{std::nullopt, std::nullopt, size}) {}
  float size() const { return get().size; }
};

// The edge the handle sits on; left and right resize the width, top and bottom the
// height.
enum class ResizeSide : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

class Resizable : public SingleChildElement {
 public:
  // (min, max) of the size, from the window's size.
  using BoundsFn = std::function<std::pair<float, float>(Vector2F window_size)>;
  using ResizeFn = std::function<void(EventContext&, AppContext&)>;

  Resizable(ResizeStateHandle state, ResizeSide side, ElementPtr child)
      : SingleChildElement(std::move(child)), state_(std::move(state)), side_(side) {}

  Resizable&& with_bounds_callback(BoundsFn f) && {
    bounds_fn_ = std::move(f);
    return std::move(*this);
  }
  Resizable&& with_handle_fill(scene::Fill fill) && {
    handle_fill_ = fill;
    return std::move(*this);
  }
  // Pushes the handle outwards by this much.
  Resizable&& with_handle_offset(float offset) && {
    handle_offset_ = offset;
    return std::move(*this);
  }
  // Called when a drag starts and at every step that changes the size.
  Resizable&& on_resize(ResizeFn f) && {
    on_resize_ = std::move(f);
    return std::move(*this);
  }
  Resizable&& on_resize_end(ResizeFn f) && {
    on_resize_end_ = std::move(f);
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return nullptr; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

  // Where the handle was painted.
  const std::optional<RectF>& handle_bounds() const { return handle_bounds_; }

 private:
  bool horizontal() const { return side_ == ResizeSide::Left || side_ == ResizeSide::Right; }
  bool drag_to(Vector2F position, EventContext& cx, AppContext& app);
  bool hover(Vector2F position, EventContext& cx);

  ResizeStateHandle state_;
  ResizeSide side_;
  BoundsFn bounds_fn_;
  ResizeFn on_resize_;
  ResizeFn on_resize_end_;
  scene::Fill handle_fill_;
  float handle_offset_ = 0;
  std::optional<RectF> handle_bounds_;
  std::optional<ElementOrigin> handle_origin_;
  std::optional<Vector2F> handle_size_;
  std::optional<ZIndex> handle_max_z_index_;
  std::optional<Vector2F> origin_;
  // How far left and top drags moved the edge since this frame was painted.
  Vector2F drag_shift_{0, 0};
  bool handle_hovered_ = false;
};

struct DragResizeState {
  float last_y = 0;
  bool active = false;
};
using DragResizeStateHandle = SharedState<DragResizeState>;

class DragResize : public PaintedWrapper {
 public:
  using DragFn = std::function<void(float delta_y, EventContext&, AppContext&)>;
  using EndFn = std::function<void(EventContext&, AppContext&)>;

  DragResize(DragResizeStateHandle state, ElementPtr child, DragFn on_drag)
      : PaintedWrapper(std::move(child)), state_(std::move(state)), on_drag_(std::move(on_drag)) {}
  DragResize&& on_drag_end(EndFn f) && {
    on_drag_end_ = std::move(f);
    return std::move(*this);
  }
  // Drags start only on the part of the child saved under this position id (a grip),
  // as it was laid out in the last frame; without one, anywhere on the child.
  DragResize&& with_handle(std::string saved_position_id) && {
    handle_ = std::move(saved_position_id);
    return std::move(*this);
  }

  SelectableElement* as_selectable() override { return nullptr; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

 private:
  bool on_handle(Vector2F position, const EventContext& cx) const;

  DragResizeStateHandle state_;
  DragFn on_drag_;
  EndFn on_drag_end_;
  std::optional<std::string> handle_;
};

// Resets the cursor unless an element already asked for one during this event.
void reset_cursor_unless_requested(EventContext& cx);
// The element's bounds clipped by its layer contain the point and no later layer
// above `max_z` takes the mouse there.
bool hit_and_uncovered(EventContext& cx, const std::optional<ElementOrigin>& origin,
                       const std::optional<Vector2F>& size, const std::optional<ZIndex>& max_z,
                       Vector2F point);

}  // namespace pembraui_core::elements
