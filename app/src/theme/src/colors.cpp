#include "kelmora/theme/colors.hpp"

#include <algorithm>
#include <cmath>

#include "kelmora/theme/catalogue.hpp"

namespace kelmora::theme {

ThemeColors theme_colors_for_id(std::string_view id) {
  // The built-in palettes answer without building the catalogue, even when a user
  // file has replaced their catalogue entries.
  if (id == "dark") return kDarkThemeColors;
  if (id == "light") return kLightThemeColors;
  for (const ThemeEntry& entry : theme_list()) {
    if (entry.id == id) return entry.colors;
  }
  return kDarkThemeColors;
}

Rgba mix(Rgba a, Rgba b, float t) {
  auto channel = [t](std::uint8_t from, std::uint8_t to) {
    float value = std::round(static_cast<float>(from) +
                             (static_cast<float>(to) - static_cast<float>(from)) * t);
    if (!(value > 0.0f)) return std::uint8_t{0};  // also a NaN blend factor
    return static_cast<std::uint8_t>(std::min(value, 255.0f));
  };
  return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), 255};
}

Rgba ThemeColors::tint_5() const {
  return mix(background, foreground, 0.05f);
}
Rgba ThemeColors::tint_10() const {
  return mix(background, foreground, 0.10f);
}
Rgba ThemeColors::tint_15() const {
  return mix(background, foreground, 0.15f);
}
Rgba ThemeColors::tint_16() const {
  return mix(background, foreground, 0.16f);
}

}  // namespace kelmora::theme
