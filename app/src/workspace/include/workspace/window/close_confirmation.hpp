#pragma once

// The dimmed scrim with a centred dialog asking whether to close a tab whose pane
// still runs a command: "Keep running" or "Close & stop".

#include <cstdint>
#include <functional>
#include <string>

#include "pembraui_core/elements/element.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

struct CloseConfirmationInput {
  WindowPalette palette;
  WindowFont font;
  std::uint64_t tab_id = 0;
  std::string command;
  // The button Enter and Space press wears the accent ring: "Close & stop" when true.
  bool stop_focused = false;
};

// The first 48 characters (code points) followed by an ellipsis when longer.
std::string shortened_command(std::string_view command);

// Button ids in `states`: closetab_cancel, closetab_confirm. The result fills the
// window; add it as a plain child of the window's stack. The dialog is modal: it takes
// every key, handing Escape, Tab, Left, Right, Enter and Space (without Ctrl, Alt or Super)
// to `on_key` by name.
using DialogKeyFn = std::function<void(pembraui_core::core::EventContext&, const std::string&)>;
pembraui_core::elements::ElementPtr render_close_confirmation(const CloseConfirmationInput& input,
                                                              MouseStates& states, CommandSink sink,
                                                              DialogKeyFn on_key);

}  // namespace kelmora::workspace::window
