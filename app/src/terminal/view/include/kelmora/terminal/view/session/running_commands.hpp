#pragma once

// The commands running in the panes of the process, by pane id: what the close-window
// confirmation lists. Locked; read and written from any thread.

#include <map>
#include <optional>
#include <string>

namespace kelmora::terminal::view {

// Sets (or with none removes) the entry of a pane.
void set_running_command(const std::string& pane_id, std::optional<std::string> command);
// A copy of every entry.
std::map<std::string, std::string> running_commands();

}  // namespace kelmora::terminal::view
