#include "kelmora/theme/colors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "kelmora/theme/catalogue.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "theme_list_state.hpp"

namespace kelmora::theme {
namespace {

bool same_palette(const ThemeColors& a, const ThemeColors& b) {
  return a.id == b.id && a.normal == b.normal && a.bright == b.bright &&
         a.background == b.background && a.foreground == b.foreground && a.accent == b.accent &&
         a.is_dark == b.is_dark;
}

TEST(ThemeColorsForId, UnknownAndNearMissIdsGiveTheDarkPalette) {
  // Ids are compared byte for byte; a theme file that fails to load is no theme.
  for (const char* id : {"", "Dark", "LIGHT", " dark", "dracula ", "no_such_theme", "outrun",
                         "popos_dark", "pink_city", "standard/dracula.yaml", "dracula.yaml"}) {
    ThemeColors colors = theme_colors_for_id(id);
    EXPECT_TRUE(same_palette(colors, kDarkThemeColors)) << '"' << id << '"';
    EXPECT_EQ(colors.id, "dark") << '"' << id << '"';
  }
  EXPECT_TRUE(same_palette(theme_colors_for_id("light"), kLightThemeColors));
}

TEST(ThemeColorsForId, CatalogueThemesGiveTheirOwnPalette) {
  ThemeColors dracula = theme_colors_for_id("dracula");
  EXPECT_EQ(dracula.id, "dracula");
  EXPECT_FALSE(same_palette(dracula, kDarkThemeColors));
  EXPECT_EQ(dracula.background.a, 255);

  // The palette of the reference file, which also draws a picture.
  ThemeColors city = theme_colors_for_id("dark_city");
  EXPECT_EQ(city.background, (Rgba{0x0c, 0x28, 0x31, 96}));
  EXPECT_EQ(city.accent, rgb(0xe9072d));
  EXPECT_EQ(city.normal[4], rgb(0xa5d5fe));
  EXPECT_EQ(city.bright[7], rgb(0xfeffff));
}

struct MixCase {
  Rgba a;
  Rgba b;
  float t;
  Rgba expected;
};

TEST(Mix, RoundsClampsAndIsOpaque) {
  const MixCase cases[] = {
      {rgb(0x000000), rgb(0xffffff), 0.5f, rgb(0x808080)},  // 127.5 rounds up
      {rgb(0x102030), rgb(0xffffff), 0.0f, rgb(0x102030)},
      {rgb(0x102030), rgb(0x405060), 1.0f, rgb(0x405060)},
      {rgb(0x000000), rgb(0xffffff), 0.1f, rgb(0x1a1a1a)},  // 25.5 -> 26
      {rgb(0x808080), rgb(0xffffff), 2.0f, rgb(0xffffff)},  // past the ends: clamped
      {rgb(0x808080), rgb(0xffffff), -2.0f, rgb(0x000000)},
      {{10, 20, 30, 0}, {30, 20, 10, 96}, 0.5f, {20, 20, 20, 255}},
  };
  for (const MixCase& c : cases) {
    Rgba got = mix(c.a, c.b, c.t);
    EXPECT_EQ(got, c.expected) << int(got.r) << ',' << int(got.g) << ',' << int(got.b) << ','
                               << int(got.a) << " at t=" << c.t;
  }
}

TEST(Tint, BackgroundTowardForegroundByFixedPercentages) {
  struct Case {
    ThemeColors theme;
    Rgba tint_5, tint_10, tint_15, tint_16;
  };
  const Case cases[] = {
      // 12.75 -> 13, 25.5 -> 26, 38.25 -> 38, 40.8 -> 41
      {kDarkThemeColors, rgb(0x0d0d0d), rgb(0x1a1a1a), rgb(0x262626), rgb(0x292929)},
      {kLightThemeColors, rgb(0xeaeaec), rgb(0xdfdfe1), rgb(0xd4d4d6), rgb(0xd2d2d4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.theme.tint_5(), c.tint_5) << c.theme.id;
    EXPECT_EQ(c.theme.tint_10(), c.tint_10) << c.theme.id;
    EXPECT_EQ(c.theme.tint_15(), c.tint_15) << c.theme.id;
    EXPECT_EQ(c.theme.tint_16(), c.tint_16) << c.theme.id;
  }
  // A see-through background (a theme with a picture) still gives opaque tints.
  ThemeColors pictured = kDarkThemeColors;
  pictured.background.a = 96;
  EXPECT_EQ(pictured.tint_10(), rgb(0x1a1a1a));
}

// The process-wide catalogue is built once, so this runs in a fresh process of its own
// (gtest starts the program again for it) with a home whose theme folder we control.
TEST(ThemeListProcessWide, BuiltOnceOnFirstLookupWithTheUsersFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto check = [](bool ok, int code) {
          if (!ok) std::exit(code);
        };
        kelmora_common::testing::TempHome home;
        auto folder = home.config() / "kelmora" / "themes";
        check(kelmora_common::create_dirs(folder).has_value(), 10);
        auto dark = kelmora_common::read_file(kelmora_common::testing::source_dir() /
                                              "app/tests/theme/fixtures/user_dark.yaml");
        check(dark.has_value(), 11);
        check(kelmora_common::write_file_atomically(folder / "dark.yaml", *dark).has_value(), 12);
        check(kelmora_common::write_file_atomically(folder / "dracula.yaml", *dark).has_value(),
              13);
        check(user_theme_folder() == folder, 14);

        // The built-in palettes never build the list, even when a user file replaces them.
        check(same_palette(theme_colors_for_id("dark"), kDarkThemeColors), 20);
        check(same_palette(theme_colors_for_id("light"), kLightThemeColors), 21);
        check(!detail::theme_list_is_built(), 22);

        // Many threads asking first all see the one list.
        std::vector<const ThemeEntry*> seen(8);
        std::vector<std::thread> threads;
        for (auto& slot : seen) {
          threads.emplace_back([&slot] { slot = theme_list().data(); });
        }
        for (auto& t : threads) t.join();
        check(detail::theme_list_is_built(), 30);
        for (const ThemeEntry* p : seen) check(p == seen.front(), 31);

        ThemeColors user = theme_colors_for_id("dracula");
        check(user.id == "dracula" && user.background == rgb(0x202428), 40);
        // The list shows the user's "dark"; the lookup keeps the built-in one.
        int darks = 0;
        for (const ThemeEntry& e : theme_list()) {
          if (e.id != "dark") continue;
          ++darks;
          check(e.colors.background == rgb(0x202428), 41);
        }
        check(darks == 1, 42);
        check(same_palette(theme_colors_for_id("dark"), kDarkThemeColors), 43);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelmora::theme

namespace kelmora::theme {
namespace {

TEST(ContrastRatio, FollowsRelativeLuminance) {
  struct Case {
    Rgba a, b;
    double ratio;
  };
  const Case cases[] = {
      {rgb(0x000000), rgb(0xffffff), 21.0}, {rgb(0xffffff), rgb(0x000000), 21.0},
      {rgb(0x808080), rgb(0x808080), 1.0},  {rgb(0x777777), rgb(0xffffff), 4.48},
      {rgb(0x767676), rgb(0xffffff), 4.54}, {rgb(0x586e75), rgb(0xfdf6e3), 4.99},
  };
  for (const auto& c : cases) EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.01);
}

TEST(ReadableAlpha, RaisesTheAlphaOnlyAsFarAsNeeded) {
  ThemeColors high = kDarkThemeColors;
  high.foreground = rgb(0xffffff);
  high.background = rgb(0x000000);
  const std::uint8_t a = readable_alpha(high, 102);
  EXPECT_GT(a, 102) << "white at 40 per cent on black reads at 3.7:1";
  EXPECT_LT(a, 160);
  EXPECT_EQ(readable_alpha(high, 200), 200) << "already readable";
  ThemeColors low = high;
  low.foreground = rgb(0x333333);
  EXPECT_EQ(readable_alpha(low, 102), 255) << "no alpha reaches it: the plain foreground";
}

// `c` at its alpha as the renderer blends it over the opaque `bottom`.
Rgba drawn_over(Rgba c, Rgba bottom) {
  const auto channel = [&](std::uint8_t top, std::uint8_t under) {
    return static_cast<std::uint8_t>((top * c.a + under * (255 - c.a) + 127) / 255);
  };
  return {channel(c.r, bottom.r), channel(c.g, bottom.g), channel(c.b, bottom.b), 255};
}

// Every built-in theme, every text the views draw by its roles: the foreground at each
// emphasis the menus, dialogs, panels, hints and cards give it (dim, secondary, primary and
// full), on the page and on each fill drawn under text (hovers, menus, dialogs, chips).
TEST(UiText, EveryRoleReadsOnEverySurfaceOfEveryBuiltInTheme) {
  const std::uint8_t emphases[] = {0x66, 0x99, 0xE5, 0xFF};
  std::size_t themes = 0;
  for (const auto& entry : theme_list()) {
    SCOPED_TRACE(entry.id);
    ++themes;
    const ThemeColors& c = entry.colors;
    for (const std::uint8_t alpha : emphases) {
      const Rgba text = ui_text(c, c.foreground, alpha);
      for (const int tint : kTextSurfaceTints) {
        const Rgba surface = mix(c.background, c.foreground, static_cast<float>(tint) / 100.0f);
        EXPECT_GE(contrast_ratio(drawn_over(text, surface), surface), kReadableContrast)
            << "alpha " << int{alpha} << " on the " << tint << " per cent tint";
      }
    }
  }
  EXPECT_GT(themes, 300u);
}

// Only as much changes as reading needs: text that reads keeps its colour and alpha, dim text
// keeps its colour at a higher alpha, and the block menu's items on Solarized Light (the
// foreground at 60 per cent on the menu's 10 per cent tint, which stood at about 2:1) read.
TEST(UiText, ChangesNoMoreThanReadingNeeds) {
  const Rgba white_primary = ui_text(kDarkThemeColors, kDarkThemeColors.foreground, 229);
  EXPECT_EQ(white_primary, (Rgba{255, 255, 255, 229}));
  const Rgba dim = ui_text(kDarkThemeColors, kDarkThemeColors.foreground, 102);
  EXPECT_EQ((Rgba{dim.r, dim.g, dim.b, 255}), rgb(0xffffff));
  EXPECT_GT(dim.a, 102);
  EXPECT_LT(dim.a, 160);

  const ThemeColors solarized = theme_colors_for_id("solarized_light");
  ASSERT_EQ(solarized.id, "solarized_light");
  const Rgba menu = solarized.tint_10();
  Rgba given = solarized.foreground;
  given.a = 0x99;
  EXPECT_LT(contrast_ratio(drawn_over(given, menu), menu), 2.5) << "as the menu was drawn";
  EXPECT_GE(contrast_ratio(drawn_over(ui_text(solarized, solarized.foreground, 0x99), menu), menu),
            kReadableContrast);
}

}  // namespace
}  // namespace kelmora::theme
