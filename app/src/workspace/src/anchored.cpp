/*
 * Turns a pair of nine-way anchors and an offset into a two-axis position for a child element, and
 * paints a solid colour over a child.
 */
#include "workspace/anchored.hpp"

#include <array>
#include <string>

namespace kelmora::workspace {

namespace el = pembraui_core::elements;
using pembraui_core::core::Vector2F;

std::pair<AnchorPoint, AnchorPoint> anchor_alignments(Anchor anchor) {
  using enum AnchorPoint;
  // Indexed by the numeric value of Anchor, each pair being x then y: value 7 gives End on both
  // axes. Reordering the enumerators means reordering these rows.
  static constexpr std::array<std::pair<AnchorPoint, AnchorPoint>, 9> kTable = {{
      {Start, Start},
      {End, Start},
      {Center, Start},
      {Start, Center},
      {End, Center},
      {Center, Center},
      {Start, End},
      {End, End},
      {Center, End},
  }};
  // The remainder keeps an out-of-range value inside the table: 9 wraps to row 0.
  return kTable[static_cast<std::size_t>(anchor) % kTable.size()];
}

el::ChildPositioning anchored_position(std::string_view position_id, Vector2F offset,
                                       std::uint8_t mode, Anchor element_anchor,
                                       Anchor child_anchor) {
  const auto [element_x, element_y] = anchor_alignments(element_anchor);
  const auto [child_x, child_y] = anchor_alignments(child_anchor);
  auto axis = [&](float along, AnchorPoint on_element, AnchorPoint on_child) {
    auto spec = el::PositionSpec::anchored(std::string(position_id), on_element, on_child, along);
    spec.policy = mode;
    return spec;
  };
  return el::ChildPositioning(axis(offset.x, element_x, child_x),
                              axis(offset.y, element_y, child_y));
}

Vector2F OverlayFill::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx,
                             el::AppContext& app) {
  size_ = child_->layout(min, max, ctx, app);
  return *size_;
}

void OverlayFill::paint(Vector2F origin, el::PaintContext& ctx, el::AppContext& app) {
  child_->paint(origin, ctx, app);
  // Drawn after the child so the colour lies on top. Nothing is drawn before a layout has set the
  // size, or while either side is under 1.
  if (size_ && size_->x >= 1 && size_->y >= 1) {
    ctx.scene().push_rect(el::RectF::from_origin_size(origin, *size_)).background =
        pembraui_core::scene::Fill::solid(color_);
  }
}

}  // namespace kelmora::workspace
