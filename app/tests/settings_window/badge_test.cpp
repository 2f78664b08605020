// The model providers' display names that the settings pages show.

#include "settings_window/badge.hpp"

#include <gtest/gtest.h>

namespace kelmora::settings_window {
namespace {

// An id without a display name comes back unchanged, which the "mistral" and empty rows pin down.
// The "OpenAI" row expects its own spelling back.
TEST(WindowTexts, ProviderIdsMatchExactly) {
  struct NameCase {
    const char* id;
    const char* name;
  };
  const NameCase cases[] = {
      {"openai", "OpenAI"},
      {"OpenAI", "OpenAI"},
      {"xai", "xAI (Grok)"},
      {"google", "Google (Gemini)"},
      {"openrouter", "OpenRouter"},
      {"anthropic", "Anthropic"},
      {"groq", "Groq"},
      {"cerebras", "Cerebras"},
      {"mistral", "mistral"},
      {"", ""},
  };
  // Streaming the id names the failing row, since the loop runs on after a mismatch.
  for (const NameCase& c : cases) EXPECT_EQ(provider_display_name(c.id), c.name) << c.id;
}

}  // namespace
}  // namespace kelmora::settings_window
