#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelmora/agent/mcp/catalog.hpp"
#include "kelmora/agent/mcp/launch.hpp"
#include "rpc.hpp"

namespace kelmora::agent::mcp {

// One connected server: what it offers and the live session. Destroying it ends the
// session (in the background).
struct McpConnection {
  ServerCatalog catalog;
  std::shared_ptr<McpClient> client;

  McpConnection() = default;
  McpConnection(McpConnection&&) = default;
  McpConnection& operator=(McpConnection&&) = default;
  ~McpConnection() {
    if (client) client->close();
  }
};

using ConnectResult = kelmora_common::Result<std::unique_ptr<McpConnection>>;

inline constexpr std::string_view kOAuthPending = "__mcp_oauth_pending__";

// Connects one server: token, probe, sign-in, transport, handshake and listing.
asio::awaitable<ConnectResult> connect_server(McpRuntime& runtime, const McpLaunchConfig& config,
                                              bool interactive);

// The legacy HTTP+SSE branch of connect_server.
asio::awaitable<ConnectResult> connect_legacy_sse(McpRuntime& runtime, const std::string& name,
                                                  const std::string& url);

// Lists tools, prompts and resources as the server's capabilities announce them.
asio::awaitable<ServerCatalog> list_catalog(McpClient& client, const std::string& name,
                                            bool legacy);

// The child's environment: the configured pairs, with the stored token put where the
// configuration asks for it.
std::vector<std::pair<std::string, std::string>> stdio_environment(
    const std::string& server_name, const std::vector<std::pair<std::string, std::string>>& env,
    const std::optional<std::string>& token);

inline constexpr std::string_view kTokenPlaceholder = "${MCP_ACCESS_TOKEN}";

// Tells the settings window, when it listens, that the connection of `name` changed.
void notify_mcp_settings(const std::string& name);

}  // namespace kelmora::agent::mcp
