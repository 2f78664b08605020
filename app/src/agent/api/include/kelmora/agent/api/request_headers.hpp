#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::settings {
struct AppSettings;
struct ProviderKeys;
}  // namespace kelmora::settings

// The model configuration of one agent request as backend headers: a custom endpoint, the
// user's provider key or local server, and whether the backend may use its own keys.
namespace kelmora::agent::api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "anthropic", "openai", …, "ollama", "lmstudio", or nullopt for an id no rule claims.
std::optional<std::string_view> model_provider(std::string_view model_id);

// The provider's entry when it is set and not empty (the base URL for local servers).
std::optional<std::string> provider_entry(const settings::ProviderKeys& keys,
                                          std::string_view provider);

// The headers to send, in order, or the sentence telling the user what to configure.
std::expected<HeaderList, std::string> custom_model_request_headers(
    const settings::AppSettings& settings, std::string_view model_id);

}  // namespace kelmora::agent::api
