/*
 * Declares the tool handlers, which take a call's JSON arguments and report both success and
 * failure through the returned ToolOutcome. Handlers that depend on host-provided services receive
 * them as a second parameter.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/services.hpp"

namespace kelmora::agent::tools::detail {

// The files a patch names, as the patch tool reads it.
std::vector<std::string> patch_file_paths(std::string_view patch);

ToolOutcome tool_read_file(const nlohmann::json& args);
ToolOutcome tool_read_multiple_files(const nlohmann::json& args);
ToolOutcome tool_get_file_info(const nlohmann::json& args);
ToolOutcome tool_write_file(const nlohmann::json& args);
ToolOutcome tool_edit_file(const nlohmann::json& args);
ToolOutcome tool_move_file(const nlohmann::json& args);
ToolOutcome tool_create_directory(const nlohmann::json& args);
ToolOutcome tool_list_directory(const nlohmann::json& args);
ToolOutcome tool_list_directory_with_sizes(const nlohmann::json& args);
ToolOutcome tool_directory_tree(const nlohmann::json& args);
ToolOutcome tool_search_files(const nlohmann::json& args);
ToolOutcome tool_list_allowed_directories(const nlohmann::json& args);
ToolOutcome tool_batch_edit(const nlohmann::json& args);
ToolOutcome tool_apply_patch(const nlohmann::json& args);
ToolOutcome tool_run_command(const nlohmann::json& args, const ToolServices& services);
ToolOutcome tool_manage_task(const nlohmann::json& args);
ToolOutcome tool_repl(const nlohmann::json& args);
// A search that finds nothing is still an ok outcome; a missing or invalid pattern and a refused
// path are errors.
ToolOutcome tool_grep(const nlohmann::json& args);
ToolOutcome tool_search_codebase(const nlohmann::json& args, const ToolServices& services);
ToolOutcome tool_spawn_subagent(const nlohmann::json& args, const ToolServices& services);
ToolOutcome tool_skill(const nlohmann::json& args, const ToolServices& services);
// Blocks the caller while it waits for the browser callback, and returns an error at once when
// services.mcp is not set.
ToolOutcome tool_mcp_auth(const nlohmann::json& args, const ToolServices& services);

}  // namespace kelmora::agent::tools::detail
