#pragma once

// The context menu of a tab, opened under the tab's menu button in the left panel:
// eight commands and a row of colour swatches. Items and swatches act on the press.

#include <array>
#include <cstdint>
#include <optional>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

// Swatch 0 removes the colour; the others are opaque.
inline constexpr std::array<std::optional<theme::Rgba>, 7> kTabColorSwatches{
    std::nullopt,         theme::rgb(0x3780e9), theme::rgb(0x1ca05a), theme::rgb(0xbca1f6),
    theme::rgb(0xe5a01a), theme::rgb(0xbf409d), theme::rgb(0x799c92)};

struct TabMenuInput {
  WindowPalette palette;  // the left panel's
  WindowFont font;
  std::uint64_t tab_id = 0;
  std::optional<theme::Rgba> color;  // the tab's
  float width = 260;                 // the left panel's width
};

struct TabMenuOverlay {
  pembraui_core::elements::ElementPtr menu;      // positioned with `position`
  pembraui_core::elements::ElementPtr backdrop;  // a plain child of the window's stack
  pembraui_core::elements::ChildPositioning position;
};

// Item ids in `states`: mi_<tab>_0 .. mi_<tab>_7; swatches swatch_<tab>_0 .. _6. The
// menu hangs 2 px below the element saved as "tab_menu_btn_<tab>", kept inside the
// window.
TabMenuOverlay render_tab_menu(const TabMenuInput& input, MouseStates& states, CommandSink sink);

}  // namespace kelmora::workspace::window
