#pragma once

// What every rich-output builder draws with: the palette, the font family of its texts
// and the terminal font size its type sizes follow.

#include <cstdint>

#include "kelmora/theme/colors.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace kelmora::terminal::rich_output {

inline constexpr std::uint8_t kWeightRegular = pembraui_core::fonts::kWeightNormal;  // 400
inline constexpr std::uint8_t kWeightMedium = 4;                                     // 500
inline constexpr std::uint8_t kWeightSemibold = 5;                                   // 600
inline constexpr std::uint8_t kWeightBold = pembraui_core::fonts::kWeightBold;       // 700

struct RichLook {
  theme::ThemeColors colors = theme::kDarkThemeColors;
  pembraui_core::fonts::FamilyId font = 0;
  // The terminal font size (10 to 20); 0 while unset, when sizes are used as given.
  float typography_font_size = 0;
  // The font's measured advance of one character at `scaled(14)`, 0 when unknown.
  float char_advance = 0;

  // A size given at the reference font size 14, at the terminal's font size.
  float scaled(float base) const {
    return typography_font_size > 0 ? base * (typography_font_size / 14.0f) : base;
  }
};

inline pembraui_core::scene::ColorU to_color(theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}
// The colour's red, green and blue at `alpha`.
inline pembraui_core::scene::ColorU with_alpha(theme::Rgba c, std::uint8_t alpha) {
  return {c.r, c.g, c.b, alpha};
}
// Text, or an icon that stands for text, in the palette's foreground at `alpha`: raised
// where that would not read on the page or the fills drawn on it (`theme::ui_text`).
inline pembraui_core::scene::ColorU text_colour(const theme::ThemeColors& colors,
                                                std::uint8_t alpha) {
  return to_color(theme::ui_text(colors, colors.foreground, alpha));
}
// The background moved `percent` toward the foreground.
inline pembraui_core::scene::ColorU tint(const theme::ThemeColors& colors, int percent) {
  return to_color(
      theme::mix(colors.background, colors.foreground, static_cast<float>(percent) / 100.0f));
}

}  // namespace kelmora::terminal::rich_output
