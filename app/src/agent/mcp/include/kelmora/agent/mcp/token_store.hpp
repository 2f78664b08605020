#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora::agent::mcp {

// The operating system's credential store, entries keyed by account name under the
// service "com.kelmora.app".
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> get(const std::string& account) = 0;
  virtual kelmora_common::Result<void> set(const std::string& account,
                                           const std::string& secret) = 0;
  virtual void remove(const std::string& account) = 0;
};

// libsecret when a session bus is reachable, else none.
std::shared_ptr<CredentialStore> system_credential_store();
// A store in one file of its own at `path` (0600 in a folder 0700): the secrets as a JSON
// object by account, for desktops without a session bus. An unreadable file holds nothing;
// a write that fails is refused, so the caller keeps the secret where it was.
std::shared_ptr<CredentialStore> file_credential_store(std::filesystem::path path);
// <roaming>/mcp-secrets.json
std::filesystem::path mcp_secrets_file_path();
// The store the program hands the MCP client at start-up: libsecret when a session bus
// offers it, else the secrets file.
std::shared_ptr<CredentialStore> program_credential_store();
// The store the MCP client keeps its secrets in (tokens, the secrets of mcp.json);
// nullptr when there is none.
std::shared_ptr<CredentialStore> mcp_credential_store();
// Gives the MCP client its credential store (the start-up's, or a test's; nullptr or
// never given: none, secrets stay in the private files).
void set_mcp_credential_store(std::shared_ptr<CredentialStore> store);

// "mcp_token:" + the server name.
std::string mcp_token_account(std::string_view server);
// A file name that no other server name maps to: ASCII letters, digits and "-" stay,
// every other byte becomes "_" and two hex digits.
std::string mcp_token_file_name(std::string_view server);
// <roaming>/mcp-tokens/<file name>: the fall-back copy, used only when the credential
// store refuses the token.
std::filesystem::path mcp_token_path(std::string_view server);

// The credential store's copy first, then the file.
std::optional<nlohmann::json> load_mcp_token(const std::string& server);
// Into the credential store; into the file (0600, folder 0700) only when the store
// refuses it. Returns where the token went.
kelmora_common::Result<std::string> save_mcp_token(const std::string& server,
                                                   const nlohmann::json& token);
// Removes both copies.
void delete_mcp_token(const std::string& server);
bool has_mcp_token(const std::string& server);

// <roaming>/mcp-credentials.json: which credential-store entries (account names, never
// secrets) were made for which server, so that they go with the server.
std::filesystem::path mcp_credential_ledger_path();
// Remembers that the credential store's entry `account` was made for `server`.
void note_mcp_credential(const std::string& server, const std::string& account);
// For every remembered server not in `servers`: removes its entries from the credential
// store (but none that `referenced` still names, as a renamed server's file entry does)
// and its token, and forgets it. Returns the servers whose credentials went.
std::vector<std::string> forget_mcp_credentials_except(const std::set<std::string>& servers,
                                                       const std::set<std::string>& referenced);

}  // namespace kelmora::agent::mcp
