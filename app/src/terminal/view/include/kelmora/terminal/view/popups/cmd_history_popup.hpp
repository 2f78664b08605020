#pragma once

// The command-history pop-up over the input: a panel the user drags taller or shorter, a
// "HISTORY" header, the past commands with their ages (the newest next to the input, the
// selected one highlighted) and the key hints.

#include <cstddef>
#include <vector>

#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::view {

class TerminalView;

// The entries the pop-up shows at `height` px, top to bottom: the window that holds the
// selected entry, newest at the bottom (indices into the entries, newest first).
std::vector<std::size_t> cmd_history_shown_rows(std::size_t entries, std::size_t selected,
                                                float height);

// The pop-up, or none while it is closed or has no entries.
pembraui_core::elements::ElementPtr render_cmd_history_popup(TerminalView& view,
                                                             pembraui_core::core::AppContext& app);

}  // namespace kelmora::terminal::view
