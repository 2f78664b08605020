#pragma once

// Asking before a window closes, or the application quits, while a pane still runs a
// command or its agent a background task: the window's focused pane shows the question,
// and only the user's "Terminate & Close" there lets the close go ahead.

#include "pembraui_core/core/app.hpp"

namespace kelmora::workspace {

// Answers true to keep the window open: a pane of this window runs a command or an agent's
// background task (the question is shown, or already showing). Otherwise the panes of the
// window end their work and the last window's layout is stored before it goes.
bool guard_window_close(pembraui_core::core::WindowId window, pembraui_core::core::AppContext& cx);
// Answers true to keep the application running: some pane runs a command or an agent's
// background task (the first window with one asks).
bool guard_app_quit(pembraui_core::core::AppContext& cx);

}  // namespace kelmora::workspace
