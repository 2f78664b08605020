#pragma once

// The workspace window's two side panels as its view holds them: the left panel of tabs,
// and the project sidebar with its model. The workspace pushes its tabs and the active
// terminal's folder and output into them and answers their actions; this keeps that part
// of the workspace in one place.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/resizable.hpp"
#include "workspace/left_panel.hpp"
#include "workspace/project_sidebar/model.hpp"
#include "workspace/project_sidebar/view.hpp"
#include "workspace/tab_summaries.hpp"
#include "workspace/workspace_model.hpp"

namespace kelmora::workspace {

class WorkspaceView;

// The texts of the last 40 output rows of a session's block, newest first, blank rows left
// out; none while the block runs or has no sealed output.
std::vector<std::string> block_output_lines(const terminal::view::TerminalSessionModel& session,
                                            terminal::model::BlockId block);

// The left panel's row for a tab summary.
left_panel::LeftPanelEntry left_panel_entry(const TabSummary& summary);

class SidePanels {
 public:
  using Context = pembraui_core::core::ViewContext<WorkspaceView>;

  // Adds the left panel, the project model and the sidebar to the workspace's window.
  void create(Context& cx, const theme::ThemeColors& palette,
              pembraui_core::fonts::FamilyId ui_font, pembraui_core::fonts::FamilyId terminal_font,
              pembraui_core::elements::ResizeStateHandle left_width);

  // The panel's part of an action, before the workspace's model takes it (the committed
  // rename text goes into the model's rename state).
  void before_action(const WorkspaceAction& action, WorkspaceModel& model, Context& cx);

  // The tab list and the palette tinted by the active tab's colour, which both panels draw
  // with.
  void set_entries(std::vector<left_panel::LeftPanelEntry> entries, std::uint64_t active_tab_id,
                   const theme::ThemeColors& tinted, Context& cx);
  // A new palette for both panels (a changed theme); unchanged palettes redraw nothing.
  void set_colors(const theme::ThemeColors& palette, Context& cx);
  // Both panels drawn again, for text that follows the terminal font size.
  void redraw(Context& cx);
  // The active terminal's folder (none: no terminal is active).
  void set_active_dir(const std::optional<std::filesystem::path>& dir, Context& cx);
  // The output lines of a finished command block.
  void record_output(std::vector<std::string> lines, Context& cx);
  // Whether the project model's folder lies in a repository, as last looked at; looks again.
  bool check_repository(Context& cx);

  bool created() const { return left_.has_value(); }
  std::optional<pembraui_core::core::EntityId> left_view() const;
  // The sidebar's view while the active folder lies in a repository.
  std::optional<pembraui_core::core::EntityId> project_view() const;
  // The left panel's hover states, which the workspace's tab menu uses as well.
  window::MouseStates* menu_states(const pembraui_core::core::AppContext& app) const;
  const std::optional<pembraui_core::core::ModelHandle<project_sidebar::ProjectSidebarModel>>&
  project_model() const {
    return project_model_;
  }

 private:
  void set_sidebar_colors(const theme::ThemeColors& palette, Context& cx);

  std::optional<pembraui_core::core::ViewHandle<left_panel::LeftPanelView>> left_;
  std::optional<pembraui_core::core::ModelHandle<project_sidebar::ProjectSidebarModel>>
      project_model_;
  std::optional<pembraui_core::core::ViewHandle<project_sidebar::ProjectSidebarView>> sidebar_;
  bool active_in_repository_ = false;
};

}  // namespace kelmora::workspace
