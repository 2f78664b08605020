#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora/theme/colors.hpp"

namespace kelmora::theme {

struct ThemeBackgroundImage {
  // An embedded asset path when `is_embedded`, else a path on disk.
  std::string path;
  bool is_embedded = true;
  std::uint8_t opacity_percent = 100;  // 0 to 100

  friend bool operator==(const ThemeBackgroundImage&, const ThemeBackgroundImage&) = default;
};

// One theme of the catalogue: its display name, its optional background image and its
// palette. `id` (the same text as `colors.id`) lives as long as the process.
struct ThemeEntry {
  std::string name;
  std::optional<ThemeBackgroundImage> background_image;
  ThemeColors colors;
  std::string_view id;
};

// The `background_image` record of a theme file.
struct BackgroundImageRecord {
  std::string path;
  std::optional<std::uint32_t> opacity;  // a percentage
};

// "#1a2b3c", "1a2b3c", "##1A2B3C" with blanks around it: six hex digits after the
// hash signs, anything after them ignored; always opaque. "#000" is no colour.
std::optional<Rgba> parse_hex_color(std::string_view text);

// The catalogue entry of one theme document, or none when the document does not fit
// the format or holds a colour that cannot be read (nothing is reported). `id` must
// live as long as the process; `source_path` is the file's path in the built-in theme
// table ("special_edition/lumon.yaml"), empty for a user file.
std::optional<ThemeEntry> theme_from_yaml(std::string_view id, std::string name,
                                          std::string_view source_path, std::string_view text);

// Where the image of a theme file is: a bare file name lies beside the built-in theme
// file. Opacity is capped at 100; absent means 100.
ThemeBackgroundImage resolve_background_image(std::string_view source_path,
                                              const BackgroundImageRecord& image);

}  // namespace kelmora::theme
