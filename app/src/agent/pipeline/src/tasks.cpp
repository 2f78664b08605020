/*
 * Creates tasks on the agent backend and posts tool results back to them. create_task builds one
 * JSON request from the conversation, the tool catalog and the request headers, and returns a
 * checked task id, which post_tool_result later puts into its path. The clock and settings come
 * through BackendServices, whose accessors have a fallback where no override is set. Failures
 * travel as PipelineError values: create_task sorts API errors through map_create_error, while
 * post_tool_result reports its failures as network errors.
 */
#include "kelmora/agent/pipeline/tasks.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/api/request_headers.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::agent::pipeline {

namespace {

constexpr std::string_view kTasksLog = "kelmora::agent::pipeline::stream";
constexpr std::uint64_t kTaskTimeoutSecs = 30;
constexpr std::size_t kMaxTaskIdLength = 128;

using Json = nlohmann::json;

Json attachment_json(const ChatAttachment& a) {
  return Json{{"data", a.data}, {"media_type", a.media_type}, {"type", "image"}};
}

Json message_json(const ChatMessage& m) {
  Json object{{"content", m.content}, {"role", m.role}};
  if (!m.attachments.empty()) {
    Json list = Json::array();
    for (const auto& a : m.attachments) list.push_back(attachment_json(a));
    object["attachments"] = std::move(list);
  }
  return object;
}

// Turns a tool's parameter schema from JSON text into a nested value. Text that does not parse
// yields a discarded value instead of an exception, and an object schema without properties takes
// its place, so one bad declaration does not stop the whole request.
Json declaration_json(const ToolDeclaration& tool) {
  Json parameters = Json::parse(tool.parameters, nullptr, /*allow_exceptions=*/false);
  if (parameters.is_discarded()) {
    parameters = Json{{"properties", Json::object()}, {"type", "object"}};
  }
  return Json{{"description", tool.description},
              {"name", tool.name},
              {"parameters", std::move(parameters)}};
}

std::string quoted_names(const std::vector<ToolDeclaration>& tools) {
  std::string out = "[";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + tools[i].name + "\"";
  }
  return out + "]";
}

long long elapsed_ms(kelmora_common::Clock& clock, kelmora_common::Clock::Instant since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
}

}  // namespace

// The client has no fallback, unlike the settings and the clock, so a null one goes to fatal ahead
// of the dereference.
kelmora::api::ApiClient& BackendServices::api() const {
  if (!client) kelmora_common::fatal("the agent's backend services were made without a client");
  return *client;
}

// Nothing is cached here: each call runs the hook, or AppSettings::load when there is none.
settings::AppSettings BackendServices::settings() const {
  return load_settings ? load_settings() : settings::AppSettings::load();
}

kelmora_common::Clock& BackendServices::time() const {
  return clock ? *clock : kelmora_common::real_clock();
}

Services default_services() {
  auto services = std::make_shared<BackendServices>();
  services->client = kelmora::api::make_backend_client();
  return services;
}

// Accepts 1 to 128 ASCII letters, digits, hyphens and underscores. post_tool_result splices the id
// into a URL path, so a slash, dot or question mark must not get through: it could change which
// path is requested.
bool is_valid_task_id(std::string_view task_id) {
  if (task_id.empty() || task_id.size() > kMaxTaskIdLength) return false;
  for (char c : task_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Malformed JSON, a non-object, a missing key and a non-string value all give nullopt, which
// leaves the fallback wording to the caller.
std::optional<std::string> backend_error_text(std::string_view body) {
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("error");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Converts a wait quoted in the backend's message into a local time of day. "please wait 1h 30m"
// totals 3600 + 1800 = 5400 seconds, so at 2:15 PM the result is 3:45 PM. The result is empty when
// there is no marker, the total is zero or a value passes the 32-bit limit.
std::string usage_limit_reset_time(std::string_view error_text,
                                   std::chrono::system_clock::time_point now) {
  constexpr std::string_view kMarker = "please wait";
  const auto first = error_text.find(kMarker);
  if (first == std::string_view::npos) return {};
  std::string_view rest = error_text.substr(first + kMarker.size());
  // A second marker ends the text to be read, so a wait that is stated twice is not added up
  // twice.
  if (auto second = rest.find(kMarker); second != std::string_view::npos) {
    rest = rest.substr(0, second);
  }
  std::uint64_t number = 0;
  std::uint64_t total = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  for (char c : rest) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so multiplying by 10, and later by 3600, stays far inside 64
      // bits however long the digit run is.
      if (number > kMax) return {};
      continue;
    }
    // Only the first letter of a unit word matters. In "2 hours" the space leaves the 2 pending,
    // the h adds 7200 and clears number, and the closing s then adds 0.
    std::uint64_t unit = c == 'h' ? 3600 : c == 'm' ? 60 : c == 's' ? 1 : 0;
    if (unit == 0) continue;
    total += number * unit;
    number = 0;
    if (total > kMax) return {};
  }
  if (total == 0) return {};
  const std::time_t at =
      std::chrono::system_clock::to_time_t(now + std::chrono::seconds(static_cast<long>(total)));
  std::tm local{};
  if (!localtime_r(&at, &local)) return {};
  // Hour 0 prints as 12 AM, hour 12 as 12 PM and hour 13 as 1 PM.
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{}:{:02} {}", hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

// Server replies with status 401, 402 or 429 get an error kind of their own; other statuses keep
// the client's message as a network error.
PipelineError map_create_error(const kelmora::api::ApiError& error,
                               std::chrono::system_clock::time_point now) {
  using Kind = kelmora::api::ApiError::Kind;
  switch (error.kind) {
    case Kind::Server: {
      auto text = backend_error_text(error.text);
      if (error.status == 401) return PipelineError::sign_in_required(text.value_or(""));
      if (error.status == 402) {
        return {PipelineError::Kind::InsufficientCredits,
                text.value_or("Insufficient credits. Please top up your balance.")};
      }
      // The payload is the reset time, not the backend's text, and is empty when no wait could be
      // read.
      if (error.status == 429) {
        return {PipelineError::Kind::UsageLimit, usage_limit_reset_time(text.value_or(""), now)};
      }
      return PipelineError::network(error.message());
    }
    case Kind::SignInRequired:
      return PipelineError::sign_in_required("session expired");
    case Kind::Network:
    case Kind::Parse:
      break;
  }
  return PipelineError::network(error.message());
}

std::expected<std::string, PipelineError> create_task(
    const BackendServices& services, std::string_view model_name, std::string_view system,
    std::string_view query, const std::vector<ChatMessage>& messages, std::string_view agent_mode) {
  // The last message is held back from the history, as query is sent separately. Three messages
  // send indexes 0 and 1; writing i + 1 < size instead of i < size - 1 keeps an empty list from
  // wrapping around.
  Json history = Json::array();
  for (std::size_t i = 0; i + 1 < messages.size(); ++i)
    history.push_back(message_json(messages[i]));

  Json body{{"agent_mode", agent_mode},
            {"messages", history},
            {"model_name", model_name},
            {"query", query},
            {"system", system}};
  // The held-back message is not in the history, so a user message's images go at the top level of
  // the body.
  if (!messages.empty() && messages.back().role == "user" && !messages.back().attachments.empty()) {
    Json list = Json::array();
    for (const auto& a : messages.back().attachments) list.push_back(attachment_json(a));
    body["attachments"] = std::move(list);
  }

  const ToolCatalog catalog = services.tool_catalog ? services.tool_catalog() : ToolCatalog{};
  kelmora_common::log_info(
      kTasksLog,
      "[mcp] extra_tools being sent: {} tools, {} prompts, {} resources, {} local-fs — mcp: {} "
      "— local-fs: {}",
      catalog.mcp_tools.size(), catalog.mcp_prompts.size(), catalog.mcp_resources.size(),
      catalog.local_tools.size(), quoted_names(catalog.mcp_tools),
      quoted_names(catalog.local_tools));
  Json tools = Json::array();
  for (const auto* list :
       {&catalog.mcp_tools, &catalog.mcp_prompts, &catalog.mcp_resources, &catalog.local_tools}) {
    for (const auto& tool : *list) tools.push_back(declaration_json(tool));
  }
  body["extra_tools"] = std::move(tools);

  // Done before the POST, so a model whose headers cannot be built ends in a configuration error
  // with no task created.
  auto headers = api::custom_model_request_headers(services.settings(), model_name);
  if (!headers)
    return std::unexpected(PipelineError{PipelineError::Kind::Configuration, headers.error()});

  kelmora_common::log_info(kTasksLog,
                           "[pipeline] POST /api/v1/agent/tasks (history={} msgs, system={} chars)",
                           history.size(), system.size());
  auto& clock = services.time();
  const auto started = clock.now();
  auto reply =
      services.api().post_json("POST", "/api/v1/agent/tasks", body, kTaskTimeoutSecs, *headers);
  // The reset time is a time of day, so it starts from the system clock and not from the clock
  // that times the request.
  if (!reply)
    return std::unexpected(map_create_error(reply.error(), std::chrono::system_clock::now()));

  if (!reply->is_object())
    return std::unexpected(
        PipelineError::parse("invalid type: expected struct CreateTaskResponse"));
  auto task_id = reply->find("task_id");
  auto status = reply->find("status");
  if (task_id == reply->end())
    return std::unexpected(PipelineError::parse("missing field `task_id`"));
  if (status == reply->end())
    return std::unexpected(PipelineError::parse("missing field `status`"));
  if (!task_id->is_string())
    return std::unexpected(PipelineError::parse("invalid type for `task_id`: expected a string"));
  if (!status->is_string())
    return std::unexpected(PipelineError::parse("invalid type for `status`: expected a string"));
  std::string id = task_id->get<std::string>();
  // An id that post_tool_result would refuse fails here, before the caller starts to follow the
  // task.
  if (!is_valid_task_id(id))
    return std::unexpected(PipelineError::parse("task id is not a plain token"));
  kelmora_common::log_info(kTasksLog, "[pipeline] task created in {}ms — task_id={}",
                           elapsed_ms(clock, started), id);
  return id;
}

std::expected<void, PipelineError> post_tool_result(const BackendServices& services,
                                                    std::string_view task_id,
                                                    std::string_view call_id,
                                                    std::string_view output, bool is_error) {
  if (!is_valid_task_id(task_id)) {
    return std::unexpected(PipelineError::network("task id is not a plain token"));
  }
  const Json body{{"call_id", call_id}, {"is_error", is_error}, {"output", output}};
  auto& clock = services.time();
  const auto started = clock.now();
  const std::string path = "/api/v1/agent/tasks/" + std::string(task_id) + "/tool_results";
  auto reply = services.api().post_json("POST", path, body, kTaskTimeoutSecs);
  if (!reply) return std::unexpected(PipelineError::network(reply.error().message()));
  kelmora_common::log_info(kTasksLog,
                           "[agent-stream] tool result posted in {}ms (call_id={}, is_error={})",
                           elapsed_ms(clock, started), call_id, is_error);
  return {};
}

}  // namespace kelmora::agent::pipeline
