#pragma once

// The system prompt of an agent request: the fixed base text, the request's own
// sections, the environment block and the project's memory and context, and the section
// that tells the model which MCP servers are connected.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/context/context_builder.hpp"

namespace kelmora::agent::context {

// The fixed text every prompt starts with (Markdown, ends with a newline).
extern const std::string_view kAgentBasePrompt;

// One request's inputs, each possibly empty.
struct SystemPromptParts {
  std::string_view os_label;
  std::string_view shell_label;
  std::string_view working_directory;
  std::string_view date;  // "2026-12-17"
  std::string_view project_context;
  std::string_view memory_section;
  std::string_view mcp_section;
  std::string_view skills_section;
  std::string_view response_style;
  std::string_view mode_section;  // begins with "\n\n## <mode>" when not the default mode
};

// The base text, the response style (when any), the mode section, the MCP and skills
// sections, the environment with the working directory, date and absolute-path rule, the
// memory and the project context, in that order. Never fails.
std::string build_system_prompt(const SystemPromptParts& parts);

// One entry of an MCP catalogue as the section reads it: the qualified name
// ("mcp__server__tool") and the description the catalogue gives (tagged "[server] …").
struct McpCatalogItem {
  std::string name;
  std::string description;
};

struct McpCatalogs {
  std::vector<McpCatalogItem> tools;
  std::vector<McpCatalogItem> prompts;
  std::vector<McpCatalogItem> resources;
};

// The connected servers' capabilities grouped by server with a usage hint each, then
// the prompts and resources; empty when there is nothing. The descriptions are the
// servers' own words: they are flattened to one line, shortened and marked as coming
// from the server, so that none can pass for an instruction of the prompt.
std::string mcp_context_section(const McpCatalogs& catalogs);

// What a request's prompt takes from the rest of the program, handed to the panes by the
// composition root; an empty member leaves its part out.
struct PromptSources {
  std::shared_ptr<CodeSearch> code_search;    // the relevant code of the project context
  std::function<McpCatalogs()> mcp_catalogs;  // the connected servers, at request time
};

// A catalogue description without its leading "[tag]", or the whole description when
// nothing but white space follows the tag or it has no closing bracket.
std::string clean_mcp_description(std::string_view description);

}  // namespace kelmora::agent::context
