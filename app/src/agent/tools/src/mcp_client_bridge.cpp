/*
 * Forwards the tool layer's MCP requests to the functions of the mcp namespace and turns their
 * answers into the types the McpBridge interface promises. Tool calls, prompts and resources share
 * one conversion, while the sign-in steps pass on a Result. Callers reach the class only through
 * the factory at the end, as a pointer to the interface.
 */
#include "kelmora/agent/tools/mcp_client_bridge.hpp"

#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/oauth_callback.hpp"
#include "kelmora/agent/mcp/token_store.hpp"

namespace kelmora::agent::tools {

namespace {

ToolOutcome outcome(const mcp::McpCallResult& result) {
  return {result.text, result.is_error};
}

class McpClientBridge final : public McpBridge {
 public:
  ToolOutcome call_tool(const std::string& name, const std::string& arguments) override {
    return outcome(mcp::call_mcp_tool(name, arguments));
  }
  ToolOutcome get_prompt(const std::string& name, const std::string& arguments) override {
    return outcome(mcp::get_mcp_prompt(name, arguments));
  }
  ToolOutcome read_resource(const std::string& name) override {
    return outcome(mcp::read_mcp_resource(name));
  }
  kelmora_common::Result<nlohmann::json> exchange_code(const std::string& token_url,
                                                       const std::string& code,
                                                       const std::string& verifier,
                                                       const std::string& redirect_uri,
                                                       const std::string& client_id) override {
    auto reply = mcp::exchange_mcp_code(token_url, code, verifier, redirect_uri, client_id);
    // The error is rebuilt as a kelmora_common::Error because this method's Result carries that
    // type; a failed exchange reaches the caller as a value.
    if (!reply) return std::unexpected(kelmora_common::Error(reply.error()));
    return *reply;
  }
  kelmora_common::Result<std::string> save_token(const std::string& server,
                                                 const nlohmann::json& token) override {
    return mcp::save_mcp_token(server, token);
  }
  void reinit_server(const std::string& server) override { mcp::reinit_server(server); }
};

}  // namespace

// Each call makes a new bridge. The class has no fields, so separate bridges behave alike.
std::shared_ptr<McpBridge> mcp_client_bridge() {
  return std::make_shared<McpClientBridge>();
}

}  // namespace kelmora::agent::tools
