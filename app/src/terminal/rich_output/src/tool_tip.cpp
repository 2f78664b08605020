#include "kelmora/terminal/rich_output/tool_tip.hpp"

#include <utility>

#include "pembraui_core/elements/stack.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;

el::ElementPtr with_tip_above(el::ElementPtr target, el::ElementPtr tip) {
  el::PositionSpec x;
  x.anchor_alignment = el::AnchorPoint::End;
  x.child_alignment = el::AnchorPoint::End;
  x.policy = 3;
  el::PositionSpec y;
  y.offset = -6;
  y.child_alignment = el::AnchorPoint::End;
  y.policy = 3;
  return el::boxed(el::Stack()
                       .with_child(std::move(target))
                       .with_positioned_child(std::move(tip), el::ChildPositioning(x, y)));
}

}  // namespace kelmora::terminal::rich_output
