#pragma once

// The agent's services as the running program puts them together: the MCP client, skill
// discovery and the code index behind the tools, the tool catalogue every task declares
// to the model, and what each request's system prompt takes from them. The composition
// root calls these once and hands the results to the areas that use them.

#include <memory>

#include "kelmora/agent/context/system_prompt.hpp"
#include "kelmora/agent/pipeline/tasks.hpp"
#include "kelmora/agent/tools/services.hpp"

namespace kelmora::agent::wiring {

// The catalogues of the MCP servers connected at this moment.
context::McpCatalogs connected_mcp_catalogs();

// What a task declares to the model: the connected servers' tools, prompts and
// resources, then the local tools (with the question tool).
pipeline::ToolCatalog program_tool_catalog();

// Skill discovery of the working directory's project, the home folder and the built-in
// skills, as the skill tool asks it.
std::shared_ptr<tools::SkillProvider> discovery_skill_provider();

// The tools' services of the running program: the MCP client, skill discovery, the code
// index and the desktop's browser (the worker runner needs the panes' backend, so the
// start-up adds it where it makes that backend).
tools::ToolServices program_tool_services();

// The backend services of every turn: the program's client, its settings file and its
// tool catalogue.
pipeline::Services program_backend_services(std::shared_ptr<kelmora::api::ApiClient> client);

// The sources of every request's prompt: the code index and the connected servers.
context::PromptSources program_prompt_sources();

}  // namespace kelmora::agent::wiring
