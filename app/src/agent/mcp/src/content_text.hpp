#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/catalog.hpp"

namespace kelmora::agent::mcp {

// The items of "tools/list", "prompts/list" and "resources/list" answers; nullopt for
// an item without a name (or uri).
std::optional<McpTool> tool_from_json(const nlohmann::json& item);
std::optional<McpPrompt> prompt_from_json(const nlohmann::json& item);
std::optional<McpResource> resource_from_json(const nlohmann::json& item);

// One text for the agent from a tool call's "content", a prompt's "messages" and a
// resource read's "contents".
std::string tool_result_text(const nlohmann::json& content);
std::string prompt_result_text(const nlohmann::json& messages);
std::string resource_result_text(const nlohmann::json& contents);

// The text of a string member, or nullopt.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);

// At most `max_bytes` of `text`, cut back to the end of the last whole UTF-8 character.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace kelmora::agent::mcp
