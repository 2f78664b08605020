#include "workspace/window/window_style.hpp"

#include <algorithm>

#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::workspace::window {

namespace {

ColorU color_of(theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

std::uint8_t raised(std::uint8_t channel, std::uint8_t tint) {
  // The integer part of 6 % of the tint's channel, added with saturation.
  const int add = static_cast<int>(std::clamp(static_cast<float>(tint) * 0.06f, 0.0f, 255.0f));
  return static_cast<std::uint8_t>(std::min(255, channel + add));
}

}  // namespace

theme::Rgba tinted_background(theme::Rgba background, std::optional<theme::Rgba> tab_color) {
  if (!tab_color) return background;
  return {raised(background.r, tab_color->r), raised(background.g, tab_color->g),
          raised(background.b, tab_color->b), background.a};
}

WindowPalette window_palette(const theme::ThemeColors& theme,
                             std::optional<theme::Rgba> active_tab_color) {
  return {color_of(tinted_background(theme.background, active_tab_color)),
          color_of(theme.foreground), color_of(theme.accent), color_of(theme.normal[1])};
}

ColorU WindowPalette::text(std::uint8_t alpha) const {
  theme::ThemeColors colors;
  colors.background = {background.r, background.g, background.b, background.a};
  colors.foreground = {foreground.r, foreground.g, foreground.b, foreground.a};
  const theme::Rgba c = theme::ui_text(colors, colors.foreground, alpha);
  return {c.r, c.g, c.b, c.a};
}

ColorU mix(ColorU a, ColorU b, float t) {
  return pembraui_core::ui_components::tint(a, b, t);
}

ColorU at_alpha(ColorU color, std::uint8_t alpha) {
  color.a = alpha;
  return color;
}

float scaled_font_size(float base, float global_size) {
  return global_size == 0 ? base : base * (global_size / 14.0f);
}

pembraui_core::elements::MouseStateHandle MouseStates::get(std::string_view id) {
  auto it = states_.find(std::string(id));
  if (it == states_.end())
    it = states_.emplace(std::string(id), pembraui_core::elements::MouseStateHandle{}).first;
  return it->second;
}

}  // namespace kelmora::workspace::window
