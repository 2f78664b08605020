#pragma once

// The 36 px bar above a single tab's pane: accent dot, terminal icon and the tab's
// label at the left, a hint chip and a dots icon at the right. Purely informative.

#include <string>

#include "pembraui_core/elements/element.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

struct TabHintBarInput {
  WindowPalette palette;
  WindowFont font;
  std::string label;  // empty shows "New session"
  std::string hint;   // the splitting hint, worded after the key bindings in force
};

pembraui_core::elements::ElementPtr render_tab_hint_bar(const TabHintBarInput& input);

}  // namespace kelmora::workspace::window
