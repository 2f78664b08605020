/*
 * Wires the program together at launch and opens its windows. on_app_launched builds one task
 * runner, the sign-in manager and the account store, and registers them as singletons before it
 * opens a window. Links and lines from later starts reach the manager through the same set of
 * routes, whose window actions take the app context from the runner. Closing the last window
 * flushes the session and then asks the app to quit.
 */
#include "workspace/app_windows.hpp"

#include "kelmora_common/log.hpp"
#if KELMORA_PANE_AGENTS
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#endif
#include "pembraui_core/core/window_manager.hpp"
#include "workspace/root_views.hpp"
#include "workspace/startup.hpp"
#include "workspace/workspace_bindings.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;

constexpr std::string_view kAppWindowsLog = "kelmora";

void open_root_window(core::AppContext& cx, RootView::Workspace workspace) {
  (void)cx.add_window<RootView>(core::AddWindowOptions{}, [workspace](RootView::Context& vcx) {
    return std::make_unique<RootView>(workspace, vcx);
  });
}

}  // namespace

SessionStore SessionStore::standard() {
  return {[] { return kelmora_persistence::restored_session(); },
          [] { return kelmora_persistence::persistence_writer(); }};
}

void open_workspace_window(core::AppContext& cx) {
  open_root_window(cx, RootView::Workspace::Fresh);
}

void open_dev_terminal_window(core::AppContext& cx) {
  (void)cx.add_window<DevTerminalRoot>(core::AddWindowOptions{}, [](DevTerminalRoot::Context& vcx) {
    return std::make_unique<DevTerminalRoot>(vcx);
  });
}

// Does nothing while a window remains. The flush runs before the quit is requested, and an empty
// flush_session is skipped.
void on_last_window_closed(core::AppContext& cx, const std::function<void()>& flush_session) {
  if (!cx.window_ids().empty()) return;
  kelmora_common::log_info(kAppWindowsLog, "[main] last window closed — session saved");
  if (flush_session) flush_session();
  cx.request_quit(1, std::nullopt);
}

DeepLinkRoutes window_routes(DeepLinkRoutes routes, std::shared_ptr<AppTaskRunner> runner) {
  // Outside a task of the runner there is no current context, and the two actions set here then do
  // nothing.
  routes.open_workspace_window = [runner] {
    if (auto* cx = runner->current_context()) open_workspace_window(*cx);
  };
  // A later start means the user wants this program: it comes forward, then draws again.
  routes.request_redraw_all = [runner] {
    if (auto* cx = runner->current_context()) {
      cx->window_manager().activate_most_recent_window();
      cx->invalidate_all_windows();
    }
  };
  return routes;
}

void route_opened_urls(core::AppContext& cx, std::vector<std::string> urls) {
  // Links that arrive before launch has registered the manager are dropped, not kept for later.
  if (!cx.has_singleton<AuthManagerModel>()) return;
  auto& model = cx.singleton<AuthManagerModel>();
  route_deep_links(*model.manager, std::move(urls), model.routes);
}

namespace {

// Sign-in, the account and the desktop are this file's; the rest comes from start-up.
void register_window_settings_services(
    core::AppContext& cx, std::optional<settings_window::SettingsServices> given,
    std::shared_ptr<console::input_editor::Clipboard> clipboard) {
  // Starts from the given services or the program's own files, then replaces the account and
  // open_url in either case; the clipboard writer is replaced only when a clipboard was passed.
  settings_window::SettingsServices s;
  if (given) {
    s = std::move(*given);
  } else {
    s.files = settings_window::program_settings_files();
  }
  // Both models must already be registered, since their contents are read here as bare pointers.
  auth::AuthManager* manager = cx.singleton<AuthManagerModel>().manager.get();
  auth::AccountStore* store = cx.singleton<AccountStoreModel>().store.get();
  s.account = settings_window::account_services_of(*manager, *store, s.desktop.web_base_url);
  // Holds the app context by reference, so this must not be called once the app has ended.
  s.desktop.open_url = [&cx](const std::string& url) { cx.open_url(url); };
  if (clipboard) {
    s.desktop.write_clipboard = [clipboard](const std::string& text) {
      clipboard->write_text(text);
    };
  }
  cx.register_singleton(SettingsServicesModel{
      std::make_shared<const settings_window::SettingsServices>(std::move(s))});
}

}  // namespace

void on_app_launched(core::AppContext& cx, LaunchOptions options) {
  auto runner = std::make_shared<AppTaskRunner>(cx);

  auto routes = window_routes(std::move(options.routes), runner);

  auth::AuthManager::Options auth_options;
  auth_options.runner = runner.get();
  auth_options.api = std::move(options.api_client);
  auth_options.instance_lines = std::move(options.instance_lines);
  // The handler gets its own copy of the routes, because the originals are moved into the model
  // further down.
  auth_options.instance_line_handler = instance_line_handler(routes);
  // Runs after the options are filled, so it can replace any of them, the client included; a
  // default client is made only if none is set by then.
  if (options.configure_auth) options.configure_auth(auth_options);
  // One client for both, so the account is fetched with the session the manager holds.
  if (!auth_options.api) auth_options.api = api::make_backend_client();
  auto client = auth_options.api;
  auto manager = std::make_unique<auth::AuthManager>(std::move(auth_options));
  auto store = std::make_unique<auth::AccountStore>(*runner, std::move(client));
  // The account goes with the session that fetched it, before any window has shown it.
  store->follow_sign_in(*manager);
  // The model shares the runner because the manager was given only a bare pointer to it.
  cx.register_singleton(AuthManagerModel{runner, std::move(routes), std::move(manager)});
  cx.register_singleton(AccountStoreModel{runner, std::move(store)});
  startup_profile().mark("sign-in models");
  register_window_settings_services(cx, std::move(options.settings_services), options.clipboard);
  cx.register_singleton(DesktopBellModel{std::move(options.ring_bell)});
  cx.register_singleton(SessionStoreModel{std::move(options.session)});
  // Must come after the settings services, which copy the clipboard pointer that is moved away
  // here.
  if (options.clipboard) {
    cx.register_singleton(
        console::input_editor::InputEditorServices{nullptr, std::move(options.clipboard)});
  }
#if KELMORA_PANE_AGENTS
  terminal::view::register_pane_agent_services(
      cx, std::move(options.agent_backend), std::move(options.agent_api),
      options.agent_sources ? *options.agent_sources : terminal::view::PaneAgentSources{});
  startup_profile().mark("agent services");
#endif

  // The dev terminal opens without the workspace bindings and without a restored workspace.
  if (options.dev_terminal) {
    open_dev_terminal_window(cx);
    return;
  }
  install_workspace_bindings(cx);
  open_root_window(cx, RootView::Workspace::Restored);
}

}  // namespace kelmora::workspace
