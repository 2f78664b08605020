#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/mcp/catalog.hpp"
#include "kelmora_common/channel.hpp"

namespace kelmora::agent::mcp {

// Every network wait of the MCP client is bounded by one of these.
struct McpTimeouts {
  std::chrono::milliseconds probe{10'000};
  std::chrono::milliseconds handshake{30'000};
  std::chrono::milliseconds listing{30'000};  // each page
  std::chrono::milliseconds call{60'000};     // tools/call and prompts/get
  std::chrono::milliseconds resource_read{60'000};
  std::chrono::milliseconds http_request{30'000};  // code exchange, refresh
  std::chrono::milliseconds discovery{10'000};     // each discovery and registration request
  std::chrono::milliseconds browser_callback{120'000};
  std::chrono::milliseconds sse_endpoint{10'000};
  std::chrono::milliseconds sse_reconnect_step{1'000};  // attempt n waits n steps
};
McpTimeouts mcp_timeouts();

// Connects every enabled server of the server file, one after another, and installs
// the result. Blocks the calling thread.
void connect_servers_at_startup();

// How one reconnection attempt ended.
struct McpReconnectResult {
  enum class Kind {
    Connected,
    AwaitingSignIn,  // the browser sign-in was started; its completion reconnects again
    Failed,
  };
  Kind kind = Kind::Failed;
  std::string error;  // why, when it failed
};

// Reconnects the enabled server `name` on a thread of its own; `on_done` runs exactly
// once when the attempt has ended (at once when there is no such server).
void reinit_server(const std::string& name,
                   std::function<void(const McpReconnectResult&)> on_done = {});

// Ends and forgets every connection of `name` (the server was disabled).
void disconnect_server(const std::string& name);

// Why the last attempt to connect `name` failed (at start-up or since), until the server
// is tried again or disconnected; none when it did not fail.
std::optional<std::string> mcp_connect_failure(const std::string& name);

std::vector<ToolSpec> mcp_tool_catalog_snapshot();
std::vector<ToolSpec> mcp_prompt_catalog_snapshot();
std::vector<ToolSpec> mcp_resource_catalog_snapshot();

// What the settings page shows of a connected server.
struct McpServerStatus {
  std::string name;
  std::vector<std::string> tools;
  std::vector<std::string> prompts;
  std::vector<std::string> resources;
};
std::optional<McpServerStatus> mcp_server_status(const std::string& name);

struct McpCallResult {
  std::string text;
  bool is_error = false;
  friend bool operator==(const McpCallResult&, const McpCallResult&) = default;
};

// Calls by qualified name; block the calling thread (never a runtime thread) until
// the answer, the time limit or a failure.
McpCallResult call_mcp_tool(std::string_view name, std::string_view args_json);
McpCallResult get_mcp_prompt(std::string_view name, std::string_view args_json);
McpCallResult read_mcp_resource(std::string_view name);

// The settings window's channel of server names whose connection changed.
void set_mcp_settings_notifier(kelmora_common::Sender<std::string> sender);

// Ends every connection and the runtime, leaving no manager (tests; orderly exit).
void shutdown_mcp();

}  // namespace kelmora::agent::mcp
