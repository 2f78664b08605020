/*
 * Runs one tool call by name: it parses the JSON arguments, finds the handler in a fixed table or
 * passes a prefixed name to the MCP bridge, then caps and logs the result. Handlers do not receive
 * the session, call id or cancel token as parameters; they read them from thread-local state.
 * ScopedToolCall sets the id and token for its lifetime, and execute_local_tool sets the session.
 * The scope therefore has to be opened on the same thread, before the call. Failures the
 * dispatcher detects come back as error outcomes.
 */
#include "kelmora/agent/tools/dispatcher.hpp"

#include <chrono>
#include <thread>
#include <unordered_map>

#include <fmt/core.h>

#include "handlers.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/strict_json.hpp"
#include "util.hpp"

namespace kelmora::agent::tools {

using detail::kLogTarget;
using nlohmann::json;

namespace {

// One value per thread, so calls on different threads do not see each other's session. It is set
// at each call and not reset afterwards, so it holds the thread's latest session. A thread started
// by a handler begins with a default one.
thread_local AgentSessionId t_session{};
thread_local std::optional<std::string> t_tool_call_id;
// Empty until it is first asked for or a ScopedToolCall sets it.
thread_local std::optional<CancelToken> t_cancel;

using Handler = ToolOutcome (*)(const json&, const ToolServices&);

// Most tools touch only the machine's files and need none of the services.
template <ToolOutcome (*Tool)(const json&)>
ToolOutcome local(const json& args, const ToolServices&) {
  return Tool(args);
}

ToolOutcome refused(std::string_view text) {
  return ToolOutcome::error(std::string(text));
}

// Waits for a bounded time and can be cut short by cancellation. The range is 1 ms to 300,000 ms:
// a request for 0 sleeps 1 ms and one for 600,000 sleeps 300,000. Without a usable number it
// sleeps one second.
ToolOutcome tool_sleep(const json& args, const ToolServices&) {
  std::uint64_t ms = detail::arg_uint(args, "ms").value_or(1000);
  ms = std::clamp<std::uint64_t>(ms, 1, 300'000);
  if (!detail::sleep_cancellable(std::chrono::milliseconds(ms))) {
    return ToolOutcome::error("Sleep cancelled.");
  }
  return ToolOutcome::ok(fmt::format("Slept {}ms.", ms));
}

// Maps a tool's name to its handler. A name found here wins over the MCP prefixes, since route()
// looks in this table first. A handler that takes only the arguments has to be wrapped in local<>
// to fit the common signature.
const std::unordered_map<std::string_view, Handler>& dispatch_table() {
  // The keys are views of string literals, which live as long as the program, so nothing dangles.
  // The table is built on first use and is const afterwards, so threads can look names up without
  // a lock.
  static const std::unordered_map<std::string_view, Handler> table = {
      {"grep", local<detail::tool_grep>},
      {"repl", local<detail::tool_repl>},
      {"skill", detail::tool_skill},
      {"sleep", tool_sleep},
      {"mcp_auth", detail::tool_mcp_auth},
      {"ask_user",
       [](const json&, const ToolServices&) {
         // Tools that run elsewhere keep an entry so that a stray call gets the reason instead of
         // "Unknown tool".
         return refused("ask_user is handled by the UI, not tool execution.");
       }},
      {"read_file", local<detail::tool_read_file>},
      {"edit_file", local<detail::tool_edit_file>},
      {"move_file", local<detail::tool_move_file>},
      {"fetch_url",
       [](const json&, const ToolServices&) {
         return refused(
             "fetch_url is executed server-side; the client received an unexpected execution "
             "request.");
       }},
      {"write_file", local<detail::tool_write_file>},
      {"batch_edit", local<detail::tool_batch_edit>},
      {"web_search",
       [](const json&, const ToolServices&) {
         return refused(
             "web_search is executed server-side; the client received an unexpected execution "
             "request.");
       }},
      {"apply_patch", local<detail::tool_apply_patch>},
      {"run_command", local<detail::tool_run_command>},
      {"manage_task", local<detail::tool_manage_task>},
      {"search_files", local<detail::tool_search_files>},
      {"get_file_info", local<detail::tool_get_file_info>},
      {"list_directory", local<detail::tool_list_directory>},
      {"directory_tree", local<detail::tool_directory_tree>},
      {"spawn_subagent", detail::tool_spawn_subagent},
      {"search_codebase", detail::tool_search_codebase},
      {"create_directory", local<detail::tool_create_directory>},
      {"read_multiple_files", local<detail::tool_read_multiple_files>},
      {"list_allowed_directories", local<detail::tool_list_allowed_directories>},
      {"list_directory_with_sizes", local<detail::tool_list_directory_with_sizes>},
  };
  return table;
}

// Gives the fallback when arg_string yields no value for the key, so a log line can be built from
// incomplete arguments.
std::string string_or(const json& args, std::string_view key, std::string_view fallback) {
  auto value = detail::arg_string(args, key);
  return value ? *value : std::string(fallback);
}

// Builds the short text for the log line and has no effect on the call. It runs before the handler
// has checked anything, so it must cope with missing or oddly shaped arguments. Long free text is
// cut to 60 or 80 bytes on a character boundary, which keeps the log valid UTF-8.
std::string argument_summary(std::string_view name, const json& args) {
  if (name == "grep") {
    return "pattern=" + string_or(args, "pattern", "?") + " path=" + string_or(args, "path", ".");
  }
  if (name == "repl") {
    return "lang=" + string_or(args, "language", "python") +
           " code=" + std::string(detail::utf8_prefix(string_or(args, "code", ""), 60));
  }
  if (name == "skill") {
    return "name=" + string_or(args, "name", "?") + " args=" + string_or(args, "args", "");
  }
  if (name == "sleep") return fmt::format("{}ms", detail::arg_uint(args, "ms").value_or(0));
  if (name == "mcp_auth") return string_or(args, "server_name", "?");
  if (name == "read_file" || name == "edit_file" || name == "write_file" ||
      name == "list_directory") {
    return string_or(args, "path", "?");
  }
  if (name == "fetch_url") return string_or(args, "url", "?");
  if (name == "batch_edit") {
    auto it = args.is_object() ? args.find("edits") : args.end();
    // The arguments may be any JSON value, so the shape is tested before counting; edits that are
    // missing or no array show as 0.
    std::size_t n = (args.is_object() && it != args.end() && it->is_array()) ? it->size() : 0;
    return fmt::format("{} edits", n);
  }
  if (name == "web_search" || name == "search_codebase") return string_or(args, "query", "?");
  if (name == "run_command") {
    return std::string(detail::utf8_prefix(string_or(args, "command", ""), 80));
  }
  if (name == "spawn_subagent") {
    return std::string(detail::utf8_prefix(string_or(args, "query", ""), 80));
  }
  return std::string(
      detail::utf8_prefix(args.dump(-1, ' ', false, json::error_handler_t::replace), 80));
}

ToolOutcome route(std::string_view name, std::string_view arguments, const json& args,
                  const ToolServices& services) {
  const auto& table = dispatch_table();
  if (auto it = table.find(name); it != table.end()) return it->second(args, services);
  const auto& bridge = services.mcp;
  // These names are recognised by prefix because the bridge's tools are not in the fixed table.
  bool mcp = name.starts_with("mcp__");
  bool prompt = name.starts_with("prompt__");
  bool resource = name.starts_with("resource__");
  if (mcp || prompt || resource) {
    // The bridge may be null, and this test protects the three calls below.
    if (!bridge) return ToolOutcome::error("MCP not initialized");
    // Tools and prompts get the argument text exactly as received, not the parsed JSON; a resource
    // is read by its name alone.
    std::string n(name), a(arguments);
    if (mcp) return bridge->call_tool(n, a);
    if (prompt) return bridge->get_prompt(n, a);
    return bridge->read_resource(n);
  }
  return ToolOutcome::error(fmt::format("Unknown tool: {}", name));
}

// A model-facing text is bounded whatever a handler produced, so one huge line of
// a file cannot turn into a result of many megabytes.
void cap_output(ToolOutcome& outcome) {
  if (outcome.output.size() <= kMaxToolOutputBytes) return;
  // The cut falls on a character boundary, so slightly less than the limit may be kept. The note
  // comes on top of it, so the final text can be a little longer than the limit.
  auto kept = detail::utf8_prefix(outcome.output, kMaxToolOutputBytes);
  std::size_t dropped = outcome.output.size() - kept.size();
  outcome.output =
      fmt::format("{}\n... [output truncated: {} more bytes not shown]", kept, dropped);
}

}  // namespace

// Runs one call from start to finish on the calling thread. Bad JSON and a call already cancelled
// return early, before the log lines and the metrics.
ToolOutcome execute_local_tool(std::string_view name, std::string_view arguments,
                               const AgentSessionId& session, const ToolServices& services) {
  // Set before anything else because handlers find the session through current_session().
  t_session = session;
  auto parsed = kelmora_common::parse_json_limited(arguments);
  if (!parsed) {
    return ToolOutcome::error(
        fmt::format("Failed to parse tool args: {}", parsed.error().message()));
  }
  json args = std::move(*parsed);
  // Stops a cancelled call before its handler can have any effect; once the handler runs, it has
  // to watch the token itself.
  if (current_cancel_token().cancelled()) return ToolOutcome::error("Tool call cancelled.");
  // The steady clock does not jump when the system time is changed, so the measured time cannot
  // turn negative.
  auto start = std::chrono::steady_clock::now();
  // Command and code texts are logged at debug level only.
  if (name == "run_command" || name == "repl") {
    kelmora_common::log_info(kLogTarget, "[tool] {}", name);
    kelmora_common::log_debug(kLogTarget, "[tool] {} — {}", name, argument_summary(name, args));
  } else {
    kelmora_common::log_info(kLogTarget, "[tool] {} — {}", name, argument_summary(name, args));
  }
  ToolOutcome outcome;
  try {
    outcome = route(name, arguments, args, services);
  } catch (const std::bad_alloc&) {
    // A handler that asked for more memory than there is fails its call, not the program.
    outcome = ToolOutcome::error(fmt::format("{} failed: out of memory", name));
  }
  // Done before the metrics, so out_bytes is the size after the cut.
  cap_output(outcome);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  kelmora_common::log_info(
      kLogTarget, "[tool-metrics] tool={} ms={} out_bytes={} out_tokens~={} err={}", name, ms,
      outcome.output.size(), (outcome.output.size() + 3) / 4, outcome.is_error ? "true" : "false");
  if (outcome.is_error) {
    kelmora_common::log_warn(kLogTarget, "[tool] {} FAILED: {}", name,
                             detail::utf8_prefix(outcome.output, 120));
  }
  return outcome;
}

std::optional<std::string> current_tool_call_id() {
  return t_tool_call_id;
}
AgentSessionId current_session() {
  return t_session;
}
CancelToken current_cancel_token() {
  // A thread without a token gets one on first use and keeps it, so later calls on that thread see
  // the same token.
  if (!t_cancel) t_cancel.emplace();
  return *t_cancel;
}

// Saves the thread's id and token, then installs those of the new call. Scopes may be nested, as
// long as they end in reverse order on the thread that opened them; otherwise the destructor would
// put back the wrong values.
ScopedToolCall::ScopedToolCall(std::optional<std::string> tool_call_id, CancelToken cancel)
    : saved_id_(std::move(t_tool_call_id)), saved_cancel_(current_cancel_token()) {
  t_tool_call_id = std::move(tool_call_id);
  t_cancel = std::move(cancel);
}

ScopedToolCall::~ScopedToolCall() {
  t_tool_call_id = std::move(saved_id_);
  t_cancel = std::move(saved_cancel_);
}

namespace {

class XdgOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override {
    kelmora_common::SpawnOptions options;
    // The URL is an argument of its own, so it does not have to be quoted into a command line.
    options.argv = {"xdg-open", url};
    options.out = kelmora_common::Stdio::Null;
    options.err = kelmora_common::Stdio::Null;
    // Once started, the child is moved into the detached thread, which then owns it; open()
    // returns without waiting for it. A failed start is only logged, and the caller is not told.
    auto child = kelmora_common::spawn_process(options);
    if (!child) {
      kelmora_common::log_warn("kelmora::agent::local_tools",
                               "[mcp_auth] could not open the browser: {}",
                               child.error().message());
      return;
    }
    // The opener ends at once (the browser goes on by itself); it is waited for so that it
    // leaves no zombie behind.
    std::thread([opener = std::move(*child)]() mutable { (void)opener.wait(); }).detach();
  }
};

}  // namespace

std::shared_ptr<UrlOpener> system_url_opener() {
  return std::make_shared<XdgOpener>();
}

}  // namespace kelmora::agent::tools
