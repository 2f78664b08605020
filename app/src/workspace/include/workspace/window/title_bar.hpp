#pragma once

// The window's own title bar: panel toggles and tools at the left, inbox, sign-in and
// settings at the right, then the caption buttons; 38 px and two 1 px rules.

#include "pembraui_core/elements/element.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

// The bar's height above its rules. The window system's move and maximise gestures take
// presses there that no control of the bar takes.
inline constexpr float kTitleBarHeight = 38;

struct TitleBarInput {
  WindowPalette palette;
  WindowFont font;
  float left_padding = 12;
  bool left_panel_open = false;
  bool right_panel_open = false;
  bool settings_active = false;
  bool signed_in = false;
  bool maximized = false;
};

// Button ids in `states`: sidebar, tools, grid, inbox, signin, settings,
// caption-minimize, caption-maximize, caption-close.
pembraui_core::elements::ElementPtr render_title_bar(const TitleBarInput& input,
                                                     MouseStates& states, CommandSink sink);

}  // namespace kelmora::workspace::window
