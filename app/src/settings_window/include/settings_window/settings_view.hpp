#pragma once

// The settings window: one view per workspace, shown in its "Settings" tab. It keeps
// working copies of the three settings records, the text fields of its pages, the two
// modal forms (custom model, MCP server), one notice per page and a mouse state per
// clickable element id. Its render root draws the navigation column and the page of the
// selected section; every control dispatches a `SettingsAction`, and `handle_action`
// turns each into a change of a record, a write of its file, a call of a service and a
// notice. A failed write is shown in the page's notice banner.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input_editor/input_editor.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/ui_components/slider.hpp"
#include "settings_window/mcp_config.hpp"
#include "settings_window/settings_action.hpp"
#include "settings_window/settings_services.hpp"
#include "settings_window/widget_kit.hpp"

namespace kelmora::settings_window {

using EditorHandle = pembraui_core::core::ViewHandle<console::input_editor::InputEditor>;

// The open MCP server form: its texts, its editors and the server it edits.
struct McpDraft {
  std::optional<std::size_t> editing;  // none while adding
  McpDraftTexts texts;
  EditorHandle name_editor, command_editor, args_editor, env_editor, bearer_token_editor;
};

// The open custom-model form.
struct CustomModelDraft {
  std::string name, base_url, model_id, api_key;
  EditorHandle name_editor, base_url_editor, model_id_editor, api_key_editor;
};

// The providers that get a key field, in order.
inline constexpr std::string_view kKeyProviders[] = {"anthropic", "openai",   "google",    "xai",
                                                     "groq",      "cerebras", "openrouter"};

// The program's version as the About page and its actions show it.
inline constexpr std::string_view kKelmoraVersion = "0.1.5";

// Those of "JetBrains Mono", "Cascadia Code", "Consolas" and "Hack" that load, in order.
std::vector<std::string> available_monospace_families(pembraui_core::fonts::FontStore& fonts);

class SettingsView final : public pembraui_core::core::View {
 public:
  using Action = SettingsAction;
  using Event = SettingsEvent;
  using Context = pembraui_core::core::ViewContext<SettingsView>;

  SettingsView(std::shared_ptr<const SettingsServices> services,
               pembraui_core::fonts::FamilyId ui_font, Context& cx);
  ~SettingsView() override;

  std::string_view ui_name() const override { return "SettingsView"; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;
  // A key field that loses the focus commits its key.
  void on_blur(std::optional<pembraui_core::core::EntityId> descendant,
               pembraui_core::core::ViewContextBase& cx) override;
  void on_window_closed(pembraui_core::core::ViewContextBase& cx) override;

  void handle_action(const SettingsAction& action, Context& cx);

  // Run by the workspace each time it opens or focuses the settings tab.
  void on_opened(Context& cx);
  // The completions of the Account page's 30-second and the Code and index page's 2-second
  // redraw timers. One without a time (the timer was cancelled) leaves everything as it was.
  void account_refresh_tick(std::optional<pembraui_core::core::Instant> fired, Context& cx);
  void index_refresh_tick(std::optional<pembraui_core::core::Instant> fired, Context& cx);
  // Run by the workspace after the editor settings changed, with the interface font it
  // resolved again.
  void apply_font(pembraui_core::fonts::FamilyId family, Context& cx);

  // The shared mouse state of an element id, created on first use.
  MouseStateHandle mouse_state(std::string_view id) const;
  pembraui_core::ui_components::SliderState slider_state(std::string_view id) const;

  // The look every builder of the window draws with.
  SettingsLook look() const;

  // --- state the pages read
  SettingsSection selected_section() const { return selected_section_; }
  bool agent_nav_expanded() const { return agent_nav_expanded_; }
  const std::string& theme_id() const { return theme_id_; }
  const settings::AppSettings& app_settings() const { return app_settings_; }
  const settings::EditorSettings& editor_settings() const { return editor_settings_; }
  const std::vector<McpServerEntry>& mcp_servers() const { return mcp_servers_; }
  const std::vector<std::string>& mono_font_candidates() const { return mono_font_candidates_; }
  const std::string& search_query() const { return search_query_; }
  const std::string& mcp_search_query() const { return mcp_search_query_; }
  const std::string& shortcut_search_query() const { return shortcut_search_query_; }
  const std::string& theme_search_query() const { return theme_search_query_; }
  const std::string& index_search_query() const { return index_search_query_; }
  const std::optional<McpDraft>& mcp_form() const { return mcp_form_; }
  const std::optional<CustomModelDraft>& custom_model_form() const { return custom_model_form_; }
  const std::optional<std::string>& open_picker() const { return open_picker_; }
  bool primary_picker_open() const { return primary_picker_open_; }
  bool index_list_expanded() const { return index_list_expanded_; }
  std::size_t index_list_page() const { return index_list_page_; }
  const std::optional<std::string>& account_status() const { return account_status_; }
  const std::optional<std::string>& mcp_status() const { return mcp_status_; }
  // Whether the last connection attempt this window made for the server failed.
  bool mcp_connect_failed(const std::string& name) const;
  const std::optional<std::string>& index_status() const { return index_status_; }
  const std::optional<std::string>& general_status() const { return general_status_; }
  const std::optional<std::string>& models_status() const { return models_status_; }
  // A settings file that could not be written, shown on every page until a write works.
  const std::optional<std::string>& save_error() const { return save_error_; }
  float content_width() const { return content_width_; }
  const std::map<std::string, EditorHandle>& provider_key_editors() const {
    return provider_key_editors_;
  }
  const std::optional<EditorHandle>& ignore_editor() const { return ignore_editor_; }
  const SettingsServices& services() const { return *services_; }
  pembraui_core::core::EntityId view_id() const { return view_id_; }
  pembraui_core::fonts::FamilyId ui_font_family() const { return ui_font_; }

  // The search field of the navigation column and of the other pages.
  const EditorHandle& search_editor() const { return search_editor_; }
  const EditorHandle& mcp_search_editor() const { return mcp_search_editor_; }
  const EditorHandle& shortcut_search_editor() const { return shortcut_search_editor_; }
  const EditorHandle& theme_search_editor() const { return theme_search_editor_; }
  const EditorHandle& index_search_editor() const { return index_search_editor_; }

  // What the render root and the pages need beside the state.
  pembraui_core::elements::ScrollStateHandle scroll_state() const { return scroll_state_; }
  const kelmora_common::Sender<float>& width_sender() const { return width_sender_; }

 private:
  // Building pieces of the view.
  EditorHandle make_editor(std::string id, std::string placeholder, float base_size,
                           std::string initial, bool masked, Context& cx,
                           console::input_editor::InputEditorKind kind = {});
  // Every text field the window holds now, with the size its font is scaled from: the
  // search fields, the key fields, the ignore-patterns editor and the open forms' fields.
  std::vector<std::pair<EditorHandle, float>> editors() const;
  void start_index_refresh(Context& cx);
  void start_account_refresh(Context& cx);
  void ensure_ignore_patterns_editor(Context& cx);
  void on_auth_event(const auth::AuthEvent& event, Context& cx);
  void on_mcp_connected(const std::string& name, Context& cx);
  void on_mcp_connect_ended(const std::string& name, const agent::mcp::McpReconnectResult& result,
                            Context& cx);
  void on_content_width(float width, Context& cx);
  void show_mcp_failure(const std::string& name, const std::string& reason, Context& cx);
  // Once a second while a server waits for its browser sign-in: a reconnect the client
  // recorded as failed is shown.
  void start_sign_in_watch(Context& cx);
  void check_sign_ins(Context& cx);
  // Starts a connection attempt whose outcome comes back to this view; the server's row
  // stops showing an earlier failure while it runs.
  void connect_mcp_server(const std::string& name);
  // Ends the server's connection and takes its tools out of the catalogue.
  void disconnect_mcp_server(const std::string& name);

  // Common endings of the actions: change the record as its file holds it now, write it,
  // emit its event, remember a failure.
  void edit_editor(const std::function<void(settings::EditorSettings&)>& change, Context& cx);
  void edit_app(const std::function<void(settings::AppSettings&)>& change, Context& cx,
                bool with_event);
  void save_mcp(Context& cx);
  void commit_pending_keys(Context& cx);
  void note_save(const kelmora_common::Result<void>& result, std::string_view what);

  // The handler's branches.
  void select_section(SettingsSection section, Context& cx);
  void select_theme(const std::string& theme_id, Context& cx);
  void update_field(const std::string& field, const std::string& text, Context& cx);
  void apply_mcp_field(const std::string& field, const std::string& value);
  void show_mcp_form(std::optional<std::size_t> editing, Context& cx);
  void save_mcp_server(Context& cx);
  void import_claude_desktop_servers(Context& cx);
  void add_custom_model(Context& cx);
  void confirm_custom_model(Context& cx);
  void remove_mcp_server(std::size_t index, Context& cx);
  void toggle_mcp_enabled(std::size_t index, Context& cx);
  void toggle_indexing(Context& cx);
  void save_ignore_patterns(Context& cx);

  std::shared_ptr<const SettingsServices> services_;
  pembraui_core::core::EntityId view_id_ = 0;
  pembraui_core::fonts::FamilyId ui_font_ = 0;

  SettingsSection selected_section_ = SettingsSection::Account;
  bool agent_nav_expanded_ = true;
  std::string theme_id_;
  settings::AppSettings app_settings_;
  settings::EditorSettings editor_settings_;
  std::vector<McpServerEntry> mcp_servers_;
  std::vector<std::string> mono_font_candidates_;
  std::string search_query_, mcp_search_query_, shortcut_search_query_, theme_search_query_,
      index_search_query_;
  EditorHandle search_editor_, mcp_search_editor_, shortcut_search_editor_, theme_search_editor_,
      index_search_editor_;
  std::map<std::string, EditorHandle> provider_key_editors_;
  // Keys edited and not yet written, by provider.
  std::map<std::string, std::string> pending_keys_;
  std::optional<EditorHandle> ignore_editor_;
  std::optional<McpDraft> mcp_form_;
  std::optional<CustomModelDraft> custom_model_form_;
  std::optional<std::string> open_picker_;
  bool primary_picker_open_ = false;
  bool index_list_expanded_ = false;
  std::size_t index_list_page_ = 0;
  std::optional<std::string> account_status_, mcp_status_, index_status_, general_status_,
      models_status_;
  std::optional<std::string> save_error_;
  float content_width_ = 0;
  kelmora_common::Sender<float> width_sender_;
  kelmora_common::Sender<std::string> mcp_refresh_sender_;
  kelmora_common::Sender<std::pair<std::string, agent::mcp::McpReconnectResult>>
      mcp_connect_sender_;
  // Servers whose last attempt from this window failed, so their rows do not read
  // "Connecting…" for ever.
  std::set<std::string> mcp_failed_;
  std::set<std::string> mcp_awaiting_sign_in_;
  bool sign_in_watch_running_ = false;
  pembraui_core::elements::ScrollStateHandle scroll_state_;
  mutable std::unordered_map<std::string, MouseStateHandle> mouse_states_;
  mutable std::unordered_map<std::string, pembraui_core::ui_components::SliderState> slider_states_;
  bool index_refresh_running_ = false;
  bool account_refresh_running_ = true;
  // Cleared when the view goes, so account callbacks that outlive it do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelmora::settings_window
