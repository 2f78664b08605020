#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora::settings {

enum class AgentBackend : std::uint8_t { Mock, Cloud, Ollama };
enum class ApprovalMode : std::uint8_t { Manual, Suggest, Auto };
enum class ContextScope : std::uint8_t { CurrentDir, Workspace, GitTracked };
enum class EmbeddingsBackend : std::uint8_t { Local, Cloud };

// The user's model-provider keys (secrets) and local model-server addresses. Unset
// differs from the empty string.
struct ProviderKeys {
  std::optional<std::string> anthropic, openai, google, xai, groq, cerebras, openrouter;
  std::optional<std::string> ollama_base_url, lmstudio_base_url;
  friend bool operator==(const ProviderKeys&, const ProviderKeys&) = default;

  // The value of a provider id ("anthropic" ... "openrouter", "ollama" and "lmstudio" for
  // the base URLs); none when unset or empty, and for any other id.
  std::optional<std::string> get(std::string_view provider) const;
  // Stores `value` for the provider; an unknown id is ignored.
  void set(std::string_view provider, std::string value);
};

struct CustomModel {
  std::string name;
  std::string base_url;
  std::string model_id;
  std::optional<std::string> api_key;  // secret
  friend bool operator==(const CustomModel&, const CustomModel&) = default;
};

struct AgentAutonomySettings {
  ApprovalMode approval_mode = ApprovalMode::Suggest;
  bool auto_run_safe_commands = true;
  // Stored as given; the agent bounds it when it counts steps.
  std::uint32_t max_agent_steps = 200;
  bool proactive_error_scanning = false;
  bool auto_fix_on_failure = true;
  ContextScope context_scope = ContextScope::Workspace;
  friend bool operator==(const AgentAutonomySettings&, const AgentAutonomySettings&) = default;
};

struct IndexSettings {
  bool enabled = true;
  bool auto_index = true;
  EmbeddingsBackend embeddings = EmbeddingsBackend::Local;
  bool respect_gitignore = true;
  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

// The application settings of app_settings.json. The configured MCP servers live in
// their own file and are not part of this record's JSON form.
struct AppSettings {
  AgentBackend agent_backend = AgentBackend::Mock;
  std::string selected_model = "claude-sonnet-4-6";
  ProviderKeys provider_keys;
  std::vector<CustomModel> custom_models;
  bool telemetry_enabled = false;
  bool crash_reporting_enabled = false;
  bool cloud_conversation_storage_enabled = false;
  bool allow_kelmora_fallback = true;
  AgentAutonomySettings agent;
  IndexSettings index;
  // The site the settings window's account dashboard, privacy and documentation links open
  // on; unset (the default) means the origin fixed at build time, else the local
  // development one, http://127.0.0.1:3000.
  std::optional<std::string> web_origin;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;

  // A fresh read of the file: the defaults when it is missing, unreadable or invalid
  // (an invalid file is logged with its path and kept until a save sets it aside).
  static AppSettings load();
  // Writes the file atomically (0600) and makes the record the snapshot, even when
  // the write fails.
  static kelmora_common::Result<void> save(const AppSettings& settings);
  // The process-wide snapshot, loaded from the file on first use.
  static std::shared_ptr<const AppSettings> current();
};

std::filesystem::path app_settings_path();

// The step limit the agent applies: 0 counts as 1, above 1000 as 1000.
std::uint32_t effective_max_agent_steps(const AgentAutonomySettings& agent);

// Fails only when a secret cannot be protected.
kelmora_common::Result<std::string> serialize_app_settings(const AppSettings& settings);

}  // namespace kelmora::settings
