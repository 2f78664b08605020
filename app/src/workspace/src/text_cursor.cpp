/*
 * Tells the window system where the text caret is, so that input method windows can open beside
 * it. The hook looks the caret up anew at each call, starting from the window's focused view, and
 * yields nothing when no input editor has the focus.
 */
#include "workspace/text_cursor.hpp"

#include "pembraui/windowing/sdl_platform.hpp"

namespace kelmora::workspace {

std::optional<console::input_editor::CaretPlace> focused_caret(
    pembraui_core::core::WindowId window, const pembraui_core::core::AppContext& cx) {
  const pembraui_core::core::Window* open = cx.window(window);
  if (open == nullptr || !open->focused_view) return std::nullopt;
  const auto view = open->views.find(*open->focused_view);
  if (view == open->views.end() || !view->second) return std::nullopt;
  // The focused view can be of another type; the cast then gives null and no caret is reported.
  const auto* editor = dynamic_cast<const console::input_editor::InputEditor*>(view->second.get());
  if (editor == nullptr) return std::nullopt;
  return editor->caret_place(cx, window);
}

void place_input_method_at_caret(pembraui::windowing::SdlEventLoop& loop) {
  loop.set_ime_cursor_hook(
      [](pembraui_core::core::WindowId window,
         pembraui_core::core::AppContext& cx) -> std::optional<pembraui::windowing::ImeCursor> {
        const auto caret = focused_caret(window, cx);
        if (!caret) return std::nullopt;
        return pembraui::windowing::ImeCursor{caret->position, caret->font_size};
      });
}

}  // namespace kelmora::workspace
