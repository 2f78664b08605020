#pragma once

// The workspace window's small controls, drawn as hoverables whose look follows the
// pointer: each builder reads its shared mouse state once and returns a `Hoverable`
// without handlers or cursor; the caller adds both.

#include <optional>
#include <string>

#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

using pembraui_core::elements::Hoverable;
using pembraui_core::elements::IconKind;
using pembraui_core::elements::MouseStateHandle;

// The leave-split and close buttons of a split member's header.
Hoverable split_header_button(const WindowPalette& palette, IconKind icon, MouseStateHandle state);
// Minimise, maximise/restore and close at the window's top right: 46 x 38.
Hoverable caption_button(const WindowPalette& palette, IconKind icon, bool is_close,
                         MouseStateHandle state);
// A title-bar tool; an active one looks hovered.
Hoverable tool_button(const WindowPalette& palette, IconKind icon, bool active,
                      MouseStateHandle state);
Hoverable sign_in_button(const WindowPalette& palette, const WindowFont& font,
                         MouseStateHandle state);

struct PickerRowLook {
  std::string title;
  std::string shortcut;  // empty: none shown
  bool show_more = false;
  std::optional<IconKind> icon;  // none: a 23 px blank keeps titles aligned
};
Hoverable picker_row(const PickerRowLook& row, const WindowPalette& palette, const WindowFont& font,
                     MouseStateHandle state);

// `ring`: the button Enter presses, framed in that colour a pixel wider than its border.
Hoverable dialog_button(const std::string& label, const WindowFont& font, ColorU text_color,
                        ColorU border_color, MouseStateHandle state,
                        std::optional<ColorU> ring = std::nullopt);

// The handlers the callers install: a click runs on release over the control after a
// press over it, a press as soon as the left button goes down over it.
Hoverable on_click_command(Hoverable button, CommandSink sink, WindowCommand command);
Hoverable on_press_command(Hoverable button, CommandSink sink, WindowCommand command);

}  // namespace kelmora::workspace::window
