/*
 * Builds the elements of an on/off switch from its style and the mouse state. Rendering gives a
 * hover wrapper a callback, which picks one state style, lays it over the base style and stacks
 * track, halo and thumb in that order. Sizes derive from one height, so the track is twice as wide
 * as it is high. While the switch is hovered and a tool tip is set, that stack is wrapped in a
 * second one that adds the tip.
 */
#include "pembraui_core/ui_components/switch.hpp"

#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/ui_components/builders.hpp"
#include "pembraui_core/ui_components/tool_tip.hpp"

namespace pembraui_core::ui_components {

namespace {

using core::Vector2F;
using elements::AnchorPoint;
using elements::ChildPositioning;
using elements::ElementPtr;
using elements::PositionSpec;

template <typename T>
void take_set(std::optional<T>& field, const std::optional<T>& over) {
  if (over) field = over;
}

elements::Decoration round_fill(scene::Fill fill, float diameter) {
  elements::Decoration decoration;
  decoration.background = fill;
  decoration.corner_radius = scene::uniform_corner_radii(diameter / 2);
  return decoration;
}

// Placed `offset` from the stack's start on one axis, wherever that falls.
PositionSpec from_start(float offset) {
  PositionSpec spec;
  spec.offset = offset;
  spec.policy = 3;
  return spec;
}

ElementPtr round_box(float diameter, Vector2F size, scene::Fill fill) {
  return std::make_unique<SizedBox>(size, round_fill(fill, diameter));
}

}  // namespace

// Only fields set in `over` replace this style's; an unset one keeps the base value, so a state
// style need name only what differs.
SwitchStyle SwitchStyle::merge(const SwitchStyle& over) const {
  SwitchStyle merged = *this;
  take_set(merged.size, over.size);
  take_set(merged.track_fill, over.track_fill);
  take_set(merged.thumb_fill, over.thumb_fill);
  take_set(merged.halo_size, over.halo_size);
  take_set(merged.halo_color, over.halo_color);
  return merged;
}

SwitchStyle Switch::style_for(const elements::MouseState& state) const {
  const std::optional<SwitchStyle>* chosen = nullptr;
  // The first match wins: a disabled switch ignores the checked and hovered styles, and a checked
  // one under the mouse takes the checked style.
  if (disabled_) {
    chosen = &styles_.disabled;
  } else if (checked_) {
    chosen = &styles_.checked;
  } else if (state.is_mouse_over) {
    chosen = &styles_.hovered;
  }
  // A state without a style of its own falls back to the base alone.
  return chosen && *chosen ? styles_.base.merge(**chosen) : styles_.base;
}

ElementPtr Switch::body(const elements::MouseState& state) const {
  const SwitchStyle style = style_for(state);
  const float h = style.size.value_or(kDefaultSize);
  const float knob_x = checked_ ? h : 0;
  elements::Stack stack;
  stack.add_child(
      round_box(h, {2 * h, h}, style.track_fill.value_or(scene::Fill::solid(kDefaultTrack))));
  if (state.is_mouse_over && !disabled_ && style.halo_size) {
    const float d = h + *style.halo_size;
    ColorU color = style.halo_color.value_or(kDefaultHalo);
    // The style supplies only the hue; its own alpha is overwritten.
    color.a = kHaloAlpha;
    // Negative for a halo wider than the thumb: h 20 with halo size 10 gives d 30 and inset -5, so
    // a checked switch's halo starts at 20 - 5 = 15 and stays centred on the thumb.
    const float inset = (h - d) / 2;
    stack.add_positioned_child(round_box(d, {d, d}, scene::Fill::solid(color)),
                               ChildPositioning(from_start(knob_x + inset), from_start(inset)));
  }
  stack.add_positioned_child(
      round_box(h, {h, h}, style.thumb_fill.value_or(scene::Fill::solid(kDefaultThumb))),
      ChildPositioning(from_start(knob_x), from_start(0)));
  auto drawn = elements::boxed(std::move(stack));
  if (!state.is_hovered || !tool_tip_) return drawn;

  // Above the switch with the right edges aligned: the switch usually ends its row.
  PositionSpec x = from_start(0);
  x.anchor_alignment = AnchorPoint::End;
  x.child_alignment = AnchorPoint::End;
  // The tip's bottom edge is placed kToolTipLift above the switch's top edge.
  PositionSpec y = from_start(-kToolTipLift);
  y.child_alignment = AnchorPoint::End;
  return elements::boxed(
      elements::Stack()
          .with_child(std::move(drawn))
          .with_positioned_child(render_tool_tip(tool_tip_->style, tool_tip_->text),
                                 ChildPositioning(x, y)));
}

elements::Hoverable Switch::render(elements::MouseStateHandle state) const {
  elements::Hoverable hoverable(std::move(state),
                                [&](const elements::MouseState& s) { return body(s); });
  if (disabled_) return hoverable;
  return std::move(hoverable).with_cursor(elements::Cursor::PointingHand);
}

}  // namespace pembraui_core::ui_components
