#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelmora/agent/mcp/config.hpp"

namespace kelmora::agent::mcp {

// A child process spoken to over its standard input and output.
struct StdioLaunch {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> working_dir;
};

// A server reached by URL (streamable HTTP, or legacy SSE when the probe says so).
struct HttpLaunch {
  std::string url;
  std::optional<std::string> bearer_token;
  std::optional<std::string> oauth_scope;
};

// What connecting one server needs.
struct McpLaunchConfig {
  std::string name;
  std::variant<StdioLaunch, HttpLaunch> transport;
};

McpLaunchConfig to_launch_config(const McpServerEntry& entry);
// The enabled entries, in order.
std::vector<McpLaunchConfig> collect_launch_configs(const std::vector<McpServerEntry>& entries);

}  // namespace kelmora::agent::mcp
