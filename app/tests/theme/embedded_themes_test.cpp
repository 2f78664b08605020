// Checks over every built-in theme file: the table and the embedded store agree, the
// rejected files fail for their own reason, and their pictures are embedded with thumbnails.
#include <gtest/gtest.h>

#include <set>

#include "embedded_theme_files.hpp"
#include "kelmora/theme/catalogue.hpp"
#include "kelmora_assets/assets.hpp"
#include "raw_theme.hpp"
#include "test_support.hpp"

namespace kelmora::theme {
namespace {

using kelmora_assets::Store;

TEST(EmbeddedThemes, TableListsExactlyTheEmbeddedFiles) {
  std::set<std::string_view> table(detail::kEmbeddedThemeFiles.begin(),
                                   detail::kEmbeddedThemeFiles.end());
  EXPECT_EQ(table.size(), detail::kEmbeddedThemeFileCount);
  // Beside the theme files the store keeps where their colours came from, and licences.
  std::set<std::string_view> stored;
  for (std::string_view path : kelmora_assets::asset_paths(Store::Themes)) {
    if (path.ends_with(".yaml")) stored.insert(path);
  }
  EXPECT_EQ(stored, table);
  EXPECT_EQ(detail::kEmbeddedThemeFiles.front(), "base16/base16_3024.yaml");
  EXPECT_EQ(detail::kEmbeddedThemeFiles.back(), "pembra_bundled/willow_dream.yaml");
}

TEST(EmbeddedThemes, EveryPictureAndThumbnailIsEmbedded) {
  int named = 0;
  for (std::string_view path : detail::kEmbeddedThemeFiles) {
    auto text = detail::embedded_theme_text(path);
    ASSERT_TRUE(text) << path;
    auto raw = detail::parse_raw_theme(*text);
    if (!raw || !raw->background_image) continue;
    ++named;
    auto image = resolve_background_image(path, *raw->background_image);
    EXPECT_TRUE(kelmora_assets::find_asset(Store::Backgrounds, image.path)) << image.path;
    std::string thumb = image.path.substr(0, image.path.rfind('.')) + ".thumb.jpg";
    EXPECT_TRUE(kelmora_assets::find_asset(Store::Backgrounds, thumb)) << thumb;
  }
  // Twenty files name a picture; pink_city's does not load for another reason.
  EXPECT_EQ(named, 19);
}

TEST(EmbeddedThemes, RejectedFilesFailForTheirOwnReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"standard/dark-pinkish.yaml", "`accent`"},
      {"standard/light-pinkish.yaml", "`accent`"},
      {"standard/outrun.yaml", "`accent`"},
      {"standard/synthwave_84.yaml", "`accent`"},
      {"pembra_bundled/cyber_wave.yaml", "`accent`"},
      {"pembra_bundled/fancy_dracula.yaml", "`accent`"},
      {"pembra_bundled/willow_dream.yaml", "`accent`"},
      {"pembra_bundled/pink_city.yaml", "`details`"},
      // These read as documents; their three-digit colours do not.
      {"standard/popos_dark.yaml", ""},
      {"standard/popos_light.yaml", ""},
      {"standard/vitesse_black.yaml", ""},
      {"standard/vitesse_dark_soft.yaml", ""},
  };
  for (auto [path, reason] : cases) {
    auto text = detail::embedded_theme_text(path);
    ASSERT_TRUE(text) << path;
    EXPECT_FALSE(theme_from_yaml("x", "X", path, *text)) << path;
    auto raw = detail::parse_raw_theme(*text);
    if (*reason == '\0') {
      EXPECT_TRUE(raw) << path;
    } else {
      ASSERT_FALSE(raw) << path;
      EXPECT_NE(raw.error().message().find(reason), std::string::npos) << raw.error().message();
    }
  }
}

}  // namespace
}  // namespace kelmora::theme
