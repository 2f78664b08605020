#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kelmora::theme::detail {

inline constexpr std::size_t kEmbeddedThemeFileCount = 338;

// The built-in theme files' paths (relative to the theme folder) in catalogue order.
extern const std::array<std::string_view, kEmbeddedThemeFileCount> kEmbeddedThemeFiles;

// The bytes of a built-in theme file, or none when no such file is embedded.
std::optional<std::string_view> embedded_theme_text(std::string_view path);

}  // namespace kelmora::theme::detail
