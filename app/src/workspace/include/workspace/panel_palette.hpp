#pragma once

// The colours the side panels draw with, taken from the theme's palette by role: the
// background mixed a share of the way toward the foreground ("tint"), the foreground at
// an alpha, and the accent and terminal colours.

#include <cstdint>

#include "kelmora/theme/colors.hpp"
#include "pembraui_core/scene/scene.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::workspace {

inline pembraui_core::scene::ColorU color_of(theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

struct PanelPalette {
  explicit PanelPalette(const theme::ThemeColors& colors)
      : colors_(colors),
        background(color_of(colors.background)),
        foreground(color_of(colors.foreground)),
        accent(color_of(colors.accent)),
        red(color_of(colors.normal[1])),
        green(color_of(colors.normal[2])),
        yellow(color_of(colors.normal[3])) {}

  // The background moved `percent` of the way toward the foreground, opaque.
  pembraui_core::scene::ColorU tint(float percent) const {
    return pembraui_core::ui_components::tint(background, foreground, percent / 100.0f);
  }
  // The same keeping the background's alpha.
  pembraui_core::scene::ColorU tint_keeping_alpha(float percent) const {
    auto c = tint(percent);
    c.a = background.a;
    return c;
  }
  // Text and its icons in the foreground at `alpha`, raised where that would not read on
  // the panel or the fills drawn on it.
  pembraui_core::scene::ColorU fg(std::uint8_t alpha) const {
    return color_of(theme::ui_text(colors_, colors_.foreground, alpha));
  }
  static pembraui_core::scene::ColorU with_alpha(pembraui_core::scene::ColorU c,
                                                 std::uint8_t alpha) {
    return {c.r, c.g, c.b, alpha};
  }

  theme::ThemeColors colors_;
  pembraui_core::scene::ColorU background;
  pembraui_core::scene::ColorU foreground;
  pembraui_core::scene::ColorU accent;
  pembraui_core::scene::ColorU red;
  pembraui_core::scene::ColorU green;
  pembraui_core::scene::ColorU yellow;
};

}  // namespace kelmora::workspace
