#pragma once

// A pane's agent port over the real agent controller: requests go to the controller's
// queue, finished command blocks become its command results, and the commands it wants
// run in the pane are run there, their blocks answering the tool calls. A request that
// fails leaves its error text on the pane's input.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kelmora/agent/api/backend.hpp"
#include "kelmora/agent/context/system_prompt.hpp"
#include "kelmora/agent/controller/controller.hpp"
#include "kelmora/agent/controller/services.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_persistence/records.hpp"

namespace kelmora::terminal::view {

// What the program gives every pane's agent besides its backend: the sources of each
// request's prompt, the session database's writer that stores the conversation's
// blocks (asked for when a pane's controller is made and again when the pane learns its
// stored identity; none leaves them unsaved), and the services its tools run with (the
// MCP client, skills, sub-agent workers, the code index; the self-heal fix loop's search
// asks the same index).
using AgentBlockStore = std::function<std::optional<kelmora_persistence::PersistenceWriter>()>;
struct PaneAgentSources {
  agent::context::PromptSources prompt;
  AgentBlockStore block_store;
  agent::tools::ToolServices tools;
};

// What every pane's controller is made with: the services its turns and tools run
// through and the backend of its one-shot calls.
struct PaneAgentSetup {
  std::shared_ptr<agent::controller::AgentServices> services;
  std::shared_ptr<agent::api::AgentApiBackend> backend;
  PaneAgentSources sources;
};

// The roots the agent of a pane opened in `cwd` may search and touch: its project root,
// else the directory (the controller adds the directory it was opened in).
std::vector<std::filesystem::path> agent_search_paths(const std::filesystem::path& cwd);

// A new controller for a pane in `cwd`, its roots from agent_search_paths.
pembraui_core::core::ModelHandle<agent::controller::AgentController> add_pane_agent_controller(
    pembraui_core::core::AppContext& app, const std::filesystem::path& cwd,
    const PaneAgentSetup& setup);

// Called in the pane's constructor (with the pane's own context, before the pane
// exists): the port to pass in the pane's parts, with the controller's requests to run
// commands wired to the pane and its failures shown on the pane's input. Turns the
// controller starts on its own build their system prompt from the pane's last request
// (at first: an empty request in `cwd`). When the pane learns its stored identity
// (AgentPort::adopt_pane), the conversation is stored under it through `block_store`.
std::shared_ptr<AgentPort> connect_agent_controller(
    TerminalView::Context& cx,
    pembraui_core::core::ModelHandle<agent::controller::AgentController> controller,
    const std::filesystem::path& cwd, agent::context::PromptSources prompt = {},
    AgentBlockStore block_store = {});

// The setup every pane's controller is made with, as the application's singleton.
struct PaneAgentServices {
  PaneAgentSetup setup;
};

// Registers the panes' agent services: the controller services over `backend` (the
// process's own client and settings file when none) with the tools' services of
// `sources`, and the one-shot backend `api` that start-up made.
void register_pane_agent_services(pembraui_core::core::AppContext& app,
                                  agent::pipeline::Services backend,
                                  std::shared_ptr<agent::api::AgentApiBackend> api,
                                  PaneAgentSources sources = {});

// A new pane's agent port over a controller of its own, made with the registered
// services; none while none are registered.
std::shared_ptr<AgentPort> pane_agent_port(TerminalView::Context& cx,
                                           const std::filesystem::path& cwd);

// Replaces the controller's conversation with a pane's stored blocks (in stored order);
// `stored_max` is the pane's largest stored sort order, none when unknown.
void restore_agent_conversation(
    pembraui_core::core::AppContext& app,
    const pembraui_core::core::ModelHandle<agent::controller::AgentController>& controller,
    const std::vector<kelmora_persistence::ConversationBlock>& stored,
    std::optional<std::int64_t> stored_max);

}  // namespace kelmora::terminal::view
