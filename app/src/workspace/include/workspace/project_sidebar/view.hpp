#pragma once

// The right-hand panel of the workspace window: for the repository of the active
// terminal's folder, the detected project (name, folder, runtimes, branch, upstream
// status, monorepo), its quick actions, which run in the active terminal, and the
// errors and warnings recently seen in command output. Every render reads the model.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "workspace/project_sidebar/model.hpp"

namespace kelmora::workspace::project_sidebar {

// The age of an issue as the Errors list shows it: "42s ago", "3m ago", "2h ago".
std::string issue_age(std::chrono::nanoseconds elapsed);
// The avatar's letter: the name's first character in upper case (all of it: "ß" gives
// "SS"), "?" for an empty name.
std::string avatar_letter(std::string_view name);

class ProjectSidebarView final : public pembraui_core::core::View {
 public:
  using Context = pembraui_core::core::ViewContext<ProjectSidebarView>;

  ProjectSidebarView(pembraui_core::core::ModelHandle<ProjectSidebarModel> model,
                     pembraui_core::core::EntityId workspace_view, const theme::ThemeColors& colors,
                     pembraui_core::fonts::FamilyId ui_font,
                     pembraui_core::fonts::FamilyId terminal_font, Context& cx);

  std::string_view ui_name() const override { return "ProjectSidebarView"; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;

  void set_colors(const theme::ThemeColors& colors, Context& cx);
  const theme::ThemeColors& colors() const { return colors_; }

  const pembraui_core::core::ModelHandle<ProjectSidebarModel>& model() const { return model_; }

 private:
  pembraui_core::elements::ElementPtr render_project(const DetectedProject& project,
                                                     const std::string& home) const;
  pembraui_core::elements::ElementPtr render_quick_actions(const DetectedProject& project);
  pembraui_core::elements::ElementPtr render_errors(const ProjectSidebarModel& model,
                                                    pembraui_core::core::Instant now);

  pembraui_core::core::ModelHandle<ProjectSidebarModel> model_;
  pembraui_core::elements::ScrollStateHandle scroll_state_;
  pembraui_core::core::EntityId workspace_view_;
  pembraui_core::fonts::FamilyId ui_font_ = 0;
  pembraui_core::fonts::FamilyId terminal_font_ = 0;
  std::unordered_map<std::string, pembraui_core::elements::MouseStateHandle> action_mouse_states_;
  std::unordered_map<std::size_t, pembraui_core::elements::MouseStateHandle> issue_mouse_states_;
  theme::ThemeColors colors_;
};

}  // namespace kelmora::workspace::project_sidebar
