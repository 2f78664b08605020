/*
 * Checks which catalogue themes stay visible for a given search text and current theme, how a
 * picture's path turns into its thumbnail's, and that interned text is stored once. The filter
 * tests run first over the real catalogue without user files, then over entries made up on the
 * spot, so a rule can be tried on an id the catalogue need not hold. The interning test also calls
 * from several threads at once.
 */
#include "kelmora/theme/picker.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "kelmora/theme/catalogue.hpp"
#include "test_support.hpp"

namespace kelmora::theme {
namespace {

// Gathering ids in a set makes the comparison independent of the catalogue's order. The views do
// not own their text, so the result must not outlive the list.
std::set<std::string_view> shown(const std::vector<ThemeEntry>& list, std::string_view search,
                                 std::string_view current) {
  std::set<std::string_view> ids;
  for (const ThemeEntry& e : list) {
    if (theme_matches_filter(search, current, e)) ids.insert(e.id);
  }
  return ids;
}

TEST(ThemeMatchesFilter, EmptySearchShowsPicturesFeaturedAndCurrent) {
  const auto& list = list_without_user_files();
  const std::set<std::string_view> expected = {
      // with a picture
      "cosmos", "kelmora", "onyx", "stellar", "asteroid_city", "barbie", "grafbase", "lumon",
      "oppenheimer", "pride", "thanksgiving", "winter", "dark_city", "jellyfish", "koi", "leafy",
      "marble", "red_rock", "snowy",
      // featured, without one
      "ayu_dark", "ayu_mirage", "catppuccin", "cyberpunk-night_city", "dark", "dracula",
      "kelmora_dark", "kelmora_light", "gruvbox_dark", "light", "material_theme", "monokai_pro",
      "night_owl", "nord", "one_dark", "palenight", "solarized_dark", "tokyo_night",
      "tokyo_night_storm"};
  // "dark" and "dracula" are already featured, so making either one current adds nothing.
  // "base16_3024" is in neither group and shows up just for being current.
  EXPECT_EQ(shown(list, "", "dark"), expected);
  EXPECT_EQ(shown(list, "", "dracula"), expected);
  auto with_current = expected;
  with_current.insert("base16_3024");
  EXPECT_EQ(shown(list, "", "base16_3024"), with_current);
}

// The display name is derived from the id, so a case needs no more than an id: "one_dark" yields a
// name that "one d" matches.
ThemeEntry entry(std::string_view id, bool with_image = false) {
  ThemeEntry e{theme_display_name(id), std::nullopt, kDarkThemeColors, id};
  if (with_image) e.background_image = ThemeBackgroundImage{"/home/u/pic.jpg", false, 50};
  return e;
}

TEST(ThemeMatchesFilter, TypedTextMatchesLowerCasedNameOrExactId) {
  struct Case {
    const char* search;
    const char* id;
    bool shown;
  };
  const Case cases[] = {
      {"dark", "one_dark", true},
      {"one d", "one_dark", true},  // the display name has a space
      {"one_d", "one_dark", true},  // the id has the underscore
      {"night city", "cyberpunk-night_city", true},
      {"k-night", "cyberpunk-night_city", true},
      {"k_night", "cyberpunk-night_city", false},  // neither the name nor the id
      {"Dark", "one_dark", false},                 // names are lower-cased, the search is not
      {"Dark", "MyDark", true},                    // but an id keeps its case
      {"mydark", "MyDark", true},
      {"3024", "base16_3024", true},
      {"light", "one_dark", false},
      {"one_dark ", "one_dark", false},
  };
  // The current id is left empty so that no case can pass by being the current theme.
  for (const Case& c : cases) {
    EXPECT_EQ(theme_matches_filter(c.search, "", entry(c.id)), c.shown)
        << c.search << " / " << c.id;
  }
  // A user theme with a picture always shows while nothing is typed; others do not.
  EXPECT_TRUE(theme_matches_filter("", "dark", entry("my_own", true)));
  EXPECT_FALSE(theme_matches_filter("", "dark", entry("my_own")));
  // One typed character switches the picture rule off: "x" is in neither the name nor the id.
  EXPECT_FALSE(theme_matches_filter("x", "dark", entry("my_own", true)));
  // Featured ids match exactly.
  EXPECT_FALSE(theme_matches_filter("", "dark", entry("Nord")));
}

TEST(ThemeThumbnailSource, ReplacesTheLastExtension) {
  struct Case {
    ThemeBackgroundImage image;
    ImageSource expected;
  };
  // The cut falls at the last dot of the whole path, and a path without a dot just gains the
  // suffix. The embedded flag picks the kind and which of the two path fields is filled.
  const Case cases[] = {
      {{"pembra_bundled/dark_city_bg.jpg", true, 20},
       {ImageSource::Kind::Embedded, "pembra_bundled/dark_city_bg.thumb.jpg", {}}},
      {{"noext", true, 20}, {ImageSource::Kind::Embedded, "noext.thumb.jpg", {}}},
      {{"dir.v2/file", true, 20}, {ImageSource::Kind::Embedded, "dir.thumb.jpg", {}}},
      {{"/home/u/themes/pic.png", false, 20},
       {ImageSource::Kind::LocalFile, {}, "/home/u/themes/pic.thumb.jpg"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(theme_thumbnail_source(c.image), c.expected) << c.image.path;
}

TEST(InternStaticStr, SameTextSameCopyFromAnyThread) {
  std::string text = "pembra_bundled/koi_bg.thumb.jpg";
  std::string_view first = intern_static_str(text);
  // Overwriting at the same length reuses the buffer, so a view into the argument would now read
  // as x's.
  text.assign(text.size(), 'x');  // the copy does not depend on the argument
  EXPECT_EQ(first, "pembra_bundled/koi_bg.thumb.jpg");
  // Pointers are compared because equal text alone would also pass with two copies.
  EXPECT_EQ(intern_static_str("pembra_bundled/koi_bg.thumb.jpg").data(), first.data());
  EXPECT_EQ(intern_static_str(""), "");

  // Sized up front: each thread writes its own slot without a lock, and the references stay valid
  // because the vector does not grow.
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&slot] { slot = intern_static_str("shared by threads").data(); });
  }
  for (auto& t : threads) t.join();
  for (const char* p : seen) EXPECT_EQ(p, seen.front());
}

}  // namespace
}  // namespace kelmora::theme
