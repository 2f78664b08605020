/*
 * Pins the headers an agent request carries for a model id under given settings. A matching custom
 * model takes precedence over the provider that the id's prefix points to. Where no custom model
 * matches and the provider has no key, the fallback setting decides between sending the request
 * without a key and refusing it. Lists are compared whole, so header order counts.
 */
#include <gtest/gtest.h>

#include "kelmora/agent/api/request_headers.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::agent::api {
namespace {

using settings::AppSettings;
using settings::CustomModel;

// A refusal is recorded as a failure naming the model, and an empty list stands in for the absent
// value.
HeaderList headers(const AppSettings& s, std::string_view model) {
  auto h = custom_model_request_headers(s, model);
  EXPECT_TRUE(h) << model;
  return h.value_or(HeaderList{});
}

TEST(RequestHeadersTest, ACustomModelWinsOverItsProviderRule) {
  AppSettings s;
  s.allow_kelmora_fallback = false;
  s.provider_keys.openai = "sk-openai";
  // Both entries carry the id gpt-4o and the first is expected, so k2 is not sent. Mine has no
  // key, and the OpenAI key does not stand in for it: no X-User-Api-Key appears.
  s.custom_models = {CustomModel{"Mine", "https://llm.example/v1", "gpt-4o", std::nullopt},
                     CustomModel{"Second", "https://other/v1", "gpt-4o", "k2"}};
  EXPECT_EQ(headers(s, "gpt-4o"), (HeaderList{{"X-Custom-Base-Url", "https://llm.example/v1"},
                                              {"X-Custom-Model", "gpt-4o"},
                                              {"X-Fallback-Allowed", "false"}}));
  // An empty custom key still counts as set, so its header goes out with an empty value, third
  // after base URL and model. An empty provider key counts as none, as the next test shows.
  s.custom_models[0].api_key = "";
  EXPECT_EQ(headers(s, "gpt-4o")[2], (std::pair<std::string, std::string>{"X-User-Api-Key", ""}));
}

TEST(RequestHeadersTest, ProviderKeysAndFallback) {
  AppSettings s;
  s.provider_keys.anthropic = "sk-ant";
  EXPECT_EQ(headers(s, "claude-sonnet-4-6"),
            (HeaderList{{"X-User-Api-Key", "sk-ant"}, {"X-Fallback-Allowed", "true"}}));
  s.provider_keys.anthropic = "";
  EXPECT_EQ(headers(s, "claude-sonnet-4-6"), (HeaderList{{"X-Fallback-Allowed", "true"}}));
  s.allow_kelmora_fallback = false;
  auto refused = custom_model_request_headers(s, "claude-sonnet-4-6");
  ASSERT_FALSE(refused);
  const std::string blanks(18, ' ');
  EXPECT_EQ(refused.error(),
            "Kelmora key fallback is disabled and no API key is configured for" + blanks +
                "the provider of 'claude-sonnet-4-6'. Add your key under Settings → Agent →" +
                blanks + "Models & keys, or enable the fallback toggle.");
  // No provider rule matches this id, so with the fallback off it is refused too.
  EXPECT_FALSE(custom_model_request_headers(s, "mistral-large"));
}

TEST(RequestHeadersTest, LocalServersAreSentAsEndpoints) {
  AppSettings s;
  s.allow_kelmora_fallback = false;
  // The server's address fills both the key and the base URL header, and the model keeps its
  // "ollama/" prefix.
  s.provider_keys.ollama_base_url = "http://127.0.0.1:11434";
  EXPECT_EQ(headers(s, "ollama/llama3"),
            (HeaderList{{"X-User-Api-Key", "http://127.0.0.1:11434"},
                        {"X-Custom-Base-Url", "http://127.0.0.1:11434"},
                        {"X-Custom-Model", "ollama/llama3"},
                        {"X-Fallback-Allowed", "false"}}));
  s.provider_keys.lmstudio_base_url = "";
  EXPECT_FALSE(custom_model_request_headers(s, "lmstudio/qwen"));
}

TEST(RequestHeadersTest, ProviderRules) {
  // Matching is case-sensitive, and o3 needs either the whole id or a following dash: "o3-mini" is
  // OpenAI's, "o3mini" has no provider.
  struct Case {
    const char* id;
    std::optional<std::string_view> provider;
  } cases[] = {
      {"claude-3", "anthropic"},
      {"Claude-3", std::nullopt},
      {"o3", "openai"},
      {"o3-mini", "openai"},
      {"o1", std::nullopt},
      {"o3mini", std::nullopt},
      {"o4-mini", "openai"},
      {"gemini-2", "google"},
      {"google/gemma", "google"},
      {"grok-3", "xai"},
      {"groq/llama", "groq"},
      {"cerebras/x", "cerebras"},
      {"openrouter/x", "openrouter"},
      {"ollama/x", "ollama"},
      {"lmstudio/x", "lmstudio"},
      {"mistral-large", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_provider(c.id), c.provider) << c.id;
}

}  // namespace
}  // namespace kelmora::agent::api
