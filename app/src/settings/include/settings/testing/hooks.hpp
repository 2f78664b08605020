#pragma once

#include <functional>
#include <string_view>

#include "kelmora_common/error.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"
#include "settings/secret_box.hpp"
#include "settings/ui_settings.hpp"

// What tests reach below the settings files: the readers of each file's text, which the
// loaders use on what they read, and the source of the key that protects secrets.
namespace kelmora::settings {

kelmora_common::Result<AppSettings> parse_app_settings(std::string_view text);
kelmora_common::Result<EditorSettings> parse_editor_settings(std::string_view text);
kelmora_common::Result<UiSettings> parse_ui_settings(std::string_view text);

// Replaces the per-user key file, so a test can make protecting a secret fail.
void set_secret_key_source(std::function<kelmora_common::Result<SecretKey>()> source);

}  // namespace kelmora::settings
