/*
 * Turns configured server entries into launch configurations, an HTTP one for the Sse transport
 * and a stdio one otherwise, keeping the enabled entries in their given order.
 */
#include "kelmora/agent/mcp/launch.hpp"

namespace kelmora::agent::mcp {

McpLaunchConfig to_launch_config(const McpServerEntry& entry) {
  McpLaunchConfig config;
  config.name = entry.name;
  if (entry.transport == McpTransport::Sse) {
    // For this transport the entry's command fills the first member of HttpLaunch, and args and
    // env are not carried over.
    config.transport = HttpLaunch{entry.command, entry.bearer_token, entry.oauth_scope};
  } else {
    StdioLaunch stdio{entry.command, entry.args, {}, std::nullopt};
    for (const auto& [k, v] : entry.env) stdio.env.emplace_back(k, v);
    config.transport = std::move(stdio);
  }
  return config;
}

std::vector<McpLaunchConfig> collect_launch_configs(const std::vector<McpServerEntry>& entries) {
  std::vector<McpLaunchConfig> configs;
  for (const auto& entry : entries) {
    if (entry.enabled) configs.push_back(to_launch_config(entry));
  }
  return configs;
}

}  // namespace kelmora::agent::mcp
