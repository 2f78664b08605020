#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/pipeline/events.hpp"

namespace kelmora::api {
class ApiClient;
struct ApiError;
}  // namespace kelmora::api
namespace kelmora::settings {
struct AppSettings;
}
namespace kelmora_common {
class Clock;
}

// The requests a turn makes about its backend task: creating it and answering its tool
// calls, with the backend's refusals mapped to pipeline errors.
namespace kelmora::agent::pipeline {

// An image of a request. Only the media type and the data go to the backend; the name and
// the path are what the request's block shows and keeps.
struct ChatAttachment {
  std::string media_type;  // "image/png"
  std::string data;        // base64
  std::string name;
  std::optional<std::filesystem::path> path;
  friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};

struct ChatMessage {
  std::string role;  // "user", "assistant", …
  std::string content;
  std::vector<ChatAttachment> attachments;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// One tool offered to the model: name, description and its parameter schema as JSON text.
struct ToolDeclaration {
  std::string name;
  std::string description;
  std::string parameters;
};

struct ToolCatalog {
  std::vector<ToolDeclaration> mcp_tools;
  std::vector<ToolDeclaration> mcp_prompts;
  std::vector<ToolDeclaration> mcp_resources;
  std::vector<ToolDeclaration> local_tools;
};

// What the pipeline needs of the rest of the program. Shared by every thread of a turn.
struct BackendServices {
  // Every thread of a turn holds these services, and with them a share of the client.
  std::shared_ptr<kelmora::api::ApiClient> client;
  // The current settings, read once per task; AppSettings::load when empty.
  std::function<settings::AppSettings()> load_settings;
  // The tools to declare to the model, taken once per task; none when empty.
  std::function<ToolCatalog()> tool_catalog;
  kelmora_common::Clock* clock = nullptr;  // the real clock when null (stream back-off)
  std::chrono::seconds stream_read_timeout{90};
  std::chrono::seconds stream_connect_timeout{10};

  kelmora::api::ApiClient& api() const;
  settings::AppSettings settings() const;
  kelmora_common::Clock& time() const;
};

using Services = std::shared_ptr<const BackendServices>;

// Services of their own: a client of the backend origin, the settings file, no tool
// catalogue.
Services default_services();

// Task ids go into URL paths, so only a plain token is accepted.
bool is_valid_task_id(std::string_view task_id);

// The task id, or why the task could not be created.
std::expected<std::string, PipelineError> create_task(
    const BackendServices& services, std::string_view model_name, std::string_view system,
    std::string_view query, const std::vector<ChatMessage>& messages, std::string_view agent_mode);

// Answers one tool call of a running task. Failures are Network errors.
std::expected<void, PipelineError> post_tool_result(const BackendServices& services,
                                                    std::string_view task_id,
                                                    std::string_view call_id,
                                                    std::string_view output, bool is_error);

// The error text of a backend refusal body ({"error": "…"}), if any.
std::optional<std::string> backend_error_text(std::string_view body);

// The local clock time ("3:05 PM") at which a usage limit ends, from the text after
// "please wait" ("2m 30s"), or the empty string.
std::string usage_limit_reset_time(std::string_view error_text,
                                   std::chrono::system_clock::time_point now);

// How task creation reports an error of the API client.
PipelineError map_create_error(const kelmora::api::ApiError& error,
                               std::chrono::system_clock::time_point now);

}  // namespace kelmora::agent::pipeline
