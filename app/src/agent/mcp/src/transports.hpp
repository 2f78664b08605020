#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmora/agent/mcp/launch.hpp"
#include "rpc.hpp"

namespace kelmora::agent::mcp {

// Starts the child of a stdio server; its standard input and output carry one JSON
// message per line, its standard error goes to ours. Fails with "program not found"
// when the command cannot be found.
kelmora_common::Result<std::shared_ptr<Transport>> start_stdio_transport(
    McpRuntime& runtime, const std::string& server_name, const StdioLaunch& launch,
    const std::vector<std::pair<std::string, std::string>>& env);

// Streamable HTTP: every message is POSTed; answers come back as JSON or as an event
// stream on the same response.
std::shared_ptr<Transport> make_streamable_http_transport(McpRuntime& runtime, std::string url,
                                                          std::optional<std::string> bearer);

// A transport over two mailboxes: what the client sends goes to `outgoing`, what it
// receives comes from `incoming`.
std::shared_ptr<Transport> make_mailbox_transport(std::shared_ptr<Mailbox<nlohmann::json>> outgoing,
                                                  std::shared_ptr<Mailbox<nlohmann::json>> incoming,
                                                  std::function<void()> on_close);

}  // namespace kelmora::agent::mcp
