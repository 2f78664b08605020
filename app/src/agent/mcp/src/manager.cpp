/*
 * Keeps the process-wide set of MCP connections and answers status, catalogue and call requests
 * from it. Startup connects the configured servers one after another and installs the result as
 * the manager; later a single server can be reconnected on a thread of its own or disconnected. A
 * tool, prompt or resource call looks its name up under a shared lock, copies out shared pointers
 * to the client and the runtime, and only then blocks on the request, so a slow server does not
 * hold the lock. Failed attempts are kept beside the manager, by server name, until the next try,
 * a disconnect or shutdown.
 */
#include "kelmora/agent/mcp/manager.hpp"

#include <map>
#include <shared_mutex>

#include "connection.hpp"
#include "content_text.hpp"
#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::agent::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kMcpLog = "kelmora::agent::mcp";
constexpr std::string_view kManagerLog = "kelmora::agent::mcp::manager";

struct McpManager {
  // Declared first so that it goes last: the connections end on a running runtime.
  std::shared_ptr<McpRuntime> runtime;
  std::vector<std::unique_ptr<McpConnection>> connections;

  void remove_server(const std::string& name) {
    std::erase_if(connections, [&](const auto& c) { return c->catalog.name == name; });
  }
  // Element i belongs to connections[i], which find_target relies on to get from a resolved index
  // back to its connection. The pointers are good only while the caller holds the manager's lock.
  std::vector<const ServerCatalog*> catalogs() const {
    std::vector<const ServerCatalog*> out;
    for (const auto& c : connections) out.push_back(&c->catalog);
    return out;
  }
};

// Each mutex guards the member declared after it. No function in this file takes a second of these
// locks while it holds one, so there is no locking order to keep.
struct Global {
  std::shared_mutex mutex;
  // Empty until startup finds an enabled server or a reconnect creates a manager, and empty again
  // after shutdown_mcp.
  std::optional<McpManager> manager;
  std::mutex timeouts_mutex;
  McpTimeouts timeouts;
  std::mutex notifier_mutex;
  std::optional<kelmora_common::Sender<std::string>> notifier;
  // Why each server's last attempt failed, until it is tried again or dropped.
  std::mutex failures_mutex;
  std::map<std::string, std::string> failures;
};

Global& global() {
  static Global* g = new Global();  // lives until exit, past every static destructor
  return *g;
}

// A newer reason replaces the older one, so one reason at most is kept for a server.
void note_failure(const std::string& name, std::string reason) {
  std::lock_guard lock(global().failures_mutex);
  global().failures[name] = std::move(reason);
}

void clear_failure(const std::string& name) {
  std::lock_guard lock(global().failures_mutex);
  global().failures.erase(name);
}

// Destroys connections outside the lock: ending a session never runs under it.
void install(std::optional<McpManager> replacement) {
  std::optional<McpManager> old;
  {
    std::unique_lock lock(global().mutex);
    old = std::move(global().manager);
    global().manager = std::move(replacement);
  }
}

// Connects in turn, so a slow server delays those after it, but a failed one does not stop them.
// The configs are taken by value because the coroutine refers to them across its suspensions.
asio::awaitable<std::vector<std::unique_ptr<McpConnection>>> connect_servers(
    McpRuntime& runtime, std::vector<McpLaunchConfig> configs) {
  std::vector<std::unique_ptr<McpConnection>> connections;
  for (const auto& config : configs) {
    auto connected = co_await connect_server(runtime, config, false);
    if (connected) {
      kelmora_common::log_info(kManagerLog, "[mcp] connected to '{}' ({} tools)", config.name,
                               (*connected)->catalog.tools.size());
      connections.push_back(std::move(*connected));
    } else {
      const auto& text = connected.error().message();
      kelmora_common::log_warn(kManagerLog, "[mcp] '{}' failed to connect: {}", config.name, text);
      // A server waiting for its browser sign-in has not failed.
      if (text.find(kOAuthPending) == std::string::npos) note_failure(config.name, text);
    }
  }
  co_return connections;
}

// Body of the thread that reinit_server starts. The existing connection is dropped before the
// attempt and is not put back if the attempt fails. Each way to the end calls on_done once, on
// this thread, without a lock held.
void reconnect_server(McpLaunchConfig config,
                      std::function<void(const McpReconnectResult&)> on_done) {
  std::shared_ptr<McpRuntime> runtime;
  {
    std::unique_lock lock(global().mutex);
    auto& g = global();
    // Startup installs no manager when no server is enabled, so the first server enabled later
    // gets its manager and runtime here.
    if (!g.manager) {
      g.manager.emplace();
      g.manager->runtime = McpRuntime::create();
    }
    // A shared copy, so that the runtime outlives a shutdown that happens while the connect is in
    // progress.
    runtime = g.manager->runtime;
  }
  // The old records go first, so the catalogues never list the server while it is
  // being connected; they are destroyed outside the lock.
  {
    std::vector<std::unique_ptr<McpConnection>> removed;
    std::unique_lock lock(global().mutex);
    auto& list = global().manager->connections;
    for (auto it = list.begin(); it != list.end();) {
      if ((*it)->catalog.name == config.name) {
        removed.push_back(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
  }
  auto connected =
      runtime->block_on([](McpRuntime& rt, McpLaunchConfig cfg) -> asio::awaitable<ConnectResult> {
        co_return co_await connect_server(rt, cfg, true);
      }(*runtime, config));
  McpReconnectResult result;
  if (!connected) {
    const auto& text = connected.error().message();
    if (text.find(kOAuthPending) != std::string::npos) {
      kelmora_common::log_info(
          kMcpLog, "[mcp] '{}' OAuth flow started — waiting for browser callback", config.name);
      result.kind = McpReconnectResult::Kind::AwaitingSignIn;
    } else {
      kelmora_common::log_warn(kMcpLog, "[mcp] reconnect '{}' failed: {}", config.name, text);
      result.error = text;
      note_failure(config.name, text);
    }
  } else {
    kelmora_common::log_info(kMcpLog, "[mcp] reconnected '{}' ({} tools)", config.name,
                             (*connected)->catalog.tools.size());
    // The connect ran without the lock, so shutdown_mcp may have removed the manager meanwhile.
    // That is reported through the result but not recorded as a failure of the server.
    bool installed = false;
    {
      std::unique_lock lock(global().mutex);
      if (global().manager) {
        global().manager->connections.push_back(std::move(*connected));
        installed = true;
      }
    }
    if (installed) {
      // Sent after the connection is listed and the lock released, so a listener that asks for the
      // status at once finds the server.
      notify_mcp_settings(config.name);
      result.kind = McpReconnectResult::Kind::Connected;
    } else {
      result.error = "the MCP client was shut down";
    }
  }
  if (result.kind == McpReconnectResult::Kind::Connected) {
    // reinit_server cleared the entry already, but another attempt for the same server may have
    // recorded a failure since.
    clear_failure(config.name);
  }
  // The manager is the runtime's owner again before anyone hears the attempt ended.
  runtime.reset();
  if (on_done) on_done(result);
}

// Returns copies made under the shared lock, so the list stays valid but can be out of date as
// soon as a server comes or goes.
std::vector<ToolSpec> snapshot(ItemKind kind) {
  std::shared_lock lock(global().mutex);
  if (!global().manager) return {};
  std::vector<ToolSpec> specs;
  for (auto& entry : build_catalog(global().manager->catalogs(), kind)) {
    specs.push_back(std::move(entry.spec));
  }
  return specs;
}

// Whole seconds are shown as seconds: 30000 ms gives 30s, while 1500 ms stays 1500ms.
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Dumping each name as JSON quotes and escapes it, giving ["a", "b"], or [] with no connections.
// The caller must hold the manager's lock.
std::string names_list(const McpManager& manager) {
  std::string out = "[";
  for (std::size_t i = 0; i < manager.connections.size(); ++i) {
    if (i) out += ", ";
    out += json(manager.connections[i]->catalog.name).dump();
  }
  return out + "]";
}

// What a call takes out of the manager before it lets go of the lock.
struct Target {
  // Shared ownership lets a call finish with its client object intact even if the server is
  // disconnected meanwhile.
  std::shared_ptr<McpClient> client;
  std::shared_ptr<McpRuntime> runtime;
  std::string server_part;  // for log lines and messages
  std::string request;      // the tool or prompt name, or the resource's uri
};

// Yields either a target to send to or a finished error result for the caller to return. Nothing
// in the target points into the manager, because the shared lock ends with this function.
std::variant<Target, McpCallResult> find_target(ItemKind kind, std::string_view name) {
  // Both tables are indexed by the numeric value of ItemKind, so their order must follow the enum:
  // tool, prompt, resource.
  static constexpr const char* kNot[] = {"not an MCP tool", "not an MCP prompt",
                                         "not an MCP resource"};
  static constexpr const char* kMalformed[] = {
      "malformed MCP tool name: ", "malformed prompt name: ", "malformed resource name: "};
  const int k = static_cast<int>(kind);
  std::shared_lock lock(global().mutex);
  if (!global().manager) return McpCallResult{"MCP not initialized", true};
  // The prefix is tested before the split, so that a name of another kind and a badly formed name
  // of this kind get different messages.
  if (!name.starts_with(item_prefix(kind))) return McpCallResult{kNot[k], true};
  auto split = split_qualified_name(name, item_prefix(kind));
  if (!split) return McpCallResult{kMalformed[k] + std::string(name), true};
  const auto& manager = *global().manager;
  auto catalogs = manager.catalogs();
  auto resolved = resolve_qualified_name(catalogs, kind, name);
  // No result at all means that the server is unknown; a known server without the item gives a
  // result whose item is empty.
  if (!resolved) {
    if (kind == ItemKind::Tool) {
      kelmora_common::log_warn(kManagerLog,
                               "[mcp] tool call for unknown server '{}' — connected servers: {}",
                               split->server, names_list(manager));
    }
    return McpCallResult{"MCP server '" + split->server + "' not connected", true};
  }
  const auto& connection = *manager.connections[resolved->server];
  Target target{connection.client, manager.runtime, qualified_name_part(connection.catalog.name),
                ""};
  // A resource is requested by its uri, which only the catalogue holds, so an unlisted one cannot
  // be asked for.
  if (kind == ItemKind::Resource) {
    if (!resolved->item) {
      return McpCallResult{"resource '" + split->item + "' not found on '" + split->server + "'",
                           true};
    }
    target.request = connection.catalog.resources[*resolved->item].uri;
  } else if (resolved->item) {
    // The name as the server listed it is sent, since the qualified form may spell it differently.
    target.request = kind == ItemKind::Tool ? connection.catalog.tools[*resolved->item].name
                                            : connection.catalog.prompts[*resolved->item].name;
  } else {
    // A tool or prompt missing from the catalogue is still sent under the name given, which leaves
    // the answer to the server.
    target.request = split->item;
  }
  return target;
}

std::optional<json> parse_args(std::string_view args, std::string& reason) {
  // Empty text means no arguments and is passed on as a JSON null. The text null itself is refused
  // below, since it is not an object.
  if (args.empty()) return json(nullptr);
  auto value = kelmora_common::parse_json_limited(args);
  if (!value) {
    reason = value.error().message();
    return std::nullopt;
  }
  if (!value->is_object()) {
    reason = "expected a JSON object";
    return std::nullopt;
  }
  return std::move(*value);
}

long elapsed_ms(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A result of the kind asked for is an object with its list (a prompt's messages, a
// resource's contents); anything else is a failed request, not an empty success. A tool
// may leave its content out (one with structured output does), and its flag is a boolean.
bool is_result_of_kind(const json& answer, ItemKind kind) {
  if (!answer.is_object()) return false;
  if (kind != ItemKind::Tool) {
    const auto list = answer.find(kind == ItemKind::Prompt ? "messages" : "contents");
    return list != answer.end() && list->is_array();
  }
  // For a tool, {} passes and so does a missing content, but a content of null fails because it is
  // present and not an array.
  const auto content = answer.find("content");
  const auto flag = answer.find("isError");
  return (content == answer.end() || content->is_array()) &&
         (flag == answer.end() || flag->is_boolean());
}

// Tool and prompt calls differ only in their request and their words.
McpCallResult call_named(ItemKind kind, std::string_view name, std::string_view args) {
  auto found = find_target(kind, name);
  if (auto* result = std::get_if<McpCallResult>(&found)) return *result;
  auto target = std::get<Target>(std::move(found));
  const bool tool = kind == ItemKind::Tool;
  // Used in log lines: srv::add for a tool, prompt srv::greet for a prompt.
  const std::string label = (tool ? "" : "prompt ") + target.server_part + "::" + target.request;
  kelmora_common::log_info(kManagerLog, "[mcp] → {} {}", tool ? "call" : "prompt",
                           target.server_part + "::" + target.request);
  kelmora_common::log_debug(kManagerLog, "[mcp] {} args={}", label, utf8_prefix(args, 300));
  const auto start = Clock::now();
  std::string reason;
  // Parsed only after the target is found, so an unknown server is reported even when the
  // arguments are bad as well, and bad arguments are never sent.
  auto arguments = parse_args(args, reason);
  if (!arguments) return {"invalid args JSON: " + reason, true};
  json params = {{"name", target.request}};
  // A null stands for no arguments, and the key is then left out; an explicit {} is sent as an
  // empty object.
  if (!arguments->is_null()) params["arguments"] = std::move(*arguments);
  const auto timeout = mcp_timeouts().call;
  // Blocks the calling thread until the answer, an error or the time-out. The manager's lock is no
  // longer held here.
  auto answer =
      target.runtime->block_on([](std::shared_ptr<McpClient> client, std::string method, json p,
                                  std::chrono::milliseconds t) -> asio::awaitable<RpcResult<json>> {
        co_return co_await client->request(std::move(method), std::move(p), t);
      }(target.client, tool ? "tools/call" : "prompts/get", std::move(params), timeout));
  const long ms = elapsed_ms(start);
  const char* what = tool ? "tool" : "prompt";
  // An answer of the wrong shape is turned into an error, so that it takes the same path as a
  // failed request and the code below can read the fields without checking them again.
  if (answer && !is_result_of_kind(*answer, kind)) {
    answer = std::unexpected(RpcError{fmt::format("the answer is not a {} result", what)});
  }
  // Tested before the general error so that the message can tell how long the call waited and who
  // did not answer.
  if (!answer && answer.error().timed_out) {
    kelmora_common::log_warn(kManagerLog, "[mcp] ✗ {} TIMED OUT after {}ms", label, ms);
    return {fmt::format("MCP {} timed out after {} — '{}' on server '{}' did not respond", what,
                        seconds_text(timeout), target.request, target.server_part),
            true};
  }
  if (!answer) {
    kelmora_common::log_warn(kManagerLog, "[mcp] ✗ {} error in {}ms — {}", label, ms,
                             answer.error().message);
    return {fmt::format("MCP {} error: {}", what, answer.error().message), true};
  }
  if (!tool) {
    // The shape check above guarantees that messages is present, so at() does not throw.
    std::string text = prompt_result_text(answer->at("messages"));
    kelmora_common::log_info(kManagerLog, "[mcp] ✓ {} OK in {}ms — {} chars", label, ms,
                             text.size());
    return {std::move(text), false};
  }
  // A tool may leave content out; the text is then made from a JSON null.
  std::string text = tool_result_text(answer->value("content", json()));
  bool is_error = answer->value("isError", false);
  // The request itself succeeded and the tool reports its own failure, so its text goes back
  // unchanged with the error flag set.
  if (is_error) {
    kelmora_common::log_warn(kManagerLog, "[mcp] ✗ {} FAILED in {}ms", label, ms);
    kelmora_common::log_debug(kManagerLog, "[mcp] {} failure text: {}", label,
                              utf8_prefix(text, 200));
    return {std::move(text), true};
  }
  kelmora_common::log_info(kManagerLog, "[mcp] ✓ {} OK in {}ms — {} chars returned", label, ms,
                           text.size());
  if (!text.empty()) {
    kelmora_common::log_debug(kManagerLog, "[mcp] result preview: {}", utf8_prefix(text, 500));
  }
  return {std::move(text), false};
}

}  // namespace

// Does nothing until a notifier has been set.
void notify_mcp_settings(const std::string& name) {
  std::lock_guard lock(global().notifier_mutex);
  if (global().notifier) global().notifier->send(name);
}

// Returns a copy, so a caller works with one consistent set of values, and a later change affects
// only what reads them afterwards.
McpTimeouts mcp_timeouts() {
  std::lock_guard lock(global().timeouts_mutex);
  return global().timeouts;
}

void set_mcp_timeouts(const McpTimeouts& timeouts) {
  std::lock_guard lock(global().timeouts_mutex);
  global().timeouts = timeouts;
}

void connect_servers_at_startup() {
  forget_credentials_of_removed_servers();
  auto configs = collect_launch_configs(load_mcp_servers_file());
  // Returns before a runtime exists, and calls then answer that MCP is not initialized. If servers
  // are configured but all fail, a manager without connections is installed instead, and calls
  // answer that the server is not connected.
  if (configs.empty()) return;
  kelmora_common::log_info(kMcpLog, "[mcp] connecting to {} server(s) at startup", configs.size());
  auto runtime = McpRuntime::create();
  auto connections = runtime->block_on(connect_servers(*runtime, std::move(configs)));
  // The names are copied first because the connections are moved into the manager below.
  std::vector<std::string> names;
  for (const auto& connection : connections) names.push_back(connection->catalog.name);
  McpManager manager;
  manager.connections = std::move(connections);
  manager.runtime = std::move(runtime);
  install(std::move(manager));
  // Only after install, so that a listener who reacts at once sees the new connections.
  for (const auto& name : names) notify_mcp_settings(name);
}

// Reads the configuration file anew, so edits since startup take effect. With no enabled entry of
// that name, on_done runs right here on the caller's thread; otherwise it runs later on the
// reconnect thread, so what it refers to must live until then.
void reinit_server(const std::string& name,
                   std::function<void(const McpReconnectResult&)> on_done) {
  std::optional<McpLaunchConfig> config;
  for (const auto& entry : load_mcp_servers_file()) {
    // The first enabled entry wins, and a disabled one of the same name is passed over.
    if (entry.name == name && entry.enabled) {
      config = to_launch_config(entry);
      break;
    }
  }
  if (!config) {
    kelmora_common::log_warn(kMcpLog, "[mcp] reinit_server: no config found for '{}'", name);
    if (on_done) on_done({McpReconnectResult::Kind::Failed, "no enabled server of that name"});
    return;
  }
  // Tried again: until this attempt ends, the server is connecting, not failed.
  clear_failure(name);
  // Nobody joins the thread, so it is given its own config and callback rather than references to
  // these locals.
  std::thread(reconnect_server, std::move(*config), std::move(on_done)).detach();
}

// Also forgets a recorded failure, even when there is no manager. The server's configuration is
// left as it is.
void disconnect_server(const std::string& name) {
  clear_failure(name);
  // Filled under the lock but destroyed after it is released, since ending a session must not run
  // under the lock.
  std::vector<std::unique_ptr<McpConnection>> removed;
  std::unique_lock lock(global().mutex);
  if (!global().manager) return;
  auto& list = global().manager->connections;
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->catalog.name == name) {
      removed.push_back(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
}

std::optional<std::string> mcp_connect_failure(const std::string& name) {
  std::lock_guard lock(global().failures_mutex);
  const auto found = global().failures.find(name);
  if (found == global().failures.end()) return std::nullopt;
  return found->second;
}

std::vector<ToolSpec> mcp_tool_catalog_snapshot() {
  return snapshot(ItemKind::Tool);
}
std::vector<ToolSpec> mcp_prompt_catalog_snapshot() {
  return snapshot(ItemKind::Prompt);
}
std::vector<ToolSpec> mcp_resource_catalog_snapshot() {
  return snapshot(ItemKind::Resource);
}

// Empty both when MCP has no manager and when the server is not connected; mcp_connect_failure
// tells whether an attempt failed. The lists hold the names the servers gave, not the qualified
// ones.
std::optional<McpServerStatus> mcp_server_status(const std::string& name) {
  std::shared_lock lock(global().mutex);
  if (!global().manager) return std::nullopt;
  for (const auto& c : global().manager->connections) {
    if (c->catalog.name != name) continue;
    McpServerStatus status{name, {}, {}, {}};
    for (const auto& t : c->catalog.tools) status.tools.push_back(t.name);
    for (const auto& p : c->catalog.prompts) status.prompts.push_back(p.name);
    for (const auto& r : c->catalog.resources) status.resources.push_back(r.name);
    return status;
  }
  return std::nullopt;
}

McpCallResult call_mcp_tool(std::string_view name, std::string_view args_json) {
  return call_named(ItemKind::Tool, name, args_json);
}

McpCallResult get_mcp_prompt(std::string_view name, std::string_view args_json) {
  return call_named(ItemKind::Prompt, name, args_json);
}

// Takes no arguments, since the uri found in the catalogue is the whole request. A time-out gets
// no wording of its own here and is reported like other request errors.
McpCallResult read_mcp_resource(std::string_view name) {
  auto found = find_target(ItemKind::Resource, name);
  if (auto* result = std::get_if<McpCallResult>(&found)) return *result;
  auto target = std::get<Target>(std::move(found));
  auto answer =
      target.runtime->block_on([](std::shared_ptr<McpClient> client, std::string uri,
                                  std::chrono::milliseconds t) -> asio::awaitable<RpcResult<json>> {
        json params = {{"uri", uri}};
        co_return co_await client->request("resources/read", std::move(params), t);
      }(target.client, target.request, mcp_timeouts().resource_read));
  if (!answer) return {"MCP resource error: " + answer.error().message, true};
  // Checked before the read of contents below, which would throw if the key were missing.
  if (!is_result_of_kind(*answer, ItemKind::Resource)) {
    return {"MCP resource error: the answer is not a resource result", true};
  }
  return {resource_result_text(answer->at("contents")), false};
}

// Replaces an earlier sender, so one receiver at a time is told.
void set_mcp_settings_notifier(kelmora_common::Sender<std::string> sender) {
  std::lock_guard lock(global().notifier_mutex);
  global().notifier = std::move(sender);
}

void shutdown_mcp() {
  // Removing the manager ends the listed connections, while a call already under way keeps its own
  // client and runtime pointers until it returns.
  install(std::nullopt);
  std::lock_guard lock(global().failures_mutex);
  global().failures.clear();
}

}  // namespace kelmora::agent::mcp
