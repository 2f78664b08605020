#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora_assets {

// The program's own files, compiled into it: icons, onboarding images, theme
// backgrounds with thumbnails, the built-in theme files and the terminal's built-in
// font files.
enum class Store { Icons, Onboarding, Backgrounds, Themes, Fonts };

struct EmbeddedAsset {
  std::span<const std::uint8_t> content;  // in place; never copied by a lookup
  std::array<std::uint8_t, 32> sha256;
  std::optional<std::uint64_t> last_modified;  // seconds since the Unix epoch
  std::optional<std::uint64_t> created;
};

// Exact byte-order lookup after turning backslashes into "/". Icon and background
// paths include their folder ("icons/plus.svg", "kelmora/onyx_bg.jpg"); onboarding
// images are top-level names; theme paths are relative to the theme folder
// ("base16/base16_3024.yaml"); font paths are relative to the font folder
// ("FiraCode-Regular.ttf").
std::optional<EmbeddedAsset> find_asset(Store store, std::string_view path);

// Every path of a store, in lookup order.
std::vector<std::string_view> asset_paths(Store store);

// The asset source of the UI: icons, then onboarding images, then backgrounds.
// Fails with "no kelmora asset at path <path>".
kelmora_common::Result<std::span<const std::uint8_t>> load_embedded_asset(std::string_view path);

// Whether an onboarding image exists (the other stores are not consulted).
bool asset_exists(std::string_view path);

}  // namespace kelmora_assets
