/*
 * Builds a tooltip card in the terminal's own font and colours, and lays a tip over a target
 * element. The two are separate steps: tip_card makes the element, and with_tip_above takes
 * ownership of it together with the target.
 */
#include "kelmora/terminal/rich_output/tool_tip.hpp"

#include <utility>

#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "pembraui_core/ui_components/tool_tip.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;

el::ElementPtr tip_card(const RichLook& look, const std::string& text) {
  pembraui_core::ui_components::ComponentStyle tip;
  tip.font_family = look.font;
  tip.font_size = look.scaled(11);
  tip.text_color = text_colour(look.colors, 229);
  tip.background = sc::Fill::solid(tint(look.colors, 10));
  tip.border = sc::Fill::solid(tint(look.colors, 16));
  tip.border_width = 1;
  tip.corner_radii = sc::uniform_corner_radii(6);
  tip.padding = el::EdgeInsets{5, 8, 5, 8};
  return pembraui_core::ui_components::render_tool_tip(tip, text);
}

// The target is the stack's ordinary child and the tip a positioned one. End on both sides of x
// lines up their trailing edges.
el::ElementPtr with_tip_above(el::ElementPtr target, el::ElementPtr tip) {
  el::PositionSpec x;
  x.anchor_alignment = el::AnchorPoint::End;
  x.child_alignment = el::AnchorPoint::End;
  x.policy = 3;
  el::PositionSpec y;
  // On this axis it is the tip's own end edge that gets placed, shifted by 6 toward the start.
  y.offset = -6;
  y.child_alignment = el::AnchorPoint::End;
  y.policy = 3;
  return el::boxed(el::Stack()
                       .with_child(std::move(target))
                       .with_positioned_child(std::move(tip), el::ChildPositioning(x, y)));
}

}  // namespace kelmora::terminal::rich_output
