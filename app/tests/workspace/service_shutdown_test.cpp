// The end of the background services against an MCP connect that finishes late. Its own
// file in a program whose other tests need no services after this one.

#include <gtest/gtest.h>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "workspace/startup.hpp"

namespace kelmora::workspace {
namespace {

// A connect that ends after the program shut its services down must not leave its
// server connected (the process would exit under a live runtime).
TEST(ServiceShutdown, ConnectionsMadeAfterShutdownAreEnded) {
  kelmora_common::testing::TempHome home;
  agent::mcp::McpServerEntry entry;
  entry.name = "everything";
  entry.command = "node";
  entry.args = {(kelmora_common::testing::npm_modules_dir() / "@modelcontextprotocol" /
                 "server-everything" / "dist" / "index.js")
                    .string(),
                "stdio"};
  ASSERT_TRUE(agent::mcp::save_mcp_servers_file({entry}).has_value());

  // The same connect before any shutdown reaches the server.
  const auto connect = StartupServices::standard().connect_mcp_servers;
  connect();
  ASSERT_TRUE(agent::mcp::mcp_server_status("everything").has_value());
  agent::mcp::shutdown_mcp();

  shut_down_services();
  connect();
  EXPECT_FALSE(agent::mcp::mcp_server_status("everything").has_value());
}

}  // namespace
}  // namespace kelmora::workspace
