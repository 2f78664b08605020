#pragma once

#include <cstdint>
#include <span>

namespace kelmora_assets::detail {

// One embedded file, as the build-time generator lays it out.
struct AssetRow {
  const char* path;
  const unsigned char* bytes;
  std::uint32_t size;
  std::uint8_t sha256[32];
  std::uint64_t last_modified;
  std::uint64_t created;
};

extern const std::span<const AssetRow> icons_rows;
extern const std::span<const AssetRow> onboarding_rows;
extern const std::span<const AssetRow> backgrounds_rows;
extern const std::span<const AssetRow> themes_rows;
extern const std::span<const AssetRow> fonts_rows;

}  // namespace kelmora_assets::detail
