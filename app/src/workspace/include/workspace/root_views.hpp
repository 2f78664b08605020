#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora/setup/onboarding_flow.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "pembraui_core/core/app.hpp"
#include "workspace/workspace_view.hpp"

// The views that form the shell of a window. Their type names are also their keymap
// contexts, which the default key bindings are written against.
namespace kelmora::workspace {

inline constexpr std::string_view kRootViewName = "RootView";
inline constexpr std::string_view kDevTerminalRootName = "DevTerminalRoot";

// The root of every ordinary window: it shows the window's workspace.
class RootView final : public pembraui_core::core::View {
 public:
  using Context = pembraui_core::core::ViewContext<RootView>;
  // The first window rebuilds the restored session; later ones start fresh.
  enum class Workspace : std::uint8_t { Restored, Fresh };

  RootView(Workspace workspace, Context& cx);

  std::string_view ui_name() const override { return kRootViewName; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;

  Workspace workspace() const { return workspace_; }
  const pembraui_core::core::ViewHandle<WorkspaceView>& workspace_view() const {
    return workspace_view_;
  }
  // The pane of the workspace's active tab (none while the settings tab is shown).
  std::optional<pembraui_core::core::ViewHandle<terminal::view::TerminalView>> terminal() const {
    return active_pane_->pane;
  }

 private:
  void add_workspace(Context& cx, std::optional<std::string> theme_id = std::nullopt);

  Workspace workspace_;
  std::shared_ptr<ActivePane> active_pane_ = std::make_shared<ActivePane>();
  pembraui_core::core::ViewHandle<WorkspaceView> workspace_view_;
  // Shown instead of the workspace until onboarding is finished.
  std::optional<pembraui_core::core::ViewHandle<setup::OnboardingFlow>> onboarding_;
};

// The development-terminal window's root: one terminal pane and nothing of the
// workspace around it.
class DevTerminalRoot final : public pembraui_core::core::View {
 public:
  using Context = pembraui_core::core::ViewContext<DevTerminalRoot>;

  explicit DevTerminalRoot(Context& cx);

  std::string_view ui_name() const override { return kDevTerminalRootName; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;

  const pembraui_core::core::ViewHandle<terminal::view::TerminalView>& terminal() const {
    return terminal_;
  }

 private:
  pembraui_core::core::ViewHandle<terminal::view::TerminalView> terminal_;
};

}  // namespace kelmora::workspace
