#pragma once

// What the workspace window's elements, key bindings and panels ask of it: one small value
// per request (a tag and at most two tab ids and a byte, or one text).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelmora::workspace::action {

// Where a dragged tab lands on a pane: left and right put the panes side by side, right
// and bottom put the dropped tab after the target.
enum class DropSide : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
// The left panel's list layout.
enum class SidebarViewMode : std::uint8_t { List = 0, Compact = 1 };

struct NewTab {};
struct NewWindow {};
struct MinimizeWindow {};
struct ToggleMaximizeWindow {};
struct CloseWindow {};
struct NewAgentTab {};
struct NewTabWithShell {
  std::string shell;
};
struct SelectTab {
  std::uint64_t tab_id = 0;
};
struct CloseTab {
  std::uint64_t tab_id = 0;
};
struct CloseTabConfirmed {
  std::uint64_t tab_id = 0;
};
struct CancelCloseTab {};
// A key pressed while the close-tab question is on show: "escape", "tab", "left", "right",
// "enter" or "space".
struct CloseTabDialogKey {
  std::string key;
};
struct CloseOtherTabs {
  std::uint64_t tab_id = 0;
};
struct SplitActiveTabHorizontal {};
struct SplitActiveTabVertical {};
struct BeginTabDrag {};
struct EndTabDrag {};
struct DropTabIntoSplit {
  std::uint64_t src_tab_id = 0;
  std::uint64_t target_tab_id = 0;
  DropSide side = DropSide::Left;
};
struct RemoveTabFromSplit {
  std::uint64_t tab_id = 0;
};
struct CloseActive {};
struct SwitchTabNext {};
struct SwitchTabPrev {};
struct ToggleLeftPanel {};
struct ToggleRightPanel {};
struct OpenSearch {};
struct SetSidebarViewMode {
  SidebarViewMode mode = SidebarViewMode::List;
};
struct FocusSidebarSearch {};
struct SidebarSearchInput {
  std::string text;
};
struct ToggleTabMenu {
  std::uint64_t tab_id = 0;
};
struct CloseTabMenu {};
struct StartRenameTab {
  std::uint64_t tab_id = 0;
};
struct CommitRenameTab {
  std::uint64_t tab_id = 0;
};
struct CancelRenameTab {};
struct MoveTabUp {
  std::uint64_t tab_id = 0;
};
struct MoveTabDown {
  std::uint64_t tab_id = 0;
};
struct SetTabColor {
  std::uint64_t tab_id = 0;
  std::optional<std::array<std::uint8_t, 4>> color;  // red, green, blue, alpha
};
struct CopyTabTitle {
  std::uint64_t tab_id = 0;
};
struct CopyTabCwd {
  std::uint64_t tab_id = 0;
};
struct RunActivePaneCommand {
  std::string command;
  // When given, the command as its program's words: they are quoted for the pane's shell
  // and typed in place of `command`.
  std::vector<std::string> words;
};
struct BlurAll {};
struct ToggleNewTabPicker {};
struct ToggleNewTabPickerFromSidebar {};
struct CloseNewTabPicker {};
struct OpenSettings {};
struct CloseSettings {};
struct SignInFromHeader {};

}  // namespace kelmora::workspace::action

namespace kelmora::workspace {

// The workspace window's typed action; the variant's index is its tag.
struct WorkspaceAction {
  // The name dispatch logs give the type.
  static constexpr std::string_view kTypeName = "kelmora::workspace::action::WorkspaceAction";
  using Value = std::variant<
      action::NewTab, action::NewWindow, action::MinimizeWindow, action::ToggleMaximizeWindow,
      action::CloseWindow, action::NewAgentTab, action::NewTabWithShell, action::SelectTab,
      action::CloseTab, action::CloseTabConfirmed, action::CancelCloseTab, action::CloseOtherTabs,
      action::SplitActiveTabHorizontal, action::SplitActiveTabVertical, action::BeginTabDrag,
      action::EndTabDrag, action::DropTabIntoSplit, action::RemoveTabFromSplit, action::CloseActive,
      action::SwitchTabNext, action::SwitchTabPrev, action::ToggleLeftPanel,
      action::ToggleRightPanel, action::OpenSearch, action::SetSidebarViewMode,
      action::FocusSidebarSearch, action::SidebarSearchInput, action::ToggleTabMenu,
      action::CloseTabMenu, action::StartRenameTab, action::CommitRenameTab,
      action::CancelRenameTab, action::MoveTabUp, action::MoveTabDown, action::SetTabColor,
      action::CopyTabTitle, action::CopyTabCwd, action::RunActivePaneCommand, action::BlurAll,
      action::ToggleNewTabPicker, action::ToggleNewTabPickerFromSidebar, action::CloseNewTabPicker,
      action::OpenSettings, action::CloseSettings, action::SignInFromHeader,
      action::CloseTabDialogKey>;

  Value value;

  template <typename A>
  requires std::is_constructible_v<Value, A> WorkspaceAction(A a)
      : value(std::move(a)) {}  // NOLINT: actions convert implicitly

  // The variant's name and its payload fields, "SelectTab { tab_id: 3 }".
  std::string debug_text() const;
};

}  // namespace kelmora::workspace
