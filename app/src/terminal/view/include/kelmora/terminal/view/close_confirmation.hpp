#pragma once

// The close-window confirmation, kept per window: a window whose close was asked about
// shows its confirmation until the user answers, and the user's "close" lets exactly that
// window's next close through, once. Another window, or a later close of a new window
// that reuses nothing of the old one, still asks. Locked; any thread.

#include "pembraui_core/core/ids.hpp"

namespace kelmora::terminal::view::close_confirmation {

using pembraui_core::core::WindowId;

// The confirmation is on show in `window`.
void mark_pending(WindowId window);
bool pending(WindowId window);
// The user chose to close `window`: its next close passes without asking.
void confirm(WindowId window);
// The user kept `window` open.
void cancel(WindowId window);
// Whether a close of `window` was confirmed; the confirmation is used up by asking.
bool take_confirmed(WindowId window);
// The window is gone: nothing of it is kept.
void forget(WindowId window);

// The application's quit, confirmed once in the same way; once the confirmed quit is
// taken, the closes of its windows pass.
void confirm_quit();
bool take_quit_confirmed();

}  // namespace kelmora::terminal::view::close_confirmation
