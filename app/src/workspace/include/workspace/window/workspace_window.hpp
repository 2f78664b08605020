#pragma once

// The whole element tree of the workspace window, built afresh each frame from what
// the workspace view hands over: title bar, left panel, the active tab's pane or the
// split group with the hint bar above a single pane, right panel, the theme's
// background image, and over everything the new-session picker, the tab menu and the
// close confirmation, in that order.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/theme/theme_file.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/resizable.hpp"
#include "workspace/window/new_session_picker.hpp"
#include "workspace/window/tab_menu.hpp"
#include "workspace/window/window_style.hpp"

namespace kelmora::workspace::window {

// One pane of the pane area: a split member (with header) when there are two or more,
// else the active tab alone.
struct PaneMember {
  std::uint64_t tab_id = 0;
  std::string label;  // the split header's; see `split_member_label`
  pembraui_core::elements::ElementPtr content;
  pembraui_core::elements::MouseStateHandle close_state =
      pembraui_core::elements::MouseStateHandle();
  pembraui_core::elements::MouseStateHandle leave_state =
      pembraui_core::elements::MouseStateHandle();
};

struct SidePanel {
  pembraui_core::elements::ElementPtr content;
  pembraui_core::elements::ResizeStateHandle width;
};

struct BackgroundImage {
  pembraui_core::assets::AssetSource source;
  float opacity_percent = 100;
};

struct PendingClose {
  std::uint64_t tab_id = 0;
  std::string command;
  bool stop_focused = false;  // Enter presses "Close & stop", not "Keep running"
};

// The view's registries: the title bar's and the one of picker rows and dialog buttons.
struct WindowMouseStates {
  MouseStates title_bar;
  MouseStates general;
};

struct WorkspaceWindowInput {
  theme::ThemeColors theme;
  std::optional<theme::Rgba> active_tab_color;
  WindowFont font;
  std::string tab_label;  // the active tab's; empty shows "New session"
  std::string hint;       // the hint bar's splitting hint
  bool settings_active = false;

  // Split members in order with one shared size per member but the last, or the
  // active tab alone, or nothing.
  std::vector<PaneMember> panes;
  std::vector<pembraui_core::elements::ResizeStateHandle> dividers;
  bool side_by_side = true;
  std::uint64_t focused_tab_id = 0;
  bool tab_drag_active = false;

  bool left_panel_open = false;
  bool right_panel_open = false;
  std::optional<SidePanel> left_panel;   // drawn when present
  std::optional<SidePanel> right_panel;  // drawn when present (the caller checks the repo)
  bool signed_in = false;
  bool maximized = false;
  std::optional<BackgroundImage> background;

  bool picker_open = false;
  bool picker_from_sidebar = false;
  std::span<const kelmora_pty::ShellEntry> shells;
  PickerShortcuts picker_shortcuts;

  // The open tab menu with the left panel's states.
  std::optional<TabMenuInput> tab_menu;
  MouseStates* tab_menu_states = nullptr;

  std::optional<PendingClose> pending_close;

  // A problem the user must hear of (changes that cannot be saved), drawn as a strip
  // under the title bar; empty draws none.
  std::string notice;

  // A split or panel size changed (notify the view).
  std::function<void(pembraui_core::core::EventContext&, pembraui_core::core::AppContext&)>
      on_resized;
  // A key the close-tab question answers to, by name.
  std::function<void(pembraui_core::core::EventContext&, const std::string&)> on_dialog_key;
  // The window's key handler; answers whether it consumed the key.
  std::function<bool(pembraui_core::core::EventContext&, pembraui_core::core::AppContext&,
                     const pembraui_core::core::KeyDown&)>
      on_key_down;
};

// The picture of the theme `theme_id` in `themes`, drawn under the window with its own
// opacity; none when that theme has none or is not there.
std::optional<BackgroundImage> theme_background(std::span<const theme::ThemeEntry> themes,
                                                std::string_view theme_id);

// The smallest the window may be made: the title bar's tools and captions side by side
// (about 400 px), and both side panels at their first widths (218 and 210 px) with a pane
// of 210 px between them, in which the bar above the pane cuts its label and hint; in
// height the title bar, that bar, a few rows of output and the input.
inline constexpr float kMinimumWindowWidth = 640;
inline constexpr float kMinimumWindowHeight = 420;

// The bounds of a split member's size along the split axis: 50 to max(extent - 100, 50).
std::pair<float, float> split_member_bounds(float extent);
// The bounds of a side panel's width: 180 to max(width / 2, 180).
std::pair<float, float> side_panel_bounds(float width);

pembraui_core::elements::ElementPtr render_workspace_window(WorkspaceWindowInput input,
                                                            WindowMouseStates& states,
                                                            CommandSink sink);

}  // namespace kelmora::workspace::window
