#pragma once

// The widget kit every page of the settings window is built from. Each builder is a free
// function of the window's look (palette, interface font, text scale, the settings view
// that receives actions) and a few texts or children, and returns one element tree that
// lives until the next render. Clickable widgets take a `MouseStateHandle` that the
// settings view keeps per element id (`SettingsView::mouse_state`), so hover survives the
// re-render every change causes, and dispatch a `SettingsAction` to the view; no widget
// changes a setting itself.
//
// Styling, shared by every builder:
// - tint N: the palette background moved N % toward the foreground, opaque;
// - text colours: the foreground at alpha 229 (strong), 153 (muted), 102 (faint);
// - text sizes are base sizes times the text scale (terminal font size / 14, 1 while the
//   size is unset); paddings, radii and widths are not scaled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"
#include "pembraui_core/ui_components/slider.hpp"
#include "settings_window/settings_action.hpp"

namespace kelmora::settings_window {

using pembraui_core::elements::ElementPtr;
using pembraui_core::elements::MouseStateHandle;
using pembraui_core::scene::ColorU;

inline constexpr std::uint8_t kStrongAlpha = 229;
inline constexpr std::uint8_t kMutedAlpha = 153;
inline constexpr std::uint8_t kFaintAlpha = 102;

// What every builder draws with.
struct SettingsLook {
  theme::ThemeColors palette = theme::kDarkThemeColors;
  pembraui_core::fonts::FamilyId font = 0;
  float terminal_font_size = 0;  // 0 while unset
  pembraui_core::core::EntityId view = 0;

  // `base` at a terminal font size of 14, scaled linearly with the set size.
  float scaled(float base) const {
    return terminal_font_size == 0 ? base : base * (terminal_font_size / 14.0f);
  }
  // Tint `percent`: the background moved toward the foreground, opaque.
  ColorU tint(float percent) const;
  ColorU strong() const { return fg_alpha(kStrongAlpha); }
  ColorU muted() const { return fg_alpha(kMutedAlpha); }
  ColorU faint() const { return fg_alpha(kFaintAlpha); }
  ColorU fg_alpha(std::uint8_t alpha) const;
};

ColorU color_of(theme::Rgba c);
ColorU with_alpha(theme::Rgba c, std::uint8_t alpha);

// A text in the look's font at `size` (already scaled when it should be), soft-wrapped.
// A decoration: optional fill, corner radius, optional one-pixel border on `sides`.
pembraui_core::elements::Decoration settings_decoration(
    std::optional<ColorU> fill, float radius = 0, std::optional<ColorU> border = std::nullopt,
    pembraui_core::scene::BorderSides sides = pembraui_core::scene::kAllSides);
// `child` padded inside `decoration`, with `margin` around.
ElementPtr settings_boxed(ElementPtr child, pembraui_core::elements::EdgeInsets padding,
                          pembraui_core::elements::Decoration decoration = {},
                          pembraui_core::elements::EdgeInsets margin = {});

ElementPtr settings_text(const SettingsLook& look, std::string text, float size, ColorU color);
// An element of no size: stands in where a builder has nothing to show.
ElementPtr settings_empty();

// --- layout widgets

// Title (20) and subtitle (13, muted) at the top of a page.
ElementPtr settings_page_header(const SettingsLook& look, std::string title, std::string subtitle);
// A faint 10.5 title above a group of rows.
ElementPtr settings_section_title(const SettingsLook& look, std::string title);
// A label (title, optional description) on the left and `control` on the right; the
// control moves under the label when the row is too narrow for both.
ElementPtr settings_row(const SettingsLook& look, std::string title,
                        std::optional<std::string> description, ElementPtr control);
// Rows in one framed block, separated by full-width lines.
ElementPtr settings_row_group(const SettingsLook& look, std::vector<ElementPtr> rows);
// A titled block of rows separated by inset lines, 16 px of space below it.
ElementPtr settings_card(const SettingsLook& look, std::string title, std::vector<ElementPtr> rows);
ElementPtr settings_card_body(const SettingsLook& look, ElementPtr child);
// A labelled, framed box around an embedded editor view.
ElementPtr settings_form_field(const SettingsLook& look, std::string label,
                               pembraui_core::core::EntityId editor);
// The one notice of a page (a result of its last action): an accent-washed banner with a
// stripe at its start; `error` draws a settings file that could not be written in red.
// The caller leaves the space around it.
ElementPtr settings_notice(const SettingsLook& look, std::string text, bool error = false);

// --- interactive widgets

// `control` with its painted bounds kept under its element id for the frame it was last
// drawn in, so a control the page stops drawing is not found there afterwards.
ElementPtr settings_element_at(std::string id, ElementPtr control);

// Any element that dispatches `action` to the look's view when clicked.
ElementPtr settings_clickable(pembraui_core::elements::Hoverable hoverable,
                              const SettingsLook& look, SettingsAction action);

// A titled on/off setting; a click anywhere on the row (its switch included) dispatches
// `action` once.
ElementPtr settings_toggle_row(const SettingsLook& look, MouseStateHandle state, std::string title,
                               std::optional<std::string> description, bool checked,
                               SettingsAction action);
// The on/off switch alone (36 x 18) with the pointing hand over it; it takes no click, the
// element around it does.
ElementPtr settings_switch(const SettingsLook& look, bool checked);
ElementPtr settings_link_button(const SettingsLook& look, MouseStateHandle state, std::string label,
                                SettingsAction action);
ElementPtr settings_destructive_button(const SettingsLook& look, MouseStateHandle state,
                                       std::string label, SettingsAction action);
// The accent-filled button of a row's or form's main action.
ElementPtr settings_primary_button(const SettingsLook& look, MouseStateHandle state,
                                   std::string label, SettingsAction action);
// The outlined button of every other action.
ElementPtr settings_secondary_button(const SettingsLook& look, MouseStateHandle state,
                                     std::string label, SettingsAction action);

// One choice of a segmented control or a dropdown.
// `id` is the element id of its mouse state; where it is set, the choice's place is kept
// under it when painted.
struct SegmentOption {
  std::string label;
  SettingsAction action;
  MouseStateHandle mouse_state;
  bool selected = false;
  std::string id;
};
struct DropdownOption {
  std::string label;
  SettingsAction action;
  MouseStateHandle mouse_state;
  bool selected = false;
  bool enabled = true;  // a disabled row is faded and ignores clicks
  std::string id;
};
// A row of mutually exclusive choices.
ElementPtr settings_segmented_control(const SettingsLook& look, std::vector<SegmentOption> options);
// A button `width` wide showing `label` and an arrow; while `open` the options float
// below it (they take no room in the page). A click on the button dispatches `toggle`.
ElementPtr settings_dropdown(const SettingsLook& look, MouseStateHandle button, std::string label,
                             float width, bool open, SettingsAction toggle,
                             std::vector<DropdownOption> options);

// The mouse state of an element id (the settings view's).
using MouseStateFor = std::function<MouseStateHandle(std::string_view id)>;
// Option lists of the agent page: element ids "approval_<Label>", "ctx_scope_<Value>" and
// "max_steps_<n>".
std::vector<SegmentOption> approval_mode_options(const settings::AgentAutonomySettings& agent,
                                                 const MouseStateFor& states);
std::vector<DropdownOption> context_scope_options(const settings::AgentAutonomySettings& agent,
                                                  const MouseStateFor& states);
std::vector<DropdownOption> max_steps_options(const std::vector<std::uint32_t>& steps,
                                              std::uint32_t current, const MouseStateFor& states);

// --- navigation column pieces

pembraui_core::elements::IconKind nav_icon_for_name(std::string_view name);
// One entry of the navigation column; a click selects `section` (again, when selected).
ElementPtr settings_nav_entry(const SettingsLook& look, MouseStateHandle state, std::string label,
                              std::string_view icon_name, SettingsSection section, bool selected);
ElementPtr settings_nav_group_header(const SettingsLook& look, std::string_view label);
ElementPtr settings_nav_divider(const SettingsLook& look);

// --- pieces of the account and code-index pages

// The outlined accent button (Manage billing).
ElementPtr accent_outline_button(const SettingsLook& look, MouseStateHandle state,
                                 std::string label, SettingsAction action);
// A pager button of the indexed folders: with a click it is hoverable and dispatches its
// action; without one it is drawn faint and takes no mouse input.
struct IndexPagerClick {
  MouseStateHandle state;
  SettingsAction action;
};
ElementPtr index_pager_button(const SettingsLook& look, std::optional<IndexPagerClick> click,
                              std::string label);

// --- slider rows of the terminal page: a slider `width` wide and the value's text

ElementPtr font_size_slider_row(const SettingsLook& look,
                                pembraui_core::ui_components::SliderState state, float value,
                                float min, float max, float step, std::string value_text,
                                float width);
ElementPtr line_height_slider_row(const SettingsLook& look,
                                  pembraui_core::ui_components::SliderState state, float value,
                                  float min, float max, float step, std::string value_text,
                                  float width);
// The line height a slider value asks for: rounded half away from zero, saturated.
std::uint32_t line_height_of_slider(float value);

// --- keyboard shortcut rows

// The upper-case heading of a group; `first` opens the page (less space, no rule).
ElementPtr shortcut_group_header(const SettingsLook& look, std::string_view title, bool first);
// One binding: its action's label and its keys, as key chips when the keys carry
// modifier glyphs (⌘ ⌃ ⇧) or begin with "Ctrl", else as one plain pill.
ElementPtr shortcut_row(const SettingsLook& look, std::string label, std::string_view keys,
                        bool striped, bool divider);
// How `shortcut_row` draws keys: none for a plain pill, else the alternatives (split at
// " / ") each as its tokens.
std::optional<std::vector<std::vector<std::string>>> shortcut_key_chips(std::string_view keys);

}  // namespace kelmora::settings_window
