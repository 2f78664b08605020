#pragma once

#include "pembraui_core/scene/scene.hpp"

namespace pembraui_core::elements {

// Whether `p` lies in `r`, edges included: a pointer on a border belongs to the element.
inline bool contains(const scene::RectF& r, core::Vector2F p) {
  return r.min.x <= p.x && p.x <= r.max.x && r.min.y <= p.y && p.y <= r.max.y;
}

}  // namespace pembraui_core::elements
