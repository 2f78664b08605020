#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora/agent/api/error_display.hpp"
#include "kelmora_common/channel.hpp"

namespace kelmora::api {
class ApiClient;
}
namespace kelmora::settings {
struct AppSettings;
}

// One-shot model calls that do not go through the task pipeline: the self-heal fix loop
// and block analysis, and AI commit messages.
namespace kelmora::agent::api {

using Uuid = std::array<std::uint8_t, 16>;
Uuid random_uuid();

enum class StepRole : std::uint8_t { User, Assistant, Tool };

struct StepToolCall {
  std::string id;
  std::string name;
  std::string args_json;
  friend bool operator==(const StepToolCall&, const StepToolCall&) = default;
};

struct StepMessage {
  std::string content;
  std::vector<StepToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
  StepRole role = StepRole::User;
};

struct StepTool {
  std::string name;
  std::string description;
  std::string parameters_json;
};

struct AgentStepRequest {
  std::string model_name;
  std::string system;
  std::vector<StepMessage> messages;
  std::vector<StepTool> tools;
};

struct AgentStepResponse {
  std::vector<StepToolCall> tool_calls;
  std::string content;
  std::optional<std::string> rotated_refresh_token;
  std::optional<std::string> rotated_access_token;
  std::optional<std::int64_t> rotated_access_token_expires_in;
};

struct BlockSummary {
  std::string command;
  std::filesystem::path cwd;
  std::string output;
  std::optional<std::int32_t> exit_code;
  bool failed = false;
};

struct FileContent {
  std::filesystem::path path;
  std::optional<std::string> text;  // nullopt: unreadable
};

struct BlockCompletedReport {
  BlockSummary block;
  std::vector<std::filesystem::path> relevant_files;
  std::optional<std::string> git_branch;
  std::uint32_t changed_count = 0;
  std::uint32_t untracked_count = 0;
  std::optional<std::vector<FileContent>> file_contents;
};

struct BlockAnalysis {
  std::string explanation;
  std::optional<std::string> suggested_command;
  float confidence = 0.0F;
  std::optional<std::string> rotated_refresh_token;
  std::optional<std::string> rotated_access_token;
  std::optional<std::int64_t> rotated_access_token_expires_in;
};

// The action protocol; only the mock answers it.
namespace action {
struct Message {
  std::string text;
};
struct RunCommand {
  std::string command;
  std::string reason;
};
struct Done {};
struct ReadFiles {
  std::vector<std::filesystem::path> paths;
};
struct ListDirectory {
  std::filesystem::path path;
  bool recursive = false;
};
struct Grep {
  std::string pattern;
  std::filesystem::path path;
};
struct SearchCodebase {
  std::string query;
  std::filesystem::path repo_root;
};
struct WriteFile {
  std::filesystem::path path;
  std::string content;
};
struct EditFile {
  std::filesystem::path path;
  std::string old_str;
  std::string new_str;
};
}  // namespace action

using AgentActionKind = std::variant<action::Message, action::RunCommand, action::Done,
                                     action::ReadFiles, action::ListDirectory, action::Grep,
                                     action::SearchCodebase, action::WriteFile, action::EditFile>;

struct AgentAction {
  Uuid id{};
  AgentActionKind kind;
  bool requires_approval = false;
};

struct AgentQuery {
  std::string query;
  std::filesystem::path cwd;
  std::vector<BlockSummary> recent_blocks;  // newest last
  std::optional<std::string> repo_info;
  std::optional<std::filesystem::path> repo_root;
};

struct AgentQueryResponse {
  Uuid conversation_id{};
  std::vector<AgentAction> actions;
};

struct ActionResult {
  AgentActionKind action;
  std::string output;
};

template <typename T>
using LlmResult = std::expected<T, LlmCallError>;

// Stateless; shared by reference counting and callable from any thread. Every call
// blocks until its answer is complete.
class AgentApiBackend {
 public:
  virtual ~AgentApiBackend() = default;
  virtual LlmResult<AgentQueryResponse> query(AgentQuery query) = 0;
  virtual LlmResult<BlockAnalysis> report_block_completed(BlockCompletedReport report) = 0;
  virtual LlmResult<AgentQueryResponse> submit_tool_results(Uuid conversation_id,
                                                            std::vector<ActionResult> results) = 0;
  virtual LlmResult<AgentStepResponse> agent_step(AgentStepRequest request) = 0;
};

// The two operations as GraphQL mutations through the backend client.
class GraphqlBackend final : public AgentApiBackend {
 public:
  // A client of the backend origin of its own and the settings file unless given. The
  // threads that run the calls hold the backend, and with it a share of the client.
  explicit GraphqlBackend(std::shared_ptr<kelmora::api::ApiClient> client = nullptr,
                          std::function<settings::AppSettings()> load_settings = {});
  LlmResult<AgentQueryResponse> query(AgentQuery query) override;
  LlmResult<BlockAnalysis> report_block_completed(BlockCompletedReport report) override;
  LlmResult<AgentQueryResponse> submit_tool_results(Uuid conversation_id,
                                                    std::vector<ActionResult> results) override;
  LlmResult<AgentStepResponse> agent_step(AgentStepRequest request) override;

 private:
  std::shared_ptr<kelmora::api::ApiClient> client_;
  std::function<settings::AppSettings()> load_settings_;
};

// Something with a name and a description of any number of lines (a file and its text).
struct DescribedItem {
  std::string_view name;
  std::optional<std::string_view> description;
};

// The item on one line: the name, ": ", then the description's first five lines joined
// by " | " (CR LF ends a line like LF). Nothing for an item without a description.
std::optional<std::string> described_item_summary(const DescribedItem& item);

// Canned local answers, so the one-shot features work without the service.
class MockBackend final : public AgentApiBackend {
 public:
  LlmResult<AgentQueryResponse> query(AgentQuery query) override;
  LlmResult<BlockAnalysis> report_block_completed(BlockCompletedReport report) override;
  LlmResult<AgentQueryResponse> submit_tool_results(Uuid conversation_id,
                                                    std::vector<ActionResult> results) override;
  LlmResult<AgentStepResponse> agent_step(AgentStepRequest request) override;
};

// "mock" (any capitals) in KELMORA_AGENT_API gives the mock; anything else GraphQL through
// `client` (one of its own when null).
std::shared_ptr<AgentApiBackend> create_agent_backend(
    std::shared_ptr<kelmora::api::ApiClient> client = nullptr);

extern const std::string_view kAgentStepDocument;
extern const std::string_view kReportBlockCompletedDocument;

// Decoders of the GraphQL replies' "data" values (object or positional array form).
std::expected<AgentStepResponse, std::string> decode_step_data(const nlohmann::json& data);
// nullopt when "reportBlockCompleted" is missing or null.
std::expected<std::optional<BlockAnalysis>, std::string> decode_report_data(
    const nlohmann::json& data);

// The error text of a GraphQL "errors" value.
std::string graphql_error_text(const nlohmann::json& errors);

// The body of a self-heal step thread: one step, its result sent once (dropped when
// nobody waits any more).
void agent_step_thread(kelmora_common::Sender<LlmResult<AgentStepResponse>> sender,
                       AgentStepRequest request, std::shared_ptr<AgentApiBackend> backend);

}  // namespace kelmora::agent::api
