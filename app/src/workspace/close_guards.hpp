#pragma once

// Asking before a window closes, or the application quits, while a pane still runs a
// command or its agent a background task: the workspace shows its close confirmation, and
// only the user's "Close & stop" lets the close go ahead.

#include <cstdint>

#include "pembraui_core/core/app.hpp"

namespace kelmora::workspace {

// Answers true to keep the window open: a pane of this window runs a command or an agent's
// background task (the confirmation is shown, or already showing). Otherwise the last window's
// layout is stored before it goes.
bool guard_window_close(pembraui_core::core::WindowId window, pembraui_core::core::AppContext& cx);
// Answers true to keep the application running: some pane runs a command or an agent's
// background task (the first window with one asks, and every window redraws).
bool guard_app_quit(pembraui_core::core::AppContext& cx);

// What the confirmation's buttons answer: proceed lets that window's next close (or, for
// a quit, the next quit) through, once.
enum class CloseAnswer : std::uint8_t { Proceed, Cancel };
void answer_close_confirmation(pembraui_core::core::WindowId window, CloseAnswer answer, bool quit);

}  // namespace kelmora::workspace
