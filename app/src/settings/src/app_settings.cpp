/*
 * Turns the application's settings into JSON and back, and keeps a process-wide snapshot of them.
 * Loading passes the file's JSON to read_app, which hands nested objects to their own readers and
 * unprotects secrets on the way. Saving builds the JSON with secrets protected, gives it to the
 * file writer together with clear-text defaults and a read-back function for comparison, then
 * replaces the snapshot. The name tables tie both directions together, because readers and writers
 * find fields and enum words by position.
 */
#include "settings/app_settings.hpp"

#include <algorithm>

#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "record_json.hpp"
#include "settings/secret_box.hpp"
#include "settings/settings_file.hpp"
#include "settings/testing/hooks.hpp"
#include "snapshot.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// In these four word tables the position is the enumerator's value: readers cast the index to the
// enum and app_settings_json indexes the table with the enumerator. A word added or moved must
// match the enum's order.
constexpr std::string_view kBackends[] = {"mock", "cloud", "ollama"};
constexpr std::string_view kApprovalModes[] = {"manual", "suggest", "auto"};
constexpr std::string_view kScopes[] = {"current_dir", "workspace", "git_tracked"};
constexpr std::string_view kEmbeddings[] = {"local", "cloud"};

// Readers pass positions in these tables, not names: in read_app, 3 means "custom_models" and 10
// means "web_origin". Inserting a name in the middle shifts the later numbers, which must then
// change in the reader.
constexpr std::string_view kAppFields[] = {"agent_backend",
                                           "selected_model",
                                           "provider_keys",
                                           "custom_models",
                                           "telemetry_enabled",
                                           "crash_reporting_enabled",
                                           "cloud_conversation_storage_enabled",
                                           "allow_kelmora_fallback",
                                           "agent",
                                           "index",
                                           "web_origin"};
constexpr std::string_view kAgentFields[] = {"approval_mode",       "auto_run_safe_commands",
                                             "max_agent_steps",     "proactive_error_scanning",
                                             "auto_fix_on_failure", "context_scope"};
constexpr std::string_view kIndexFields[] = {"enabled", "auto_index", "embeddings",
                                             "respect_gitignore"};
// Must stay in the order of key_slots, since reading and writing pair name i with slot i.
constexpr std::string_view kKeyFields[] = {
    "anthropic",  "openai",          "google",           "xai", "groq", "cerebras",
    "openrouter", "ollama_base_url", "lmstudio_base_url"};
// Indexes below this go through protect_secret and unprotect_secret; the base URLs after them are
// stored as plain text. A new API key has to be placed before the URLs and this count raised, or
// it would be written in the clear.
constexpr std::size_t kSecretKeyCount = 7;  // the first seven are API keys
constexpr std::string_view kModelFields[] = {"name", "base_url", "model_id", "api_key"};

// Collects the first failure of a sequence of field reads.
struct Reads {
  std::optional<Error> error;
  template <typename T>
  T take(Result<T> r, T fallback = T{}) {
    // On failure the caller receives a placeholder and carries on, so a sequence needs a single
    // check of `error` at its end. The placeholder never gets out, because the readers discard the
    // whole record once `error` is set.
    if (r) return std::move(*r);
    // Later failures are dropped: if fields 1 and 4 are both bad, the message is about field 1.
    if (!error) error = r.error();
    return fallback;
  }
  void check(Result<void> r) {
    if (!r && !error) error = r.error();
  }
};

// The pointers refer into `k`, so they are valid only while that object lives and stays where it
// is.
std::array<std::optional<std::string>*, 9> key_slots(ProviderKeys& k) {
  return {&k.anthropic,  &k.openai,          &k.google,           &k.xai, &k.groq, &k.cerebras,
          &k.openrouter, &k.ollama_base_url, &k.lmstudio_base_url};
}

Result<std::optional<std::string>> read_secret(const RecordReader& r, std::size_t index) {
  auto v = r.optional_string(index);
  // Returns both a read error and an absent value as they are; only text that is present is
  // unprotected.
  if (!v || !*v) return v;
  auto plain = unprotect_secret(**v);
  if (!plain) return std::unexpected(plain.error());
  return std::optional<std::string>(std::move(*plain));
}

Result<ProviderKeys> read_keys(const Json& value) {
  auto r = RecordReader::open(value, kKeyFields, "provider_keys");
  if (!r) return std::unexpected(r.error());
  ProviderKeys keys;
  auto slots = key_slots(keys);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Unlike the readers built on Reads, this one stops at the first bad key.
    auto v = i < kSecretKeyCount ? read_secret(*r, i) : r->optional_string(i);
    if (!v) return std::unexpected(v.error());
    *slots[i] = std::move(*v);
  }
  return keys;
}

Result<CustomModel> read_model(const Json& value) {
  auto r = RecordReader::open(value, kModelFields, "custom model");
  if (!r) return std::unexpected(r.error());
  Reads reads;
  CustomModel m;
  m.name = reads.take(r->required_string(0));
  m.base_url = reads.take(r->required_string(1));
  m.model_id = reads.take(r->required_string(2));
  // The API key alone is optional here; a model without a name, base URL or model id is rejected.
  m.api_key = reads.take(read_secret(*r, 3));
  if (reads.error) return std::unexpected(*reads.error);
  return m;
}

Result<AgentAutonomySettings> read_agent(const Json& value) {
  // "max_agent_turns" is an older name of the step limit.
  auto r = RecordReader::open(value, kAgentFields, "agent", "max_agent_turns", 2);
  if (!r) return std::unexpected(r.error());
  Reads reads;
  AgentAutonomySettings a;
  // The last argument is a position in the word table: 1 is "suggest" here and "workspace" for the
  // scope below.
  a.approval_mode = static_cast<ApprovalMode>(reads.take(r->enumeration(0, kApprovalModes, 1)));
  a.auto_run_safe_commands = reads.take(r->boolean(1, true));
  // Taken as stored, without a range check; effective_max_agent_steps applies the bounds at use.
  a.max_agent_steps = reads.take(r->u32(2, 200));
  a.proactive_error_scanning = reads.take(r->boolean(3, false));
  a.auto_fix_on_failure = reads.take(r->boolean(4, true));
  a.context_scope = static_cast<ContextScope>(reads.take(r->enumeration(5, kScopes, 1)));
  if (reads.error) return std::unexpected(*reads.error);
  return a;
}

Result<IndexSettings> read_index(const Json& value) {
  auto r = RecordReader::open(value, kIndexFields, "index");
  if (!r) return std::unexpected(r.error());
  Reads reads;
  IndexSettings s;
  s.enabled = reads.take(r->boolean(0, true));
  s.auto_index = reads.take(r->boolean(1, true));
  s.embeddings = static_cast<EmbeddingsBackend>(reads.take(r->enumeration(2, kEmbeddings, 0)));
  s.respect_gitignore = reads.take(r->boolean(3, true));
  if (reads.error) return std::unexpected(*reads.error);
  return s;
}

template <typename T>
Result<void> read_nested(const RecordReader& r, std::size_t index, T& out,
                         Result<T> (*read)(const Json&)) {
  auto nested = r.nested(index);
  if (!nested) return std::unexpected(nested.error());
  // An absent object leaves `out` untouched, so the defaults it was built with stand. It is also
  // left alone on failure, as the assignment comes last.
  if (!*nested) return {};
  auto v = read(**nested);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

Result<AppSettings> read_app(const Json& value) {
  auto r = RecordReader::open(value, kAppFields, "app settings");
  if (!r) return std::unexpected(r.error());
  Reads reads;
  AppSettings s;
  s.agent_backend = static_cast<AgentBackend>(reads.take(r->enumeration(0, kBackends, 0)));
  // Passing the member's own initial value keeps that default in the struct alone, not repeated
  // here.
  s.selected_model = reads.take(r->string(1, s.selected_model));
  reads.check(read_nested(*r, 2, s.provider_keys, read_keys));
  if (const Json* list = r->field(3)) {
    if (!list->is_array()) {
      reads.check(
          kelmora_common::fail("read app settings", "field \"custom_models\" is not a list"));
    } else {
      for (const auto& element : *list) {
        auto m = read_model(element);
        if (m) {
          s.custom_models.push_back(std::move(*m));
        } else {
          // The bad element stays out of the list, but its error is recorded, so read_app as a
          // whole still fails at the end. The loop goes on only to finish the pass.
          reads.check(std::unexpected(m.error()));
        }
      }
    }
  }
  s.telemetry_enabled = reads.take(r->boolean(4, false));
  s.crash_reporting_enabled = reads.take(r->boolean(5, false));
  s.cloud_conversation_storage_enabled = reads.take(r->boolean(6, false));
  s.allow_kelmora_fallback = reads.take(r->boolean(7, true));
  reads.check(read_nested(*r, 8, s.agent, read_agent));
  reads.check(read_nested(*r, 9, s.index, read_index));
  s.web_origin = reads.take(r->optional_string(10));
  if (reads.error) return std::unexpected(*reads.error);
  return s;
}

// A secret as the file holds it, or (for comparing, never for writing) in the clear.
Result<OJson> secret_json(const std::optional<std::string>& secret, bool protect) {
  // An unset secret is written as null, so the field name still appears in the file.
  if (!secret) return OJson(nullptr);
  // Comparison needs the clear form, because protect_secret draws a fresh nonce per call and the
  // same secret gives different text each time.
  if (!protect) return OJson(*secret);
  auto p = protect_secret(*secret);
  if (!p) return std::unexpected(p.error());
  return OJson(*p);
}

OJson plain_json(const std::optional<std::string>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

// Declared early because the two functions below need it, while its body follows the public
// functions in a reopened unnamed namespace, which is the same one within this source.
Result<OJson> app_settings_json(const AppSettings& s, bool protect);

// Shows what read_app made of the JSON: absent fields appear with their defaults, and a limit
// given as "max_agent_turns" comes back as "max_agent_steps".
Result<Json> read_back_app_settings(const Json& json) {
  auto s = read_app(json);
  if (!s) return std::unexpected(s.error());
  auto back = app_settings_json(*s, false);
  if (!back) return std::unexpected(back.error());
  // Dumping and parsing again converts the ordered JSON into the plain type the file functions
  // take, whose objects do not keep insertion order.
  return Json::parse(back->dump());
}

Json app_defaults_json() {
  // value() would throw on an error, but with `protect` false none can arise: protect_secret is
  // the only step of app_settings_json that can fail.
  return Json::parse(app_settings_json(AppSettings{}, false).value().dump());
}

Snapshot<AppSettings>& app_snapshot() {
  // Built on first use, with AppSettings::load as its loader, so no file is touched during static
  // initialisation.
  static Snapshot<AppSettings> s([] { return AppSettings::load(); });
  return s;
}

}  // namespace

std::filesystem::path app_settings_path() {
  return kelmora_common::paths::roaming_dir() / "app_settings.json";
}

std::uint32_t effective_max_agent_steps(const AgentAutonomySettings& agent) {
  // The stored number is not changed: 0 acts as 1, 5000 as 1000, and 200 stays 200.
  return std::clamp<std::uint32_t>(agent.max_agent_steps, 1, 1000);
}

// Reports the error to its caller, where AppSettings::load would fall back to defaults.
Result<AppSettings> parse_app_settings(std::string_view text) {
  auto json = kelmora_common::parse_strict_json(text);
  if (!json) return std::unexpected(json.error());
  return read_app(*json);
}

namespace {

Result<OJson> app_settings_json(const AppSettings& s, bool protect) {
  OJson keys;
  // key_slots needs a mutable object, so the const settings are copied first; the slots point into
  // this copy.
  ProviderKeys copy = s.provider_keys;
  auto slots = key_slots(copy);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i < kSecretKeyCount) {
      auto v = secret_json(*slots[i], protect);
      // One secret that cannot be protected fails the whole conversion, so no text is produced
      // with that key missing or in the clear.
      if (!v) return std::unexpected(v.error());
      keys[std::string(kKeyFields[i])] = std::move(*v);
    } else {
      keys[std::string(kKeyFields[i])] = plain_json(*slots[i]);
    }
  }
  // An explicit array makes an empty list come out as []; a default-constructed JSON value would
  // be null, which is not a list for read_app.
  OJson models = OJson::array();
  for (const auto& m : s.custom_models) {
    auto key = secret_json(m.api_key, protect);
    if (!key) return std::unexpected(key.error());
    OJson o;
    o["name"] = m.name;
    o["base_url"] = m.base_url;
    o["model_id"] = m.model_id;
    o["api_key"] = std::move(*key);
    models.push_back(std::move(o));
  }
  OJson agent;
  // Indexes the table without a check, so the enum must hold one of its declared values.
  agent["approval_mode"] = kApprovalModes[static_cast<std::size_t>(s.agent.approval_mode)];
  agent["auto_run_safe_commands"] = s.agent.auto_run_safe_commands;
  agent["max_agent_steps"] = s.agent.max_agent_steps;
  agent["proactive_error_scanning"] = s.agent.proactive_error_scanning;
  agent["auto_fix_on_failure"] = s.agent.auto_fix_on_failure;
  agent["context_scope"] = kScopes[static_cast<std::size_t>(s.agent.context_scope)];
  OJson index;
  index["enabled"] = s.index.enabled;
  index["auto_index"] = s.index.auto_index;
  index["embeddings"] = kEmbeddings[static_cast<std::size_t>(s.index.embeddings)];
  index["respect_gitignore"] = s.index.respect_gitignore;

  // The ordered type keeps insertion order, so the order of these assignments is the order of
  // fields in the file.
  OJson root;
  root["agent_backend"] = kBackends[static_cast<std::size_t>(s.agent_backend)];
  root["selected_model"] = s.selected_model;
  root["provider_keys"] = std::move(keys);
  root["custom_models"] = std::move(models);
  root["telemetry_enabled"] = s.telemetry_enabled;
  root["crash_reporting_enabled"] = s.crash_reporting_enabled;
  root["cloud_conversation_storage_enabled"] = s.cloud_conversation_storage_enabled;
  root["allow_kelmora_fallback"] = s.allow_kelmora_fallback;
  root["agent"] = std::move(agent);
  root["index"] = std::move(index);
  root["web_origin"] = plain_json(s.web_origin);
  return root;
}

}  // namespace

Result<std::string> serialize_app_settings(const AppSettings& s) {
  // `protect` must be true here, since this is the text that save puts on disk.
  auto root = app_settings_json(s, true);
  if (!root) return std::unexpected(root.error());
  return kelmora_common::dump_pretty_json(*root);
}

AppSettings AppSettings::load() {
  // Starts as the defaults and is replaced only after a complete successful read, so a missing or
  // unusable file yields the defaults and never a half-filled record.
  AppSettings out;
  read_settings_file(app_settings_path(), app_defaults_json(),
                     [&](const Json& json) -> Result<void> {
                       auto s = read_app(json);
                       if (!s) return std::unexpected(s.error());
                       out = std::move(*s);
                       return {};
                     });
  return out;
}

Result<void> AppSettings::save(const AppSettings& settings) {
  Result<void> written;
  if (auto text = serialize_app_settings(settings)) {
    // The defaults and the read-back both hold secrets in the clear so they can be compared; only
    // `text` is meant for the file. Mode 0600 limits it to its owner.
    written = write_settings_file(app_settings_path(), *text, app_defaults_json(),
                                  read_back_app_settings, 0600);
  } else {
    // When protecting fails, nothing is written and the file on disk stays as it was.
    written = std::unexpected(text.error().context("save " + app_settings_path().string()));
  }
  // Done whether or not the write succeeded, so the running process uses the new settings even
  // when the caller gets an error.
  app_snapshot().replace(settings);
  return written;
}

std::shared_ptr<const AppSettings> AppSettings::current() {
  return app_snapshot().get();
}

namespace {

// Maps a provider id to its member; pointers to members let the const getter and the setter share
// one table. Ids are not always file names: "ollama" leads to the field stored as
// "ollama_base_url".
std::optional<std::string> ProviderKeys::*provider_key_field(std::string_view provider) {
  static constexpr std::pair<std::string_view, std::optional<std::string> ProviderKeys::*>
      kFields[] = {{"anthropic", &ProviderKeys::anthropic},
                   {"openai", &ProviderKeys::openai},
                   {"google", &ProviderKeys::google},
                   {"xai", &ProviderKeys::xai},
                   {"groq", &ProviderKeys::groq},
                   {"cerebras", &ProviderKeys::cerebras},
                   {"openrouter", &ProviderKeys::openrouter},
                   {"ollama", &ProviderKeys::ollama_base_url},
                   {"lmstudio", &ProviderKeys::lmstudio_base_url}};
  for (const auto& [id, field] : kFields) {
    if (id == provider) return field;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> ProviderKeys::get(std::string_view provider) const {
  const auto field = provider_key_field(provider);
  // An empty string counts as not set, so callers get either nullopt or non-empty text. For
  // "ollama" and "lmstudio" that text is a base URL, not a key.
  if (!field || !(this->*field) || (this->*field)->empty()) return std::nullopt;
  return this->*field;
}

void ProviderKeys::set(std::string_view provider, std::string value) {
  // An unknown provider is ignored without a report. Setting an empty string stores it as present,
  // so it is still written to the file although get answers nullopt.
  if (const auto field = provider_key_field(provider)) this->*field = std::move(value);
}

}  // namespace kelmora::settings
