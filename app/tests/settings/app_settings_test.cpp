/*
 * Checks how the application's settings turn from JSON text into a record and back, with secrets
 * protected on the way out and opened on the way in. parse_app_settings is strict and fails on one
 * bad value, while AppSettings::load replaces just that value with its default. AppSettings::save
 * writes the file and publishes a new shared record, which AppSettings::current hands out. Tests
 * that use keys or files create a TempHome first, because the key file and the settings file are
 * both found through it.
 */
#include "settings/app_settings.hpp"

#include <gtest/gtest.h>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "settings/secret_box.hpp"
#include "settings/testing/hooks.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::testing::TempHome;

TEST(AppSettings, EmptyObjectIsTheDefaultRecord) {
  TempHome home;
  auto r = parse_app_settings("{}");
  ASSERT_TRUE(r);
  const AppSettings& s = *r;
  EXPECT_EQ(s.agent_backend, AgentBackend::Mock);
  EXPECT_EQ(s.selected_model, "claude-sonnet-4-6");
  EXPECT_EQ(s.provider_keys, ProviderKeys{});
  EXPECT_TRUE(s.custom_models.empty());
  // Anything that sends data away stays off until the file turns it on.
  EXPECT_FALSE(s.telemetry_enabled || s.crash_reporting_enabled ||
               s.cloud_conversation_storage_enabled);
  EXPECT_TRUE(s.allow_kelmora_fallback);
  EXPECT_EQ(s.agent, AgentAutonomySettings{});
  // The line above compares two default records and would pass with any default, so the number
  // itself is pinned here.
  EXPECT_EQ(s.agent.max_agent_steps, 200u);
  EXPECT_EQ(s.index, IndexSettings{});
}

TEST(AppSettings, StrictReadRules) {
  TempHome home;
  // max_agent_turns is a second name for max_agent_steps: either is read alone, but both together
  // are refused. Null is accepted for a single provider key, which is optional, but not for a list
  // or a nested record. A custom model needs its first three fields, by name or by position, and
  // may lack the key. Unknown names such as mcp_servers are passed over. Zero steps read well, as
  // the lower bound is applied later by effective_max_agent_steps.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"agent": {"max_agent_turns": 50}})", true},
      {R"({"agent": {"max_agent_steps": 5, "max_agent_turns": 50}})", false},
      {R"({"agent": {"max_agent_steps": -1}})", false},
      {R"({"agent": {"max_agent_steps": 0}})", true},
      {R"({"agent": {"approval_mode": "Suggest"}})", false},
      {R"({"agent": {"approval_mode": {"auto": null}}})", true},
      {R"({"index": {"embeddings": "ollama"}})", false},
      {R"({"index": {"embeddings": ""}})", false},
      {R"({"custom_models": [{"name": "n", "base_url": "u"}]})", false},
      {R"({"custom_models": [{"name": "n", "base_url": "u", "model_id": "m"}]})", true},
      {R"({"custom_models": [["n", "u", "m"]]})", true},
      {R"({"custom_models": null})", false},
      {R"({"provider_keys": null})", false},
      {R"({"agent": null})", false},
      {R"({"provider_keys": {"openai": null}})", true},
      {R"({"provider_keys": {"openai": 5}})", false},
      {R"({"mcp_servers": [{"name": "legacy"}]})", true},
      {R"({"telemetry_enabled": 1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_app_settings(c.text).has_value(), c.ok) << c.text;
  // The value given under the other name must land in the field: 50, not the default 200.
  EXPECT_EQ(parse_app_settings(R"({"agent": {"max_agent_turns": 50}})")->agent.max_agent_steps,
            50u);
}

TEST(AppSettings, SecretsAreNeverWrittenInTheClear) {
  TempHome home;
  AppSettings s;
  s.provider_keys.openai = "sk-live-very-secret";
  s.provider_keys.ollama_base_url = "http://127.0.0.1:11434";
  // The fourth value is this model's own key, which must be protected just like the provider keys.
  s.custom_models.push_back({"Mine", "http://127.0.0.1:8000", "my-model", "custom-secret"});
  auto text = serialize_app_settings(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("sk-live-very-secret"), std::string::npos);
  EXPECT_EQ(text->find("custom-secret"), std::string::npos);
  // Base URLs are not secrets and stay readable in the file; a key that is not set is written as
  // null, not left out.
  EXPECT_NE(text->find("\"ollama_base_url\": \"http://127.0.0.1:11434\""), std::string::npos);
  EXPECT_NE(text->find("\"anthropic\": null"), std::string::npos);
  auto back = parse_app_settings(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);

  // A key in the clear still reads, and is protected when written back.
  auto clear = parse_app_settings(R"({"provider_keys": {"openai": "sk-clear"}})");
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->provider_keys.openai, "sk-clear");
  EXPECT_EQ(serialize_app_settings(*clear)->find("sk-clear"), std::string::npos);
}

TEST(AppSettings, ProtectedTextFromAnotherKeyFailsTheRead) {
  TempHome home;
  auto p = protect_secret("x");
  ASSERT_TRUE(p);
  // The source set here stays in force for later calls, so it has to be put back before the test
  // ends. The check that follows is an EXPECT, which lets the restoring line run even when it
  // fails.
  set_secret_key_source([] { return kelmora_common::Result<SecretKey>(SecretKey{}); });
  EXPECT_FALSE(unprotect_secret(*p));
  set_secret_key_source(file_secret_key);
  // The same text opens again, so the failure above was due to the key and not to the text.
  EXPECT_EQ(unprotect_secret(*p).value(), "x");
}

// Each provider name reaches its own field and no other; the base URLs go by the short
// names; names compare byte for byte; an empty text reads as none.
TEST(AppSettings, ProviderKeysByName) {
  using Field = std::optional<std::string> ProviderKeys::*;
  // Member pointers reach the fields without get or set, so a mistake made alike in both would
  // still show.
  const std::pair<std::string_view, Field> names[] = {
      {"anthropic", &ProviderKeys::anthropic},
      {"openai", &ProviderKeys::openai},
      {"google", &ProviderKeys::google},
      {"xai", &ProviderKeys::xai},
      {"groq", &ProviderKeys::groq},
      {"cerebras", &ProviderKeys::cerebras},
      {"openrouter", &ProviderKeys::openrouter},
      {"ollama", &ProviderKeys::ollama_base_url},
      {"lmstudio", &ProviderKeys::lmstudio_base_url}};
  for (const auto& [name, field] : names) {
    ProviderKeys keys;
    keys.set(name, "value-of-" + std::string(name));
    ProviderKeys expected;
    expected.*field = "value-of-" + std::string(name);
    // Comparing whole records also catches a value that was stored in a second field.
    EXPECT_EQ(keys, expected) << name;
    EXPECT_EQ(keys.get(name), "value-of-" + std::string(name)) << name;
    keys.set(name, "");
    EXPECT_EQ(keys.*field, std::optional<std::string>("")) << name;
    EXPECT_EQ(keys.get(name), std::nullopt) << name;
  }

  // With every field filled, a name that wrongly matches any of them would either return "stored"
  // or change the record.
  ProviderKeys all;
  for (const auto& [name, field] : names) all.*field = "stored";
  const ProviderKeys before = all;
  for (std::string_view other :
       {"ollama_base_url", "lmstudio_base_url", "Anthropic", "openai ", "", "anthropicx"}) {
    EXPECT_EQ(all.get(other), std::nullopt) << other;
    all.set(other, "changed");
    EXPECT_EQ(all, before) << other;
  }
}

TEST(AppSettings, FileLayoutSnapshotAndInvalidFiles) {
  TempHome home;
  // Taken before the save, to show later that saving publishes a new record and does not alter one
  // already handed out.
  auto first = AppSettings::current();
  AppSettings s;
  s.selected_model = "my-model";
  // The file keeps 5000 as given. Limits apply only when the value is used:
  // effective_max_agent_steps turns 5000 into 1000 and 0 into 1.
  s.agent.max_agent_steps = 5000;
  ASSERT_TRUE(AppSettings::save(s));
  auto text = kelmora_common::read_file(app_settings_path()).value();
  EXPECT_TRUE(text.starts_with("{\n  \"agent_backend\": \"mock\",\n  \"selected_model\""));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_NE(text.find("\"custom_models\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"max_agent_steps\": 5000,"), std::string::npos);
  EXPECT_EQ(AppSettings::load(), s);
  EXPECT_EQ(AppSettings::current()->selected_model, "my-model");
  EXPECT_NE(first->selected_model, "my-model");  // an older reference keeps its record
  EXPECT_EQ(effective_max_agent_steps(s.agent), 1000u);
  EXPECT_EQ(effective_max_agent_steps(AgentAutonomySettings{.max_agent_steps = 0}), 1u);

  // A value that does not read falls back alone and stays in the file through the next
  // save; a key in the clear is read, and written protected.
  const std::string broken =
      R"({"provider_keys": {"openai": "sk-keep"}, "agent": {"max_agent_steps": -1}})";
  ASSERT_TRUE(kelmora_common::write_file_atomically(app_settings_path(), broken));
  auto read = AppSettings::load();
  EXPECT_EQ(read.provider_keys.openai, "sk-keep");
  EXPECT_EQ(read.agent, AgentAutonomySettings{});
  // The agent record still holds the defaults that stood in for -1. Since nothing changed it after
  // the load, the save puts -1 back instead of 200.
  ASSERT_TRUE(AppSettings::save(read));
  auto saved = kelmora_common::read_file(app_settings_path()).value();
  EXPECT_EQ(saved.find("sk-keep"), std::string::npos);
  EXPECT_NE(saved.find(R"("max_agent_steps": -1)"), std::string::npos);
}

}  // namespace
}  // namespace kelmora::settings
