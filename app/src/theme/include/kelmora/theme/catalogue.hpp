#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/theme/theme_file.hpp"

namespace kelmora::theme {

// Every theme the user can choose, sorted by display name: the built-in "dark" and
// "light", the built-in theme files and the user's theme files. Built on first use
// (concurrent first callers wait for the one build) and unchanged until the process
// ends; the user's folder is read once, so later changes show at the next start.
std::span<const ThemeEntry> theme_list();

// The user's theme folder: "themes" in the roaming folder. Only read, never created.
std::filesystem::path user_theme_folder();

// Builds the catalogue from the built-in files and, when given, the `.yaml` files of
// `user_folder` (a missing or unreadable folder is skipped). Files that do not load are
// left out in silence; a user file replaces the entry of its id.
std::vector<ThemeEntry> build_theme_list(const std::optional<std::filesystem::path>& user_folder);

// "base16_3024" -> "Base16 3024", "cyberpunk-night_city" -> "Cyberpunk Night City".
std::string theme_display_name(std::string_view id);

// Whether `a` sorts before `b` once both are lower-cased (full Unicode case mapping),
// compared byte by byte.
bool lowercase_less(std::string_view a, std::string_view b);

}  // namespace kelmora::theme
