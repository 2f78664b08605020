#include "settings_window/settings_view.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/fonts/font_cache.hpp"

namespace kelmora::settings_window {
namespace {

namespace core = pembraui_core::core;
namespace ie = console::input_editor;

constexpr std::string_view kSettingsViewLog = "kelmora::settings_window::settings_view";
constexpr std::string_view kMonoCandidates[] = {"JetBrains Mono", "Cascadia Code", "Consolas",
                                                "Hack"};

std::string view_key_placeholder(std::string_view provider) {
  if (provider == "anthropic") return "sk-ant-…";
  if (provider == "openai") return "sk-…";
  if (provider == "google") return "AIza…";
  if (provider == "xai") return "xai-…";
  if (provider == "groq") return "gsk_…";
  if (provider == "cerebras") return "csk-…";
  if (provider == "openrouter") return "sk-or-…";
  return "…";
}

}  // namespace

std::vector<std::string> available_monospace_families(pembraui_core::fonts::FontStore& fonts) {
  std::vector<std::string> out;
  for (std::string_view name : kMonoCandidates) {
    if (fonts.family_id_by_name(std::string(name)) || fonts.load_system_family(std::string(name))) {
      out.emplace_back(name);
    }
  }
  return out;
}

SettingsView::SettingsView(std::shared_ptr<const SettingsServices> services,
                           pembraui_core::fonts::FamilyId ui_font, Context& cx)
    : services_(std::move(services)), view_id_(cx.view_id()), ui_font_(ui_font) {
  const auto& files = services_->files;
  const auto& account = services_->account;
  theme_id_ = files.load_ui ? files.load_ui().theme_id : std::string("dark");

  // Sign-in and account events arrive while their models work, perhaps inside one of this
  // view's own updates: each is taken up in an update of its own.
  if (account.subscribe_auth) {
    auto [tx, rx] = kelmora_common::make_channel<auth::AuthEvent>();
    account.subscribe_auth([tx](const auth::AuthEvent& event) mutable { tx.send(event); });
    cx.spawn_stream_local(
        std::move(rx),
        [](SettingsView& view, auth::AuthEvent event, Context& ecx) {
          view.on_auth_event(event, ecx);
        },
        [](SettingsView&, Context&) {});
  }
  if (account.observe_account) {
    auto [tx, rx] = kelmora_common::make_channel<bool>();
    account.observe_account([tx]() mutable { tx.send(true); });
    cx.spawn_stream_local(
        std::move(rx), [](SettingsView&, bool, Context& ecx) { ecx.notify(); },
        [](SettingsView&, Context&) {});
  }
  if (account.signed_out_or_pending && !account.signed_out_or_pending() && account.refresh) {
    account.refresh();
  }

  app_settings_ = files.load_app ? files.load_app() : settings::AppSettings{};
  if (services_->mcp.load_servers) mcp_servers_ = services_->mcp.load_servers();

  auto& app = cx.app();
  if (app.has_singleton<pembraui_core::fonts::FontCache>()) {
    if (auto store = app.singleton<pembraui_core::fonts::FontCache>().store) {
      mono_font_candidates_ = available_monospace_families(*store);
    }
  }
  // Each family quoted, so a name with a comma or a blank at its end reads as one name.
  std::vector<std::string> quoted;
  for (const auto& family : mono_font_candidates_) quoted.push_back("\"" + family + "\"");
  kelmora_common::log_info(kSettingsViewLog, "[fonts] installed mono candidates: [{}]",
                           fmt::join(quoted, ", "));

  {
    auto [tx, rx] = kelmora_common::make_channel<std::string>();
    if (services_->mcp.set_refresh_listener) services_->mcp.set_refresh_listener(tx);
    mcp_refresh_sender_ = tx;
    cx.spawn_stream_local(
        std::move(rx),
        [](SettingsView& view, std::string name, Context& ecx) {
          view.on_mcp_connected(name, ecx);
        },
        [](SettingsView&, Context&) {});
  }
  {
    auto [tx, rx] =
        kelmora_common::make_channel<std::pair<std::string, agent::mcp::McpReconnectResult>>();
    mcp_connect_sender_ = tx;
    cx.spawn_stream_local(
        std::move(rx),
        [](SettingsView& view, std::pair<std::string, agent::mcp::McpReconnectResult> ended,
           Context& ecx) { view.on_mcp_connect_ended(ended.first, ended.second, ecx); },
        [](SettingsView&, Context&) {});
  }
  account_refresh_running_ = false;
  start_account_refresh(cx);
  {
    auto [tx, rx] = kelmora_common::make_channel<float>();
    width_sender_ = tx;
    cx.spawn_stream_local(
        std::move(rx),
        [](SettingsView& view, float width, Context& ecx) { view.on_content_width(width, ecx); },
        [](SettingsView&, Context&) {});
  }

  search_editor_ = make_editor("search_query", "Search settings…", 12.5f, "", false, cx);
  mcp_search_editor_ = make_editor("mcp_search_query", "Search MCP Servers…", 12.5f, "", false, cx);
  shortcut_search_editor_ =
      make_editor("shortcut_search_query", "Search shortcuts…", 12.5f, "", false, cx);
  index_search_editor_ =
      make_editor("index_search_query", "Search indexed folders…", 12.5f, "", false, cx);
  theme_search_editor_ = make_editor("theme_search_query", "Search themes…", 12.5f, "", false, cx);
  for (std::string_view provider : kKeyProviders) {
    const auto& keys = app_settings_.provider_keys;
    std::optional<std::string> stored;
    if (provider == "anthropic") stored = keys.anthropic;
    if (provider == "openai") stored = keys.openai;
    if (provider == "google") stored = keys.google;
    if (provider == "xai") stored = keys.xai;
    if (provider == "groq") stored = keys.groq;
    if (provider == "cerebras") stored = keys.cerebras;
    if (provider == "openrouter") stored = keys.openrouter;
    provider_key_editors_.emplace(std::string(provider),
                                  make_editor(std::string(provider), view_key_placeholder(provider),
                                              13, stored.value_or(""), true, cx));
  }

  editor_settings_ = files.load_editor ? files.load_editor() : settings::EditorSettings{};
}

SettingsView::~SettingsView() {
  *alive_ = false;
}

EditorHandle SettingsView::make_editor(std::string id, std::string placeholder, float base_size,
                                       std::string initial, bool masked, Context& cx,
                                       ie::InputEditorKind kind) {
  const auto palette = theme::theme_colors_for_id(theme_id_);
  if (std::holds_alternative<ie::kind::Search>(kind)) kind = ie::kind::Settings{id};
  auto params =
      ie::InputEditorParams::themed(std::move(placeholder), ui_font_, look().scaled(base_size),
                                    palette, std::move(kind), masked, std::move(initial));
  auto editor = cx.add_view<ie::InputEditor>(
      [&](ie::InputEditor::Cx& ecx) { return ie::InputEditor(ecx, std::move(params)); });
  // A field's edits reach this view as its own action.
  cx.app().update_view(editor, [](ie::InputEditor& e, ie::InputEditor::Cx&) {
    e.set_notice_translator([](ie::EditorNotice notice) {
      if (auto* key = std::get_if<ie::notice::UpdateProviderKey>(&notice.value)) {
        return core::AnyAction::of(SettingsAction(
            settings_action::UpdateProviderKey{std::move(key->key), std::move(key->text)}));
      }
      return core::AnyAction::of(std::move(notice));
    });
  });
  return editor;
}

MouseStateHandle SettingsView::mouse_state(std::string_view id) const {
  auto it = mouse_states_.find(std::string(id));
  if (it == mouse_states_.end())
    it = mouse_states_.emplace(std::string(id), MouseStateHandle()).first;
  return it->second;
}

pembraui_core::ui_components::SliderState SettingsView::slider_state(std::string_view id) const {
  auto it = slider_states_.find(std::string(id));
  if (it == slider_states_.end()) {
    it = slider_states_.emplace(std::string(id), pembraui_core::ui_components::SliderState()).first;
  }
  return it->second;
}

SettingsLook SettingsView::look() const {
  SettingsLook look;
  look.palette = theme::theme_colors_for_id(theme_id_);
  look.font = ui_font_;
  look.terminal_font_size =
      services_->desktop.terminal_font_size ? services_->desktop.terminal_font_size() : 0.0f;
  look.view = view_id_;
  return look;
}

void SettingsView::start_index_refresh(Context& cx) {
  if (index_refresh_running_) return;
  index_refresh_running_ = true;
  cx.spawn_timer(std::chrono::seconds(2),
                 [](SettingsView& view, std::optional<core::Instant> fired, Context& tcx) {
                   view.index_refresh_tick(fired, tcx);
                 });
}

void SettingsView::index_refresh_tick(std::optional<core::Instant> fired, Context& cx) {
  if (!fired) return;
  index_refresh_running_ = false;
  if (selected_section_ != SettingsSection::CodeIndex) return;
  cx.notify();
  start_index_refresh(cx);
}

void SettingsView::start_account_refresh(Context& cx) {
  if (account_refresh_running_) return;
  account_refresh_running_ = true;
  cx.spawn_timer(std::chrono::seconds(30),
                 [](SettingsView& view, std::optional<core::Instant> fired, Context& tcx) {
                   view.account_refresh_tick(fired, tcx);
                 });
}

void SettingsView::account_refresh_tick(std::optional<core::Instant> fired, Context& cx) {
  if (!fired) return;
  account_refresh_running_ = false;
  if (selected_section_ != SettingsSection::Account) return;
  cx.notify();
  start_account_refresh(cx);
}

void SettingsView::ensure_ignore_patterns_editor(Context& cx) {
  if (ignore_editor_) return;
  std::string initial;
  if (services_->index.user_ignore_path) {
    if (auto path = services_->index.user_ignore_path()) {
      // A file that is not UTF-8 text is not shown: the editor starts empty.
      if (auto text = kelmora_common::read_file(*path);
          text && kelmora_common::is_valid_utf8(*text)) {
        initial = std::move(*text);
      }
    }
  }
  ignore_editor_ =
      make_editor("index_ignore_patterns", "node_modules/\ndist/\n*.log", 12.5f, std::move(initial),
                  false, cx, ie::kind::Multiline{"index_ignore_patterns", 160});
}

void SettingsView::on_auth_event(const auth::AuthEvent& event, Context& cx) {
  const auto& account = services_->account;
  using Kind = auth::AuthEvent::Kind;
  switch (event.kind) {
    case Kind::SignedIn:
      account_status_ = "Signed in";
      if (account.refresh) account.refresh();
      break;
    case Kind::SessionRestored:
      if (account.refresh) account.refresh();
      break;
    case Kind::Error:
      account_status_ = event.message;
      break;
    case Kind::SessionExpired:
      account_status_ = "Your session expired. Please sign in again.";
      break;
    case Kind::SignedOut:
      account_status_ = "Signed out";
      break;
  }
  cx.notify();
}

void SettingsView::on_mcp_connected(const std::string& name, Context& cx) {
  // A connection reported twice (by the attempt and by the client) may be heard after the
  // user switched the server off or removed it: the later report no longer holds.
  const bool configured_and_on = std::ranges::any_of(
      mcp_servers_, [&](const McpServerEntry& e) { return e.name == name && e.enabled; });
  if (!configured_and_on) return;
  // The MCP client reports the reconnect that follows a browser sign-in however it ended:
  // one it recorded as failed is shown as failed at once, not as still connecting.
  if (services_->mcp.connect_failure) {
    if (auto reason = services_->mcp.connect_failure(name)) {
      show_mcp_failure(name, *reason, cx);
      return;
    }
  }
  mcp_failed_.erase(name);
  mcp_awaiting_sign_in_.erase(name);
  const std::size_t tools =
      services_->mcp.facts ? services_->mcp.facts(name).tools.size() : std::size_t{0};
  mcp_status_ = tools != 0
                    ? "'" + name + "' connected — " + std::to_string(tools) + " tool(s) available."
                    : "'" + name + "' reconnected (0 tools — check credentials).";
  selected_section_ = SettingsSection::AgentMcp;
  cx.notify();
}

void SettingsView::on_content_width(float width, Context& cx) {
  if (std::abs(content_width_ - width) <= 1) return;
  content_width_ = width;
  cx.notify();
}

void SettingsView::on_mcp_connect_ended(const std::string& name,
                                        const agent::mcp::McpReconnectResult& result, Context& cx) {
  using Kind = agent::mcp::McpReconnectResult::Kind;
  if (result.kind == Kind::Connected) {
    on_mcp_connected(name, cx);
    return;
  }
  // A sign-in in the browser keeps the page's "Connecting…" notice until it completes.
  if (result.kind == Kind::AwaitingSignIn) {
    mcp_awaiting_sign_in_.insert(name);
    start_sign_in_watch(cx);
    return;
  }
  show_mcp_failure(name, result.error, cx);
}

void SettingsView::start_sign_in_watch(Context& cx) {
  if (sign_in_watch_running_ || mcp_awaiting_sign_in_.empty()) return;
  sign_in_watch_running_ = true;
  cx.spawn_timer(std::chrono::seconds(1),
                 [](SettingsView& view, std::optional<core::Instant>, Context& tcx) {
                   view.sign_in_watch_running_ = false;
                   view.check_sign_ins(tcx);
                 });
}

void SettingsView::check_sign_ins(Context& cx) {
  // The client reconnects on its own once the browser hands the sign-in back, and records
  // a reconnect that fails without telling this window.
  if (services_->mcp.connect_failure) {
    for (auto it = mcp_awaiting_sign_in_.begin(); it != mcp_awaiting_sign_in_.end();) {
      auto reason = services_->mcp.connect_failure(*it);
      if (!reason) {
        ++it;
        continue;
      }
      const std::string name = *it;
      it = mcp_awaiting_sign_in_.erase(it);
      show_mcp_failure(name, *reason, cx);
    }
  }
  start_sign_in_watch(cx);
}

void SettingsView::show_mcp_failure(const std::string& name, const std::string& reason,
                                    Context& cx) {
  mcp_failed_.insert(name);
  mcp_status_ = "'" + name + "' failed to connect: " + reason;
  selected_section_ = SettingsSection::AgentMcp;
  cx.notify();
}

bool SettingsView::mcp_connect_failed(const std::string& name) const {
  // A server that failed before this window opened (at start-up) is failed too.
  return mcp_failed_.contains(name) ||
         (services_->mcp.connect_failure && services_->mcp.connect_failure(name).has_value());
}

void SettingsView::connect_mcp_server(const std::string& name) {
  mcp_failed_.erase(name);
  mcp_awaiting_sign_in_.erase(name);
  if (!services_->mcp.reinit_server) return;
  services_->mcp.reinit_server(name, [name, sender = mcp_connect_sender_](
                                         const agent::mcp::McpReconnectResult& result) mutable {
    // A view that is gone has closed the channel; the send then fails quietly.
    sender.send({name, result});
  });
}

void SettingsView::disconnect_mcp_server(const std::string& name) {
  mcp_failed_.erase(name);
  mcp_awaiting_sign_in_.erase(name);
  if (services_->mcp.disconnect_server) services_->mcp.disconnect_server(name);
}

void SettingsView::on_opened(Context& cx) {
  if (selected_section_ != SettingsSection::Account) return;
  if (services_->account.refresh) services_->account.refresh();
  start_account_refresh(cx);
  cx.notify();
}

void SettingsView::apply_font(pembraui_core::fonts::FamilyId family, Context& cx) {
  ui_font_ = family;
  const SettingsLook l = look();
  auto& app = cx.app();
  for (const auto& [editor, base] : editors()) {
    app.update_view(editor, [&](ie::InputEditor& e, ie::InputEditor::Cx& ecx) {
      e.set_font(family, l.scaled(base), ecx);
    });
  }
  cx.notify();
}

std::vector<std::pair<EditorHandle, float>> SettingsView::editors() const {
  std::vector<std::pair<EditorHandle, float>> all;
  for (const auto* editor : {&search_editor_, &mcp_search_editor_, &shortcut_search_editor_,
                             &theme_search_editor_, &index_search_editor_}) {
    all.emplace_back(*editor, 12.5f);
  }
  if (ignore_editor_) all.emplace_back(*ignore_editor_, 12.5f);
  for (const auto& [provider, editor] : provider_key_editors_) all.emplace_back(editor, 13);
  if (mcp_form_) {
    for (const auto* editor :
         {&mcp_form_->name_editor, &mcp_form_->command_editor, &mcp_form_->args_editor,
          &mcp_form_->env_editor, &mcp_form_->bearer_token_editor}) {
      all.emplace_back(*editor, 13);
    }
  }
  if (custom_model_form_) {
    for (const auto* editor :
         {&custom_model_form_->name_editor, &custom_model_form_->base_url_editor,
          &custom_model_form_->model_id_editor, &custom_model_form_->api_key_editor}) {
      all.emplace_back(*editor, 13);
    }
  }
  return all;
}

void SettingsView::on_blur(std::optional<core::EntityId> descendant, core::ViewContextBase& base) {
  if (!descendant || pending_keys_.empty()) return;
  Context cx(base.app(), base.window_id(), base.view_id());
  commit_pending_keys(cx);
  cx.notify();
}

void SettingsView::on_window_closed(core::ViewContextBase& base) {
  if (pending_keys_.empty()) return;
  Context cx(base.app(), base.window_id(), base.view_id());
  commit_pending_keys(cx);
}

}  // namespace kelmora::settings_window
