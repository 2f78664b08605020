/*
 * Turns a settings action into one line of text for the log. The action's variant index picks a
 * name from a table laid out in the same order as the variant, and a few alternatives add a detail
 * in brackets. SettingsView::handle_action logs this text before it carries the action out, so
 * typed text must not appear in it.
 */
#include "settings_window/settings_action.hpp"

#include <array>
#include <string_view>

namespace kelmora::settings_window {
namespace {

// A name is found by position, so this order must be the order of the alternatives in
// SettingsAction::Value. A surplus name fails to compile, but a missing one does not: the array's
// tail is then filled with empty views, and names after the gap shift by one.
constexpr std::array<std::string_view, std::variant_size_v<SettingsAction::Value>>
    kSettingsActionNames{"Close",
                         "SelectSection",
                         "ToggleAgentNav",
                         "SelectTheme",
                         "ToggleVimMode",
                         "ToggleInputAutodetect",
                         "SelectModel",
                         "TogglePrimaryPicker",
                         "UpdateProviderKey",
                         "ClearProviderKey",
                         "AddCustomModel",
                         "RemoveCustomModel",
                         "CloseCustomModelModal",
                         "ConfirmCustomModal",
                         "ToggleKelmoraFallback",
                         "ToggleIndexList",
                         "IndexListPage",
                         "RemoveMcpServer",
                         "ShowMcpForm",
                         "HideMcpForm",
                         "UpdateMcpDraftField",
                         "SaveMcpServer",
                         "ToggleMcpEnabled",
                         "TriggerMcpOAuth",
                         "DisconnectMcpOAuth",
                         "ImportClaudeDesktop",
                         "RefreshAccount",
                         "SignIn",
                         "SignOut",
                         "OpenBilling",
                         "OpenPrivacyPolicy",
                         "OpenDocumentation",
                         "ResetOnboarding",
                         "CheckForUpdates",
                         "CopyVersion",
                         "TogglePicker",
                         "SelectApprovalMode",
                         "ToggleAutoRunSafeCommands",
                         "SelectMaxAgentSteps",
                         "ToggleProactiveErrorScanning",
                         "ToggleAutoFixOnFailure",
                         "SelectContextScope",
                         "SelectDefaultShell",
                         "SelectTerminalFont",
                         "SetTerminalFontSize",
                         "SetTerminalLineHeight",
                         "SelectCursorStyle",
                         "ToggleCursorBlink",
                         "SetVimMode",
                         "ToggleIndexingEnabled",
                         "ToggleAutoIndex",
                         "ToggleRespectGitignore",
                         "SelectEmbeddingsBackend",
                         "ReindexRepo",
                         "DeleteIndex",
                         "SaveIgnorePatterns",
                         "ToggleCreditUsage"};

}  // namespace

// Alternatives without a branch below give their bare name, even when they carry data such as a
// path or a model id.
std::string SettingsAction::debug_text() const {
  std::string out(kSettingsActionNames[value.index()]);
  // Texts of fields may be keys or tokens: only which field and how long.
  if (const auto* edit = std::get_if<settings_action::UpdateProviderKey>(&value)) {
    // Typing "abc" into the field search_query gives "UpdateProviderKey(search_query, 3 bytes)".
    // The size counts bytes, so one accented letter in UTF-8 counts as two.
    out += "(" + edit->field + ", " + std::to_string(edit->text.size()) + " bytes)";
  } else if (const auto* draft = std::get_if<settings_action::UpdateMcpDraftField>(&value)) {
    out += "(" + draft->field + ", " + std::to_string(draft->value.size()) + " bytes)";
  } else if (const auto* section = std::get_if<settings_action::SelectSection>(&value)) {
    // The section appears as its enumerator's number, so reordering SettingsSection changes what
    // this text means.
    out += "(" + std::to_string(static_cast<int>(section->section)) + ")";
  }
  return out;
}

}  // namespace kelmora::settings_window
