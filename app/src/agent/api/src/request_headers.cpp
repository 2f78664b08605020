/*
 * Builds the headers that tell the backend which model endpoint and key a request uses, from the
 * user's settings. A custom model with the requested id is tried first and settles the list alone;
 * otherwise the id's prefix picks a provider name, and that name picks the stored entry. With
 * neither an entry nor permission to fall back, the caller gets an error text instead of headers.
 * The prefix table and the entry lookup must spell provider names alike.
 */
#include "kelmora/agent/api/request_headers.hpp"

#include <array>

#include "settings/app_settings.hpp"

namespace kelmora::agent::api {

namespace {

constexpr std::string_view kBaseUrl = "X-Custom-Base-Url";
constexpr std::string_view kModel = "X-Custom-Model";
constexpr std::string_view kApiKey = "X-User-Api-Key";
constexpr std::string_view kFallbackHeader = "X-Fallback-Allowed";

struct PrefixRule {
  std::string_view prefix;
  std::string_view provider;
};

// The first matching rule wins, and a prefix counts only at the start of the id:
// "openrouter/claude-x" goes to openrouter, not anthropic.
constexpr std::array kPrefixRules{
    PrefixRule{"claude-", "anthropic"},
    PrefixRule{"gpt-", "openai"},
    PrefixRule{"o1-", "openai"},
    PrefixRule{"o3-", "openai"},
    PrefixRule{"o4-", "openai"},
    PrefixRule{"gemini-", "google"},
    PrefixRule{"google/", "google"},
    PrefixRule{"grok-", "xai"},
    PrefixRule{"groq/", "groq"},
    PrefixRule{"cerebras/", "cerebras"},
    PrefixRule{"openrouter/", "openrouter"},
    PrefixRule{"ollama/", "ollama"},
    PrefixRule{"lmstudio/", "lmstudio"},
};

// An empty string counts as unset, so a blank provider entry reads as none.
std::optional<std::string> present(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

void add(HeaderList& list, std::string_view name, std::string value) {
  list.emplace_back(std::string(name), std::move(value));
}

}  // namespace

std::optional<std::string_view> model_provider(std::string_view model_id) {
  // The bare id has no dash, so the "o3-" rule would miss it.
  if (model_id == "o3") return "openai";
  for (const auto& rule : kPrefixRules) {
    if (model_id.starts_with(rule.prefix)) return rule.provider;
  }
  return std::nullopt;
}

std::optional<std::string> provider_entry(const settings::ProviderKeys& keys,
                                          std::string_view provider) {
  if (provider == "anthropic") return present(keys.anthropic);
  if (provider == "openai") return present(keys.openai);
  if (provider == "google") return present(keys.google);
  if (provider == "xai") return present(keys.xai);
  if (provider == "groq") return present(keys.groq);
  if (provider == "cerebras") return present(keys.cerebras);
  if (provider == "openrouter") return present(keys.openrouter);
  // For the two local servers the entry is a base URL.
  if (provider == "ollama") return present(keys.ollama_base_url);
  if (provider == "lmstudio") return present(keys.lmstudio_base_url);
  return std::nullopt;
}

std::expected<HeaderList, std::string> custom_model_request_headers(
    const settings::AppSettings& settings, std::string_view model_id) {
  const std::string fallback = settings.allow_kelmora_fallback ? "true" : "false";
  HeaderList list;
  for (const auto& custom : settings.custom_models) {
    // Ids must match exactly, and the first match returns at once: a custom model called "gpt-x"
    // never reaches the prefix rules or the missing-key error below.
    if (custom.model_id != model_id) continue;
    add(list, kBaseUrl, custom.base_url);
    add(list, kModel, custom.model_id);
    if (custom.api_key) add(list, kApiKey, *custom.api_key);
    add(list, kFallbackHeader, fallback);
    return list;
  }

  bool has_key = false;
  bool has_endpoint = false;
  const auto provider = model_provider(model_id);
  if (provider) {
    if (auto entry = provider_entry(settings.provider_keys, *provider)) {
      add(list, kApiKey, *entry);
      has_key = true;
      // Local servers are reached through the backend as OpenAI-compatible endpoints.
      if (*provider == "ollama" || *provider == "lmstudio") {
        add(list, kBaseUrl, std::move(*entry));
        add(list, kModel, std::string(model_id));
        has_endpoint = true;
      }
    }
  }
  add(list, kFallbackHeader, fallback);
  // An id with no matching prefix ends here too. With fallback on, "mistral-7b" passes and yields
  // just "X-Fallback-Allowed: true".
  if (!has_key && !has_endpoint && !settings.allow_kelmora_fallback) {
    const std::string blanks(18, ' ');
    return std::unexpected("Kelmora key fallback is disabled and no API key is configured for" +
                           blanks + "the provider of '" + std::string(model_id) +
                           "'. Add your key under Settings → Agent →" + blanks +
                           "Models & keys, or enable the fallback toggle.");
  }
  return list;
}

}  // namespace kelmora::agent::api
