// The handler of the settings window's actions: each changes the view's working copy,
// writes its file, calls the service that carries it out and sets the page's notice.

#include <algorithm>
#include <cmath>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/overloaded.hpp"
#include "kelmora_common/utf8.hpp"
#include "settings_window/badge.hpp"
#include "settings_window/settings_view.hpp"

namespace kelmora::settings_window {
namespace {

namespace ie = console::input_editor;
namespace sa = settings_action;

constexpr std::string_view kSettingsHandlerLog = "kelmora::settings_window::settings_handler";

// Services are optional hooks, and an empty one is skipped without a notice. The arguments are
// still evaluated and the result is dropped, so callers that need a result, as SignIn does, test
// the hook themselves.
template <typename F>
void handler_call_if(const F& f, auto&&... args) {
  if (f) f(std::forward<decltype(args)>(args)...);
}

// Keys and endpoints travel as HTTP header values, where a line break would end the header.
bool handler_has_line_break(std::string_view text) {
  // Either character alone counts, not just the pair.
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Gives the last path component for use in notices: "/work/app" gives "app". A path ending in a
// slash has an empty filename, so "/work/app/" gives "repo", as does a name that is not valid
// UTF-8 and could not be shown as text.
std::string handler_folder_label(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && kelmora_common::is_valid_utf8(name) ? name : std::string("repo");
}

}  // namespace

// One slot holds the outcome of the latest save, whichever file it was for. A success therefore
// also clears the message left by an earlier failure.
void SettingsView::note_save(const kelmora_common::Result<void>& result, std::string_view what) {
  if (result) {
    save_error_.reset();
    return;
  }
  kelmora_common::log_warn(kSettingsHandlerLog, "could not save {}: {}", what,
                           result.error().message());
  save_error_ = "Could not save " + std::string(what) + ": " + result.error().message();
}

// The file is read again and only the changed field is written into it: a terminal pane
// or another window may have saved a change since this window read its copy.
void SettingsView::edit_editor(const std::function<void(settings::EditorSettings&)>& change,
                               Context& cx) {
  // Without a loader the window's own copy is the base for the change.
  const auto& files = services_->files;
  settings::EditorSettings next = files.load_editor ? files.load_editor() : editor_settings_;
  change(next);
  // The copy takes the change before the save is tried, so the page shows the new value even if
  // writing fails; the failure then appears through save_error_.
  editor_settings_ = next;
  if (files.save_editor) note_save(files.save_editor(next), "the terminal settings");
  cx.emit(settings_event::EditorSettingsChanged{});
}

// Works like edit_editor for the application file, and also merges in the typed provider keys.
// Callers pass with_event as false when they send the event later themselves, as ClearProviderKey
// does, or when they tell the index service directly.
void SettingsView::edit_app(const std::function<void(settings::AppSettings&)>& change, Context& cx,
                            bool with_event) {
  const auto& files = services_->files;
  // The order matters: file, then typed keys, then the change. The text read from the file lacks
  // keys not yet written, so without the merge they would vanish from app_settings_ when it is
  // replaced below. The change comes last and wins: clearing a provider's key beats text typed for
  // it.
  settings::AppSettings next = files.load_app ? files.load_app() : app_settings_;
  // Keys typed and not written yet go with any write of the file.
  for (const auto& [provider, key] : pending_keys_) next.provider_keys.set(provider, key);
  pending_keys_.clear();
  change(next);
  app_settings_ = next;
  if (files.save_app) note_save(files.save_app(next), "the application settings");
  if (with_event) cx.emit(settings_event::AppSettingsChanged{});
}

// Callers update mcp_servers_ first; the whole list is then written from it, with no reread.
// Listeners hear of it through the same event as for the application settings.
void SettingsView::save_mcp(Context& cx) {
  if (services_->mcp.save_servers) {
    note_save(services_->mcp.save_servers(mcp_servers_), "the MCP servers");
  }
  cx.emit(settings_event::AppSettingsChanged{});
}

// An empty change is enough, because edit_app itself merges the pending keys into what it writes.
// With nothing pending there is no write and no event, so leaving an untouched field costs
// nothing.
void SettingsView::commit_pending_keys(Context& cx) {
  if (!pending_keys_.empty()) edit_app([](settings::AppSettings&) {}, cx, true);
}

// One lambda answers each alternative of the variant, and an alternative without one fails to
// compile. A return inside a lambda leaves only that lambda, so the redraw at the end still
// happens unless redraw was cleared.
void SettingsView::handle_action(const SettingsAction& action, Context& cx) {
  kelmora_common::log_debug(kSettingsHandlerLog, "action {}", action.debug_text());
  // These are references into the working copy, not snapshots: once edit_app has run they show the
  // new values. That is why the toggles below work out their target value before they call it.
  const auto& agent = app_settings_.agent;
  const auto& index = app_settings_.index;
  const auto& idx = services_->index;
  const auto& account = services_->account;
  const auto& desktop = services_->desktop;
  bool redraw = true;
  std::visit(
      kelmora_common::Overloaded{
          [&](const sa::Close&) { cx.emit(settings_event::CloseRequested{}); },
          [&](const sa::SelectSection& a) { select_section(a.section, cx); },
          [&](const sa::ToggleAgentNav&) { agent_nav_expanded_ = !agent_nav_expanded_; },
          [&](const sa::SelectTheme& a) { select_theme(a.theme_id, cx); },
          [&](const sa::ToggleVimMode&) {
            // The target comes from the value on screen, not from the file that edit_editor
            // rereads. If the page shows off while another window has already saved on, a click
            // still yields on, which is what the user asked for. The other switches follow the
            // same pattern.
            const bool on = !editor_settings_.vim_mode_enabled;
            edit_editor([on](settings::EditorSettings& s) { s.vim_mode_enabled = on; }, cx);
          },
          [&](const sa::ToggleInputAutodetect&) {
            const bool on = !editor_settings_.input_autodetection_enabled;
            edit_editor([on](settings::EditorSettings& s) { s.input_autodetection_enabled = on; },
                        cx);
          },
          [&](const sa::SelectModel& a) {
            primary_picker_open_ = false;
            edit_app([&](settings::AppSettings& s) { s.selected_model = a.model_id; }, cx, true);
          },
          [&](const sa::TogglePrimaryPicker&) { primary_picker_open_ = !primary_picker_open_; },
          [&](const sa::UpdateProviderKey& a) { update_field(a.field, a.text, cx); },
          [&](const sa::ClearProviderKey& a) {
            // Dropped first, so that edit_app has no typed text left to merge for this provider.
            pending_keys_.erase(a.provider);
            // No event yet: it is sent once at the end, when the file, the copy and the input
            // field all agree. The stored key is emptied before the field, so if emptying the
            // field reports a change, update_field finds nothing different and queues no write.
            edit_app([&](settings::AppSettings& s) { s.provider_keys.set(a.provider, ""); }, cx,
                     false);
            if (auto it = provider_key_editors_.find(a.provider);
                it != provider_key_editors_.end()) {
              cx.app().update_view(it->second, [](ie::InputEditor& e, ie::InputEditor::Cx& ecx) {
                e.set_text("", ecx);
              });
            }
            cx.emit(settings_event::AppSettingsChanged{});
          },
          [&](const sa::AddCustomModel&) { add_custom_model(cx); },
          [&](const sa::RemoveCustomModel& a) {
            // The index comes from a drawn row and may be out of date. With two models, index 2 is
            // ignored instead of erasing past the end.
            if (a.index >= app_settings_.custom_models.size()) return;
            // The index counts in this window's list, so the entry is removed from a copy of that
            // list and the result is stored whole. The same position in a freshly read list could
            // be another model.
            auto models = app_settings_.custom_models;
            models.erase(models.begin() + static_cast<std::ptrdiff_t>(a.index));
            edit_app([&](settings::AppSettings& s) { s.custom_models = models; }, cx, true);
          },
          [&](const sa::CloseCustomModelModal&) { custom_model_form_.reset(); },
          [&](const sa::ConfirmCustomModal&) { confirm_custom_model(cx); },
          [&](const sa::ToggleKelmoraFallback&) {
            const bool on = !app_settings_.allow_kelmora_fallback;
            edit_app([on](settings::AppSettings& s) { s.allow_kelmora_fallback = on; }, cx, true);
          },
          [&](const sa::ToggleIndexList&) {
            index_list_expanded_ = !index_list_expanded_;
            // Opening or closing the list returns to the first page.
            index_list_page_ = 0;
          },
          [&](const sa::IndexListPage& a) { index_list_page_ = a.page; },
          [&](const sa::RemoveMcpServer& a) { remove_mcp_server(a.index, cx); },
          [&](const sa::ShowMcpForm& a) { show_mcp_form(a.index, cx); },
          [&](const sa::HideMcpForm&) { mcp_form_.reset(); },
          [&](const sa::UpdateMcpDraftField& a) { apply_mcp_field(a.field, a.value); },
          [&](const sa::SaveMcpServer&) { save_mcp_server(cx); },
          [&](const sa::ToggleMcpEnabled& a) { toggle_mcp_enabled(a.index, cx); },
          [&](const sa::TriggerMcpOAuth& a) {
            if (a.index >= mcp_servers_.size()) return;
            const auto& entry = mcp_servers_[a.index];
            // Only servers reached over SSE go through this sign-in. For others nothing has
            // changed, so this is the one path that also skips the redraw.
            if (entry.transport != McpTransport::Sse) {
              redraw = false;
              return;
            }
            mcp_status_ =
                "Connecting '" + entry.name + "' — a browser window may open for authentication…";
            connect_mcp_server(entry.name);
          },
          [&](const sa::DisconnectMcpOAuth& a) {
            if (a.index >= mcp_servers_.size()) return;
            const std::string name = mcp_servers_[a.index].name;
            handler_call_if(services_->mcp.delete_token, name);
            // Forgetting the sign-in also ends the connection it opened and its tools.
            disconnect_mcp_server(name);
            mcp_status_ = "Disconnected '" + name + "'.";
          },
          [&](const sa::ImportClaudeDesktop&) { import_claude_desktop_servers(cx); },
          [&](const sa::RefreshAccount&) { handler_call_if(account.refresh); },
          [&](const sa::SignIn&) {
            account_status_.reset();
            // The hook starts the sign-in and returns the address to visit, so it is tested by
            // hand rather than through handler_call_if. An empty address opens nothing.
            if (account.start_browser_sign_in) {
              const std::string url = account.start_browser_sign_in();
              if (!url.empty()) handler_call_if(desktop.open_url, url);
            }
          },
          [&](const sa::SignOut&) { handler_call_if(account.sign_out); },
          [&](const sa::OpenBilling&) {
            // The access token stays out of the address: browsers keep addresses in their
            // history and hand them to extensions.
            handler_call_if(desktop.open_url, desktop.web_base_url + "/dashboard");
          },
          [&](const sa::OpenPrivacyPolicy&) {
            handler_call_if(desktop.open_url, desktop.web_base_url + "/privacy");
          },
          [&](const sa::OpenDocumentation&) {
            handler_call_if(desktop.open_url, desktop.web_base_url + "/docs");
          },
          [&](const sa::ResetOnboarding&) {
            if (services_->files.delete_ui)
              note_save(services_->files.delete_ui(), "the UI settings");
            general_status_ = "Onboarding reset — restart Kelmora to see the setup wizard.";
          },
          [&](const sa::CheckForUpdates&) {
            general_status_ = "Kelmora " + std::string(kKelmoraVersion) +
                              " — manual update checks are not wired yet.";
          },
          [&](const sa::CopyVersion&) {
            handler_call_if(desktop.write_clipboard, std::string(kKelmoraVersion));
            general_status_ = "Version copied to clipboard.";
          },
          [&](const sa::TogglePicker& a) {
            // One optional holds the open picker, so at most one of these is open: choosing a
            // second replaces the first, and choosing the same one again closes it.
            if (open_picker_ == a.picker) {
              open_picker_.reset();
            } else {
              open_picker_ = a.picker;
            }
          },
          [&](const sa::SelectApprovalMode& a) {
            edit_app([&](settings::AppSettings& s) { s.agent.approval_mode = a.mode; }, cx, true);
          },
          [&](const sa::ToggleAutoRunSafeCommands&) {
            const bool on = !agent.auto_run_safe_commands;
            edit_app([on](settings::AppSettings& s) { s.agent.auto_run_safe_commands = on; }, cx,
                     true);
          },
          [&](const sa::SelectMaxAgentSteps& a) {
            // Zero steps becomes 1; there is no upper limit here.
            const auto steps = std::max<std::uint32_t>(a.steps, 1);
            open_picker_.reset();
            edit_app([steps](settings::AppSettings& s) { s.agent.max_agent_steps = steps; }, cx,
                     true);
          },
          [&](const sa::ToggleProactiveErrorScanning&) {
            const bool on = !agent.proactive_error_scanning;
            edit_app([on](settings::AppSettings& s) { s.agent.proactive_error_scanning = on; }, cx,
                     true);
          },
          [&](const sa::ToggleAutoFixOnFailure&) {
            const bool on = !agent.auto_fix_on_failure;
            edit_app([on](settings::AppSettings& s) { s.agent.auto_fix_on_failure = on; }, cx,
                     true);
          },
          [&](const sa::SelectContextScope& a) {
            open_picker_.reset();
            edit_app([&](settings::AppSettings& s) { s.agent.context_scope = a.scope; }, cx, true);
          },
          [&](const sa::SelectDefaultShell& a) {
            open_picker_.reset();
            edit_editor([&](settings::EditorSettings& s) { s.terminal.default_shell = a.shell; },
                        cx);
          },
          [&](const sa::SelectTerminalFont& a) {
            open_picker_.reset();
            edit_editor([&](settings::EditorSettings& s) { s.terminal.font_family = a.family; },
                        cx);
          },
          [&](const sa::SetTerminalFontSize& a) {
            // Whole sizes from 10 to 20: 13.6 becomes 14 and 25 becomes 20. The finite test comes
            // first because NaN compares false with both bounds and would pass through the clamp.
            // Infinity also becomes 14, not 20.
            const float size =
                std::clamp(std::isfinite(a.size) ? std::round(a.size) : 14.0f, 10.0f, 20.0f);
            edit_editor([size](settings::EditorSettings& s) { s.terminal.font_size = size; }, cx);
          },
          [&](const sa::SetTerminalLineHeight& a) {
            // Kept between 100 and 200 percent: 90 becomes 100 and 250 becomes 200.
            const auto percent = std::clamp<std::uint32_t>(a.percent, 100, 200);
            edit_editor(
                [percent](settings::EditorSettings& s) { s.terminal.line_height_pct = percent; },
                cx);
          },
          [&](const sa::SelectCursorStyle& a) {
            edit_editor([&](settings::EditorSettings& s) { s.terminal.cursor_style = a.style; },
                        cx);
          },
          [&](const sa::ToggleCursorBlink&) {
            const bool on = !editor_settings_.terminal.cursor_blink;
            edit_editor([on](settings::EditorSettings& s) { s.terminal.cursor_blink = on; }, cx);
          },
          [&](const sa::SetVimMode& a) {
            edit_editor([&](settings::EditorSettings& s) { s.vim_mode_enabled = a.on; }, cx);
          },
          [&](const sa::ToggleIndexingEnabled&) { toggle_indexing(cx); },
          [&](const sa::ToggleAutoIndex&) {
            const bool on = !index.auto_index;
            // No settings event here: the index service is told directly on the next line.
            edit_app([on](settings::AppSettings& s) { s.index.auto_index = on; }, cx, false);
            handler_call_if(idx.set_auto_index, on);
          },
          [&](const sa::ToggleRespectGitignore&) {
            const bool on = !index.respect_gitignore;
            edit_app([on](settings::AppSettings& s) { s.index.respect_gitignore = on; }, cx, false);
            // The service gets the new rule before the rebuild is requested; the other way round,
            // the rebuild could start under the old one.
            handler_call_if(idx.set_respect_gitignore, on);
            handler_call_if(idx.reindex_all);
            index_status_ = "Re-indexing with the new ignore rules…";
          },
          [&](const sa::SelectEmbeddingsBackend& a) {
            // Local is the only choice that is stored. Picking another backend just closes the
            // picker and leaves the settings as they were.
            if (a.backend == settings::EmbeddingsBackend::Local) {
              edit_app(
                  [](settings::AppSettings& s) {
                    s.index.embeddings = settings::EmbeddingsBackend::Local;
                  },
                  cx, false);
            }
            open_picker_.reset();
          },
          [&](const sa::ReindexRepo& a) {
            handler_call_if(idx.reindex_root, a.path);
            index_status_ = "Re-indexing " + handler_folder_label(a.path) + "…";
            start_index_refresh(cx);
          },
          [&](const sa::DeleteIndex& a) {
            handler_call_if(idx.remove_root, a.path);
            index_status_ = "Deleted the index for " + handler_folder_label(a.path) +
                            ". Re-open the folder in a terminal to rebuild it.";
            // The list gets shorter, so the page being viewed might no longer exist.
            index_list_page_ = 0;
          },
          [&](const sa::SaveIgnorePatterns&) { save_ignore_patterns(cx); },
          [&](const sa::ToggleCreditUsage&) {
            // The switch follows the store: it turns only once the saved value has been
            // fetched back.
            const auto snapshot = account.snapshot ? account.snapshot() : AccountSnapshot{};
            // A missing snapshot, or one without data, counts as off, so the request then asks for
            // on. Nothing in the view changes here.
            const bool shown = snapshot.data && snapshot.data->usage.allow_credit_usage;
            handler_call_if(account.save_credit_preference, !shown);
          },
      },
      action.value);
  if (redraw) cx.notify();
}

// Besides switching pages, this prepares the data a page needs on entry. Code that sets
// selected_section_ directly, as show_mcp_form does, skips all of it.
void SettingsView::select_section(SettingsSection section, Context& cx) {
  selected_section_ = section;
  if (section == SettingsSection::AgentGeneral || section == SettingsSection::AgentMcp ||
      section == SettingsSection::AgentModels) {
    // The three agent pages sit under a collapsible entry, which is opened so that the selected
    // one is visible.
    agent_nav_expanded_ = true;
  }
  // These notices and the open picker belong to the page being left.
  mcp_status_.reset();
  models_status_.reset();
  open_picker_.reset();
  if (section == SettingsSection::CodeIndex) {
    // save_ignore_patterns later takes its text from this editor, so it has to exist once the page
    // is shown.
    ensure_ignore_patterns_editor(cx);
    start_index_refresh(cx);
  }
  if (section == SettingsSection::Account) {
    handler_call_if(services_->account.refresh);
    start_account_refresh(cx);
  }
}

// The theme goes to four places in turn: the view's copy, the UI file, the event's listeners and
// the editors this window has open.
void SettingsView::select_theme(const std::string& theme_id, Context& cx) {
  theme_id_ = theme_id;
  // Both hooks are needed: the file is loaded, one field is replaced and the rest is written back.
  // Saving without loading would lose the other UI settings.
  if (services_->files.load_ui && services_->files.save_ui) {
    auto ui = services_->files.load_ui();
    ui.theme_id = theme_id;
    note_save(services_->files.save_ui(ui), "the UI settings");
  }
  cx.emit(settings_event::ThemeSelected{theme_id});
  const auto palette = theme::theme_colors_for_id(theme_id_);
  auto& app = cx.app();
  // Input editors are views of their own and are handed the palette one by one.
  for (const auto& [editor, base] : editors()) {
    app.update_view(
        editor, [&](ie::InputEditor& e, ie::InputEditor::Cx& ecx) { e.set_theme(palette, ecx); });
  }
}

// Text from the window's inputs is sorted by field name: first the "modal_" and "mcp_" prefixes,
// then the search boxes, and whatever is left is taken as a provider's id. A new input must
// therefore be given a branch here, or its text would be stored as a provider key.
void SettingsView::update_field(const std::string& field, const std::string& text, Context& cx) {
  if (field.starts_with("modal_")) {
    // Text that arrives after the form has closed is dropped.
    if (!custom_model_form_) return;
    auto& form = *custom_model_form_;
    if (field == "modal_name") form.name = text;
    if (field == "modal_base_url") form.base_url = text;
    if (field == "modal_model_id") form.model_id = text;
    if (field == "modal_api_key") form.api_key = text;
    return;
  }
  if (field.starts_with("mcp_")) {
    // The search box belongs to the page and works without a form; the other fields with this
    // prefix need one open.
    if (field == "mcp_search_query") {
      mcp_search_query_ = text;
    } else if (mcp_form_) {
      apply_mcp_field(field, text);
    }
    return;
  }
  if (field == "search_query") {
    search_query_ = text;
  } else if (field == "shortcut_search_query") {
    shortcut_search_query_ = text;
  } else if (field == "theme_search_query") {
    theme_search_query_ = text;
  } else if (field == "index_search_query") {
    index_search_query_ = text;
    // A new query changes the number of matches, so paging starts over.
    index_list_page_ = 0;
  } else if (field != "index_ignore_patterns") {
    // A provider's key: kept in the working copy and written when the field is left, not
    // on every keystroke. A key with a line break is kept out of the copy altogether.
    if (handler_has_line_break(text)) {
      models_status_ = "The " + provider_display_name(field) +
                       " key cannot contain a line break; it was not saved.";
      return;
    }
    models_status_.reset();
    // Comparing before and after keeps a report of the same text, such as an editor being filled
    // with the stored key, from queuing a write.
    const auto before = app_settings_.provider_keys;
    app_settings_.provider_keys.set(field, text);
    if (!(before == app_settings_.provider_keys)) pending_keys_[field] = text;
  }
  (void)cx;
}

// Reached both from typed text and from UpdateMcpDraftField. The two transport fields work as
// buttons: the name alone makes the choice and the value is ignored. Unknown names change nothing.
void SettingsView::apply_mcp_field(const std::string& field, const std::string& value) {
  if (!mcp_form_) return;
  auto& t = mcp_form_->texts;
  if (field == "mcp_name") t.name = value;
  if (field == "mcp_command") t.command = value;
  if (field == "mcp_args") t.args = value;
  if (field == "mcp_env") t.env = value;
  if (field == "mcp_bearer_token") t.bearer_token = value;
  if (field == "mcp_transport_sse") t.transport = McpTransport::Sse;
  if (field == "mcp_transport_stdio") t.transport = McpTransport::Stdio;
}

// Without an index the texts stay empty and the form describes a new server; with a valid one they
// start from that server's definition. The draft keeps both the editors and a plain copy of their
// texts, so saving an untouched form still has every value.
void SettingsView::show_mcp_form(std::optional<std::size_t> editing, Context& cx) {
  McpDraftTexts texts;
  if (editing && *editing < mcp_servers_.size()) texts = draft_texts_of(mcp_servers_[*editing]);
  McpDraft draft;
  draft.editing = editing;
  draft.name_editor = make_editor("mcp_name", "e.g. GitHub", 13, texts.name, false, cx);
  draft.command_editor =
      make_editor("mcp_command", "command or https://...", 13, texts.command, false, cx);
  draft.args_editor = make_editor("mcp_args", "one argument per line", 13, texts.args, false, cx,
                                  ie::kind::Multiline{"mcp_args", 160});
  draft.env_editor = make_editor("mcp_env", "KEY=value (one per line)", 13, texts.env, false, cx,
                                 ie::kind::Multiline{"mcp_env", 160});
  draft.bearer_token_editor =
      make_editor("mcp_bearer_token", "Bearer token (optional)", 13, texts.bearer_token, true, cx);
  // Moved last, because the editors above are filled from these texts.
  draft.texts = std::move(texts);
  mcp_form_.reset();
  mcp_form_ = std::move(draft);
  selected_section_ = SettingsSection::AgentMcp;
}

// The draft is taken out of the view first, so the form is closed on every path except the invalid
// one, which puts it back. The server list is replaced only after save_mcp_draft has accepted the
// draft.
void SettingsView::save_mcp_server(Context& cx) {
  if (!mcp_form_) return;
  McpDraft draft = std::move(*mcp_form_);
  mcp_form_.reset();
  // The multi-line fields report nothing themselves; their texts are read now.
  auto& app = cx.app();
  for (auto [editor, text] : {std::pair{&draft.args_editor, &draft.texts.args},
                              std::pair{&draft.env_editor, &draft.texts.env}}) {
    // If an editor cannot be read, the text already in the draft stays.
    if (const auto* e = app.read_view(*editor)) *text = e->text();
  }
  auto outcome = save_mcp_draft(draft.texts, draft.editing, mcp_servers_);
  mcp_status_ = outcome.notice;
  // The form returns with everything the user typed, including the multi-line texts just read, and
  // the notice says what to correct.
  if (outcome.kind == McpSaveOutcome::Kind::Invalid) {
    mcp_form_ = std::move(draft);
    return;
  }
  // The form stays closed and the list is unchanged; only the notice remains.
  if (outcome.kind == McpSaveOutcome::Kind::Duplicate) return;
  // A rename: the token and the definition's other keys follow the server.
  if (outcome.disconnect && draft.editing) {
    // Renaming "a" to "b" passes "a" and "b". This has to come before the move below, which
    // empties outcome.servers, and it relies on an edited server keeping its position in the list.
    handler_call_if(services_->mcp.carry_over, *outcome.disconnect,
                    outcome.servers[*draft.editing].name);
  }
  mcp_servers_ = std::move(outcome.servers);
  save_mcp(cx);
  // Disconnect before connect: if both carry the same name, the reverse order would end the
  // connection just opened. Both follow the save, so they run with the new list in place.
  if (outcome.disconnect) disconnect_mcp_server(*outcome.disconnect);
  if (outcome.connect) connect_mcp_server(*outcome.connect);
}

// Merges servers from another application's configuration into the list. They are saved here, but
// no connection is started.
void SettingsView::import_claude_desktop_servers(Context& cx) {
  const auto path =
      services_->mcp.claude_desktop_config ? services_->mcp.claude_desktop_config() : std::nullopt;
  if (!path) {
    mcp_status_ = "Could not locate config directory.";
    return;
  }
  auto text = kelmora_common::read_file(*path);
  // The qualifier is needed: inside this member the plain name would find the member itself, not
  // the free function. A file that could not be read is passed as nullopt, so that function also
  // chooses the notice for that case.
  auto outcome = settings_window::import_claude_desktop_servers(
      text ? std::optional<std::string_view>(*text) : std::nullopt, mcp_servers_);
  mcp_status_ = outcome.notice;
  // With nothing new there is no write and no event, but the notice set above still shows.
  if (outcome.imported == 0) return;
  mcp_servers_ = std::move(outcome.servers);
  save_mcp(cx);
}

// Only opens an empty form; confirm_custom_model adds the model. The names given to the editors
// are those update_field matches, so a rename has to be made in both places.
void SettingsView::add_custom_model(Context& cx) {
  CustomModelDraft form;
  form.name_editor = make_editor("modal_name", "Model name", 13, "", false, cx);
  form.base_url_editor =
      make_editor("modal_base_url", "http://localhost:8000/v1", 13, "", false, cx);
  form.model_id_editor = make_editor("modal_model_id", "my-model", 13, "", false, cx);
  form.api_key_editor = make_editor("modal_api_key", "Optional", 13, "", true, cx);
  custom_model_form_.reset();
  custom_model_form_ = std::move(form);
}

void SettingsView::confirm_custom_model(Context& cx) {
  if (!custom_model_form_) return;
  CustomModelDraft form = std::move(*custom_model_form_);
  custom_model_form_.reset();
  if (form.name.empty() || form.base_url.empty() || form.model_id.empty() || form.api_key.empty()) {
    return;
  }
  // The form stays open with its texts so the user can correct the value.
  for (const auto& [what, text] :
       {std::pair{"base URL", &form.base_url}, std::pair{"model ID", &form.model_id},
        std::pair{"API key", &form.api_key}}) {
    // Fields are checked in the order listed and the first with a break gives the notice: if both
    // the base URL and the key have one, the base URL is named.
    if (!handler_has_line_break(*text)) continue;
    models_status_ = "The custom model's " + std::string(what) +
                     " cannot contain a line break; the model was not added.";
    // The loop's pointers lead into form, so nothing may use them after this move; the return
    // follows at once.
    custom_model_form_ = std::move(form);
    return;
  }
  models_status_.reset();
  edit_app(
      [&](settings::AppSettings& s) {
        // Appended to the list edit_app has just read, so models saved by another window in the
        // meantime are kept.
        s.custom_models.push_back(
            settings::CustomModel{form.name, form.base_url, form.model_id, form.api_key});
      },
      cx, true);
}

void SettingsView::remove_mcp_server(std::size_t index, Context& cx) {
  if (index >= mcp_servers_.size()) return;
  // Copied, because the erase destroys the entry and the name is still needed for the disconnect
  // and the notice.
  const std::string name = mcp_servers_[index].name;
  mcp_servers_.erase(mcp_servers_.begin() + static_cast<std::ptrdiff_t>(index));
  save_mcp(cx);
  // A removed server's connection and its tools go with it.
  disconnect_mcp_server(name);
  mcp_status_ = "Removed '" + name + "'.";
}

void SettingsView::toggle_mcp_enabled(std::size_t index, Context& cx) {
  if (index >= mcp_servers_.size()) return;
  auto& entry = mcp_servers_[index];
  entry.enabled = !entry.enabled;
  // Name and state are copied out so that the steps after the save do not depend on a reference
  // into the list.
  const std::string name = entry.name;
  const bool enabled = entry.enabled;
  save_mcp(cx);
  if (!enabled) {
    disconnect_mcp_server(name);
    mcp_status_ = "'" + name + "' disconnected.";
  } else {
    // Set before the call, so a notice set by connect_mcp_server itself would not be overwritten.
    mcp_status_ = "Connecting '" + name + "'…";
    connect_mcp_server(name);
  }
}

// The setting is stored first and the service told afterwards. Switching off only stops the
// service and removes no index; switching on also restarts the page's refresh.
void SettingsView::toggle_indexing(Context& cx) {
  const auto& idx = services_->index;
  const bool on = !app_settings_.index.enabled;
  edit_app([on](settings::AppSettings& s) { s.index.enabled = on; }, cx, false);
  if (!on) {
    handler_call_if(idx.set_enabled, false);
    index_status_ = "Indexing disabled. Existing indexes are kept on disk.";
  } else {
    handler_call_if(idx.enable);
    handler_call_if(idx.set_enabled, true);
    index_status_ = "Indexing enabled — rebuilding watchers…";
    start_index_refresh(cx);
  }
}

void SettingsView::save_ignore_patterns(Context& cx) {
  std::string text;
  if (ignore_editor_) {
    if (const auto* e = cx.app().read_view(*ignore_editor_)) text = e->text();
  }
  const auto path =
      services_->index.user_ignore_path ? services_->index.user_ignore_path() : std::nullopt;
  if (!path) {
    index_status_ = "Could not locate the config directory.";
    return;
  }
  // The folder may not exist on first use, so it is created first. The write runs only if that
  // worked, and both steps report through the same result.
  kelmora_common::Result<void> written = kelmora_common::create_dirs(path->parent_path());
  if (written) written = kelmora_common::write_file_atomically(*path, text, 0644);
  if (!written) {
    // The system's own words for the failure: the cause after the last "step: ".
    const std::string& why = written.error().message();
    // From "write: rename: No space left" the notice keeps "No space left"; the 2 skips the colon
    // and the space. A message without ": " is shown whole.
    const auto cause = why.rfind(": ");
    index_status_ = "Could not save ignore patterns: " +
                    (cause == std::string::npos ? why : why.substr(cause + 2));
    return;
  }
  // Requested only once the file is in place, so that the rebuild can pick up the new patterns.
  handler_call_if(services_->index.reindex_all);
  index_status_ = "Ignore patterns saved — re-indexing…";
}

}  // namespace kelmora::settings_window
