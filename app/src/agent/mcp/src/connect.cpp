#include <algorithm>
#include <cctype>

#include "connection.hpp"
#include "content_text.hpp"
#include "http.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/log.hpp"
#include "oauth.hpp"
#include "transports.hpp"

namespace kelmora::agent::mcp {
namespace {

using kelmora_common::Error;
using nlohmann::json;

constexpr std::string_view kConnectLog = "kelmora::agent::mcp::manager";

std::unexpected<Error> failure(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

enum class Probe { Plain, Legacy, NeedsAuth };

std::string visible_ascii_or_empty(const std::optional<std::string>& header) {
  if (!header) return "";
  for (unsigned char c : *header) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return "";
  }
  return *header;
}

asio::awaitable<std::pair<Probe, std::string>> probe_server(McpRuntime& runtime,
                                                            const std::string& name,
                                                            const std::string& url) {
  json body = {{"jsonrpc", "2.0"},
               {"id", 0},
               {"method", "initialize"},
               {"params",
                {{"protocolVersion", "2024-11-05"},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "kelmora"}, {"version", "0.1.0"}}}}}};
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json",
                     "Accept: application/json, text/event-stream"};
  request.body = body.dump();
  request.total_timeout = mcp_timeouts().probe;
  auto stream = co_await HttpStream::open(runtime, std::move(request));
  if (!stream) {
    // A request that could not be made at all says why; one that failed on its way is the
    // probe's failure, whatever the transport said.
    const std::string& why = stream.error().message();
    kelmora_common::log_warn(
        kConnectLog, "[mcp] '{}' probe failed ({}), trying Streamable HTTP", name,
        is_client_build_error(stream.error()) ? why : "MCP endpoint probe failed");
    co_return std::pair{Probe::Plain, std::string()};
  }
  const HttpHead& head = (*stream)->head();
  if (head.status == 401) {
    co_return std::pair{Probe::NeedsAuth, visible_ascii_or_empty(head.header("www-authenticate"))};
  }
  if (head.status == 404 || head.status == 405) co_return std::pair{Probe::Legacy, std::string()};
  co_return std::pair{Probe::Plain, std::string()};
}

asio::awaitable<kelmora_common::Result<std::shared_ptr<McpClient>>> handshake(
    McpRuntime& runtime, std::shared_ptr<Transport> transport, const std::string& name,
    RpcError* error_out) {
  auto client = McpClient::start(runtime, std::move(transport), name);
  auto init = co_await client->initialize(mcp_timeouts().handshake);
  if (!init) {
    client->close();
    if (error_out) *error_out = init.error();
    co_return std::unexpected(Error(init.error().message));
  }
  co_return client;
}

asio::awaitable<ConnectResult> finish(std::shared_ptr<McpClient> client, const std::string& name) {
  auto connection = std::make_unique<McpConnection>();
  connection->catalog = co_await list_catalog(*client, name, false);
  connection->client = std::move(client);
  co_return connection;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> stdio_environment(
    const std::string& server_name, const std::vector<std::pair<std::string, std::string>>& env,
    const std::optional<std::string>& token) {
  auto result = env;
  if (!token) return result;
  const std::string lower = kelmora_common::ascii_lower(server_name);
  if (lower == "github" && std::none_of(result.begin(), result.end(),
                                        [](const auto& p) { return p.first == "GITHUB_TOKEN"; })) {
    result.emplace_back("GITHUB_TOKEN", *token);
  }
  // Only variables that ask for the token by the placeholder get it; an empty value
  // stays empty.
  for (auto& [key, value] : result) {
    if (value == kTokenPlaceholder) value = *token;
  }
  return result;
}

asio::awaitable<ServerCatalog> list_catalog(McpClient& client, const std::string& name,
                                            bool legacy) {
  ServerCatalog catalog;
  catalog.name = name;
  const json& result = client.server_result();
  json capabilities =
      result.is_object() && result.contains("capabilities") && result["capabilities"].is_object()
          ? result["capabilities"]
          : json::object();
  const auto timeout = mcp_timeouts().listing;

  auto list = [&](const char* cap, const char* method,
                  const char* key) -> asio::awaitable<std::vector<json>> {
    if (!capabilities.contains(cap)) co_return std::vector<json>{};
    auto items = co_await client.list_all(method, key, timeout);
    if (!items) {
      kelmora_common::log_warn(kConnectLog, "[mcp] '{}' {} failed: {}", name, method,
                               items.error().message);
      co_return std::vector<json>{};
    }
    co_return std::move(*items);
  };

  if (!legacy && !capabilities.contains("tools")) {
    kelmora_common::log_info(kConnectLog, "[mcp] '{}' did not advertise tool capability", name);
  }
  for (const auto& item : co_await list("tools", "tools/list", "tools")) {
    if (auto tool = tool_from_json(item)) catalog.tools.push_back(std::move(*tool));
  }
  for (const auto& item : co_await list("prompts", "prompts/list", "prompts")) {
    if (auto prompt = prompt_from_json(item)) catalog.prompts.push_back(std::move(*prompt));
  }
  for (const auto& item : co_await list("resources", "resources/list", "resources")) {
    if (auto resource = resource_from_json(item)) catalog.resources.push_back(std::move(*resource));
  }
  if (legacy) {
    kelmora_common::log_info(
        kConnectLog, "[mcp] '{}' via legacy SSE ({} tools, {} prompts, {} resources)", name,
        catalog.tools.size(), catalog.prompts.size(), catalog.resources.size());
  } else {
    kelmora_common::log_info(
        kConnectLog, "[mcp] connected to '{}' ({} tools, {} prompts, {} resources)", name,
        catalog.tools.size(), catalog.prompts.size(), catalog.resources.size());
  }
  co_return catalog;
}

asio::awaitable<ConnectResult> connect_server(McpRuntime& runtime, const McpLaunchConfig& config,
                                              bool interactive) {
  const std::string& name = config.name;

  // The stored token comes first, for every kind of server.
  std::optional<json> record;
  {
    auto load = [name]() -> kelmora_common::Result<std::optional<json>> {
      return load_mcp_token(name);
    };
    auto loaded = co_await run_blocking(runtime, std::move(load));
    if (loaded) record = std::move(*loaded);
  }
  if (record) record = co_await refresh_stored_token(runtime, name, std::move(*record), false);
  std::optional<std::string> stored = record ? extract_access_token(*record) : std::nullopt;

  if (const auto* stdio = std::get_if<StdioLaunch>(&config.transport)) {
    auto transport =
        start_stdio_transport(runtime, name, *stdio, stdio_environment(name, stdio->env, stored));
    if (!transport) co_return std::unexpected(transport.error());
    auto client = co_await handshake(runtime, std::move(*transport), name, nullptr);
    if (!client) co_return std::unexpected(client.error());
    co_return co_await finish(std::move(*client), name);
  }

  const auto& http = std::get<HttpLaunch>(config.transport);
  const bool configured_token = http.bearer_token.has_value();
  std::optional<std::string> token = configured_token ? http.bearer_token : stored;

  if (token) {
    kelmora_common::log_info(kConnectLog, "[mcp] '{}' has stored token — connecting directly",
                             name);
    RpcError error;
    auto client = co_await handshake(
        runtime, make_streamable_http_transport(runtime, name, http.url, token), name, &error);
    // An expired or revoked stored token gets one refresh before it counts as rejected.
    if (!client && error.http_status == 401 && !configured_token && record &&
        can_refresh(*record)) {
      record = co_await refresh_stored_token(runtime, name, std::move(*record), true);
      auto fresh = extract_access_token(*record);
      if (fresh && fresh != token) {
        client = co_await handshake(
            runtime, make_streamable_http_transport(runtime, name, http.url, fresh), name, &error);
      }
    }
    if (client) co_return co_await finish(std::move(*client), name);
    if (error.http_status == 401 && !configured_token) {
      kelmora_common::log_warn(kConnectLog,
                               "[mcp] '{}' connection with cached token failed ({}) — clearing "
                               "token so user can re-authorize",
                               name, error.message);
      auto remove = [name]() -> kelmora_common::Result<void> {
        delete_mcp_token(name);
        return {};
      };
      co_await run_blocking(runtime, std::move(remove));
      co_return failure("stored token rejected by '" + name + "' — click Connect to re-authorize");
    }
    co_return failure("connection to '" + name + "' failed: " + error.message);
  }

  auto [probe, www_authenticate] = co_await probe_server(runtime, name, http.url);
  if (probe == Probe::Legacy) co_return co_await connect_legacy_sse(runtime, name, http.url);
  if (probe == Probe::NeedsAuth) {
    if (!interactive) co_return failure(std::string(kOAuthPending));
    kelmora_common::log_info(kConnectLog, "[mcp] '{}' requires OAuth — starting PKCE flow", name);
    auto meta = co_await discover_oauth_metadata(runtime, http.url, www_authenticate);
    if (!meta) co_return failure("[mcp oauth] discovery failed: " + meta.error().message());
    auto signed_in = co_await run_oauth_flow(runtime, name, std::move(*meta), http.oauth_scope);
    if (!signed_in)
      co_return failure("[mcp oauth] PKCE flow failed: " + signed_in.error().message());
    auto store = [name, rec = *signed_in]() { return save_mcp_token(name, rec); };
    auto saved = co_await run_blocking(runtime, std::move(store));
    if (!saved) co_return failure("[mcp oauth] token storage failed: " + saved.error().message());
    token = extract_access_token(*signed_in);
    kelmora_common::log_info(kConnectLog, "[mcp oauth] '{}' token stored — continuing connection",
                             name);
  }
  RpcError error;
  auto client = co_await handshake(
      runtime, make_streamable_http_transport(runtime, name, http.url, token), name, &error);
  if (!client) co_return failure("connection to '" + name + "' failed: " + error.message);
  co_return co_await finish(std::move(*client), name);
}

}  // namespace kelmora::agent::mcp
