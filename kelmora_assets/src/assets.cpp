/*
 * Looks up embedded files by path in tables built elsewhere, one per store. Each lookup goes
 * through find_asset, which binary-searches the rows, so a table must be sorted by path in byte
 * order. The spans handed out point into the table's bytes.
 */
#include "kelmora_assets/assets.hpp"

#include <algorithm>
#include <cstring>

#include "asset_table.hpp"

namespace kelmora_assets {
namespace {

std::span<const detail::AssetRow> rows_of(Store store) {
  switch (store) {
    case Store::Icons:
      return detail::icons_rows;
    case Store::Onboarding:
      return detail::onboarding_rows;
    case Store::Backgrounds:
      return detail::backgrounds_rows;
    case Store::Themes:
      return detail::themes_rows;
    case Store::Fonts:
      return detail::fonts_rows;
  }
  // Reached only by a value outside the enumerators; the empty span then makes every lookup miss.
  return {};
}

}  // namespace

std::optional<EmbeddedAsset> find_asset(Store store, std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  auto rows = rows_of(store);
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const detail::AssetRow& row, const std::string& k) {
                               return std::string_view(row.path) < std::string_view(k);
                             });
  // lower_bound yields the first path not less than the key, which may be a longer neighbour:
  // "icons" can land on an "icons/..." row, hence the equality test.
  if (it == rows.end() || std::string_view(it->path) != key) return std::nullopt;
  EmbeddedAsset asset{
      std::span<const std::uint8_t>(it->bytes, it->size), {}, it->last_modified, it->created};
  std::memcpy(asset.sha256.data(), it->sha256, asset.sha256.size());
  return asset;
}

std::vector<std::string_view> asset_paths(Store store) {
  std::vector<std::string_view> out;
  for (const auto& row : rows_of(store)) {
    if (row.bytes) out.emplace_back(row.path);
  }
  return out;
}

kelmora_common::Result<std::span<const std::uint8_t>> load_embedded_asset(std::string_view path) {
  for (Store store : {Store::Icons, Store::Onboarding, Store::Backgrounds}) {
    // The span outlives the local asset because it refers to the table's bytes.
    if (auto asset = find_asset(store, path)) return asset->content;
  }
  return std::unexpected(kelmora_common::Error("no kelmora asset at path " + std::string(path)));
}

bool asset_exists(std::string_view path) {
  return find_asset(Store::Onboarding, path).has_value();
}

}  // namespace kelmora_assets
