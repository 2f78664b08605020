#pragma once

// The MCP server form's rules, apart from the view: the texts a server is edited in,
// turning those texts back into a server, the import of Claude Desktop's servers and the
// page's search filter. The view (settings_view.hpp) applies the outcomes.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings_window/settings_services.hpp"

namespace kelmora::settings_window {

// The texts of the MCP server form.
struct McpDraftTexts {
  std::string name;
  std::string command;
  std::string args;  // one argument per line
  std::string env;   // KEY=value, one per line
  std::string bearer_token;
  McpTransport transport = McpTransport::Stdio;
};

// One line per variable: the name, "=", the value.
std::vector<std::string> environment_lines(const std::map<std::string, std::string>& env);

// The form's texts for a configured server.
McpDraftTexts draft_texts_of(const McpServerEntry& entry);

// KEY=value lines, trimmed; lines without "=" are skipped and a later name wins.
std::map<std::string, std::string> parse_environment_text(std::string_view text);

// A command line split as a POSIX shell splits words: blanks separate, single quotes
// keep everything literally, double quotes keep blanks (a backslash escapes ", \, $ and `
// inside them), a backslash outside quotes escapes the next character. No expansion.
// Fails on an unclosed quote or a trailing backslash.
kelmora_common::Result<std::vector<std::string>> split_command_line(std::string_view text);

// What saving the form comes to.
struct McpSaveOutcome {
  enum class Kind {
    Invalid,    // the form stays open with everything typed
    Duplicate,  // a new server's name is taken: nothing stored, the form closes
    Added,
    Updated,
  };
  Kind kind = Kind::Invalid;
  std::string notice;
  std::vector<McpServerEntry> servers;    // the whole list after the change
  std::optional<std::string> connect;     // the server to connect now
  std::optional<std::string> disconnect;  // a renamed server's former name
};

// The rules of saving the form `texts` (editing the server at `editing` when it is inside
// `servers`, else adding). A saved server is switched on; an edit keeps the server's OAuth
// addresses and scope; a rename onto another server's name is refused (the file keys
// servers by name, so one of the two would be lost); a bearer token with a line break is
// refused (it becomes a request header).
McpSaveOutcome save_mcp_draft(const McpDraftTexts& texts, std::optional<std::size_t> editing,
                              const std::vector<McpServerEntry>& servers);

// The servers Claude Desktop configures, added to `servers`.
struct McpImportOutcome {
  std::string notice;
  std::vector<McpServerEntry> servers;  // `servers` followed by the imported ones
  std::size_t imported = 0;
  std::size_t skipped = 0;
};
// Where Claude Desktop keeps its configuration: "Claude/claude_desktop_config.json" in
// the user's configuration folder; none when there is no such folder.
std::optional<std::filesystem::path> claude_desktop_config_path();

// `config` is the configuration file's text, none when it could not be read.
McpImportOutcome import_claude_desktop_servers(std::optional<std::string_view> config,
                                               const std::vector<McpServerEntry>& servers);

// The servers whose lower-cased name contains `query` (already lower-cased), each with
// its position in the whole list.
std::vector<std::pair<std::size_t, const McpServerEntry*>> filter_mcp_servers(
    const std::vector<McpServerEntry>& servers, std::string_view query);

// Whether a stdio server has a variable without a value (it is set up in the form).
bool mcp_server_needs_setup(const McpServerEntry& entry);

// Full Unicode lower and upper case of UTF-8 text (ß upper-cases to SS, ﬁ to FI).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

}  // namespace kelmora::settings_window
