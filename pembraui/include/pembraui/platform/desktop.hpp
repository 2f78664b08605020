#pragma once

// Desktop services of the Linux platform layer: opening URLs and paths with the
// desktop's handler, the system colour scheme and notifications.

#include <optional>
#include <string>
#include <string_view>

#include "kelmora_common/error.hpp"

namespace pembraui::platform {

// Hands an http, https, file or kelmora URL to `xdg-open` (an argument vector, never
// a shell). Other schemes and anything starting with "-" are refused.
kelmora_common::Result<void> open_url(std::string_view url);
// Opens a file or folder with its default application; the file itself is never run.
kelmora_common::Result<void> open_path(std::string_view path);
// Opens `path` when it is a folder, else its parent folder; logs why it opened
// nothing otherwise.
void open_containing_folder(std::string_view path);
// The scheme check of open_url, answered alone.
bool is_openable_url(std::string_view url);

enum class SystemTheme : std::uint8_t { Light, Dark };
// The desktop portal's colour scheme when the portal answers, else dark.
SystemTheme system_theme();
// The portal's raw answer: 0 no preference, 1 dark, 2 light; none when unreachable.
std::optional<std::uint32_t> portal_color_scheme();
SystemTheme theme_of_color_scheme(std::optional<std::uint32_t> scheme);

// Escapes the markup characters of a notification body.
std::string escape_notification_markup(std::string_view text);

}  // namespace pembraui::platform
