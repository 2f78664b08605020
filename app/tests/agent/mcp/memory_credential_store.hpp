#pragma once

#include <map>
#include <optional>
#include <string>

#include "kelmora/agent/mcp/token_store.hpp"

namespace kelmora::agent::mcp::testing {

// A credential store in memory that can be told to refuse writes, as a locked keyring does.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::map<std::string, std::string> entries;
  bool refuse = false;

  std::optional<std::string> get(const std::string& account) override {
    const auto it = entries.find(account);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  kelmora_common::Result<void> set(const std::string& account, const std::string& secret) override {
    if (refuse) return std::unexpected(kelmora_common::Error("locked"));
    entries[account] = secret;
    return {};
  }
  void remove(const std::string& account) override { entries.erase(account); }
};

}  // namespace kelmora::agent::mcp::testing
