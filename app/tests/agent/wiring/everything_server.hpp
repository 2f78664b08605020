#pragma once

// The reference MCP server of the npm packages, as an mcp.json entry over stdio.

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::agent::testing {

inline mcp::McpServerEntry everything_over_stdio() {
  mcp::McpServerEntry entry;
  entry.name = "everything";
  entry.command = "node";
  entry.args = {(kelmora_common::testing::npm_modules_dir() / "@modelcontextprotocol" /
                 "server-everything" / "dist" / "index.js")
                    .string(),
                "stdio"};
  return entry;
}

}  // namespace kelmora::agent::testing
