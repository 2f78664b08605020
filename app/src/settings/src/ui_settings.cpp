/*
 * Turns the UI settings record into JSON and back, and loads, saves and deletes its file. Text
 * from a caller and JSON from the file both pass through read_ui, so the same rules apply to each.
 * All text to be written comes from ui_settings_text, which also yields the default record given
 * to the file helpers.
 */
#include "settings/ui_settings.hpp"

#include <strings.h>

#include <cstdlib>

#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "record_json.hpp"
#include "settings/settings_file.hpp"
#include "settings/testing/hooks.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::Result;

// The order matters: read_ui addresses these by position, 0 for the onboarding flag and 1 for the
// theme id.
constexpr std::string_view kUiFields[] = {"onboarding_completed", "theme_id"};

Result<UiSettings> read_ui(const nlohmann::json& value) {
  auto r = RecordReader::open(value, kUiFields, "ui settings");
  if (!r) return std::unexpected(r.error());
  // Both keys are required, in the array form too.
  if (!r->field(0) || !r->field(1)) {
    return kelmora_common::fail("read ui settings", "both fields are required");
  }
  auto done = r->boolean(0, false);
  if (!done) return std::unexpected(done.error());
  auto theme = r->required_string(1);
  if (!theme) return std::unexpected(theme.error());
  return UiSettings{*done, *theme};
}

std::string ui_settings_text(const UiSettings& s) {
  nlohmann::ordered_json root;
  root["onboarding_completed"] = s.onboarding_completed;
  root["theme_id"] = s.theme_id;
  return kelmora_common::dump_pretty_json(root);
}

nlohmann::json ui_defaults_json() {
  return nlohmann::json::parse(ui_settings_text(UiSettings{}));
}

// Reads by the load rules and serializes again, so the result holds just the two known fields.
Result<nlohmann::json> read_back_ui_settings(const nlohmann::json& json) {
  auto s = read_ui(json);
  if (!s) return std::unexpected(s.error());
  return nlohmann::json::parse(ui_settings_text(*s));
}

// "1" must match exactly, "yes" and "true" in any letter case; "0", "on" or an unset variable give
// false.
bool show_onboarding_forced() {
  const char* v = std::getenv("KELMORA_SHOW_ONBOARDING");
  if (!v) return false;
  return std::string_view(v) == "1" || strcasecmp(v, "true") == 0 || strcasecmp(v, "yes") == 0;
}

}  // namespace

std::filesystem::path ui_settings_path() {
  return kelmora_common::paths::roaming_dir() / "ui_settings.json";
}

Result<UiSettings> parse_ui_settings(std::string_view text) {
  auto json = kelmora_common::parse_strict_json(text);
  if (!json) return std::unexpected(json.error());
  return read_ui(*json);
}

std::string serialize_ui_settings(const UiSettings& s) {
  return ui_settings_text(s);
}

UiSettings UiSettings::load() {
  // Stays at the defaults unless the callback below accepts a record.
  UiSettings out;
  read_settings_file(ui_settings_path(), ui_defaults_json(),
                     [&](const nlohmann::json& json) -> Result<void> {
                       auto s = read_ui(json);
                       if (!s) return std::unexpected(s.error());
                       out = *s;
                       return {};
                     });
  // Runs after the read so that it overrides a stored true; the file itself is not touched.
  if (show_onboarding_forced()) out.onboarding_completed = false;
  return out;
}

Result<void> UiSettings::save(const UiSettings& settings) {
  return write_settings_file(ui_settings_path(), serialize_ui_settings(settings),
                             ui_defaults_json(), read_back_ui_settings, 0644);
}

Result<void> UiSettings::complete_onboarding(const std::string& theme_id) {
  UiSettings s = load();
  // Set after load, which may have forced the flag to false.
  s.onboarding_completed = true;
  s.theme_id = theme_id;
  return save(s);
}

Result<void> UiSettings::delete_file() {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so a repeated delete succeeds.
  std::filesystem::remove(ui_settings_path(), ec);
  if (ec) return kelmora_common::fail("delete " + ui_settings_path().string(), ec.message());
  return {};
}

}  // namespace kelmora::settings
