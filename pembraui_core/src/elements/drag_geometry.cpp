/*
 * Works out where a dragged element is drawn and which drop target it is over. The functions keep
 * no state: the caller passes in the drag snapshot, the placement and the candidate targets. Sizes
 * are read from the elements, so those must have been laid out.
 */
#include "pembraui_core/elements/drag_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelmora_common/error.hpp"

namespace pembraui_core::elements {

const Element& dragged_element(const DragSnapshot& state, const Element& child,
                               const Element* preview) {
  return state.dragging() && preview ? *preview : child;
}

Vector2F dragged_origin(const DragPlacement& placement, const Element& dragged, Vector2F pointer,
                        Vector2F grab_offset) {
  // `grab_offset` runs from the pointer to the element's origin, so adding it keeps the grabbed
  // point under the mouse.
  Vector2F candidate = pointer + grab_offset;
  if (placement.axis != DragAxis::Free) {
    if (!placement.origin) kelmora_common::fatal("origin should exist");
    if (placement.axis == DragAxis::Vertical) {
      candidate.x = placement.origin->x;
    } else {
      candidate.y = placement.origin->y;
    }
  }
  if (!placement.bounds) return candidate;
  auto size = dragged.size();
  if (!size) kelmora_common::fatal("size should be set");
  const RectF& b = *placement.bounds;
  // `std::clamp` requires ordered limits. An element 120 wide in bounds 0 to 100 gives an upper
  // limit of -20, which is raised to 0 and pins it to the left edge.
  auto clamp = [](float v, float lo, float hi) { return std::clamp(v, lo, std::max(lo, hi)); };
  return {clamp(candidate.x, b.min.x, b.max.x - size->x),
          clamp(candidate.y, b.min.y, b.max.y - size->y)};
}

Vector2F scale_to_element(const Element* element, Vector2F point, Vector2F reference_size) {
  if (!element) return point;
  auto size = element->size();
  if (!size) kelmora_common::fatal("size should exist");
  // `reference_size` must be nonzero on both axes, as it is the divisor.
  return {point.x * (size->x / reference_size.x), point.y * (size->y / reference_size.y)};
}

std::shared_ptr<DropTargetData> choose_drop_target(const RectF& dragged,
                                                   const DropTargetExclusion& excludes,
                                                   std::span<const RegisteredDropTarget> targets,
                                                   AppContext& app) {
  struct Candidate {
    const RegisteredDropTarget* target;
    float area;
    float distance;
  };
  auto centre = [](const RectF& r) {
    return Vector2F{(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
  };
  const Vector2F dragged_centre = centre(dragged);
  std::vector<Candidate> candidates;
  for (const auto& target : targets) {
    if (!scene::overlaps(target.rect, dragged)) continue;
    if (excludes && target.data && excludes(*target.data, app)) continue;
    const Vector2F size = target.rect.size();
    const Vector2F delta = centre(target.rect) - dragged_centre;
    candidates.push_back(
        {&target, std::round(size.x * size.y), std::hypot(delta.x, delta.y)});
  }
  // The smallest overlapping target wins, so one nested inside a larger one can be hit: 50 by 40
  // beats 200 by 100. Equal rounded areas are decided by the nearer centre, and full ties keep
  // registration order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.area != b.area) return a.area < b.area;
    return a.distance < b.distance;
  });
  // Null can also mean that the winning target carries no data.
  if (candidates.empty()) return nullptr;
  return candidates.front().target->data;
}

}  // namespace pembraui_core::elements
