#include "workspace/root_views.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "settings/ui_settings.hpp"
#include "workspace/app_windows.hpp"
#include "workspace/terminal_panes.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;

core::ElementBox fill_with(core::EntityId view) {
  return std::make_unique<pembraui_core::elements::ChildView>(view);
}

// The sign-in manager and the clipboard the onboarding flow works with.
setup::OnboardingServices onboarding_services(core::AppContext& app) {
  setup::OnboardingServices services;
  if (app.has_singleton<AuthManagerModel>()) {
    services.auth = app.singleton<AuthManagerModel>().manager.get();
  }
  if (app.has_singleton<console::input_editor::InputEditorServices>()) {
    if (auto clipboard = app.singleton<console::input_editor::InputEditorServices>().clipboard) {
      services.read_clipboard = [clipboard] { return clipboard->read_text(); };
      services.write_clipboard = [clipboard](std::string text) {
        clipboard->write_text(std::move(text));
      };
    }
  }
  services.terminal_font_size = terminal::view::terminal_font_size();
  return services;
}

// Where the development terminal starts: the profile folder; without one, the folder the
// program runs in; when that cannot be read either (it was removed), "/".
std::filesystem::path dev_terminal_folder() {
  if (auto home = kelmora_common::paths::home_dir(); !home.empty()) return home;
  std::error_code failed;
  auto here = std::filesystem::current_path(failed);
  if (!failed) return here;
  return "/";
}

}  // namespace

RootView::RootView(Workspace workspace, Context& cx) : workspace_(workspace) {
  // Until onboarding is finished the launch window shows it; the workspace follows in
  // the theme chosen there. Later windows never show it.
  if (workspace == Workspace::Restored && !settings::UiSettings::load().onboarding_completed) {
    onboarding_ = cx.add_view<setup::OnboardingFlow>([](setup::OnboardingFlow::Context& ocx) {
      return std::make_unique<setup::OnboardingFlow>(onboarding_services(ocx.app()), ocx);
    });
    // The event carries the theme picked: the workspace takes it even when saving the
    // choice failed and the settings file still names another.
    cx.subscribe_to_view(*onboarding_,
                         [](RootView& root, const auto&, const std::string& theme, Context& rcx) {
                           root.onboarding_.reset();
                           root.add_workspace(rcx, theme);
                           rcx.notify();
                         });
    return;
  }
  add_workspace(cx);
}

void RootView::add_workspace(Context& cx, std::optional<std::string> theme_id) {
  // Start-up names the session store; without one the workspace starts fresh and keeps
  // nothing.
  SessionStore session;
  if (cx.app().has_singleton<SessionStoreModel>()) {
    session = cx.app().singleton<SessionStoreModel>().store;
  }
  workspace_view_ = cx.add_view<WorkspaceView>(
      [workspace = workspace_, cell = active_pane_, theme_id = std::move(theme_id),
       session = std::move(session)](WorkspaceView::Context& wcx) mutable {
        WorkspaceView::Seed seed;
        seed.theme_id = std::move(theme_id);
        if (workspace == Workspace::Restored && session.restored)
          seed.restored = session.restored();
        if (session.writer) seed.writer = session.writer();
        return std::make_unique<WorkspaceView>(std::move(seed), cell, wcx);
      });
}

core::ElementBox RootView::render(core::ViewContextBase&) {
  return fill_with(onboarding_ ? onboarding_->id() : workspace_view_.id());
}

DevTerminalRoot::DevTerminalRoot(Context& cx)
    : terminal_(add_terminal_pane(cx, dev_terminal_folder(), std::nullopt)) {}

core::ElementBox DevTerminalRoot::render(core::ViewContextBase&) {
  return fill_with(terminal_.id());
}

}  // namespace kelmora::workspace
