#pragma once

// Shared pieces of the component library: the process-wide text line-height ratio,
// the background tints views blend from a palette, and the style record that
// components read.

#include <optional>

#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui_core::ui_components {

using scene::ColorU;

// The line height as a multiple of the font size that every view builds text with;
// 1.2 until the typography settings are first applied.
float line_height_ratio();
// Stores max(ratio, 0.8); a ratio that is not a number stores 0.8. The ratio is never
// unset again afterwards.
void set_line_height_ratio(float ratio);

// The background mixed toward the foreground by `fraction`: each of red, green and
// blue rounded half away from zero and clamped to 0..255; the result is opaque.
ColorU tint(ColorU background, ColorU foreground, float fraction);
inline ColorU tint_5(ColorU background, ColorU foreground) {
  return tint(background, foreground, 0.05f);
}
inline ColorU tint_10(ColorU background, ColorU foreground) {
  return tint(background, foreground, 0.10f);
}
inline ColorU tint_15(ColorU background, ColorU foreground) {
  return tint(background, foreground, 0.15f);
}
inline ColorU tint_16(ColorU background, ColorU foreground) {
  return tint(background, foreground, 0.16f);
}

// What a component may be styled with; every field is optional and each component
// reads the ones it needs.
struct ComponentStyle {
  std::optional<fonts::FamilyId> font_family;
  std::optional<float> width;
  std::optional<float> border_width;
  std::optional<float> font_size;
  std::optional<scene::CornerRadii> corner_radii;
  std::optional<scene::Fill> background;
  std::optional<scene::Fill> border;
  std::optional<elements::EdgeInsets> padding;
  std::optional<elements::EdgeInsets> margin;
  std::optional<ColorU> text_color;
};

}  // namespace pembraui_core::ui_components
