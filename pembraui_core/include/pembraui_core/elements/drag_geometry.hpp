#pragma once

// The geometry and shared state of dragging an element: the drag state a view keeps
// across renders, where the dragged element goes for a pointer position (axis lock,
// bounds), the grab offset expressed in a preview's size, and which registered drop
// target the dragged element lands on.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

enum class DragPhase : std::uint8_t { Idle = 0, Pressed = 1, Dragging = 2 };

struct DragSnapshot {
  DragPhase phase = DragPhase::Idle;
  // The dragged element was over a drop target at the last move.
  bool over_drop_target = false;
  // The pointer at the last press or move.
  Vector2F position;
  // Element origin minus the press position (in the preview's size when one is used).
  Vector2F grab_offset;
  bool dragging() const { return static_cast<std::uint8_t>(phase) > 1; }
};

// The drag state of one draggable, shared by every element instance a view builds
// for it. The lock is held only to copy the record in or out.
class DragState {
 public:
  DragState() : shared_(std::make_shared<Shared>()) {}
  DragSnapshot get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
  }
  void set(DragPhase phase, bool over_drop_target, Vector2F position, Vector2F grab_offset) const {
    std::lock_guard lock(shared_->mutex);
    shared_->state = {phase, over_drop_target, position, grab_offset};
  }
  void set(const DragSnapshot& snapshot) const {
    std::lock_guard lock(shared_->mutex);
    shared_->state = snapshot;
  }
  friend bool operator==(const DragState& a, const DragState& b) {
    return a.shared_ == b.shared_;
  }

 private:
  struct Shared {
    std::mutex mutex;
    DragSnapshot state;
  };
  std::shared_ptr<Shared> shared_;
};

// 0 horizontal only, 1 vertical only, 2 free.
enum class DragAxis : std::uint8_t { Horizontal = 0, Vertical = 1, Free = 2 };

// What the placement of a dragged element depends on.
struct DragPlacement {
  // The area the dragged element must stay inside.
  std::optional<RectF> bounds;
  // Where the draggable's child was painted; a locked axis keeps this coordinate.
  std::optional<Vector2F> origin;
  DragAxis axis = DragAxis::Free;
};

// The element being dragged: the preview while dragging with one, else the child.
const Element& dragged_element(const DragSnapshot& state, const Element& child,
                               const Element* preview);

// The origin of the dragged element for a pointer position: pointer plus grab offset,
// a locked axis kept at the origin ("origin should exist"), then clamped into the
// bounds so that an element larger than them sticks to their minimum edge ("size
// should be set" when the dragged element was not laid out).
Vector2F dragged_origin(const DragPlacement& placement, const Element& dragged, Vector2F pointer,
                        Vector2F grab_offset);

// `point` scaled per axis by element size / reference size; unchanged without an
// element ("size should exist" when it was not laid out).
Vector2F scale_to_element(const Element* element, Vector2F point, Vector2F reference_size);

// The application data of a drop target.
class DropTargetData {
 public:
  virtual ~DropTargetData() = default;
};

struct RegisteredDropTarget {
  std::shared_ptr<DropTargetData> data;
  RectF rect;
};

// Answers true for a target the dragged element must not land on.
using DropTargetExclusion = std::function<bool(const DropTargetData&, AppContext&)>;

// Among the targets whose rectangles overlap the dragged one (touching edges do not)
// and that are not excluded: the smallest by rounded area, then the one whose centre
// is nearest the dragged centre, then the first registered.
std::shared_ptr<DropTargetData> choose_drop_target(const RectF& dragged,
                                                   const DropTargetExclusion& excludes,
                                                   std::span<const RegisteredDropTarget> targets,
                                                   AppContext& app);

}  // namespace pembraui_core::elements
