#include "workspace/terminal_panes.hpp"

#include <vector>

#include "kelmora_persistence/session_reader.hpp"
#include "workspace/app_windows.hpp"
#include "workspace/word_walk.hpp"
#if KELMORA_PANE_AGENTS
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#include "kelmora/terminal/view/agent/agent_pane_parts.hpp"
#endif

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;

// The up-arrow pop-up's past commands from the session database, on a connection the
// pane keeps.
terminal::view::RecentCommandsSource stored_commands() {
  auto reader = std::make_shared<kelmora_persistence::SessionReader>();
  return [reader] { return reader->recent_commands(terminal::view::kHistoryPopupRows); };
}

// Pane redraws after the account store's changes.
terminal::view::AccountChangeHook account_changes(core::AppContext& app) {
  if (!app.has_singleton<AccountStoreModel>()) return {};
  auth::AccountStore* store = app.singleton<AccountStoreModel>().store.get();
  return [store](std::function<void()> on_change) {
    store->subscribe(
        [on_change = std::move(on_change)](const auth::AccountStoreEvent&) { on_change(); });
  };
}

// The context window of a model in the signed-in account's list, for the pane's meter.
terminal::view::ContextWindowLookup account_context_windows(core::AppContext& app) {
  if (!app.has_singleton<AccountStoreModel>()) return {};
  const auth::AccountStore* store = app.singleton<AccountStoreModel>().store.get();
  return [store](std::string_view model_id) -> std::uint64_t {
    if (!store->data()) return 0;
    for (const api::ModelInfo& model : store->data()->models) {
      if (model.id == model_id)
        return model.context_window > 0 ? static_cast<std::uint64_t>(model.context_window) : 0;
    }
    return 0;
  };
}

// The account's model catalogue for the pane's model menu.
terminal::view::AccountModelsLookup account_models(core::AppContext& app) {
  if (!app.has_singleton<AccountStoreModel>()) return {};
  const auth::AccountStore* store = app.singleton<AccountStoreModel>().store.get();
  return [store] {
    std::vector<terminal::view::AccountModel> models;
    if (!store->data()) return models;
    for (const api::ModelInfo& model : store->data()->models) {
      models.push_back({model.id, model.name, model.is_active});
    }
    return models;
  };
}

// The fetch an opening model menu asks for while the account is not known.
terminal::view::AccountRefreshHook account_refresh(core::AppContext& app) {
  if (!app.has_singleton<AccountStoreModel>()) return {};
  auth::AccountStore* store = app.singleton<AccountStoreModel>().store.get();
  return [store] {
    if (!store->data() && !store->refreshing()) store->refresh();
  };
}

// The fetch a finished agent run asks for: its credits changed the account.
terminal::view::AccountRefreshHook account_fetch(core::AppContext& app) {
  if (!app.has_singleton<AccountStoreModel>()) return {};
  auth::AccountStore* store = app.singleton<AccountStoreModel>().store.get();
  return [store] { store->refresh(); };
}

// A pane whose agent found the session expired signs the user out.
terminal::view::SignOutHook expired_sign_out(core::AppContext& app) {
  if (!app.has_singleton<AuthManagerModel>()) return {};
  auth::AuthManager* manager = app.singleton<AuthManagerModel>().manager.get();
  return [manager] { manager->sign_out(); };
}

// Tokens a pane's services refreshed go to the sign-in manager.
terminal::view::TokenRotationHook rotated_tokens(core::AppContext& app) {
  if (!app.has_singleton<AuthManagerModel>()) return {};
  auth::AuthManager* manager = app.singleton<AuthManagerModel>().manager.get();
  return [manager](std::string refresh_token, std::string access_token, std::uint64_t expires_in) {
    manager->apply_refreshed_tokens(std::move(refresh_token), std::move(access_token), expires_in);
  };
}

}  // namespace

terminal::view::TerminalViewParts terminal_pane_parts(terminal::view::TerminalView::Context& tcx,
                                                      const std::filesystem::path& cwd) {
  terminal::view::TerminalViewParts parts;
  parts.recent_commands = stored_commands();
  parts.word_at = word_around;
  parts.on_account_change = account_changes(tcx.app());
  parts.context_windows = account_context_windows(tcx.app());
  parts.account_models = account_models(tcx.app());
  parts.refresh_account = account_refresh(tcx.app());
  parts.fetch_account = account_fetch(tcx.app());
  parts.sign_out = expired_sign_out(tcx.app());
  parts.on_tokens_rotated = rotated_tokens(tcx.app());
  if (tcx.app().has_singleton<DesktopBellModel>()) {
    parts.ring_bell = tcx.app().singleton<DesktopBellModel>().ring;
  }
#if KELMORA_PANE_AGENTS
  parts.agent = terminal::view::pane_agent_port(tcx, cwd);
  terminal::view::add_agent_stack_parts(tcx.app(), cwd, parts);
#else
  (void)cwd;
#endif
  return parts;
}

}  // namespace kelmora::workspace
