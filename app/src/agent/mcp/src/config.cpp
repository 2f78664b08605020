/*
 * Reads and writes the list of servers as JSON and keeps recognised secrets out of that text where
 * a credential store accepts them. Reading parses the text, scans it again for repeated keys, then
 * turns each definition into an entry or an issue, with credential references replaced by the
 * secrets they name. Saving starts from what is on disk, refuses text it cannot parse or that
 * repeats known keys, stores secrets before writing references to them, and afterwards clears the
 * credentials of servers no longer listed. A legacy list takes the same saving path while no
 * server file exists.
 */
#include "kelmora/agent/mcp/config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::agent::mcp {
namespace {

using ordered_json = nlohmann::ordered_json;
using kelmora_common::Error;
using kelmora_common::Result;

constexpr std::string_view kConfigLog = "kelmora::agent::mcp::config";

// Reads an optional string member; null counts as absent.
bool read_opt_string(const ordered_json& def, const char* key, std::optional<std::string>& out,
                     std::string& problem) {
  // False means the member has the wrong type and `problem` says so; an absent member returns true
  // and leaves `out` as it was.
  auto it = def.find(key);
  if (it == def.end() || it->is_null()) return true;
  if (!it->is_string()) {
    problem = fmt::format("\"{}\" must be a string", key);
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// Unlike in read_opt_string, null is refused here. On failure `out` may already hold the items
// before the bad one, so callers give up the whole definition.
bool read_string_list(const ordered_json& value, const char* key, std::vector<std::string>& out,
                      std::string& problem) {
  if (!value.is_array()) {
    problem = fmt::format("\"{}\" must be an array of strings", key);
    return false;
  }
  for (const auto& item : value) {
    if (!item.is_string()) {
      problem = fmt::format("\"{}\" must be an array of strings", key);
      return false;
    }
    out.push_back(item.get<std::string>());
  }
  return true;
}

bool read_string_map(const ordered_json& value, const char* key,
                     std::map<std::string, std::string>& out, std::string& problem) {
  if (!value.is_object()) {
    problem = fmt::format("\"{}\" must be an object of strings", key);
    return false;
  }
  for (const auto& [name, item] : value.items()) {
    if (!item.is_string()) {
      problem = fmt::format("\"{}\" must be an object of strings", key);
      return false;
    }
    out[name] = item.get<std::string>();
  }
  return true;
}

// What mcp.json holds in place of a secret moved into the credential store.
constexpr std::string_view kCredentialReference = "kelmora-credential:";

// The server name is part of the account, so the same variable in two servers has two entries:
// "mcp_env:a:KEY" and "mcp_env:b:KEY".
std::string env_account(std::string_view server, std::string_view variable) {
  return fmt::format("mcp_env:{}:{}", server, variable);
}

std::string bearer_account(std::string_view server) {
  return fmt::format("mcp_bearer:{}", server);
}

// Variables whose names say they carry a secret, and values that look like a token
// whatever the variable is called.
bool looks_secret(std::string_view name, std::string_view value) {
  // Only the name is lower-cased; the value prefixes are compared as written. A word counts
  // anywhere in the name, so "AUTHOR" is treated as a secret because of "auth".
  const std::string lower = kelmora_common::ascii_lower(name);
  for (std::string_view word : {"token", "secret", "password", "passwd", "apikey", "api_key",
                                "credential", "auth", "_pat", "_key"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  for (std::string_view prefix :
       {"ghp_", "gho_", "ghs_", "github_pat_", "glpat-", "sk-", "xoxb-", "xoxp-", "AKIA", "AIza"}) {
    if (value.starts_with(prefix)) return true;
  }
  return false;
}

// The secret a reference names, or the value itself when it is no reference.
std::optional<std::string> resolve_secret(const std::string& value) {
  // Plain text passes through, so a value typed into the file by hand works. Nothing is returned
  // when a reference cannot be followed, for want of a store or of the entry.
  if (!std::string_view(value).starts_with(kCredentialReference)) return value;
  auto store = mcp_credential_store();
  if (!store) return std::nullopt;
  return store->get(value.substr(kCredentialReference.size()));
}

// Into the credential store, the reference for the file back; the value itself
// when there is no store or it refuses (the file is private to the user either way).
std::string store_secret(const std::string& server, const std::string& account,
                         const std::string& value) {
  // A value that is already a reference is kept, since storing it would put the reference where
  // the secret belongs.
  if (std::string_view(value).starts_with(kCredentialReference)) return value;
  auto store = mcp_credential_store();
  if (!store) return value;
  if (auto saved = store->set(account, value); !saved) {
    kelmora_common::log_warn(kConfigLog,
                             "[mcp] credential store refused {}; it stays in mcp.json: {}", account,
                             saved.error().message());
    return value;
  }
  // Recorded only after the store took the secret; this record is what lets
  // forget_mcp_credentials_except find the entry once the server is gone.
  note_mcp_credential(server, account);
  return std::string(kCredentialReference) + account;
}

// The credential-store entries that the definitions' references name.
void collect_references(const ordered_json& value, std::set<std::string>& out) {
  // Walks the raw JSON rather than parsed entries, so references in broken definitions and under
  // unknown keys count as well.
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    if (text.starts_with(kCredentialReference)) {
      out.emplace(text.substr(kCredentialReference.size()));
    }
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_references(item, out);
  }
}

// A record written as a JSON array names its fields by position, in declared order:
// the first `required` must be there, a missing later one takes its default.
std::optional<ordered_json> by_position(const ordered_json& list,
                                        std::span<const char* const> fields, std::size_t required) {
  // With `required` 2, a list of one item gives nothing, as does one with more items than fields.
  // Fields past the end of the list are left out of the object rather than set to null, so the
  // readers see them as absent.
  if (list.size() < required || list.size() > fields.size()) return std::nullopt;
  ordered_json object = ordered_json::object();
  for (std::size_t i = 0; i < list.size(); ++i) object[fields[i]] = list[i];
  return object;
}

// The unused one of the first two positions is null: [null, "run", ["-v"]] is a process with one
// argument, because read_opt_string takes the null "url" as absent. "oauthScope" has no position
// and needs the object form.
constexpr const char* kPositionalDefinition[] = {"url", "command",     "args",
                                                 "env", "bearerToken", "disabled"};

// One definition of the server file; the presence of "url" alone picks the transport.
std::optional<McpServerEntry> entry_from_definition(const std::string& name,
                                                    const ordered_json& given,
                                                    std::string& problem) {
  // Holds the converted object that `def` refers to below, so it must live as long as `def`.
  std::optional<ordered_json> listed;
  if (given.is_array()) {
    listed = by_position(given, kPositionalDefinition, 2);
    if (!listed) {
      problem =
          "a definition written as a list holds url and command, then at most args, env, "
          "bearerToken and disabled";
      return std::nullopt;
    }
  }
  const ordered_json& def = listed ? *listed : given;
  if (!def.is_object()) {
    problem = "definition must be a JSON object";
    return std::nullopt;
  }
  std::optional<std::string> url, command, bearer, scope;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool disabled = false;
  if (!read_opt_string(def, "url", url, problem) ||
      !read_opt_string(def, "command", command, problem) ||
      !read_opt_string(def, "bearerToken", bearer, problem) ||
      !read_opt_string(def, "oauthScope", scope, problem)) {
    return std::nullopt;
  }
  if (auto it = def.find("args");
      it != def.end() && !read_string_list(*it, "args", args, problem)) {
    return std::nullopt;
  }
  if (auto it = def.find("env"); it != def.end() && !read_string_map(*it, "env", env, problem)) {
    return std::nullopt;
  }
  if (auto it = def.find("disabled"); it != def.end()) {
    if (!it->is_boolean()) {
      problem = "\"disabled\" must be true or false";
      return std::nullopt;
    }
    disabled = it->get<bool>();
  }
  // From here on the values are the secrets themselves. A reference that cannot be followed makes
  // the whole definition an issue, and save_mcp_servers_file then keeps its text, reference
  // included.
  for (auto& [variable, value] : env) {
    auto secret = resolve_secret(value);
    if (!secret) {
      problem = fmt::format("the secret of \"{}\" is not in the credential store", variable);
      return std::nullopt;
    }
    value = std::move(*secret);
  }
  if (bearer) {
    bearer = resolve_secret(*bearer);
    if (!bearer) {
      problem = "the bearer token is not in the credential store";
      return std::nullopt;
    }
  }
  McpServerEntry entry;
  entry.name = name;
  entry.enabled = !disabled;
  // With both members given, "url" wins and the command, args and env are ignored. With neither,
  // the result is a Stdio entry whose command is empty.
  if (url) {
    entry.transport = McpTransport::Sse;
    entry.command = *url;
    entry.bearer_token = bearer;
    entry.oauth_scope = scope;
  } else {
    entry.transport = McpTransport::Stdio;
    entry.command = command.value_or("");
    entry.args = std::move(args);
    entry.env = std::move(env);
  }
  return entry;
}

// The known keys of a definition, in the order they are written.
constexpr const char* kDefinitionKeys[] = {"url",         "command",    "args",    "env",
                                           "bearerToken", "oauthScope", "disabled"};

// Writes `entry` into `def`, keeping members this program does not know.
ordered_json definition_from_entry(const McpServerEntry& entry, const ordered_json* previous) {
  // Built afresh, so an optional member the entry no longer has disappears from the file, while
  // unknown members are copied back at the end.
  ordered_json def = ordered_json::object();
  auto put = [&](const char* key, ordered_json value) { def[key] = std::move(value); };
  if (entry.transport == McpTransport::Sse) {
    put("url", entry.command);
    if (entry.bearer_token) {
      put("bearerToken", store_secret(entry.name, bearer_account(entry.name), *entry.bearer_token));
    }
    if (entry.oauth_scope) put("oauthScope", *entry.oauth_scope);
  } else {
    put("command", entry.command);
    if (!entry.args.empty()) put("args", entry.args);
    if (!entry.env.empty()) {
      ordered_json env = ordered_json::object();
      for (const auto& [k, v] : entry.env) {  // std::map: ascending byte order
        env[k] = looks_secret(k, v) ? store_secret(entry.name, env_account(entry.name, k), v) : v;
      }
      put("env", std::move(env));
    }
  }
  // Written only when true; entry_from_definition takes a missing "disabled" as enabled.
  if (!entry.enabled) put("disabled", true);
  // A previous definition in list form has no keys to carry over and is written back as an object.
  if (previous && previous->is_object()) {
    for (const auto& [key, value] : previous->items()) {
      bool known = false;
      // A key this function writes must also be in kDefinitionKeys: otherwise the old value copied
      // here would replace the new one.
      for (const char* k : kDefinitionKeys) known = known || key == k;
      if (!known) def[key] = value;
    }
  }
  return def;
}

// Parses `text` as one JSON value; whitespace only may follow it.
std::optional<ordered_json> parse_json(std::string_view text, std::string* error = nullptr) {
  auto value = kelmora_common::parse_ordered_json_limited(text);
  if (value) return std::move(*value);
  if (error) *error = value.error().message();
  return std::nullopt;
}

// The keys of a legacy record, in their positional order.
constexpr const char* kPositionalLegacy[] = {"name",      "command",    "transport",    "args",
                                             "env",       "enabled",    "bearer_token", "auth_url",
                                             "token_url", "oauth_scope"};

// What a key given twice makes of the file. nlohmann keeps the last of a repeated key,
// which would silently drop the servers of a first "mcpServers" or the first value of a
// definition's own key; a repeated server name, variable or unknown key is fine.
struct RepeatedKeys {
  bool servers_twice = false;
  std::map<std::string, std::string> in_definition;  // server name -> its key given twice
  bool in_legacy_record = false;  // a key of a legacy "mcp_servers" record given twice
};

// Receives the parser's events and keeps a stack with one frame per open object or array. The top
// frame knows its place in the document and the keys it has seen, so a second use of a key is
// noticed as it is read. Callbacks return true to let the parse go on. Results go into the
// RepeatedKeys passed in, which must outlive the finder.
class RepeatedKeyFinder {
 public:
  using Json = nlohmann::json;
  explicit RepeatedKeyFinder(RepeatedKeys& out) : out_(out) {}

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    Frame& frame = frames_.back();
    // Remembered for open(), which needs the key to place the object or array that follows.
    frame.key = k;
    const bool again = !frame.keys.insert(k).second;
    if (again && frame.place == Place::Root && k == "mcpServers") out_.servers_twice = true;
    if (again && frame.place == Place::Definition &&
        std::ranges::find(kDefinitionKeys, k) != std::end(kDefinitionKeys)) {
      // emplace keeps the first repeated key found for a name; one is enough to report.
      out_.in_definition.emplace(frame.name, k);
    }
    if (again && frame.place == Place::LegacyRecord &&
        std::ranges::find(kPositionalLegacy, k) != std::end(kPositionalLegacy)) {
      out_.in_legacy_record = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Place { Root, Servers, Definition, LegacyList, LegacyRecord, Other };
  struct Frame {
    Place place;
    std::string name;  // a definition's server name
    std::string key;   // the key whose value comes next
    std::set<std::string> keys;
  };

  bool value() { return true; }
  // Decides the new level's place from its parent and the parent's last key. For {"mcpServers":
  // {"a": {}}} the places are Root, Servers and Definition, the last with the name "a". Levels
  // that fit no case become Other, where repeats are not reported.
  bool open(bool object) {
    Place place = Place::Other;
    std::string name;
    if (frames_.empty()) {
      place = object ? Place::Root : Place::Other;
    } else if (const Frame& parent = frames_.back();
               object && parent.place == Place::Root && parent.key == "mcpServers") {
      place = Place::Servers;
    } else if (!object && parent.place == Place::Root && parent.key == "mcp_servers") {
      place = Place::LegacyList;
    } else if (object && parent.place == Place::LegacyList) {
      place = Place::LegacyRecord;
    } else if (parent.place == Place::Servers) {
      out_.in_definition.erase(parent.key);  // a later definition of a name replaces it
      if (object) {
        place = Place::Definition;
        name = parent.key;
      }
    }
    // `parent` refers into `frames_` and may dangle after this call, so the name is copied out
    // before it.
    frames_.push_back({place, std::move(name), {}, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  RepeatedKeys& out_;
  std::vector<Frame> frames_;
};

// Only for a text that already parsed: the depth limit was applied there.
RepeatedKeys find_repeated_keys(std::string_view text) {
  // A second pass over the text is needed because the parsed value no longer shows that a key was
  // repeated.
  RepeatedKeys found;
  RepeatedKeyFinder finder(found);
  nlohmann::json::sax_parse(text.begin(), text.end(), &finder, nlohmann::json::input_format_t::json,
                            true);
  return found;
}

bool server_file_exists() {
  // symlink_status looks at the link itself, so a link whose target is missing counts as an
  // existing file and the migration does not write there.
  std::error_code ec;
  auto status = std::filesystem::symlink_status(mcp_json_path(), ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Name and command are required, the other members have defaults. A member of the wrong type gives
// nothing, and parse_legacy_mcp_servers then drops the whole list rather than moving part of it.
std::optional<McpServerEntry> legacy_entry(const ordered_json& given) {
  std::optional<ordered_json> listed;
  if (given.is_array()) {
    listed = by_position(given, kPositionalLegacy, 2);
    if (!listed) return std::nullopt;
  }
  const ordered_json& item = listed ? *listed : given;
  if (!item.is_object()) return std::nullopt;
  McpServerEntry entry;
  auto name = item.find("name");
  auto command = item.find("command");
  if (name == item.end() || !name->is_string() || command == item.end() || !command->is_string()) {
    return std::nullopt;
  }
  entry.name = name->get<std::string>();
  entry.command = command->get<std::string>();
  if (auto it = item.find("transport"); it != item.end()) {
    std::string t;
    // Two spellings are read: the string "sse", or an object with that one key and a null value,
    // {"sse": null}. The names are matched exactly, in lower case; another value refuses the
    // record.
    if (it->is_string()) {
      t = it->get<std::string>();
    } else if (it->is_object() && it->size() == 1 && it->begin().value().is_null()) {
      t = it->begin().key();
    }
    if (t == "stdio") {
      entry.transport = McpTransport::Stdio;
    } else if (t == "sse") {
      entry.transport = McpTransport::Sse;
    } else {
      return std::nullopt;
    }
  }
  std::string problem;
  if (auto it = item.find("args");
      it != item.end() && !read_string_list(*it, "args", entry.args, problem)) {
    return std::nullopt;
  }
  if (auto it = item.find("env");
      it != item.end() && !read_string_map(*it, "env", entry.env, problem)) {
    return std::nullopt;
  }
  if (auto it = item.find("enabled"); it != item.end()) {
    if (!it->is_boolean()) return std::nullopt;
    entry.enabled = it->get<bool>();
  }
  if (!read_opt_string(item, "bearer_token", entry.bearer_token, problem) ||
      !read_opt_string(item, "auth_url", entry.auth_url, problem) ||
      !read_opt_string(item, "token_url", entry.token_url, problem) ||
      !read_opt_string(item, "oauth_scope", entry.oauth_scope, problem)) {
    return std::nullopt;
  }
  return entry;
}

}  // namespace

std::filesystem::path mcp_json_path() {
  auto home = kelmora_common::paths::home_dir();
  // Without a home directory the path is relative to the working directory.
  if (home.empty()) home = ".";
  return home / ".kelmora" / "mcp.json";
}

std::filesystem::path app_settings_path() {
  return kelmora_common::paths::roaming_dir() / "app_settings.json";
}

McpServersFile read_mcp_servers_file() {
  McpServersFile result;
  auto text = kelmora_common::read_file(mcp_json_path());
  if (!text) return result;
  // These bytes are the UTF-8 byte-order mark. Testing for them before the parse gives an issue
  // that names the cause.
  if (text->starts_with("\xEF\xBB\xBF")) {
    result.issues.push_back({"", "mcp.json is not valid JSON: it starts with a byte-order mark"});
    return result;
  }
  std::string error;
  auto root = parse_json(*text, &error);
  if (!root) {
    result.issues.push_back({"", "mcp.json is not valid JSON: " + error});
    return result;
  }
  if (!root->is_object()) {
    result.issues.push_back({"", "mcp.json must hold a JSON object"});
    return result;
  }
  const RepeatedKeys repeated = find_repeated_keys(*text);
  if (repeated.servers_twice) {
    result.issues.push_back({"", "mcp.json gives \"mcpServers\" twice"});
    return result;
  }
  auto servers = root->find("mcpServers");
  if (servers == root->end()) return result;
  if (!servers->is_object()) {
    result.issues.push_back({"", "\"mcpServers\" must be a JSON object"});
    return result;
  }
  // ordered_json keeps the order of the file, while this map sorts the names in byte order, as
  // McpServersFile promises. It holds pointers into `root`, which must stay unchanged until the
  // loop below ends.
  std::map<std::string, const ordered_json*> sorted;
  for (const auto& [name, def] : servers->items()) sorted[name] = &def;
  for (const auto& [name, def] : sorted) {
    std::string problem;
    // Tested before the definition is read: the parsed value holds just the last of the two and
    // could look complete.
    if (auto twice = repeated.in_definition.find(name); twice != repeated.in_definition.end()) {
      result.issues.push_back({name, fmt::format("\"{}\" is given twice", twice->second)});
    } else if (auto entry = entry_from_definition(name, *def, problem)) {
      result.entries.push_back(std::move(*entry));
    } else {
      result.issues.push_back({name, problem});
    }
  }
  return result;
}

std::vector<McpServerEntry> load_mcp_servers_file() {
  auto file = read_mcp_servers_file();
  for (const auto& issue : file.issues) {
    if (issue.server.empty()) {
      kelmora_common::log_warn(kConfigLog, "[mcp] {}", issue.message);
    } else {
      kelmora_common::log_warn(kConfigLog, "[mcp] server '{}' skipped: {}", issue.server,
                               issue.message);
    }
  }
  // A plain return would copy a member of a local variable, so the move is spelled out.
  return std::move(file.entries);
}

// Names are taken without reading the definitions, so a broken definition still protects its
// server's credentials. A JSON object without "mcpServers" counts as listing no servers, and both
// sets passed on are then empty.
void forget_credentials_of_removed_servers() {
  // Only a file read whole says which servers are gone: a missing or broken one removes
  // nothing (secrets are not thrown away on a doubt).
  auto text = kelmora_common::read_file(mcp_json_path());
  if (!text) return;
  auto root = parse_json(*text);
  if (!root || !root->is_object() || find_repeated_keys(*text).servers_twice) return;
  std::set<std::string> servers;
  std::set<std::string> referenced;
  if (auto it = root->find("mcpServers"); it != root->end()) {
    if (!it->is_object()) return;
    for (const auto& [name, def] : it->items()) servers.insert(name);
    collect_references(*it, referenced);
  }
  forget_mcp_credentials_except(servers, referenced);
}

// The order lets a refusal leave the file untouched: the current text is checked first, then the
// definitions are built, and the write comes last. Secrets may already be in the credential store
// when that write fails.
Result<void> save_mcp_servers_file(const std::vector<McpServerEntry>& entries) {
  const auto path = mcp_json_path();
  ordered_json root = ordered_json::object();
  ordered_json previous_servers = ordered_json::object();
  if (server_file_exists()) {
    auto text = kelmora_common::read_file(path);
    if (!text) return std::unexpected(text.error().context("save " + path.string()));
    std::string error;
    auto parsed = parse_json(*text, &error);
    if (!parsed || !parsed->is_object()) {
      return std::unexpected(
          Error("save " + path.string(), "the file is not a JSON object; not overwriting it"));
    }
    // The parsed form holds only the last of a repeated key; writing it would lose the
    // rest of what the user wrote.
    if (const RepeatedKeys repeated = find_repeated_keys(*text);
        repeated.servers_twice || !repeated.in_definition.empty()) {
      return std::unexpected(Error(
          "save " + path.string(),
          repeated.servers_twice ? std::string("\"mcpServers\" is given twice; not overwriting it")
                                 : fmt::format("server '{}' gives \"{}\" twice; not overwriting it",
                                               repeated.in_definition.begin()->first,
                                               repeated.in_definition.begin()->second)));
    }
    // Members beside "mcpServers" stay in `root` and are written back with it.
    root = std::move(*parsed);
    if (auto it = root.find("mcpServers"); it != root.end()) {
      if (!it->is_object()) {
        return std::unexpected(Error("save " + path.string(),
                                     "\"mcpServers\" is not a JSON object; not overwriting it"));
      }
      previous_servers = *it;
    }
  }

  std::map<std::string, const McpServerEntry*> by_name;
  for (const auto& entry : entries) by_name[entry.name] = &entry;  // the last of a name wins

  std::map<std::string, ordered_json> servers;
  for (const auto& [name, entry] : by_name) {
    auto prev = previous_servers.find(name);
    // Secrets enter the credential store during this call, before the file is written, so a new
    // reference on disk already has its entry.
    servers[name] =
        definition_from_entry(*entry, prev == previous_servers.end() ? nullptr : &*prev);
  }
  // A definition this program could not read never reached the caller's list, so
  // dropping it here would lose the user's text.
  for (const auto& [name, def] : previous_servers.items()) {
    std::string problem;
    // A readable definition absent from the list was left out by the caller and is dropped. One
    // whose secret is missing from the store counts as unreadable and is kept.
    if (!servers.contains(name) && !entry_from_definition(name, def, problem)) {
      servers[name] = def;
    }
  }
  ordered_json out_servers = ordered_json::object();
  for (auto& [name, def] : servers) out_servers[name] = std::move(def);
  root["mcpServers"] = std::move(out_servers);

  // Invalid UTF-8 in a name or value would make dump throw by default; it is written as the
  // replacement character instead.
  const std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // The file names programs to start and may hold secrets: private to the user, a
  // mode the user made stricter kept, a looser folder tightened.
  if (auto made = kelmora_common::create_dirs(path.parent_path(), 0700); !made) {
    return std::unexpected(made.error());
  }
  struct stat st {};
  // 077 covers the permission bits of group and others. A folder of 0755 gives 055 and is set to
  // 0700; one of 0500 gives 0 and is left as it is.
  if (::stat(path.parent_path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    ::chmod(path.parent_path().c_str(), st.st_mode & 0700);
  }
  mode_t mode = 0600;
  // The mask can only take bits away: 0644 becomes 0600 and 0400 stays 0400.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0600;
  // A failed write returns here, before the clean-up, which reads the file from disk and must see
  // the new list.
  if (auto written = kelmora_common::write_file_atomically(path, text, mode); !written) {
    return written;
  }
  // A server left out of the list takes its stored secrets and token with it.
  forget_credentials_of_removed_servers();
  return {};
}

// All or nothing: one unreadable record gives no list at all. An empty array gives an empty list,
// distinct from the nothing returned for a missing or misshapen "mcp_servers".
std::optional<std::vector<McpServerEntry>> parse_legacy_mcp_servers(
    std::string_view app_settings_text) {
  auto root = parse_json(app_settings_text);
  if (!root || !root->is_object()) return std::nullopt;
  auto servers = root->find("mcp_servers");
  if (servers == root->end() || !servers->is_array()) return std::nullopt;
  // Which of two values the user meant is unknown, so such a list moves nothing.
  if (find_repeated_keys(app_settings_text).in_legacy_record) return std::nullopt;
  std::vector<McpServerEntry> entries;
  for (const auto& item : *servers) {
    auto entry = legacy_entry(item);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// The existence of the server file is what makes this run once; the settings text itself is not
// changed. A failed save returns false, and a later call tries again if the file is still absent.
bool migrate_legacy_mcp_servers(std::string_view app_settings_text) {
  if (server_file_exists()) return false;
  auto entries = parse_legacy_mcp_servers(app_settings_text);
  // Asked again because the file may have appeared during the parse. An empty list writes no file,
  // so servers found by a later call can still be moved.
  if (!entries || server_file_exists() || entries->empty()) return false;
  if (auto saved = save_mcp_servers_file(*entries); !saved) {
    kelmora_common::log_warn(kConfigLog, "[mcp] migration of legacy servers failed: {}",
                             saved.error().message());
    return false;
  }
  kelmora_common::log_info(
      kConfigLog, "[mcp] migrated {} server(s) from app_settings.json → ~/.kelmora/mcp.json",
      entries->size());
  return true;
}

}  // namespace kelmora::agent::mcp
