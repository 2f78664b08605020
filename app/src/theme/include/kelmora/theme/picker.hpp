#pragma once

#include <array>
#include <string>
#include <string_view>

#include "kelmora/theme/theme_file.hpp"

namespace kelmora::theme {

// The themes the picker shows while nothing is typed (besides every theme with a
// background image and the current one).
inline constexpr std::array<std::string_view, 24> kFeaturedThemeIds = {"koi",
                                                                       "dark",
                                                                       "nord",
                                                                       "light",
                                                                       "outrun",
                                                                       "kelmora",
                                                                       "dracula",
                                                                       "one_dark",
                                                                       "ayu_dark",
                                                                       "night_owl",
                                                                       "palenight",
                                                                       "dark_city",
                                                                       "jellyfish",
                                                                       "catppuccin",
                                                                       "ayu_mirage",
                                                                       "monokai_pro",
                                                                       "tokyo_night",
                                                                       "kelmora_dark",
                                                                       "gruvbox_dark",
                                                                       "kelmora_light",
                                                                       "solarized_dark",
                                                                       "material_theme",
                                                                       "tokyo_night_storm",
                                                                       "cyberpunk-night_city"};

// An image for the UI's asset and image caches: an embedded asset (a path that lives as
// long as the process) or a file on disk.
struct ImageSource {
  enum class Kind { Embedded, LocalFile };
  Kind kind = Kind::Embedded;
  std::string_view embedded_path;
  std::string local_path;

  friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

// Whether the picker shows `entry` for `search` (already trimmed and lower-cased):
// typed text matches the lower-cased display name or the id; empty text shows the
// themes with a background image, the featured ones and the current one.
bool theme_matches_filter(std::string_view search, std::string_view current_id,
                          const ThemeEntry& entry);

// The preview picture beside a theme's image: "x/koi_bg.jpg" -> "x/koi_bg.thumb.jpg".
// Its existence is not checked.
ImageSource theme_thumbnail_source(const ThemeBackgroundImage& image);

// A copy of `text` that lives as long as the process; the same text always gives the
// same copy. Safe from any thread.
std::string_view intern_static_str(std::string_view text);

}  // namespace kelmora::theme
