#pragma once

// The popup that starts a new tab: agent, plain terminal, cloud agent, then one row
// per installed shell. Rows act on the press; a press outside closes the popup.

#include <span>
#include <string>

#include "kelmora_pty/shell_env.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

// The keys that open an agent tab and a plain terminal tab, as the bindings in force
// name them (empty: none shown).
struct PickerShortcuts {
  std::string agent;
  std::string terminal;
};

struct NewSessionPickerInput {
  WindowPalette palette;
  WindowFont font;
  std::span<const kelmora_pty::ShellEntry> shells;
  // Opened from the left panel's button (saved as "new_session_btn"): below it;
  // otherwise at the window's top right, under the title bar.
  bool from_sidebar = false;
  PickerShortcuts shortcuts;
};

struct PickerOverlay {
  pembraui_core::elements::ElementPtr backdrop;  // a plain child of the window's stack
  pembraui_core::elements::ElementPtr popup;     // positioned with `position`
  pembraui_core::elements::ChildPositioning position;
};

// Row ids in `states`: ntpicker_g1_0 .. ntpicker_g1_2, ntpicker_shell_<index>.
PickerOverlay render_new_session_picker(const NewSessionPickerInput& input, MouseStates& states,
                                        CommandSink sink);

}  // namespace kelmora::workspace::window
