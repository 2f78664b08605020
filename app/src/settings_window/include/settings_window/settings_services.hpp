#pragma once

// Everything the settings window reaches outside itself: the settings files, the MCP
// client, the code index, sign-in and the account, and the desktop. The composition
// root fills these in (startup.cpp, app_windows.cpp); tests hand in fakes. An empty
// function is a service the program was built without: the window goes on without it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/api/account_data.hpp"
#include "kelmora/auth/account_store.hpp"
#include "kelmora/auth/manager.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_index/manager.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"
#include "settings/ui_settings.hpp"

namespace kelmora::settings_window {

using agent::mcp::McpServerEntry;
using agent::mcp::McpTransport;

struct SettingsFiles {
  std::function<settings::EditorSettings()> load_editor;
  std::function<kelmora_common::Result<void>(const settings::EditorSettings&)> save_editor;
  std::function<settings::AppSettings()> load_app;
  std::function<kelmora_common::Result<void>(const settings::AppSettings&)> save_app;
  std::function<settings::UiSettings()> load_ui;
  std::function<kelmora_common::Result<void>(const settings::UiSettings&)> save_ui;
  std::function<kelmora_common::Result<void>()> delete_ui;
};

// What one configured server offers, from the MCP client's catalogue.
struct McpServerFacts {
  std::vector<std::string> tools;
  std::vector<std::string> prompts;
  std::vector<std::string> resources;
};

// What a renamed server keeps under its new name, done before the server list is saved
// (the save drops whatever is filed under a name no longer in the list): its OAuth
// token, and its definition in mcp.json, whose keys the form does not know survive the
// save only under the name they are filed under. Failures are logged; the rename goes on.
void carry_mcp_server_over(const std::string& from, const std::string& to);

struct McpServices {
  std::function<std::vector<McpServerEntry>()> load_servers;
  std::function<kelmora_common::Result<void>(const std::vector<McpServerEntry>&)> save_servers;
  // Connects the enabled server of that name on a thread of its own; `done` runs once
  // with the outcome when the attempt has ended.
  using ReconnectDone = std::function<void(const agent::mcp::McpReconnectResult&)>;
  std::function<void(const std::string& name, ReconnectDone done)> reinit_server;
  // Ends the server's connection and takes its tools out of the catalogue.
  std::function<void(const std::string& name)> disconnect_server;
  std::function<bool(const std::string& name)> has_token;
  std::function<void(const std::string& name)> delete_token;
  // Moves what is filed under a server's former name to its new one, before the renamed
  // list is saved.
  std::function<void(const std::string& from, const std::string& to)> carry_over =
      carry_mcp_server_over;
  std::function<McpServerFacts(const std::string& name)> facts;
  // Why the MCP client's last attempt to connect the server failed, also at start-up.
  std::function<std::optional<std::string>(const std::string& name)> connect_failure;
  // Where the MCP client reports finished sign-ins (names of servers).
  std::function<void(kelmora_common::Sender<std::string>)> set_refresh_listener;
  // Claude Desktop's configuration file; none when the configuration folder is unknown.
  std::function<std::optional<std::filesystem::path>()> claude_desktop_config;
};

struct IndexServices {
  // The roots of the code index with their state and counts, sorted by path.
  std::function<std::vector<kelmora_index::IndexStatus>()> status;
  std::function<void(bool)> set_enabled;
  std::function<void()> enable;
  std::function<void(bool)> set_auto_index;
  std::function<void(bool)> set_respect_gitignore;
  std::function<void()> reindex_all;
  std::function<void(const std::filesystem::path&)> reindex_root;
  std::function<void(const std::filesystem::path&)> remove_root;
  std::function<std::optional<std::filesystem::path>()> user_ignore_path;
};

// The code index as the settings window drives it: `manager`'s roots and switches, the
// process-wide .gitignore switch and the user's ignore file.
IndexServices index_services_of(kelmora_index::IndexManager& manager);

// The last account data the backend sent (none until a fetch succeeded) and whether a
// fetch is running.
struct AccountSnapshot {
  std::optional<api::AccountData> data;
  bool refreshing = false;
};

// One model the account may use.
struct AccountModel {
  std::string id;
  std::string name;
  std::string provider;
  bool is_active = false;
};

// Who is signed in, as the Account page's user card shows it.
struct AccountUser {
  bool signed_in = false;
  std::string display_name = "Kelmora User";
  std::string subtitle = "Not signed in";
  std::optional<std::string> avatar_url;
};

// The card's texts from the sign-in state and the last account data (none until a fetch
// succeeded): the account's own name, else the signed-in user's names or id; the account's
// email, else "@" and the user's id, else `web_domain`; the account's picture, else the
// user's.
AccountUser describe_account_user(bool signed_in, const api::UserInfo* account,
                                  const auth::SignedInStatus* user, std::string_view web_domain);

struct AccountServices {
  // Events of the sign-in manager, delivered on the main thread.
  std::function<void(std::function<void(const auth::AuthEvent&)>)> subscribe_auth;
  // Notifications of the account store (new data, failures), on the main thread.
  std::function<void(std::function<void()>)> observe_account;
  // Whether the user is signed out or a browser sign-in is pending.
  std::function<bool()> signed_out_or_pending;
  std::function<void()> refresh;
  // Starts the browser sign-in and returns the address to open.
  std::function<std::string()> start_browser_sign_in;
  std::function<void()> sign_out;
  std::function<AccountUser()> user;
  // The account's models as the service last sent them; empty when there is no data.
  std::function<std::vector<AccountModel>()> models;
  std::function<AccountSnapshot()> snapshot;
  // Sends the credit-usage preference; the account is fetched again once it is saved.
  std::function<void(bool allow_credit_usage)> save_credit_preference;
};

// Sign-in and the account over the program's manager and store, which outlive the
// services; `web_base_url` gives the domain a signed-in user without details is shown by.
AccountServices account_services_of(auth::AuthManager& manager, auth::AccountStore& store,
                                    std::string web_base_url);

// One installed shell the Terminal & input page offers.
struct ShellChoice {
  std::string name;
  std::string path;
};

struct DesktopServices {
  std::function<void(const std::string& url)> open_url;
  std::function<void(const std::string& text)> write_clipboard;
  // The product's web site, without a trailing slash.
  std::string web_base_url = "https://kelmora.dev";
  // The terminal's font size, 0 while unset; the window's texts scale with it.
  std::function<float()> terminal_font_size;
  // The installed shells, in the order they are offered.
  std::function<std::vector<ShellChoice>()> shells;
};

struct SettingsServices {
  SettingsFiles files;
  McpServices mcp;
  IndexServices index;
  AccountServices account;
  DesktopServices desktop;
};

// The settings files as the program has them (settings.json, app_settings.json,
// ui_settings.json in the roaming folder).
SettingsFiles program_settings_files();

}  // namespace kelmora::settings_window
