/*
 * Picks the name, subtitle and picture that describe the user, and bundles the settings load, save
 * and delete calls as replaceable functions. Name, subtitle and picture fall back separately, so
 * one may come from the account and another from the sign-in status. Either pointer may be null.
 */
#include "settings/window/settings_services.hpp"

namespace kelmora::settings::window {

namespace {

// An absent text and an empty one count alike, so the fallbacks move past both.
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
    // With first name "" and last name "Lee" the name is "Lee", with no stray space; the user id
    // serves only when both are unfilled.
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
  // Tested first, so an account still at hand does not show its email while signed out.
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

SettingsFiles program_settings_files() {
  SettingsFiles files;
  // Each lambda calls through when invoked; building the set reads no file.
  files.load_editor = [] { return EditorSettings::load(); };
  files.save_editor = [](const EditorSettings& s) { return EditorSettings::save(s); };
  files.load_app = [] { return AppSettings::load(); };
  files.save_app = [](const AppSettings& s) { return AppSettings::save(s); };
  files.load_ui = [] { return UiSettings::load(); };
  files.save_ui = [](const UiSettings& s) { return UiSettings::save(s); };
  files.delete_ui = [] { return UiSettings::delete_file(); };
  return files;
}

}  // namespace kelmora::settings::window
