#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "runtime.hpp"

namespace kelmora::agent::mcp {

struct OAuthMeta {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::vector<std::string> scopes_supported;
  std::optional<std::string> registration_endpoint;
};

// Discovery.
std::optional<std::string> www_authenticate_param(std::string_view header, std::string_view name);
std::vector<std::string> authorization_server_metadata_urls(std::string_view issuer);
// Reads an authorisation server's metadata; its endpoints must be https or loopback.
kelmora_common::Result<OAuthMeta> parse_oauth_meta(std::string_view body);
asio::awaitable<kelmora_common::Result<OAuthMeta>> discover_oauth_metadata(
    McpRuntime& runtime, std::string server_url, std::string www_authenticate);

// PKCE and the authorisation request.
std::string random_pkce_string(std::size_t length);
std::string pkce_challenge(std::string_view verifier);
std::string build_authorization_url(const OAuthMeta& meta, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view challenge,
                                    std::string_view state, std::string_view scope);
asio::awaitable<kelmora_common::Result<std::string>> register_client(McpRuntime& runtime,
                                                                     std::string endpoint,
                                                                     std::string redirect_uri);
// Opens an http or https URL with xdg-open (an argument vector, never a shell).
void open_in_browser(const std::string& url);

// The whole interactive sign-in; the stamped token record on success.
asio::awaitable<kelmora_common::Result<nlohmann::json>> run_oauth_flow(
    McpRuntime& runtime, std::string server_name, OAuthMeta meta,
    std::optional<std::string> configured_scope);

// The loopback redirect.
struct CallbackParams {
  std::optional<std::string> code, state, error, error_description;
};
CallbackParams parse_callback_request_line(std::string_view request_line);
// A form-encoded query's parameters, the last of a name winning; the loopback page's
// reader keeps the first error_description instead.
CallbackParams parse_callback_query(std::string_view query, bool first_description_wins);
// The code when the parameters carry one with the right state; the error otherwise;
// nullopt when they carry neither code nor error (keep waiting).
std::optional<kelmora_common::Result<std::string>> judge_callback(const CallbackParams& params,
                                                                  std::string_view expected_state);
// The page the browser gets: success only when the callback gave the code.
std::string callback_reply(bool success, std::string_view detail);
asio::awaitable<kelmora_common::Result<std::string>> wait_for_callback(
    asio::ip::tcp::acceptor& acceptor, std::string expected_state, Clock::time_point deadline);

// Token records.
nlohmann::json stamp_token_record(nlohmann::json reply, const std::string& token_endpoint);
std::optional<std::string> extract_access_token(const nlohmann::json& record);
std::string token_request_body(std::string_view code, std::string_view verifier,
                               std::string_view redirect_uri, std::string_view client_id);
asio::awaitable<kelmora_common::Result<nlohmann::json>> exchange_code(
    McpRuntime& runtime, std::string token_endpoint, std::string code, std::string verifier,
    std::string redirect_uri, std::string client_id);
// The blocking form (deep links and the agent's sign-in tool).
kelmora_common::Result<nlohmann::json> exchange_code_blocking(const std::string& token_endpoint,
                                                              const std::string& code,
                                                              const std::string& verifier,
                                                              const std::string& redirect_uri,
                                                              const std::string& client_id);
// The record to connect with: refreshed when it expires within 60 s (or `force`).
asio::awaitable<nlohmann::json> refresh_stored_token(McpRuntime& runtime, std::string server_name,
                                                     nlohmann::json record, bool force);
bool can_refresh(const nlohmann::json& record);

}  // namespace kelmora::agent::mcp
