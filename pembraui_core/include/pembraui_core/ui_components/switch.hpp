#pragma once

// An on/off switch: a fully rounded track twice as wide as it is high, with a round knob
// as high as the track at its left end while off and at its right end while on. Its look
// is a base style with one style per state (disabled, on, mouse over) merged over it;
// while the mouse is over a switch that is not disabled a halo may ring the knob, and
// while the switch is hovered a tool tip may stand above it.

#include <optional>
#include <string>

#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace pembraui_core::ui_components {

struct SwitchStyle {
  // The track's height (the knob's diameter); the track is twice as wide.
  std::optional<float> size;
  std::optional<scene::Fill> track_fill;
  std::optional<scene::Fill> thumb_fill;
  // How much wider (and higher) than the knob its halo is; no halo while unset.
  std::optional<float> halo_size;
  // Drawn at alpha 100 whatever its own alpha.
  std::optional<ColorU> halo_color;

  // This style with every field that `over` sets taken from `over`.
  SwitchStyle merge(const SwitchStyle& over) const;
};

// The base style and the style of each state; a state without a style of its own is
// drawn in the base style.
struct SwitchStyles {
  SwitchStyle base;
  std::optional<SwitchStyle> hovered;
  std::optional<SwitchStyle> checked;
  std::optional<SwitchStyle> disabled;
};

class Switch {
 public:
  static constexpr float kDefaultSize = 18;
  static constexpr ColorU kDefaultTrack{0xAA, 0xAA, 0xAA, 0xFF};
  static constexpr ColorU kDefaultThumb{0xFF, 0xFF, 0xFF, 0xFF};
  static constexpr ColorU kDefaultHalo{0xAA, 0xAA, 0xAA, 0xFF};
  static constexpr std::uint8_t kHaloAlpha = 100;
  // The gap between the tool tip's bottom and the switch's top.
  static constexpr float kToolTipLift = 3;

  explicit Switch(SwitchStyles styles) : styles_(std::move(styles)) {}

  Switch&& checked(bool on) && { return set(checked_, on); }
  Switch&& disabled(bool on) && { return set(disabled_, on); }
  Switch&& with_tool_tip(ComponentStyle style, std::string text) && {
    tool_tip_ = ToolTip{std::move(style), std::move(text)};
    return std::move(*this);
  }

  // The style drawn while the mouse state is `state`: disabled wins over on, on over
  // mouse over, each merged over the base style.
  SwitchStyle style_for(const elements::MouseState& state) const;

  // The switch inside a hoverable over `state` that shows the pointing hand unless the
  // switch is disabled; it has no click handler of its own, the caller adds one.
  elements::Hoverable render(elements::MouseStateHandle state) const;

 private:
  struct ToolTip {
    ComponentStyle style;
    std::string text;
  };
  template <typename T>
  Switch&& set(T& field, T value) {
    field = std::move(value);
    return std::move(*this);
  }
  elements::ElementPtr body(const elements::MouseState& state) const;

  SwitchStyles styles_;
  bool checked_ = false;
  bool disabled_ = false;
  std::optional<ToolTip> tool_tip_;
};

}  // namespace pembraui_core::ui_components
