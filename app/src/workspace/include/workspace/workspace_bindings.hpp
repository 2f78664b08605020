#pragma once

// The workspace's key bindings (tabs, windows, splits, settings) in the workspace view and
// in a terminal pane inside it, and the hints that name them: one table for both, so a
// hint never names a key that does something else.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pembraui_core/core/app.hpp"
#include "workspace/workspace_action.hpp"

namespace kelmora::workspace {

inline constexpr std::string_view kWorkspaceViewName = "WorkspaceView";
// The workspace's keymap value telling that its active pane runs a program ("1").
inline constexpr std::string_view kProgramRunningKey = "program_running";
// Set while a modal dialog of the window is on show: no workspace binding matches.
inline constexpr std::string_view kModalDialogKey = "modal_dialog";

struct WorkspaceBinding {
  std::string_view keys;  // as the keymap reads them ("cmdorctrl-shift-D")
  WorkspaceAction action;
};

const std::vector<WorkspaceBinding>& workspace_bindings();

// Adds the table to the application's keymap after what it holds, so these win over
// earlier bindings of the same keys.
void install_workspace_bindings(pembraui_core::core::AppContext& app);

// "Ctrl+Shift+D" for "cmdorctrl-shift-D" on this platform.
std::string key_label(std::string_view keys);
// The hint above a single pane: the keys that split it, from the table.
std::string split_hint();
// The keys bound to an action, as a label ("Ctrl+T"); empty when none is.
std::string binding_label(const WorkspaceAction& action);

// The window's own key handler: the workspace keys it takes before anything else sees
// them, and Escape closing the settings tab while it is shown.
std::optional<WorkspaceAction> window_key_action(const pembraui_core::core::Keystroke& key,
                                                 bool settings_active);

}  // namespace kelmora::workspace
