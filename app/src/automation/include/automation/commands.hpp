#pragma once

// The automation commands: one JSON object per request line, one JSON object per reply
// (nlohmann's objects keep their keys sorted, so replies list them in ascending order).
// Requests are checked on the automation thread; what concerns the pane runs on the UI
// thread against the pane the workspace names.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::automation {

// The pane automation acts on: the first pane of the first window. The workspace
// provides it; none while no window holds a pane.
using PaneLocator =
    std::function<std::optional<pembraui_core::core::ViewHandle<terminal::view::TerminalView>>(
        pembraui_core::core::AppContext&)>;

// A request that passed the checks and still has to be carried out.
struct PaneCommand {
  std::string cmd;
  nlohmann::json request;
};
struct QuitCommand {};
using ParsedCommand = std::variant<nlohmann::json, PaneCommand, QuitCommand>;

nlohmann::json error_reply(std::string_view message);

// The reply when the request is answered without the pane (bad JSON, an unknown command,
// a missing argument, "ping", "index_status"), else what is left to do.
ParsedCommand parse_command(std::string_view line);

// Carries out a pane command on the UI thread.
nlohmann::json run_pane_command(const PaneCommand& command, pembraui_core::core::AppContext& cx,
                                const PaneLocator& locate);

// Finishes "context_probe" off the UI thread: `pane_reply` carries the pane's directory,
// which a "cwd" of the request overrides. Building the context reads files and the index.
nlohmann::json context_probe_reply(const PaneCommand& command, const nlohmann::json& pane_reply);

}  // namespace kelmora::automation
