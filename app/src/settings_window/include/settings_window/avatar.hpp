#pragma once

// The signed-in user's picture on the Account page: one blocking download of its URL, and
// the image source the page's image element loads it through (the asset cache runs the
// download off the main thread and decodes the bytes).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui_core/assets/asset_cache.hpp"

namespace kelmora::settings_window {

inline constexpr std::size_t kAvatarByteLimit = 8 * 1024 * 1024;

// GET of `url` with a 20-second time-out; a body longer than kAvatarByteLimit is cut there.
// Only https URLs, or plain http to this machine, are fetched. Blocks: never call it on the
// main thread.
kelmora_common::Result<std::shared_ptr<const std::vector<std::uint8_t>>> fetch_avatar_bytes(
    std::string_view url);

// The asynchronous image source of the picture at `url`.
pembraui_core::assets::AssetSource avatar_source(const std::string& url);

}  // namespace kelmora::settings_window
