#pragma once

// Synthetic window input for the integration-test driver: it finds the window the
// platform holds as key window and hands events to that window's event callback,
// the same path native input takes, inside one update whose effects are flushed
// before the call returns.

#include <memory>
#include <string>
#include <utility>

#include "pembraui_core/core/app.hpp"

namespace pembraui_core::integration {

// The key window and its platform window. Fatal "should be an active window in
// integration tests" without a key window, "should be a platform window" without its
// platform window.
std::pair<core::WindowId, std::shared_ptr<core::PlatformWindow>> active_window(core::App& app);

bool dispatch_event(core::App& app, core::PlatformWindow& window, core::Event event);
// RightMouseDown at the position, no modifiers, one click.
bool right_click(core::App& app, core::PlatformWindow& window, core::Vector2F position);
// A MouseMoved that is not marked synthetic, no modifiers.
bool hover(core::App& app, core::PlatformWindow& window, core::Vector2F position);
// One TypedCharacters event carrying the whole text.
bool type_text(core::App& app, core::PlatformWindow& window, const std::string& text);

}  // namespace pembraui_core::integration
