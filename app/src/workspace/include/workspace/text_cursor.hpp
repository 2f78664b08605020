#pragma once

// Where an input method's candidate window opens: under the caret of the window's focused
// input editor.

#include <optional>

#include "input_editor/input_editor.hpp"
#include "pembraui_core/core/app.hpp"

namespace pembraui::windowing {
class SdlEventLoop;
}

namespace kelmora::workspace {

// The caret of `window`'s focused input editor as its last frame drew it; none while the
// focus is elsewhere or the editor has not been drawn.
std::optional<console::input_editor::CaretPlace> focused_caret(
    pembraui_core::core::WindowId window, const pembraui_core::core::AppContext& cx);

// The loop places an input method's candidate window at `focused_caret`.
void place_input_method_at_caret(pembraui::windowing::SdlEventLoop& loop);

}  // namespace kelmora::workspace
