#pragma once

// What every drawn piece of the workspace window shares: its colours (the theme's,
// with the background tinted by the active tab), the UI font and its global size, the
// registry of hover states by element id, and the commands the pieces send back to
// the workspace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelmora/theme/colors.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace kelmora::workspace::window {

using pembraui_core::scene::ColorU;

// The theme's background with each of red, green and blue raised by the integer part of
// 6 % of the tab colour's channel, saturating at 255; alpha kept. No colour: unchanged.
theme::Rgba tinted_background(theme::Rgba background, std::optional<theme::Rgba> tab_color);

struct WindowPalette {
  ColorU background;  // the window background, tinted by the active tab's colour
  ColorU foreground;
  ColorU accent;
  ColorU red;  // terminal colour 1

  // Text and its icons in the foreground at `alpha`, raised where that would not read on
  // the window or the fills drawn on it.
  ColorU text(std::uint8_t alpha) const;
};
WindowPalette window_palette(const theme::ThemeColors& theme,
                             std::optional<theme::Rgba> active_tab_color);

// round(a + (b - a) * t) per channel, clamped; opaque.
ColorU mix(ColorU a, ColorU b, float t);
ColorU at_alpha(ColorU color, std::uint8_t alpha);

// The UI font and the global UI font size that base sizes are scaled by (0: unset).
struct WindowFont {
  pembraui_core::fonts::FamilyId family = 0;
  float global_size = 0;
};
// base x global / 14, or base itself while the global size is 0.
float scaled_font_size(float base, float global_size);

// Hover and press states by element id, kept by the owning view across renders so
// that a rebuilt control finds its state again.
class MouseStates {
 public:
  pembraui_core::elements::MouseStateHandle get(std::string_view id);

 private:
  std::unordered_map<std::string, pembraui_core::elements::MouseStateHandle> states_;
};

// Where a dragged tab dropped over a pane lands: beside the pane (left, right) or
// above or below it (top, bottom).
enum class DropSide : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// What the window's controls ask of the workspace. `tab_id` is the tab a command acts
// on; `shell` the program of `NewTabWithShell`; `color` the colour of `SetTabColor`
// (none removes it).
enum class WindowCommandKind : std::uint8_t {
  ToggleLeftPanel,
  ToggleRightPanel,
  OpenSearch,
  SignIn,
  OpenSettings,
  MinimizeWindow,
  ToggleMaximizeWindow,
  CloseWindow,
  NewAgentTab,
  NewTab,
  NewTabWithShell,
  CloseNewTabPicker,
  SelectTab,
  CloseTab,
  RemoveTabFromSplit,
  CloseTabMenu,
  CopyTabTitle,
  CopyTabCwd,
  StartRenameTab,
  MoveTabUp,
  MoveTabDown,
  CloseOtherTabs,
  SetTabColor,
  CancelCloseTab,
  CloseTabConfirmed,
  BlurAll,
};

struct WindowCommand {
  WindowCommandKind kind = WindowCommandKind::BlurAll;
  std::uint64_t tab_id = 0;
  std::string shell;
  std::optional<theme::Rgba> color;
  friend bool operator==(const WindowCommand&, const WindowCommand&) = default;
};

// Called on the main thread from the element's event handler; dispatch the matching
// workspace action from here.
using CommandSink = std::function<void(pembraui_core::core::EventContext&, const WindowCommand&)>;

}  // namespace kelmora::workspace::window
