#pragma once

#include <memory>

#include "kelmora/agent/tools/services.hpp"

namespace kelmora::agent::tools {

// The MCP client of the program as the tools reach it (target kelmora_agent_tools_mcp).
std::shared_ptr<McpBridge> mcp_client_bridge();

}  // namespace kelmora::agent::tools
