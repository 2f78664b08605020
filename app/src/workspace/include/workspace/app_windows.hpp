#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_editor/input_editor.hpp"
#include "kelmora/auth/account_store.hpp"
#include "kelmora/auth/manager.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "pembraui_core/core/app.hpp"
#include "settings_window/settings_services.hpp"
#include "workspace/app_task_runner.hpp"
#include "workspace/instance_routing.hpp"

namespace kelmora::agent::pipeline {
struct BackendServices;
}
namespace kelmora::agent::api {
class AgentApiBackend;
}
namespace kelmora::terminal::view {
struct PaneAgentSources;
}

// What the program does once the application runs: the sign-in models, the first window,
// further windows on request, and the end after the last window.
namespace kelmora::workspace {

// The application's sign-in manager and account store, each registered as a singleton.
// Both run their timers through the one runner they share.
struct AuthManagerModel {
  static constexpr std::string_view kTypeName = "kelmora::auth::manager::AuthManager";
  std::shared_ptr<AppTaskRunner> runner;
  // The routes of deep links, with the window actions.
  DeepLinkRoutes routes;
  std::unique_ptr<auth::AuthManager> manager;
};
// The desktop's bell the panes ring for BEL, registered once as a singleton.
struct DesktopBellModel {
  std::function<void()> ring;
};
struct AccountStoreModel {
  std::shared_ptr<AppTaskRunner> runner;
  std::unique_ptr<auth::AccountStore> store;
};
// Where the windows' workspaces start from and where their changes go: the session
// restored at start (the first window rebuilds it) and the writer of session changes.
struct SessionStore {
  std::function<std::optional<kelmora_persistence::RestoredSession>()> restored;
  std::function<kelmora_persistence::PersistenceWriter()> writer;
  // The session database that start-up opens.
  static SessionStore standard();
};
// The session store every window takes, registered once as a singleton.
struct SessionStoreModel {
  SessionStore store;
};
// What every window's settings view works with, registered once as a singleton.
struct SettingsServicesModel {
  std::shared_ptr<const settings_window::SettingsServices> services;
};

// Opens one more ordinary window with a fresh workspace; a window the platform refuses
// is logged by the framework.
void open_workspace_window(pembraui_core::core::AppContext& cx);

// The development terminal: one window holding a terminal pane alone.
void open_dev_terminal_window(pembraui_core::core::AppContext& cx);

// After each window has gone: once none is left, every queued session write is waited
// for and the application quits. The stored blocks stay for the next start.
void on_last_window_closed(pembraui_core::core::AppContext& cx,
                           const std::function<void()>& flush_session);

struct LaunchOptions {
  bool dev_terminal = false;
  // The routes of instance messages and deep links, without the window actions (added
  // here); the MCP callback's by default.
  DeepLinkRoutes routes = DeepLinkRoutes::standard();
  // The single-instance channel's receiving end, drained by the sign-in manager; none
  // leaves the program deaf to later starts.
  std::optional<kelmora_common::Receiver<std::string>> instance_lines;
  // The session the windows rebuild and write to.
  SessionStore session = SessionStore::standard();
  // The system clipboard the input editors copy to and paste from; none leaves the
  // editors an in-memory one.
  std::shared_ptr<console::input_editor::Clipboard> clipboard;
  // The backend client of the sign-in manager and the account store, the one the panes'
  // agents use; none: one of their own at the backend origin.
  std::shared_ptr<api::ApiClient> api_client;
  // How the sign-in manager is built; tests swap the backend client (the account store
  // takes the one chosen here too).
  std::function<void(auth::AuthManager::Options&)> configure_auth;
  // The backend the panes' agents run their turns on; none: a client of its own and the
  // settings file. Tests point it at a local stand-in.
  std::shared_ptr<const agent::pipeline::BackendServices> agent_backend;
  // The one-shot backend the panes' controllers are made with; none gives them none.
  std::shared_ptr<agent::api::AgentApiBackend> agent_api;
  // What the panes' agents take from the program's services (the prompt's sources, the
  // session database); none gives them none.
  std::shared_ptr<const terminal::view::PaneAgentSources> agent_sources;
  // What the settings window reaches (files, MCP client, code index); none gives it the
  // settings files alone. Sign-in, the account and the desktop are added here.
  std::optional<settings_window::SettingsServices> settings_services;
  // Rings the desktop's bell (any thread); none: BEL is silent.
  std::function<void()> ring_bell;
};

// Once the application has started, on the main thread: registers the fallback font
// source, the sign-in manager (which takes the single-instance lines), the account store,
// the editors' clipboard and the services of the panes' agents, then opens the
// development terminal, or installs the default key bindings and opens the first window.
void on_app_launched(pembraui_core::core::AppContext& cx, LaunchOptions options);

// URLs the desktop hands to the running program, once the sign-in manager exists.
void route_opened_urls(pembraui_core::core::AppContext& cx, std::vector<std::string> urls);

// The routes with the window actions of this application: "NEWWINDOW" opens a window
// in the context of the task that drains the line; after it and after a link the
// program's windows come forward and draw again.
DeepLinkRoutes window_routes(DeepLinkRoutes routes, std::shared_ptr<AppTaskRunner> runner);

}  // namespace kelmora::workspace
