#pragma once

#include <optional>

#include "kelmora/terminal/view/terminal_view.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::automation {

// The pane automation acts on: the pane of the first window opened (an ordinary window's
// root or the development terminal's); none while no window holds one.
std::optional<pembraui_core::core::ViewHandle<terminal::view::TerminalView>> first_pane(
    pembraui_core::core::AppContext& cx);

}  // namespace kelmora::automation
