#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora::agent::mcp {

// "kelmora://mcp/oauth/callback"
inline constexpr std::string_view kOAuthCallbackHost = "mcp";

// One browser sign-in that waits for its callback as a deep link.
struct PendingOAuthSession {
  std::string server_name;
  std::string code_verifier;
  std::string client_id;
  std::string redirect_uri;
  std::string token_endpoint;
};

std::optional<PendingOAuthSession> take_pending_oauth_session(const std::string& state);

bool is_mcp_oauth_callback(std::string_view url);
// Checks the callback against the pending sign-ins and, for one found, exchanges the
// code, stores the token and reconnects the server on a thread of its own.
void handle_mcp_oauth_callback(std::string_view url);

// The code exchange of the agent's sign-in tool: the reply as it came, or an error text.
std::expected<nlohmann::json, std::string> exchange_mcp_code(const std::string& token_endpoint,
                                                             const std::string& code,
                                                             const std::string& verifier,
                                                             const std::string& redirect_uri,
                                                             const std::string& client_id);

}  // namespace kelmora::agent::mcp
