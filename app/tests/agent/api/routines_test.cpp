#include <gtest/gtest.h>

#include <algorithm>

#include "kelmora/agent/api/routines.hpp"

namespace kelmora::agent::api {
namespace {

TEST(RoutinesTest, SkillsProjectFirstThenByName) {
  struct Skill {
    std::string name;
    SkillSource source;
  };
  std::vector<Skill> skills{{"zeta", SkillSource::Project},
                            {"alpha", SkillSource::BuiltIn},
                            {"beta", SkillSource::Global},
                            {"Alpha", SkillSource::Project}};
  std::stable_sort(skills.begin(), skills.end(), [](const Skill& a, const Skill& b) {
    return skill_listing_order(a.name, a.source, b.name, b.source);
  });
  std::vector<std::string> names;
  for (const auto& s : skills) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "alpha", "beta"}));
}

TEST(RoutinesTest, ScriptsAndDirectoryEntries) {
  std::vector<std::string> scripts{"lint", "zz", "dev", "Dev", "aa"};
  std::stable_sort(scripts.begin(), scripts.end(), package_script_order);
  EXPECT_EQ(scripts, (std::vector<std::string>{"dev", "lint", "Dev", "aa", "zz"}));

  std::vector<std::string> entries{"b", "A", "a", "B.txt", "file2", "file10"};
  std::stable_sort(entries.begin(), entries.end(), dir_entry_name_order);
  EXPECT_EQ(entries, (std::vector<std::string>{"A", "B.txt", "a", "b", "file10", "file2"}));
}

TEST(RoutinesTest, ListingsBySizeOrByName) {
  auto names = [](std::uint8_t mode, std::vector<ListingEntryView> v) {
    std::stable_sort(v.begin(), v.end(), [mode](const auto& a, const auto& b) {
      return dir_listing_entry_order(mode, a, b);
    });
    std::string out;
    for (const auto& e : v) out += std::string(e.name) + " ";
    return out;
  };
  EXPECT_EQ(names(1, {{ListingKind::Directory, std::nullopt, "src"},
                      {ListingKind::File, 10, "a"},
                      {ListingKind::File, 200, "b"},
                      {ListingKind::File, 10, "c"}}),
            "src b a c ");
  EXPECT_EQ(names(0, {{ListingKind::File, 1, "Zeta.txt"},
                      {ListingKind::File, 1, "alpha.txt"},
                      {ListingKind::Directory, std::nullopt, "Docs"}}),
            "Docs alpha.txt Zeta.txt ");
  EXPECT_EQ(names(1, {{ListingKind::Directory, std::nullopt, "z"},
                      {ListingKind::Directory, std::nullopt, "a"}}),
            "z a ");
}

TEST(RoutinesTest, KeyRecognisers) {
  EXPECT_EQ(raw_ansi_field_of_key("red"), 1u);
  EXPECT_EQ(raw_ansi_field_of_key("white"), 7u);
  EXPECT_FALSE(raw_ansi_field_of_key("Red"));
  EXPECT_EQ(grep_field_of_key("file_glob"), GrepField::FileGlob);
  EXPECT_FALSE(grep_field_of_key("Query"));
}

}  // namespace
}  // namespace kelmora::agent::api
