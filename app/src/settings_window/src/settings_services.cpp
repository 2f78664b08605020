#include "settings_window/settings_services.hpp"

#include <variant>

#include "kelmora_index/walk.hpp"

namespace kelmora::settings_window {

namespace {

bool filled(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

AccountUser describe_account_user(bool signed_in, const api::UserInfo* account,
                                  const auth::SignedInStatus* user, std::string_view web_domain) {
  AccountUser out;
  out.signed_in = signed_in;
  if (account != nullptr && !account->display_name.empty()) {
    out.display_name = account->display_name;
  } else if (user != nullptr) {
    if (filled(user->first_name) && filled(user->last_name)) {
      out.display_name = *user->first_name + " " + *user->last_name;
    } else if (filled(user->first_name)) {
      out.display_name = *user->first_name;
    } else if (filled(user->last_name)) {
      out.display_name = *user->last_name;
    } else if (user->user_id) {
      out.display_name = *user->user_id;
    }
  }
  if (!signed_in) {
    out.subtitle = "Not signed in";
  } else if (account != nullptr && !account->email.empty()) {
    out.subtitle = account->email;
  } else if (user != nullptr && user->user_id) {
    out.subtitle = "@" + *user->user_id;
  } else {
    out.subtitle = std::string(web_domain);
  }
  if (account != nullptr && !account->avatar_url.empty()) {
    out.avatar_url = account->avatar_url;
  } else if (user != nullptr && filled(user->avatar_url)) {
    out.avatar_url = user->avatar_url;
  }
  return out;
}

IndexServices index_services_of(kelmora_index::IndexManager& manager) {
  IndexServices index;
  auto* m = &manager;
  index.status = [m] { return m->status(); };
  index.set_enabled = [m](bool on) { m->set_enabled(on); };
  index.enable = [m] { m->enable(); };
  index.set_auto_index = [m](bool on) { m->set_auto_index(on); };
  index.set_respect_gitignore = [](bool on) { kelmora_index::set_respect_gitignore(on); };
  index.reindex_all = [m] { m->reindex_all(); };
  index.reindex_root = [m](const std::filesystem::path& p) { m->reindex_root(p); };
  index.remove_root = [m](const std::filesystem::path& p) { m->remove_root(p); };
  index.user_ignore_path = [] { return kelmora_index::user_index_ignore_path(); };
  return index;
}

AccountServices account_services_of(auth::AuthManager& manager, auth::AccountStore& store,
                                    std::string web_base_url) {
  AccountServices account;
  auto* mgr = &manager;
  auto* st = &store;
  account.subscribe_auth = [mgr](std::function<void(const auth::AuthEvent&)> f) {
    mgr->subscribe(std::move(f));
  };
  account.observe_account = [st](std::function<void()> f) { st->observe(std::move(f)); };
  account.signed_out_or_pending = [mgr] {
    return std::holds_alternative<auth::SignedOutStatus>(mgr->status()) ||
           std::holds_alternative<auth::AwaitingBrowserStatus>(mgr->status());
  };
  account.refresh = [st] { st->refresh(); };
  account.start_browser_sign_in = [mgr] { return mgr->start_browser_sign_in(); };
  account.sign_out = [mgr] { mgr->sign_out(); };
  account.user = [mgr, st, web = std::move(web_base_url)] {
    const auto& status = mgr->status();
    const bool signed_in = !std::holds_alternative<auth::SignedOutStatus>(status) &&
                           !std::holds_alternative<auth::AwaitingBrowserStatus>(status);
    const auto* user = std::get_if<auth::SignedInStatus>(&status);
    const auto& data = st->data();
    std::string_view domain = web;
    if (const auto scheme = domain.find("://"); scheme != std::string_view::npos)
      domain.remove_prefix(scheme + 3);
    return describe_account_user(signed_in, data ? &data->user : nullptr, user, domain);
  };
  account.models = [st] {
    std::vector<AccountModel> out;
    if (const auto& data = st->data()) {
      for (const auto& m : data->models) out.push_back({m.id, m.name, m.provider, m.is_active});
    }
    return out;
  };
  account.snapshot = [st] { return AccountSnapshot{st->data(), st->refreshing()}; };
  account.save_credit_preference = [st](bool allow) { st->save_credit_preference(allow); };
  return account;
}

SettingsFiles program_settings_files() {
  SettingsFiles files;
  files.load_editor = [] { return settings::EditorSettings::load(); };
  files.save_editor = [](const settings::EditorSettings& s) {
    return settings::EditorSettings::save(s);
  };
  files.load_app = [] { return settings::AppSettings::load(); };
  files.save_app = [](const settings::AppSettings& s) { return settings::AppSettings::save(s); };
  files.load_ui = [] { return settings::UiSettings::load(); };
  files.save_ui = [](const settings::UiSettings& s) { return settings::UiSettings::save(s); };
  files.delete_ui = [] { return settings::UiSettings::delete_file(); };
  return files;
}

}  // namespace kelmora::settings_window
