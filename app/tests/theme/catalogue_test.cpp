/*
 * Checks how the theme catalogue turns theme files into one sorted list, and how ids become
 * display names. The first tests take the list built without user files, where the embedded
 * folders are read in a fixed order and the first file of an id wins. The UserThemes tests write
 * files into a temporary home and build a new list from that folder, where the rule is reversed: a
 * user file replaces the entry of its id. The total of 323 entries ties the tests together, since
 * a replacement leaves it alone and a new id raises it by one.
 */
#include "kelmora/theme/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "test_support.hpp"

namespace kelmora::theme {
namespace {

namespace fs = std::filesystem;

// Empty pieces vanish, so "a__b--c_" yields a, b and c, joined as "A B C". Only the first letter
// of a piece changes, and spaces and dots do not split.
TEST(ThemeDisplayName, SplitsAtUnderscoresAndHyphensAndCapitalisesEachPiece) {
  const std::pair<const char*, const char*> cases[] = {
      {"base16_3024", "Base16 3024"},
      {"cyberpunk-night_city", "Cyberpunk Night City"},
      {"dark", "Dark"},
      {"iterm", "Iterm"},
      {"__x", "X"},
      {"a__b--c_", "A B C"},
      {"my theme", "My theme"},
      {"a.b", "A.b"},
      {"One_Dark", "One Dark"},
      {"", ""},
      {"_-_", ""},
      {"\u00dfig", "SSig"},  // full upper case: one letter may become two
      {"\u00e9t\u00e9_\u01c6", "\u00c9t\u00e9 \u01c4"},
      {"\xff_x", "\ufffd X"},  // ill-formed bytes read as the replacement
  };
  for (auto [id, name] : cases) EXPECT_EQ(theme_display_name(id), name) << id;
}

// "Dark" and "dark" are less in neither direction, so they tie when sorted. A prefix comes first:
// "ab" is less than "abc".
TEST(LowercaseLess, ComparesLowerCasedBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"apple", "Banana", true},    {"Banana", "apple", false}, {"ab", "ABC", true},
      {"ABC", "ab", false},         {"Dark", "dark", false},    {"dark", "Dark", false},
      {"Zeta", "\u00e9", true},      // lower-cased "zeta" < UTF-8 of é
      {"\u00c9b", "\u00e9c", true},  // É lower-cases to é
      {"\u03a3a", "\u03c3b", true},  // capital sigma inside a word is σ
  };
  for (const Case& c : cases) EXPECT_EQ(lowercase_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// The pointer leads into `list`, so it must not outlive that list. Null means that no entry has
// exactly this id.
const ThemeEntry* find(const std::vector<ThemeEntry>& list, std::string_view id) {
  auto it = std::ranges::find(list, id, &ThemeEntry::id);
  return it == list.end() ? nullptr : &*it;
}

TEST(BuildThemeList, BuiltInsAndEmbeddedFilesSortedByName) {
  const auto& list = list_without_user_files();
  EXPECT_EQ(list.size(), 323u);
  std::set<std::string_view> ids;
  for (const ThemeEntry& e : list) {
    // insert() reports false in `second` when the id is already in the set.
    EXPECT_TRUE(ids.insert(e.id).second) << "duplicate " << e.id;
    EXPECT_EQ(e.colors.id, e.id);
    EXPECT_EQ(e.name, theme_display_name(e.id));
  }
  EXPECT_TRUE(std::ranges::is_sorted(list, lowercase_less, &ThemeEntry::name));
  // Dark and Light sort among the others.
  EXPECT_NE(list.front().id, "dark");
  ASSERT_TRUE(find(list, "dark") && find(list, "light"));
  EXPECT_FALSE(find(list, "dark")->background_image);

  // These ids belong to embedded files that the reader rejects; the embedded theme tests check the
  // reason for each.
  for (const char* missing : {"dark-pinkish", "light-pinkish", "outrun", "synthwave_84",
                              "cyber_wave", "fancy_dracula", "willow_dream", "pink_city",
                              "popos_dark", "popos_light", "vitesse_black", "vitesse_dark_soft"}) {
    EXPECT_FALSE(find(list, missing)) << missing;
  }
  std::size_t with_images = std::ranges::count_if(
      list, [](const ThemeEntry& e) { return e.background_image.has_value(); });
  EXPECT_EQ(with_images, 19u);
}

TEST(BuildThemeList, EarlierFileWinsARepeatedId) {
  // pembra_bundled repeats five ids of the standard folder, which comes first. Four of the
  // bundled copies hold a variant of their scheme, so the winner shows in the colours.
  const auto& list = list_without_user_files();
  auto load = [](const char* folder, const char* id) {
    return theme_from_yaml(id, "", "",
                           *kelmora_common::read_file(kelmora_common::testing::source_dir() /
                                                      "kelmora_assets/assets/themes" / folder /
                                                      (std::string(id) + ".yaml")));
  };
  int told_apart = 0;
  for (const char* id :
       {"dracula", "gruvbox_dark", "gruvbox_light", "solarized_dark", "solarized_light"}) {
    const ThemeEntry* entry = find(list, id);
    ASSERT_TRUE(entry) << id;
    auto standard = load("standard", id);
    auto bundled = load("pembra_bundled", id);
    ASSERT_TRUE(standard && bundled) << id;
    EXPECT_EQ(entry->colors.background, standard->colors.background) << id;
    EXPECT_EQ(entry->colors.foreground, standard->colors.foreground) << id;
    EXPECT_EQ(entry->colors.accent, standard->colors.accent) << id;
    // The `||` is evaluated before the addition, so a theme that differs in both colours still
    // counts once. Without this count the checks above would also pass if both folders held equal
    // colours, whichever file had won.
    told_apart += bundled->colors.background != standard->colors.background ||
                  bundled->colors.foreground != standard->colors.foreground;
  }
  EXPECT_GE(told_apart, 4);
}

// gtest constructs this fixture anew for each test, so every test starts with its own TempHome and
// writes just the files it needs.
class UserThemes : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.config() / "kelmora" / "themes"; }

  // Creates the folder on first use. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void write(const std::string& name, std::string_view text) {
    ASSERT_TRUE(kelmora_common::create_dirs(folder()));
    ASSERT_TRUE(kelmora_common::write_file_atomically(folder() / name, text));
  }

  // `extra` lands directly behind the fixture's last byte, so it has to be complete top-level
  // YAML.
  void write_theme(const std::string& name, std::string_view extra = "") {
    write(name, fixture_ + std::string(extra));
  }

  kelmora_common::testing::TempHome home_;
  std::string fixture_ = *kelmora_common::read_file(kelmora_common::testing::source_dir() /
                                                    "app/tests/theme/fixtures/user_dark.yaml");
};

// The background in user_dark.yaml, by which the tests tell a user's entry from a built-in one.
constexpr Rgba kUserBackground = rgb(0x202428);

// Covers both kinds of built-in: "dracula" comes from an embedded file, "dark" from a palette
// constant. Both are replaced in place, so the count stays at 323.
TEST_F(UserThemes, UserFileReplacesTheEntryOfItsId) {
  write_theme("dracula.yaml");
  write_theme("dark.yaml");
  auto list = build_theme_list(folder());
  EXPECT_EQ(list.size(), 323u);
  EXPECT_EQ(std::ranges::count(list, std::string_view("dracula"), &ThemeEntry::id), 1);
  EXPECT_EQ(find(list, "dracula")->colors.background, kUserBackground);
  EXPECT_EQ(find(list, "dracula")->name, "Dracula");
  EXPECT_EQ(find(list, "dark")->colors.background, kUserBackground);
  EXPECT_TRUE(std::ranges::is_sorted(list, lowercase_less, &ThemeEntry::name));
}

// Of all the entries written here only a.b.yaml adds a theme, hence 323 + 1 = 324. The extension
// must be exactly ".yaml" in lower case, and the id is the file name without it, so inner dots
// stay.
TEST_F(UserThemes, OnlyLoadableDotYamlFilesCount) {
  write_theme("Theme.YAML");
  write_theme("theme.yml");
  write_theme("theme.yaml.bak");
  write_theme(".yaml");
  write("solarized_dark.yaml", "accent: [");  // fails: the built-in stays
  // The bytes FF and FE never occur in UTF-8.
  write("bad_utf8.yaml", fixture_ + "name: \xff\xfe\n");
  ASSERT_TRUE(kelmora_common::create_dirs(folder() / "folder.yaml"));
  write_theme("a.b.yaml");
  auto list = build_theme_list(folder());
  EXPECT_EQ(list.size(), 324u);
  ASSERT_TRUE(find(list, "a.b"));
  EXPECT_EQ(find(list, "a.b")->name, "A.b");
  EXPECT_NE(find(list, "solarized_dark")->colors.background, kUserBackground);
  // The ids these names would give if case, a different ending, a directory or a bare extension
  // were let through.
  for (const char* id : {"Theme", "theme", "theme.yaml", "bad_utf8", "folder", ".yaml"}) {
    EXPECT_FALSE(find(list, id)) << id;
  }
}

// "one_dark" and "One_Dark" are two ids with the same name, "One Dark". They tie in the sort, so
// the order in which they were appended decides: built-in first, then the user's.
TEST_F(UserThemes, IdsDifferingInCaseAreDistinctAndKeepAppendOrder) {
  write_theme("One_Dark.yaml");
  auto list = build_theme_list(folder());
  ASSERT_EQ(list.size(), 324u);
  auto first = std::ranges::find(list, std::string_view("One Dark"), &ThemeEntry::name);
  ASSERT_NE(first, list.end());
  // Makes sure that a second entry exists before it is dereferenced below.
  ASSERT_NE(first + 1, list.end());
  EXPECT_EQ(first->id, "one_dark");
  EXPECT_EQ((first + 1)->id, "One_Dark");
  EXPECT_EQ((first + 1)->colors.background, kUserBackground);
}

TEST_F(UserThemes, ImagesAreLocalFilesBesideTheThemeUnlessAbsolute) {
  write_theme("beside.yaml", "background_image: {path: pic.jpg, opacity: 30}\n");
  write_theme("nested.yaml", "background_image: {path: pics/pic.jpg}\n");
  write_theme("absolute.yaml", "background_image: {path: /srv/pic.jpg}\n");
  auto list = build_theme_list(folder());
  const std::pair<const char*, fs::path> cases[] = {
      {"beside", folder() / "pic.jpg"},
      {"nested", folder() / "pics/pic.jpg"},
      {"absolute", "/srv/pic.jpg"},
  };
  for (const auto& [id, path] : cases) {
    const ThemeEntry* entry = find(list, id);
    ASSERT_TRUE(entry && entry->background_image) << id;
    EXPECT_EQ(entry->background_image->path, path.string()) << id;
    EXPECT_FALSE(entry->background_image->is_embedded) << id;
    // A theme with a picture gets a background alpha of 96, whether or not it sets an opacity.
    EXPECT_EQ(entry->colors.background.a, 96) << id;
  }
  EXPECT_EQ(find(list, "beside")->background_image->opacity_percent, 30);
}

// The other tests pass folder() explicitly; the second check here shows that it is also where the
// program itself looks.
TEST_F(UserThemes, MissingFolderIsSkipped) {
  EXPECT_EQ(build_theme_list(folder() / "absent").size(), 323u);
  EXPECT_EQ(user_theme_folder(), folder());
}

}  // namespace
}  // namespace kelmora::theme
