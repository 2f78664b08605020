/*
 * Saves, loads and deletes one token per MCP server, in a credential store when one is set and
 * otherwise in a file for that server. Saving first notes the account in a ledger file, then tries
 * the store and falls back to the file; loading asks the store first and the file second. The
 * ledger lets the credentials of servers that are no longer configured be found and removed. The
 * store and its remembered answers share one mutex, the ledger has another, and where both are
 * needed the ledger's is taken first.
 */
#include "kelmora/agent/mcp/token_store.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "kelmora/api/keychain.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::agent::mcp {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;

constexpr const char* kService = "com.kelmora.app";
constexpr const char* kTarget = "kelmora::agent::mcp::token_store";
constexpr std::size_t kMaxFileStem = 180;

// The desktop's credential store; a read error counts as no entry (the file store or
// a new sign-in takes over), a failed delete leaves nothing worse than before.
class SecretServiceStore : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& account) override {
    auto secret = api::keychain::read(kService, account);
    if (!secret) {
      kelmora_common::log_debug(kTarget, "credential store read: {}", secret.error().message());
      return std::nullopt;
    }
    return *secret;
  }
  Result<void> set(const std::string& account, const std::string& secret) override {
    return api::keychain::write(kService, account, secret);
  }
  void remove(const std::string& account) override {
    if (auto removed = api::keychain::remove(kService, account); !removed) {
      kelmora_common::log_debug(kTarget, "credential store delete: {}", removed.error().message());
    }
  }
};

// A session bus is taken to be there when its address is set, or when the runtime directory holds
// an entry named "bus". An error while looking counts as none.
bool session_bus_available() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

std::optional<nlohmann::json> parse(std::string_view text) {
  auto value = kelmora_common::parse_json_limited(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The secrets as one JSON object by account, rewritten whole under the lock.
class FileStore : public CredentialStore {
 public:
  explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::optional<std::string> get(const std::string& account) override {
    std::lock_guard lock(mutex_);
    auto entries = read();
    if (!entries) return std::nullopt;
    auto it = entries->find(account);
    // An entry that is not a string counts as absent; calling get<std::string>() on it would
    // throw.
    if (it == entries->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  Result<void> set(const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    auto entries = read();
    // Overwriting a file that does not parse would lose what it holds: refused instead.
    if (!entries) return std::unexpected(Error("write secrets file", "the file is unreadable"));
    (*entries)[account] = secret;
    return write(*entries);
  }
  void remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    auto entries = read();
    // Nothing is rewritten when the account had no entry or the file could not be read.
    if (!entries || entries->erase(account) == 0) return;
    if (auto written = write(*entries); !written) {
      kelmora_common::log_warn(kTarget, "secrets file delete: {}", written.error().message());
    }
  }

 private:
  // An absent file holds nothing; nullopt for one that is not a JSON object.
  std::optional<nlohmann::json> read() const {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return nlohmann::json::object();
    auto text = kelmora_common::read_file(path_);
    auto value = text ? parse(*text) : std::nullopt;
    if (!value || !value->is_object()) {
      kelmora_common::log_warn(kTarget, "[mcp] {} is not readable as a JSON object",
                               path_.string());
      return std::nullopt;
    }
    return value;
  }
  Result<void> write(const nlohmann::json& entries) const {
    if (auto made = kelmora_common::create_dirs(path_.parent_path(), 0700); !made) {
      return std::unexpected(Error("create secrets dir", made.error().message()));
    }
    // The secrets are in clear text, so the file mode 0600 limits them to their owner.
    return kelmora_common::write_file_atomically(
        path_, entries.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
  }

  std::filesystem::path path_;
  // Held by get(), set() and remove() from reading to rewriting, so two changes cannot overwrite
  // each other. read() and write() rely on the caller holding it and must not lock it again.
  std::mutex mutex_;
};

// The store in use and what is known about it. A null `store` means that tokens go to files; a
// server missing from `in_store` has not been asked about since the store was set.
struct StoreState {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> store;
  std::map<std::string, bool> in_store;  // what the store held when last asked
};

StoreState& state() {
  static StoreState s;
  return s;
}

// Returns a copy of the pointer, so callers use the store without holding the mutex and it stays
// alive even if another one is set meanwhile.
std::shared_ptr<CredentialStore> current_store() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.store;
}

void remember(const std::string& server, bool stored) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.in_store[server] = stored;
}

}  // namespace

// Null without a session bus. The store itself is not tried here, so its errors show up only in
// later calls.
std::shared_ptr<CredentialStore> system_credential_store() {
  if (!session_bus_available()) return nullptr;
  return std::make_shared<SecretServiceStore>();
}

std::shared_ptr<CredentialStore> file_credential_store(std::filesystem::path path) {
  return std::make_shared<FileStore>(std::move(path));
}

std::filesystem::path mcp_secrets_file_path() {
  return kelmora_common::paths::roaming_dir() / "mcp-secrets.json";
}

// Picks a store but does not install it; the functions below use only what was given to
// set_mcp_credential_store().
std::shared_ptr<CredentialStore> program_credential_store() {
  if (auto system = system_credential_store()) return system;
  return file_credential_store(mcp_secrets_file_path());
}

std::shared_ptr<CredentialStore> mcp_credential_store() {
  return current_store();
}

void set_mcp_credential_store(std::shared_ptr<CredentialStore> store) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
  // The remembered answers were about the former store and would mislead has_mcp_token() about the
  // new one.
  s.in_store.clear();
}

// Entries are found again by this exact text, so changing the prefix would orphan the tokens
// already stored.
std::string mcp_token_account(std::string_view server) {
  return "mcp_token:" + std::string(server);
}

// Turns a server name into a file name by keeping ASCII letters, digits and "-" and writing every
// other byte as "_" and two hex digits: "my server" gives "my_20server.json" and "a_b" gives
// "a_5fb.json". Since "_" itself is encoded, two different short names cannot share a file, and no
// slash from the name reaches the path.
std::string mcp_token_file_name(std::string_view server) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string stem;
  for (unsigned char c : server) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      stem += static_cast<char>(c);
    } else {
      stem += '_';
      stem += kHex[c >> 4];
      stem += kHex[c & 0xF];
    }
  }
  if (stem.empty()) stem = "_";  // "_" alone is no encoding of a name
  if (stem.size() > kMaxFileStem) {
    // Long names keep a readable start and end in a digest of the whole name.
    std::uint64_t h = 1469598103934665603ull;
    // The digest runs over the raw name, not the encoded stem. Its constants decide the file name,
    // so changing them would lose the files of long names.
    for (unsigned char c : server) {
      h ^= c;
      h *= 1099511628211ull;
    }
    // 162 characters of the stem, two underscores and 16 hex digits make exactly 180. A short
    // encoded name never contains "__", because "_" is followed by a hex digit there, so the two
    // forms cannot meet.
    stem = stem.substr(0, kMaxFileStem - 18) + fmt::format("__{:016x}", h);
  }
  return stem + ".json";
}

std::filesystem::path mcp_token_path(std::string_view server) {
  return kelmora_common::paths::roaming_dir() / "mcp-tokens" / mcp_token_file_name(server);
}

std::optional<nlohmann::json> load_mcp_token(const std::string& server) {
  if (auto store = current_store()) {
    auto secret = store->get(mcp_token_account(server));
    // Spares has_mcp_token() a question to the store later on.
    remember(server, secret.has_value());
    if (secret) {
      // A stored entry that does not parse is passed over, and the file gets its turn.
      if (auto value = parse(*secret)) return value;
    }
  }
  auto text = kelmora_common::read_file(mcp_token_path(server));
  if (!text) return std::nullopt;
  return parse(*text);
}

// Returns a text saying where the token went: "credential store (mcp_token:x)" for a server "x",
// or the path of its file. Fails only when the file fallback fails, since an error from the store
// just leads to that fallback.
Result<std::string> save_mcp_token(const std::string& server, const nlohmann::json& token) {
  const std::string text = token.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto path = mcp_token_path(server);
  // Noted before anything is stored, so a save cut short leaves a name too many in the ledger
  // rather than a secret it does not know.
  note_mcp_credential(server, mcp_token_account(server));
  auto store = current_store();
  if (store) {
    auto saved = store->set(mcp_token_account(server), text);
    if (saved) {
      remember(server, true);
      std::error_code ec;
      std::filesystem::remove(path, ec);  // no clear-text copy next to the stored one
      return "credential store (" + mcp_token_account(server) + ")";
    }
    kelmora_common::log_debug(kTarget, "[mcp_auth] keychain save skipped for {}: {}", server,
                              saved.error().message());
    // An older entry would shadow the file written now.
    store->remove(mcp_token_account(server));
    remember(server, false);
  }
  if (auto made = kelmora_common::create_dirs(path.parent_path(), 0700); !made) {
    return std::unexpected(Error("create mcp-tokens dir", made.error().message()));
  }
  if (auto written = kelmora_common::write_file_atomically(path, text, 0600); !written) {
    return std::unexpected(Error("write mcp token file", written.error().message()));
  }
  return path.string();
}

// Clears both places, since the token may be in either. The ledger keeps its entry, and a token
// that does not exist is no error.
void delete_mcp_token(const std::string& server) {
  std::error_code ec;
  std::filesystem::remove(mcp_token_path(server), ec);
  if (auto store = current_store()) store->remove(mcp_token_account(server));
  remember(server, false);
}

namespace {

// Guards the ledger file: read, changed and written whole under it.
std::mutex& ledger_mutex() {
  // Not recursive: note_mcp_credential() takes it, so that function must not be called while it is
  // held.
  static std::mutex mutex;
  return mutex;
}

// server -> accounts; an unreadable ledger reads as empty (what it named stays stored).
std::map<std::string, std::set<std::string>> read_ledger() {
  std::map<std::string, std::set<std::string>> ledger;
  auto text = kelmora_common::read_file(mcp_credential_ledger_path());
  if (!text) return ledger;
  auto root = parse(*text);
  if (!root || !root->is_object()) {
    kelmora_common::log_warn(kTarget, "[mcp] {} is not readable; ignoring it",
                             mcp_credential_ledger_path().string());
    return ledger;
  }
  auto servers = root->find("servers");
  if (servers == root->end() || !servers->is_object()) return ledger;
  for (const auto& [server, accounts] : servers->items()) {
    if (!accounts.is_array()) continue;
    for (const auto& account : accounts) {
      // A server enters the map with its first string account, so one with an empty list is
      // dropped from the next ledger written.
      if (account.is_string()) ledger[server].insert(account.get<std::string>());
    }
  }
  return ledger;
}

// Expects ledger_mutex() to be held. The file has the shape {"servers": {"x": ["mcp_token:x"]}},
// and a failed write is only logged, so callers go on without it.
void write_ledger(const std::map<std::string, std::set<std::string>>& ledger) {
  nlohmann::json servers = nlohmann::json::object();
  for (const auto& [server, accounts] : ledger) servers[server] = accounts;
  const auto path = mcp_credential_ledger_path();
  const std::string text = nlohmann::json{{"servers", std::move(servers)}}.dump(
      2, ' ', false, nlohmann::json::error_handler_t::replace);
  auto written = kelmora_common::create_dirs(path.parent_path(), 0700);
  if (written) written = kelmora_common::write_file_atomically(path, text, 0600);
  if (!written) {
    kelmora_common::log_warn(kTarget, "[mcp] credential ledger not saved: {}",
                             written.error().message());
  }
}

}  // namespace

std::filesystem::path mcp_credential_ledger_path() {
  return kelmora_common::paths::roaming_dir() / "mcp-credentials.json";
}

void note_mcp_credential(const std::string& server, const std::string& account) {
  std::lock_guard lock(ledger_mutex());
  auto ledger = read_ledger();
  // insert() reports false for an account already noted, which saves rewriting the file at each
  // token save.
  if (!ledger[server].insert(account).second) return;
  write_ledger(ledger);
}

// Removes what is stored for ledger servers not in `servers` and returns their names. Accounts in
// `referenced` are spared by the inner loop because something else still uses them: if "x" is gone
// but its account "k" is referenced, "k" stays in the store.
std::vector<std::string> forget_mcp_credentials_except(const std::set<std::string>& servers,
                                                       const std::set<std::string>& referenced) {
  std::vector<std::string> gone;
  std::lock_guard lock(ledger_mutex());
  auto ledger = read_ledger();
  auto store = current_store();
  for (auto it = ledger.begin(); it != ledger.end();) {
    if (servers.contains(it->first)) {
      ++it;
      continue;
    }
    for (const auto& account : it->second) {
      if (store && !referenced.contains(account)) store->remove(account);
    }
    // Covers the token file as well, which the loop over accounts does not reach. It takes only
    // the store's mutex, so calling it under the ledger's is possible.
    delete_mcp_token(it->first);
    // The name must be copied before erase() destroys the entry that holds it.
    gone.push_back(it->first);
    it = ledger.erase(it);
  }
  if (!gone.empty()) {
    write_ledger(ledger);
    kelmora_common::log_info(
        kTarget, "[mcp] removed the stored credentials of {} server(s) no longer in mcp.json",
        gone.size());
  }
  return gone;
}

// Tells whether something is stored, without checking that it parses. The file is looked up each
// time, but the store is asked once and its answer reused until a load, save, delete or change of
// store replaces it.
bool has_mcp_token(const std::string& server) {
  std::error_code ec;
  if (std::filesystem::exists(mcp_token_path(server), ec)) return true;
  {
    // The block ends the lock before current_store() and remember() take the same mutex, which
    // would otherwise deadlock.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.in_store.find(server); it != s.in_store.end()) return it->second;
  }
  auto store = current_store();
  if (!store) return false;
  bool found = store->get(mcp_token_account(server)).has_value();
  remember(server, found);
  return found;
}

}  // namespace kelmora::agent::mcp
