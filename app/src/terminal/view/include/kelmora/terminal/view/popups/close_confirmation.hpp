#pragma once

// The close-window confirmation, kept per window: a window whose close (or the program's
// quit) was asked about shows the question in its focused pane until the user answers, and
// the user's "close" lets exactly that window's next close through, once. Another window,
// or a later close of a new window that reuses nothing of the old one, still asks. Locked;
// any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pembraui_core/core/ids.hpp"

namespace kelmora::terminal::view::close_confirmation {

using pembraui_core::core::WindowId;

// The question is on show in `window`; with `quit` it asks about quitting the program.
// The panes `turn_panes` had an agent request still at work when it was asked.
void mark_pending(WindowId window, bool quit = false, std::vector<std::string> turn_panes = {});
bool pending(WindowId window);
// The agent requests the question of `window` counts beside the running processes: those
// of the panes it was asked with whose request has not ended since.
std::size_t agent_turns(WindowId window);
// The agent request of `pane_id` is no longer at work: the question stops counting it.
void turn_ended(WindowId window, std::string_view pane_id);
bool pending_quit(WindowId window);
// The pane that shows the question, whichever view has the keyboard.
void set_stand_in(WindowId window, std::string pane_id);
bool stands_in(WindowId window, std::string_view pane_id);
// Whether the window's question names a pane to draw it.
bool has_stand_in(WindowId window);
// The user chose to close `window`: its next close passes without asking.
void confirm(WindowId window);
// The user kept `window` open.
void cancel(WindowId window);
// Whether a close of `window` was confirmed; the confirmation is used up by asking.
bool take_confirmed(WindowId window);
// The window is gone: nothing of it is kept.
void forget(WindowId window);

// The application's quit, confirmed in `window` once in the same way; once the confirmed
// quit is taken (answering the window that confirmed it), the closes of its windows pass.
void confirm_quit(WindowId window);
std::optional<WindowId> take_quit_confirmed();

}  // namespace kelmora::terminal::view::close_confirmation
