#pragma once

#include <optional>

#include "automation/commands.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::automation {

// The pane in front in the first window opened (an ordinary window's root or the development
// terminal's); none while no window holds one.
std::optional<pembraui_core::core::ViewHandle<terminal::view::TerminalView>> first_pane(
    pembraui_core::core::AppContext& cx);

// The pane the automation port acts on for the whole run: the first pane the program built
// (the first tab of the first window, or the development terminal's pane), found once and
// kept whichever pane has the focus later; none before it exists and after it was closed.
PaneLocator first_built_pane();

}  // namespace kelmora::automation
