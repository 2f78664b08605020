#pragma once

// The left panel of the workspace window: the window's tabs (the user's sessions) as a
// list with a search field that narrows it, a new-session button, and per row a menu
// button, a close button, in-place renaming and dragging into a split. The workspace is
// the panel's only source of data (it pushes the tabs, the active tab and the palette)
// and handles every action the panel raises; the panel keeps presentation state only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/model/ai_cli.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/drag_geometry.hpp"
#include "pembraui_core/elements/resizable.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "workspace/window/window_style.hpp"
#include "workspace/workspace_action.hpp"

namespace kelmora::workspace::left_panel {

// The panel's own action: a press on its background focuses it.
struct LeftPanelAction {
  // The name dispatch logs give the type.
  static constexpr std::string_view kTypeName = "kelmora::workspace::left_panel::LeftPanelAction";
  std::string debug_text() const { return "Focus"; }
};

// One row, as the workspace builds it for a tab.
struct LeftPanelEntry {
  std::string title;      // an AI agent's name, else the custom title, else the default
  std::string tab_title;  // the default title
  std::string cwd;        // empty for the settings tab
  std::optional<std::string> last_command;  // "settings" for the settings tab
  std::uint64_t tab_id = 0;
  std::optional<theme::Rgba> color;
  bool busy = false;
  terminal::model::AiCliKind agent = terminal::model::AiCliKind::None;
  friend bool operator==(const LeftPanelEntry&, const LeftPanelEntry&) = default;
};

struct LeftPanelFocus {
  enum class Tag : std::uint8_t { Idle = 0, Search = 1, Renaming = 2 };
  Tag tag = Tag::Idle;
  std::uint64_t tab_id = 0;  // the tab being renamed
  friend bool operator==(const LeftPanelFocus&, const LeftPanelFocus&) = default;
};

using action::SidebarViewMode;

// The entries kept by `query` (lower-cased here, not trimmed): those whose title, default
// title or working directory holds it; all of them for an empty query. In list order.
std::vector<const LeftPanelEntry*> filter_entries(const std::vector<LeftPanelEntry>& entries,
                                                  std::string_view query);
// `text` shortened to fit `width` pixels at `size`, estimating a character as 0.55 x
// the size: at least 4 characters, the last of a shortened text being "…".
std::string truncate_to_width(std::string_view text, float width, float size);
// The title a row without an agent shows: "~" for the home folder or no folder, else
// the folder's last component when it is a plain name, else the whole folder.
std::string folder_title(const std::string& cwd, const std::string& home);
// The name a row gives its tab: the AI agent running in it, "Settings" for the settings
// tab, else the folder title of its directory. The pane's header names the tab the same way.
std::string row_title(const LeftPanelEntry& entry, const std::string& home);

class LeftPanelView final : public pembraui_core::core::View {
 public:
  static constexpr std::string_view kTypeName = "kelmora::workspace::left_panel::LeftPanelView";
  using Action = LeftPanelAction;
  using Context = pembraui_core::core::ViewContext<LeftPanelView>;

  LeftPanelView(pembraui_core::core::EntityId workspace_view,
                pembraui_core::fonts::FamilyId ui_font, const theme::ThemeColors& colors,
                pembraui_core::elements::ResizeStateHandle width, Context& cx);

  std::string_view ui_name() const override { return "LeftPanelView"; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;
  // Focus that lands on the panel itself goes on to the field in use: the rename field
  // while renaming, else the search field.
  void on_focus(std::optional<pembraui_core::core::EntityId> descendant,
                pembraui_core::core::ViewContextBase& cx) override;
  void handle_action(const LeftPanelAction& action, Context& cx);

  // --- the workspace's operations (each inside an update of the panel)
  void set_colors(const theme::ThemeColors& colors, Context& cx);
  void set_entries(std::vector<LeftPanelEntry> entries, std::uint64_t active_tab_id,
                   const theme::ThemeColors& colors, Context& cx);
  void close_tab_menu(Context& cx);
  void reset(Context& cx);
  void set_list_mode(SidebarViewMode mode, Context& cx);
  void focus_search(Context& cx);
  void refresh(Context& cx);
  void toggle_tab_menu(std::uint64_t tab_id, Context& cx);
  void start_rename(std::uint64_t tab_id, const std::string& name, Context& cx);
  // The rename field's text without surrounding white space; the field is emptied.
  std::string commit_rename(Context& cx);
  void cancel_rename(Context& cx);
  void blur(Context& cx);

  // --- reads
  const std::optional<std::uint64_t>& tab_menu() const { return tab_menu_; }
  const LeftPanelFocus& focus() const { return focus_; }
  const std::vector<LeftPanelEntry>& entries() const { return entries_; }
  std::uint64_t active_tab_id() const { return active_tab_id_; }
  SidebarViewMode list_mode() const { return list_mode_; }
  const theme::ThemeColors& colors() const { return colors_; }
  pembraui_core::fonts::FamilyId ui_font() const { return ui_font_; }
  const pembraui_core::elements::ResizeStateHandle& width_state() const { return width_state_; }
  const pembraui_core::core::ViewHandle<console::input_editor::InputEditor>& search_editor() const {
    return search_editor_;
  }
  const pembraui_core::core::ViewHandle<console::input_editor::InputEditor>& rename_editor() const {
    return rename_editor_;
  }
  // The hover states of the panel's controls by element id (the workspace's tab menu
  // keeps its items' states here too); created on first lookup, never removed.
  window::MouseStates& mouse_states() const { return mouse_states_; }

 private:
  pembraui_core::elements::ElementPtr render_header(float width);
  pembraui_core::elements::ElementPtr render_row(const LeftPanelEntry& entry, float width,
                                                 const std::string& home);
  void focus_editor(
      const pembraui_core::core::ViewHandle<console::input_editor::InputEditor>& editor,
      pembraui_core::core::AppContext& app, pembraui_core::core::WindowId window);

  std::optional<std::uint64_t> tab_menu_;
  LeftPanelFocus focus_;
  std::vector<LeftPanelEntry> entries_;
  theme::ThemeColors colors_;
  pembraui_core::core::ViewHandle<console::input_editor::InputEditor> search_editor_;
  pembraui_core::core::ViewHandle<console::input_editor::InputEditor> rename_editor_;
  pembraui_core::elements::ScrollStateHandle scroll_state_;
  pembraui_core::elements::ResizeStateHandle width_state_;
  pembraui_core::core::EntityId workspace_view_;
  pembraui_core::fonts::FamilyId ui_font_ = 0;
  std::uint64_t active_tab_id_ = 0;
  mutable std::unordered_map<std::uint64_t, pembraui_core::elements::MouseStateHandle>
      row_mouse_states_;
  mutable std::unordered_map<std::uint64_t, pembraui_core::elements::DragState> row_drag_states_;
  mutable window::MouseStates mouse_states_;
  SidebarViewMode list_mode_ = SidebarViewMode::List;
};

}  // namespace kelmora::workspace::left_panel
