#include "workspace/workspace_action.hpp"

#include <fmt/format.h>

#include <string_view>

#include "kelmora_common/overloaded.hpp"

namespace kelmora::workspace {
namespace {

constexpr std::array<std::string_view, std::variant_size_v<WorkspaceAction::Value>> kActionNames = {
    "NewTab",
    "NewWindow",
    "MinimizeWindow",
    "ToggleMaximizeWindow",
    "CloseWindow",
    "NewAgentTab",
    "NewTabWithShell",
    "SelectTab",
    "CloseTab",
    "CloseTabConfirmed",
    "CancelCloseTab",
    "CloseOtherTabs",
    "SplitActiveTabHorizontal",
    "SplitActiveTabVertical",
    "BeginTabDrag",
    "EndTabDrag",
    "DropTabIntoSplit",
    "RemoveTabFromSplit",
    "CloseActive",
    "SwitchTabNext",
    "SwitchTabPrev",
    "ToggleLeftPanel",
    "ToggleRightPanel",
    "OpenSearch",
    "SetSidebarViewMode",
    "FocusSidebarSearch",
    "SidebarSearchInput",
    "ToggleTabMenu",
    "CloseTabMenu",
    "StartRenameTab",
    "CommitRenameTab",
    "CancelRenameTab",
    "MoveTabUp",
    "MoveTabDown",
    "SetTabColor",
    "CopyTabTitle",
    "CopyTabCwd",
    "RunActivePaneCommand",
    "BlurAll",
    "ToggleNewTabPicker",
    "ToggleNewTabPickerFromSidebar",
    "CloseNewTabPicker",
    "OpenSettings",
    "CloseSettings",
    "SignInFromHeader",
    "CloseTabDialogKey",
};

template <typename A>
concept HasTabId = requires(const A& a) {
  a.tab_id;
};

constexpr std::array<std::string_view, 4> kDropSideNames = {"Left", "Right", "Top", "Bottom"};

}  // namespace

std::string WorkspaceAction::debug_text() const {
  const std::string_view name = kActionNames[value.index()];
  const std::string payload = std::visit(
      kelmora_common::Overloaded{
          [](const action::NewTabWithShell& a) { return fmt::format("\"{}\"", a.shell); },
          [](const action::DropTabIntoSplit& a) {
            return fmt::format("src_tab_id: {}, target_tab_id: {}, side: {}", a.src_tab_id,
                               a.target_tab_id, kDropSideNames[static_cast<std::size_t>(a.side)]);
          },
          [](const action::SetTabColor& a) {
            if (!a.color) return fmt::format("tab_id: {}, color: None", a.tab_id);
            return fmt::format("tab_id: {}, color: ({}, {}, {}, {})", a.tab_id, (*a.color)[0],
                               (*a.color)[1], (*a.color)[2], (*a.color)[3]);
          },
          [](const action::SetSidebarViewMode& a) {
            return std::string(a.mode == action::SidebarViewMode::List ? "List" : "Compact");
          },
          [](const action::SidebarSearchInput& a) { return fmt::format("text: \"{}\"", a.text); },
          [](const action::CloseTabDialogKey& a) { return fmt::format("key: \"{}\"", a.key); },
          [](const action::RunActivePaneCommand& a) {
            return fmt::format("command: \"{}\"", a.command);
          },
          []<typename A>(const A& a) {
            if constexpr (HasTabId<A>) {
              return fmt::format("tab_id: {}", a.tab_id);
            } else {
              return std::string();
            }
          },
      },
      value);
  if (payload.empty()) return std::string(name);
  return fmt::format("{} {{ {} }}", name, payload);
}

}  // namespace kelmora::workspace
