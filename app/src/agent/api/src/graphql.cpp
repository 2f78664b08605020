/*
 * Sends agent steps and failed-block reports to the backend as GraphQL mutations and decodes the
 * answers. Each call builds an "input" object, posts it through the shared client and passes the
 * reply to reply_data, which sorts out failed calls and GraphQL errors before a decoder sees the
 * data. Decoders report problems as plain strings, and the calling method wraps them in an
 * internal error with a prefix naming the operation. The two action-protocol calls are refused as
 * not applicable. The choice between this backend and the mock is made here too, from an
 * environment variable.
 */
#include <cstdlib>

#include <uuid/uuid.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/api/backend.hpp"
#include "kelmora/agent/api/request_headers.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/utf8.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::agent::api {

namespace {

constexpr std::string_view kTarget = "kelmora::agent::api";
constexpr std::string_view kGraphqlTarget = "kelmora::agent::api::graphql";
constexpr std::uint64_t kStepTimeoutSecs = 60;
constexpr std::uint64_t kReportTimeoutSecs = 12;

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;

std::string_view role_name(StepRole role) {
  switch (role) {
    case StepRole::User:
      return "user";
    case StepRole::Assistant:
      return "assistant";
    case StepRole::Tool:
      break;
  }
  return "tool";
}

// A record's fields by name from an object, or by position from an array.
struct Fields {
  // Held by reference: the JSON value must outlive this struct. Pointers returned by get point
  // into that value and not into the struct, so they stay valid after a temporary Fields is gone.
  const Json& value;
  std::string_view shape;  // "struct StepData with 1 element"
  const char* const* names;
  std::size_t count;

  // Gives a pointer to the field, nullptr for an optional field missing from an object, or an
  // error text. A field that is present with JSON null still gives a pointer, so callers test for
  // null themselves.
  std::expected<const Json*, std::string> get(std::size_t i, bool required) const {
    if (value.is_object()) {
      auto it = value.find(names[i]);
      if (it != value.end()) return &*it;
      if (required) return Fail("missing field `" + std::string(names[i]) + "`");
      return nullptr;
    }
    if (value.is_array()) {
      // The array form needs all `count` elements, even optional ones, which is why `required`
      // plays no part here. One element where two are expected gives "invalid length 1, expected
      // ...". Extra elements are ignored.
      if (value.size() < count) {
        return Fail("invalid length " + std::to_string(value.size()) + ", expected " +
                    std::string(shape));
      }
      return &value[i];
    }
    return Fail("invalid type: " + std::string(value.type_name()) + ", expected " +
                std::string(shape));
  }
};

// JSON null is not a string and fails here. `v` is dereferenced unchecked, so optional fields must
// be tested before the call.
std::expected<std::string, std::string> string_of(const Json* v, std::string_view name) {
  if (!v->is_string()) {
    return Fail("invalid type for `" + std::string(name) + "`: " + v->type_name() +
                ", expected a string");
  }
  return v->get<std::string>();
}

std::expected<StepToolCall, std::string> decode_tool_call(const Json& value) {
  static const char* const kNames[] = {"id", "name", "argsJson"};
  Fields f{value, "struct GqlToolCall with 3 elements", kNames, 3};
  StepToolCall call;
  // Runs parallel to kNames. The order is also that of the positional array form, so both lists
  // must change together.
  std::string* out[] = {&call.id, &call.name, &call.args_json};
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = f.get(i, true);
    if (!v) return Fail(v.error());
    auto s = string_of(*v, kNames[i]);
    if (!s) return Fail(s.error());
    *out[i] = std::move(*s);
  }
  return call;
}

// Both branches give BackendUnavailable; callers can tell a missing sign-in from other failures by
// the text alone.
LlmCallError map_api_error(const kelmora::api::ApiError& error) {
  if (error.kind == kelmora::api::ApiError::Kind::SignInRequired) {
    return LlmCallError::backend_unavailable(
        "Sign in required to perform self-healing diagnostics");
  }
  return LlmCallError::backend_unavailable(error.message());
}

// The reply's "data" (null when missing), unless the call failed or "errors" is set.
LlmResult<Json> reply_data(const std::expected<Json, kelmora::api::ApiError>& reply,
                           std::string_view errors_log) {
  if (!reply) return std::unexpected(map_api_error(reply.error()));
  // value() below throws on anything but an object. A null result lets the decoder report the
  // wrong shape as a parse error instead.
  if (!reply->is_object()) return Json();
  auto errors = reply->find("errors");
  // An "errors" key holding null counts as success. With errors set, data that came along in the
  // same reply is dropped.
  if (errors != reply->end() && !errors->is_null()) {
    kelmora_common::log_warn(kGraphqlTarget, "{}{}", errors_log, errors->dump());
    return std::unexpected(LlmCallError::internal(graphql_error_text(*errors)));
  }
  return reply->value("data", Json());
}

}  // namespace

const std::string_view kAgentStepDocument =
    "\n"
    "            mutation AgentStep($input: AgentStepInput!) {\n"
    "                agentStep(input: $input) {\n"
    "                    toolCalls { id name argsJson }\n"
    "                    content\n"
    "                }\n"
    "            }\n"
    "        ";

// The selected id is not read by decode_report_data; the names of the other two fields must match
// the ones it looks up.
const std::string_view kReportBlockCompletedDocument =
    "\n"
    "            mutation ReportBlockCompleted($input: BlockCompletedInput!) {\n"
    "                reportBlockCompleted(input: $input) {\n"
    "                    id\n"
    "                    explanation\n"
    "                    suggestedCommand\n"
    "                }\n"
    "            }\n"
    "        ";

Uuid random_uuid() {
  Uuid id{};
  // Writes 16 bytes, exactly the size of Uuid.
  uuid_generate_random(id.data());
  return id;
}

// Uses the first error's message alone. An empty list, a value that is not a list or a message
// that is not a string gives the general sentence.
std::string graphql_error_text(const Json& errors) {
  if (errors.is_array() && !errors.empty() && errors[0].is_object()) {
    auto it = errors[0].find("message");
    if (it != errors[0].end() && it->is_string()) return it->get<std::string>();
  }
  return "The request failed. Please try again.";
}

std::expected<AgentStepResponse, std::string> decode_step_data(const Json& data) {
  static const char* const kData[] = {"agentStep"};
  // The wrapper around the result is itself read as a one-field record, so {"agentStep": ...} and
  // [...] both work.
  auto step = Fields{data, "struct StepData with 1 element", kData, 1}.get(0, true);
  if (!step) return Fail(step.error());
  static const char* const kResult[] = {"toolCalls", "content"};
  Fields result{**step, "struct GqlAgentStepResult with 2 elements", kResult, 2};
  auto calls = result.get(0, true);
  if (!calls) return Fail(calls.error());
  auto content = result.get(1, true);
  if (!content) return Fail(content.error());
  // Checked before the loop because iterating a null value would run zero times and pass for an
  // empty list of calls.
  if (!(*calls)->is_array()) {
    return Fail(std::string("invalid type for `toolCalls`: ") + (*calls)->type_name() +
                ", expected a sequence");
  }
  // The rotated token fields stay unset, as the reply is not searched for them.
  AgentStepResponse response;
  for (const auto& c : **calls) {
    auto call = decode_tool_call(c);
    if (!call) return Fail(call.error());
    response.tool_calls.push_back(std::move(*call));
  }
  auto text = string_of(*content, "content");
  if (!text) return Fail(text.error());
  response.content = std::move(*text);
  return response;
}

std::expected<std::optional<BlockAnalysis>, std::string> decode_report_data(const Json& data) {
  static const char* const kData[] = {"reportBlockCompleted"};
  auto report = Fields{data, "struct ReportData with 1 element", kData, 1}.get(0, false);
  if (!report) return Fail(report.error());
  // nullptr means the key is missing and must be tested first, before the pointer is followed to
  // look for JSON null. Both cases are a valid empty result, not an error.
  if (!*report || (*report)->is_null()) return std::optional<BlockAnalysis>{};
  static const char* const kAnalysis[] = {"explanation", "suggestedCommand"};
  Fields f{**report, "struct GqlBlockAnalysis with 2 elements", kAnalysis, 2};
  auto explanation = f.get(0, true);
  if (!explanation) return Fail(explanation.error());
  auto text = string_of(*explanation, "explanation");
  if (!text) return Fail(text.error());
  BlockAnalysis analysis;
  analysis.explanation = std::move(*text);
  // The reply carries no confidence, so a decoded analysis gets full confidence.
  analysis.confidence = 1.0F;
  auto suggested = f.get(1, false);
  if (!suggested) return Fail(suggested.error());
  // A missing or null suggestion leaves the command unset, while one of another type, such as a
  // number, fails the whole decode.
  if (*suggested && !(*suggested)->is_null()) {
    auto command = string_of(*suggested, "suggestedCommand");
    if (!command) return Fail(command.error());
    analysis.suggested_command = std::move(*command);
  }
  return std::optional<BlockAnalysis>(std::move(analysis));
}

// An empty load_settings is kept as it is; agent_step then falls back to loading the settings
// itself.
GraphqlBackend::GraphqlBackend(std::shared_ptr<kelmora::api::ApiClient> client,
                               std::function<settings::AppSettings()> load_settings)
    : client_(client ? std::move(client) : kelmora::api::make_backend_client()),
      load_settings_(std::move(load_settings)) {}

LlmResult<AgentQueryResponse> GraphqlBackend::query(AgentQuery) {
  return std::unexpected(LlmCallError::not_applicable());
}

LlmResult<AgentQueryResponse> GraphqlBackend::submit_tool_results(Uuid, std::vector<ActionResult>) {
  return std::unexpected(LlmCallError::not_applicable());
}

LlmResult<AgentStepResponse> GraphqlBackend::agent_step(AgentStepRequest request) {
  Json messages = Json::array();
  for (const auto& m : request.messages) {
    Json message{{"role", role_name(m.role)}, {"content", m.content}};
    // Optional keys are left out of the message and not sent as null.
    if (m.tool_call_id) message["toolCallId"] = *m.tool_call_id;
    if (!m.tool_calls.empty()) {
      // The ordered type writes id, name, args_json in this order; plain Json would sort the keys
      // and put args_json first.
      nlohmann::ordered_json calls = nlohmann::ordered_json::array();
      for (const auto& c : m.tool_calls) {
        calls.push_back({{"id", c.id}, {"name", c.name}, {"args_json", c.args_json}});
      }
      // The calls travel as a JSON string inside the message. The replace handler turns ill-formed
      // UTF-8 into U+FFFD, where the default handler would throw. An indent of -1 keeps the text
      // on one line.
      message["toolCallsJson"] = calls.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    messages.push_back(std::move(message));
  }
  Json tools = Json::array();
  for (const auto& t : request.tools) {
    tools.push_back(
        {{"name", t.name}, {"description", t.description}, {"parametersJson", t.parameters_json}});
  }
  const Json variables{{"input",
                        {{"modelName", request.model_name},
                         {"system", request.system},
                         {"messages", std::move(messages)},
                         {"tools", std::move(tools)}}}};

  // Obtained anew for each step, so the backend holds no copy of the settings that could go stale.
  const settings::AppSettings settings =
      load_settings_ ? load_settings_() : settings::AppSettings::load();
  auto headers = custom_model_request_headers(settings, request.model_name);
  // A model that is not configured ends the step before anything is sent, and the sentence for the
  // user becomes the error text.
  if (!headers) return std::unexpected(LlmCallError::internal(headers.error()));

  auto reply = client_->graphql_query(kAgentStepDocument, variables, kStepTimeoutSecs, *headers);
  auto data = reply_data(reply, "[agent_step] GraphQL errors: ");
  if (!data) return std::unexpected(std::move(data.error()));
  auto decoded = decode_step_data(*data);
  if (!decoded)
    return std::unexpected(LlmCallError::internal("parse agent_step response: " + decoded.error()));
  return std::move(*decoded);
}

LlmResult<BlockAnalysis> GraphqlBackend::report_block_completed(BlockCompletedReport report) {
  // Successful commands are not analysed, so no request is made for them.
  if (!report.block.failed) return std::unexpected(LlmCallError::not_applicable());
  // The working directory and the output are raw bytes that need not be UTF-8, so both are
  // converted before they enter the JSON. A block without an exit code is sent as -1.
  const Json variables{{"input",
                        {{"command", report.block.command},
                         {"cwd", kelmora_common::utf8_lossy(report.block.cwd.native())},
                         {"exitCode", report.block.exit_code.value_or(-1)},
                         {"outputText", kelmora_common::utf8_lossy(report.block.output)},
                         {"modelName", "gpt-4o"}}}};
  auto reply = client_->graphql_query(kReportBlockCompletedDocument, variables, kReportTimeoutSecs);
  auto data = reply_data(reply, "[graphql] execution errors: ");
  if (!data) return std::unexpected(std::move(data.error()));
  auto decoded = decode_report_data(*data);
  if (!decoded) {
    return std::unexpected(
        LlmCallError::internal("Failed to parse analysis response: " + decoded.error()));
  }
  // An empty optional means the reply was well formed but held no analysis, which gets its own
  // text apart from parse failures.
  if (!*decoded)
    return std::unexpected(LlmCallError::internal("GraphQL response contains empty analysis data"));
  return std::move(**decoded);
}

std::shared_ptr<AgentApiBackend> create_agent_backend(
    std::shared_ptr<kelmora::api::ApiClient> client) {
  // A variable that is unset or not valid UTF-8 counts as "graphql". Lower-casing lets "MOCK"
  // select the mock.
  const char* raw = std::getenv("KELMORA_AGENT_API");
  const std::string value =
      kelmora_common::ascii_lower(raw && kelmora_common::is_valid_utf8(raw) ? raw : "graphql");
  if (value == "mock") return std::make_shared<MockBackend>();
  // An empty value selects GraphQL silently; an unknown one does the same but logs a warning.
  if (value != "graphql" && !value.empty()) {
    kelmora_common::log_warn(kTarget,
                             "KELMORA_AGENT_API={} is unknown; using graphql backend (supported: "
                             "graphql, mock)",
                             value);
  }
  return std::make_shared<GraphqlBackend>(std::move(client));
}

// The backend is held by value, so it lives until the blocking call returns. A failed step is sent
// like a successful one, and the receiver sees the error.
void agent_step_thread(kelmora_common::Sender<LlmResult<AgentStepResponse>> sender,
                       AgentStepRequest request, std::shared_ptr<AgentApiBackend> backend) {
  auto result = backend->agent_step(std::move(request));
  sender.send(std::move(result));
}

}  // namespace kelmora::agent::api
