/*
 * Finds the window that a test acts on and delivers synthetic input to it. The input helpers build
 * one event and pass it to the application, whose bool answer the step runner reads as "handled".
 */
#include "pembraui_core/integration/driver_input.hpp"

#include "pembraui_core/core/window_manager.hpp"

namespace pembraui_core::integration {

using namespace core;

// Ends the process through fatal when no window is active, so callers need no check. The shared
// pointer keeps the platform window alive while they use it.
std::pair<WindowId, std::shared_ptr<PlatformWindow>> active_window(App& app) {
  return app.read([](const AppContext& cx) {
    const auto& manager = cx.window_manager();
    auto key = manager.key_window();
    if (!key) kelmora_common::fatal("should be an active window in integration tests");
    auto window = manager.platform_window(*key);
    if (!window) kelmora_common::fatal("should be a platform window");
    return std::pair{*key, std::move(window)};
  });
}

bool dispatch_event(App& app, PlatformWindow& window, Event event) {
  return app.deliver_window_event(window, event);
}

// Sends the press alone, with no matching release.
bool right_click(App& app, PlatformWindow& window, Vector2F position) {
  RightMouseDown event;
  event.position = position;
  event.click_count = 1;
  return app.deliver_window_event(window, event);
}

bool hover(App& app, PlatformWindow& window, Vector2F position) {
  return app.deliver_window_event(window, MouseMoved{position, false, false, false});
}

bool type_text(App& app, PlatformWindow& window, const std::string& text) {
  return app.deliver_window_event(window, TypedCharacters{text});
}

}  // namespace pembraui_core::integration
