#include "kelmora/agent/mcp/token_store.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "kelmora/auth/keychain.hpp"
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
    auto secret = auth::keychain::read(kService, account);
    if (!secret) {
      kelmora_common::log_debug(kTarget, "credential store read: {}", secret.error().message());
      return std::nullopt;
    }
    return *secret;
  }
  Result<void> set(const std::string& account, const std::string& secret) override {
    return auth::keychain::write(kService, account, secret);
  }
  void remove(const std::string& account) override {
    if (auto removed = auth::keychain::remove(kService, account); !removed) {
      kelmora_common::log_debug(kTarget, "credential store delete: {}", removed.error().message());
    }
  }
};

bool session_bus_available() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

struct StoreState {
  std::mutex mutex;
  bool chosen = false;
  std::shared_ptr<CredentialStore> store;
  std::map<std::string, bool> in_store;  // what the store held when last asked
};

StoreState& state() {
  static StoreState s;
  return s;
}

std::shared_ptr<CredentialStore> current_store() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.chosen) {
    s.store = system_credential_store();
    s.chosen = true;
  }
  return s.store;
}

void remember(const std::string& server, bool stored) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.in_store[server] = stored;
}

std::optional<nlohmann::json> parse(std::string_view text) {
  auto value = kelmora_common::parse_json_limited(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  if (!session_bus_available()) return nullptr;
  return std::make_shared<SecretServiceStore>();
}

std::shared_ptr<CredentialStore> mcp_credential_store() {
  return current_store();
}

void set_mcp_credential_store(std::shared_ptr<CredentialStore> store) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
  s.chosen = true;
  s.in_store.clear();
}

std::string mcp_token_account(std::string_view server) {
  return "mcp_token:" + std::string(server);
}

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
    for (unsigned char c : server) {
      h ^= c;
      h *= 1099511628211ull;
    }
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
    remember(server, secret.has_value());
    if (secret) {
      if (auto value = parse(*secret)) return value;
    }
  }
  auto text = kelmora_common::read_file(mcp_token_path(server));
  if (!text) return std::nullopt;
  return parse(*text);
}

Result<std::string> save_mcp_token(const std::string& server, const nlohmann::json& token) {
  const std::string text = token.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto path = mcp_token_path(server);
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

void delete_mcp_token(const std::string& server) {
  std::error_code ec;
  std::filesystem::remove(mcp_token_path(server), ec);
  if (auto store = current_store()) store->remove(mcp_token_account(server));
  remember(server, false);
}

bool has_mcp_token(const std::string& server) {
  std::error_code ec;
  if (std::filesystem::exists(mcp_token_path(server), ec)) return true;
  {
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
