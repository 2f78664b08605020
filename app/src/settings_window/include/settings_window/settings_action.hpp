/*
 * Defines the messages of the settings window: requests from its controls to the view, and events
 * from the view to its workspace. A control builds one small struct, which converts to a
 * SettingsAction and travels as a single type whatever the request is. The structs hold only data,
 * and those without fields say everything by their type. Events go the other way in a separate
 * variant, so the two directions cannot be mixed up.
 */
#pragma once

// What the controls of the settings window ask for, and what the settings view tells the
// workspace that owns it. Every widget dispatches a `SettingsAction` to the view; the
// view's handler carries it out (settings_view.hpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::settings_window {

// The sections of the settings window, in navigation order.
enum class SettingsSection : std::uint8_t {
  Account,
  AgentGeneral,
  AgentMcp,
  AgentModels,
  Appearance,
  TerminalInput,
  CodeIndex,
  KeyboardShortcuts,
  Privacy,
  About,
};

namespace settings_action {
struct Close {};
struct SelectSection {
  SettingsSection section = SettingsSection::Account;
};
struct ToggleAgentNav {};
struct SelectTheme {
  std::string theme_id;
};
// Names no target state, so its effect depends on the current mode; SetVimMode carries the wanted
// value instead.
struct ToggleVimMode {};
struct ToggleInputAutodetect {};
struct SelectModel {
  std::string model_id;
};
struct TogglePrimaryPicker {};
// The edit of one text field: its id and its whole text (a provider key among them).
struct UpdateProviderKey {
  // Tells which text field was edited; the text replaces the former one whole and is not a
  // keystroke or a difference.
  std::string field;
  std::string text;
};
struct ClearProviderKey {
  std::string provider;
};
struct AddCustomModel {};
struct RemoveCustomModel {
  // Positions count from 0, and the default is itself a valid position, so a control has to set it
  // explicitly.
  std::size_t index = 0;
};
struct CloseCustomModelModal {};
struct ConfirmCustomModal {};
struct ToggleKelmoraFallback {};
struct ToggleIndexList {};
// The list shows at most four roots a page, so nine matches make three pages. A stored page past
// the end is clamped by indexed_folder_page, as when a narrower query leaves fewer matches.
struct IndexListPage {
  std::size_t page = 0;
};
struct RemoveMcpServer {
  // Position in the whole server list, not among the search results: if a query leaves only the
  // third server visible, its index is still 2. The same holds for the other MCP actions with an
  // index.
  std::size_t index = 0;
};
struct ShowMcpForm {
  // With an index the form edits that server; without one it adds a new server.
  std::optional<std::size_t> index;
};
struct HideMcpForm {};
struct UpdateMcpDraftField {
  std::string field;
  std::string value;
};
// Carries no texts, so the form's contents must have reached the view beforehand, through
// UpdateMcpDraftField.
struct SaveMcpServer {};
struct ToggleMcpEnabled {
  std::size_t index = 0;
};
struct TriggerMcpOAuth {
  std::size_t index = 0;
};
struct DisconnectMcpOAuth {
  std::size_t index = 0;
};
struct ImportClaudeDesktop {};
struct RefreshAccount {};
struct SignIn {};
struct SignOut {};
struct OpenBilling {};
struct OpenPrivacyPolicy {};
struct OpenDocumentation {};
struct ResetOnboarding {};
struct CheckForUpdates {};
struct CopyVersion {};
struct TogglePicker {
  std::string picker;
};
struct SelectApprovalMode {
  settings::ApprovalMode mode = settings::ApprovalMode::Suggest;
};
struct ToggleAutoRunSafeCommands {};
struct SelectMaxAgentSteps {
  std::uint32_t steps = 0;
};
struct ToggleProactiveErrorScanning {};
struct ToggleAutoFixOnFailure {};
struct SelectContextScope {
  settings::ContextScope scope = settings::ContextScope::Workspace;
};
struct SelectDefaultShell {
  // Unset stands for the system default, which is a choice of its own in the list and not a
  // missing answer.
  std::optional<std::string> shell;
};
struct SelectTerminalFont {
  // Unset selects the bundled Fira Code.
  std::optional<std::string> family;
};
struct SetTerminalFontSize {
  // Keeps its fraction here; font_size_text cuts it only for display, so 14.5 reads "14px".
  float size = 14;
};
struct SetTerminalLineHeight {
  // A whole percentage, so 120 is a factor of 1.2.
  std::uint32_t percent = 120;
};
struct SelectCursorStyle {
  settings::CursorStyle style = settings::CursorStyle::Block;
};
struct ToggleCursorBlink {};
struct SetVimMode {
  bool on = false;
};
struct ToggleIndexingEnabled {};
struct ToggleAutoIndex {};
struct ToggleRespectGitignore {};
struct SelectEmbeddingsBackend {
  settings::EmbeddingsBackend backend = settings::EmbeddingsBackend::Local;
};
struct ReindexRepo {
  // Names the root by path, which stays right while the list is filtered or paged; DeleteIndex
  // does the same.
  std::filesystem::path path;
};
struct DeleteIndex {
  std::filesystem::path path;
};
struct SaveIgnorePatterns {};
struct ToggleCreditUsage {};
}  // namespace settings_action

// A new action needs both a struct above and an entry in Value; without the entry, the converting
// constructor does not accept it.
struct SettingsAction {
  // The name dispatch logs give the type.
  static constexpr std::string_view kTypeName = "kelmora::settings::action::SettingsAction";
  using Value = std::variant<
      settings_action::Close, settings_action::SelectSection, settings_action::ToggleAgentNav,
      settings_action::SelectTheme, settings_action::ToggleVimMode,
      settings_action::ToggleInputAutodetect, settings_action::SelectModel,
      settings_action::TogglePrimaryPicker, settings_action::UpdateProviderKey,
      settings_action::ClearProviderKey, settings_action::AddCustomModel,
      settings_action::RemoveCustomModel, settings_action::CloseCustomModelModal,
      settings_action::ConfirmCustomModal, settings_action::ToggleKelmoraFallback,
      settings_action::ToggleIndexList, settings_action::IndexListPage,
      settings_action::RemoveMcpServer, settings_action::ShowMcpForm, settings_action::HideMcpForm,
      settings_action::UpdateMcpDraftField, settings_action::SaveMcpServer,
      settings_action::ToggleMcpEnabled, settings_action::TriggerMcpOAuth,
      settings_action::DisconnectMcpOAuth, settings_action::ImportClaudeDesktop,
      settings_action::RefreshAccount, settings_action::SignIn, settings_action::SignOut,
      settings_action::OpenBilling, settings_action::OpenPrivacyPolicy,
      settings_action::OpenDocumentation, settings_action::ResetOnboarding,
      settings_action::CheckForUpdates, settings_action::CopyVersion, settings_action::TogglePicker,
      settings_action::SelectApprovalMode, settings_action::ToggleAutoRunSafeCommands,
      settings_action::SelectMaxAgentSteps, settings_action::ToggleProactiveErrorScanning,
      settings_action::ToggleAutoFixOnFailure, settings_action::SelectContextScope,
      settings_action::SelectDefaultShell, settings_action::SelectTerminalFont,
      settings_action::SetTerminalFontSize, settings_action::SetTerminalLineHeight,
      settings_action::SelectCursorStyle, settings_action::ToggleCursorBlink,
      settings_action::SetVimMode, settings_action::ToggleIndexingEnabled,
      settings_action::ToggleAutoIndex, settings_action::ToggleRespectGitignore,
      settings_action::SelectEmbeddingsBackend, settings_action::ReindexRepo,
      settings_action::DeleteIndex, settings_action::SaveIgnorePatterns,
      settings_action::ToggleCreditUsage>;

  // Not explicit, so SetVimMode{true} can be passed wherever a SettingsAction is expected. There
  // is no default constructor: an action starts out holding a request that somebody chose.
  template <typename A>
  requires std::is_constructible_v<Value, A> SettingsAction(A a)
      : value(std::move(a)) {}  // NOLINT: actions convert from their variants

  Value value;
  // The variant's name and its non-secret payload; field texts show only their length.
  std::string debug_text() const;
};

// What the settings view tells its workspace.
namespace settings_event {
struct ThemeSelected {
  std::string theme_id;
};
// Says only that something changed; the receiver has to fetch the new values itself, whereas
// ThemeSelected brings its id along.
struct EditorSettingsChanged {};
struct AppSettingsChanged {};
struct CloseRequested {};
}  // namespace settings_event
using SettingsEvent =
    std::variant<settings_event::ThemeSelected, settings_event::EditorSettingsChanged,
                 settings_event::AppSettingsChanged, settings_event::CloseRequested>;

}  // namespace kelmora::settings_window
