/*
 * Turns a provider id into the name shown to the user by an exact, case-sensitive search of a
 * small table; an id without a row is returned unchanged, so it still has a label.
 */
#include "settings_window/badge.hpp"

#include <array>
#include <utility>

namespace kelmora::settings_window {

std::string provider_display_name(std::string_view provider_id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kProviderNames{{
      {"xai", "xAI (Grok)"},
      {"groq", "Groq"},
      {"openai", "OpenAI"},
      {"google", "Google (Gemini)"},
      {"cerebras", "Cerebras"},
      {"anthropic", "Anthropic"},
      {"openrouter", "OpenRouter"},
  }};
  for (const auto& [id, name] : kProviderNames) {
    if (id == provider_id) return std::string(name);
  }
  return std::string(provider_id);
}

}  // namespace kelmora::settings_window
