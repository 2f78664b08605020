#pragma once

// Two small layout pieces the panels need: a box that caps its child's height and
// clips what runs past it, and an empty element as wide as it may be and zero high.

#include "pembraui_core/elements/element.hpp"

namespace kelmora::console::overlays::detail {

namespace el = pembraui_core::elements;
using pembraui_core::core::AppContext;
using pembraui_core::core::Vector2F;

class MaxHeight final : public el::SingleChildElement {
 public:
  MaxHeight(float max_height, el::ElementPtr child)
      : SingleChildElement(std::move(child)), max_height_(max_height) {}
  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;
  std::optional<Vector2F> size() const override { return size_; }

 private:
  float max_height_;
  std::optional<Vector2F> size_;
};

class FullWidth final : public el::ElementBase {
 public:
  Vector2F layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) override;
  void after_layout(el::AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) override;
};

}  // namespace kelmora::console::overlays::detail
