#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace kelmora::workspace {

// A point of a rectangle as (horizontal, vertical) alignments.
enum class Anchor : std::uint8_t {
  TopLeft = 0,
  TopRight = 1,
  TopCenter = 2,
  MiddleLeft = 3,
  MiddleRight = 4,
  Center = 5,
  BottomLeft = 6,
  BottomRight = 7,
  BottomCenter = 8,
};

using pembraui_core::elements::AnchorPoint;
std::pair<AnchorPoint, AnchorPoint> anchor_alignments(Anchor anchor);

// Where a stacked child goes relative to the element saved under `position_id`: the
// child's `child_anchor` point lands on the element's `element_anchor` point moved
// by `offset`. `mode` bounds the result as the stack's placement policy does.
pembraui_core::elements::ChildPositioning anchored_position(std::string_view position_id,
                                                            pembraui_core::core::Vector2F offset,
                                                            std::uint8_t mode,
                                                            Anchor element_anchor,
                                                            Anchor child_anchor);

// Lays out and paints its child unchanged, then covers the child's area with one
// colour (a translucent one dims or tints what lies below).
class OverlayFill : public pembraui_core::elements::SingleChildElement {
 public:
  OverlayFill(pembraui_core::elements::ElementPtr child, pembraui_core::scene::ColorU color)
      : SingleChildElement(std::move(child)), color_(color) {}
  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext& ctx,
                                       pembraui_core::elements::AppContext& app) override;
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::elements::AppContext& app) override;
  std::optional<pembraui_core::core::Vector2F> size() const override { return size_; }

 private:
  std::optional<pembraui_core::core::Vector2F> size_;
  pembraui_core::scene::ColorU color_;
};

}  // namespace kelmora::workspace
