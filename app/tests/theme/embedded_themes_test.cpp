// Checks over every built-in theme file: the table and the embedded store agree, the
// palettes are readable, and their pictures are embedded with thumbnails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  auto stored = kelmora_assets::asset_paths(Store::Themes);
  EXPECT_EQ(std::set<std::string_view>(stored.begin(), stored.end()), table);
  EXPECT_EQ(detail::kEmbeddedThemeFiles.front(), "base16/base16_3024.yaml");
  EXPECT_EQ(detail::kEmbeddedThemeFiles.back(), "pembra_bundled/willow_dream.yaml");
}

// WCAG 2 relative luminance and contrast ratio.
double relative_luminance(Rgba c) {
  auto channel = [](std::uint8_t v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(Rgba a, Rgba b) {
  double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(EmbeddedThemes, EveryPaletteHasReadableText) {
  // The background's own colour, whatever picture shows through it.
  for (const ThemeEntry& entry : list_without_user_files()) {
    EXPECT_GE(contrast(entry.colors.foreground, entry.colors.background), 4.5) << entry.id;
  }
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
