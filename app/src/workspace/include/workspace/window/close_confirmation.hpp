#pragma once

// The dimmed scrim with a centred dialog asking whether to close a tab whose pane
// still runs a command: "Keep running" or "Close & stop".

#include <cstdint>
#include <string>

#include "pembraui_core/elements/element.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

struct CloseConfirmationInput {
  WindowPalette palette;
  WindowFont font;
  std::uint64_t tab_id = 0;
  std::string command;
};

// The first 48 characters (code points) followed by an ellipsis when longer.
std::string shortened_command(std::string_view command);

// Button ids in `states`: closetab_cancel, closetab_confirm. The result fills the
// window; add it as a plain child of the window's stack.
pembraui_core::elements::ElementPtr render_close_confirmation(const CloseConfirmationInput& input,
                                                              MouseStates& states,
                                                              CommandSink sink);

}  // namespace kelmora::workspace::window
