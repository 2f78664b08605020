#pragma once

// Titles that follow a pane's shell: the tab's default title, the directory text of a
// tab, and the window title naming the active tab, its directory and its running command.
// Each session read takes the session lock for the read alone.

#include <filesystem>
#include <optional>
#include <string>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_persistence/records.hpp"
#include "pembraui_core/core/app.hpp"
#include "workspace/workspace_tabs.hpp"

namespace kelmora::workspace {

using PaneHandle = pembraui_core::core::ViewHandle<terminal::view::TerminalView>;

// A path as text, bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// The shell's title when it gave one, else the directory's last component, else
// "New session".
std::string pane_title(pembraui_core::core::AppContext& app, const PaneHandle& pane);
std::filesystem::path pane_cwd(pembraui_core::core::AppContext& app, const PaneHandle& pane);

// The window title for the active tab: its custom label, "Settings", or the directory
// ("~" for the home folder) and, while a command runs, " — " and its first word.
std::string workspace_window_title(pembraui_core::core::AppContext& app, const WorkspaceTab& tab,
                                   const std::optional<PaneHandle>& pane);

// The command the registry holds for a pane, if any.
std::optional<std::string> running_command(const kelmora_persistence::Uuid& pane);

}  // namespace kelmora::workspace
