#pragma once

// Pieces of the directory listing card that are rules of their own: the icon of an entry,
// the size text and the truncation of labels to a width.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelmora/theme/colors.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace kelmora::terminal::render {

std::pair<std::string_view, pembraui_core::scene::ColorU> dir_entry_icon(
    std::string_view name, bool is_dir, const theme::ThemeColors& colors);
// "1023 B", "1.0 KB", "1024.0 KB", "1.0 GB".
std::string listing_size_text(std::uint64_t bytes);
// The text, or as much of it as fits in `width` px of 11.5 px listing text followed by "…".
std::string truncate_to_width(std::string_view text, float width);
// Each RGB channel of the background moved `percent` of the way toward the foreground.
pembraui_core::scene::ColorU listing_tint(const theme::ThemeColors& colors, float percent);

}  // namespace kelmora::terminal::render
