#pragma once

#include <filesystem>
#include <string>

#include "kelmora_common/error.hpp"

namespace kelmora::settings {

// Whether onboarding is finished and which theme is chosen: ui_settings.json.
// There is no snapshot; readers load the file when they need it.
struct UiSettings {
  bool onboarding_completed = false;
  std::string theme_id = "dark";
  friend bool operator==(const UiSettings&, const UiSettings&) = default;

  // The file's values (defaults when it is missing or invalid), then
  // KELMORA_SHOW_ONBOARDING ("1", "true", "yes" in any case) clears
  // onboarding_completed.
  static UiSettings load();
  static kelmora_common::Result<void> save(const UiSettings& settings);
  // Onboarding finished with `theme_id` chosen.
  static kelmora_common::Result<void> complete_onboarding(const std::string& theme_id);
  // Forgets onboarding and the theme.
  static kelmora_common::Result<void> delete_file();
};

std::filesystem::path ui_settings_path();
std::string serialize_ui_settings(const UiSettings& settings);

}  // namespace kelmora::settings
