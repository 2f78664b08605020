#pragma once

// A pane's agent port over the real agent controller: requests go to the controller's
// queue, finished command blocks become its command results, and the commands it wants
// run in the pane are run there, their blocks answering the tool calls.

#include <memory>

#include "kelmora/agent/controller/controller.hpp"
#include "kelmora/terminal/view/terminal_view.hpp"

namespace kelmora::terminal::view {

// Called in the pane's constructor (with the pane's own context, before the pane
// exists): the port to pass in the pane's parts, with the controller's requests to run
// commands wired to the pane.
std::shared_ptr<AgentPort> connect_agent_controller(
    TerminalView::Context& cx,
    pembraui_core::core::ModelHandle<agent::controller::AgentController> controller);

// The system prompt of a request: the mode preamble, the response style and the
// environment the request was made in.
std::string system_prompt_for(const QueryContext& context);

}  // namespace kelmora::terminal::view
