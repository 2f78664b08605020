#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora::agent::mcp {

enum class McpTransport { Stdio, Sse };

// One configured MCP server. For Sse servers `command` holds the server's URL.
struct McpServerEntry {
  std::string name;
  std::string command;
  McpTransport transport = McpTransport::Stdio;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool enabled = true;
  std::optional<std::string> bearer_token;
  std::optional<std::string> auth_url;
  std::optional<std::string> token_url;
  std::optional<std::string> oauth_scope;

  friend bool operator==(const McpServerEntry&, const McpServerEntry&) = default;
};

// A server definition that could not be read; `server` is empty when the whole file
// is at fault.
struct McpConfigIssue {
  std::string server;
  std::string message;
  friend bool operator==(const McpConfigIssue&, const McpConfigIssue&) = default;
};

struct McpServersFile {
  std::vector<McpServerEntry> entries;  // ascending byte order of names
  std::vector<McpConfigIssue> issues;
};

// ~/.kelmora/mcp.json
std::filesystem::path mcp_json_path();
// The application settings file, which may still hold a legacy "mcp_servers" array.
std::filesystem::path app_settings_path();

// Reads the server file: every readable definition becomes an entry, every broken
// one an issue (a missing file is neither).
McpServersFile read_mcp_servers_file();
// The entries of read_mcp_servers_file, the issues logged.
std::vector<McpServerEntry> load_mcp_servers_file();

// Writes the whole list. Keys and definitions this program does not understand
// (unknown members, broken definitions) are kept as they were in the file, and a file
// that is not JSON is left alone and reported.
kelmora_common::Result<void> save_mcp_servers_file(const std::vector<McpServerEntry>& entries);

// Removes the credential-store entries and tokens of the servers that are no longer in
// the server file (only theirs; nothing while the file is missing or unreadable). Run at
// start-up, so a server deleted from the file by hand goes too, and after each save.
void forget_credentials_of_removed_servers();

// Reads a legacy "mcp_servers" array ("name", "command", "transport", ...).
std::optional<std::vector<McpServerEntry>> parse_legacy_mcp_servers(
    std::string_view app_settings_text);

// The one-time move of a legacy server list out of the application settings text into
// the server file; does nothing once the server file exists. Returns whether it wrote.
bool migrate_legacy_mcp_servers(std::string_view app_settings_text);

}  // namespace kelmora::agent::mcp
