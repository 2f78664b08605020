#pragma once

// A size-constraining wrapper of one child.

#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

// Lays its child out with the constraint narrowed to [min, max]: the child's maximum
// is the smaller of the given and the own maximum, its minimum the larger of the
// given and the own minimum, never above that maximum. Equal bounds fix the size.
// With clipping on, what the child paints outside its bounds is cut off.
class ConstrainedBox : public SingleChildElement {
 public:
  ConstrainedBox(ElementPtr child, Vector2F min, Vector2F max)
      : SingleChildElement(std::move(child)), min_(min), max_(max) {}
  static ElementPtr exactly(Vector2F size, ElementPtr child);
  ConstrainedBox&& with_clip(bool on) && {
    clip_ = on;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  Vector2F min_;
  Vector2F max_;
  bool clip_ = false;
};

}  // namespace pembraui_core::elements
