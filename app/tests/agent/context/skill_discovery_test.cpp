/*
 * Checks how skill files are parsed, found, listed and expanded, and how far the directory walk
 * behind such a search goes. Discovery tests lay out SKILL.md files in a temporary home, some in a
 * project and some among the home's own skills, and then compare the sorted result. The same
 * skills pass on to the list for users and to the prompt section for the model, which has a size
 * limit.
 */
#include "kelmora/agent/context/skill_discovery.hpp"

#include "kelmora/agent/context/project_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace {

using kelmora_common::testing::write_text_file;

namespace fs = std::filesystem;
namespace sd = kelmora::agent::context::skill_discovery;
using kelmora::agent::context::Skill;
using kelmora::agent::context::SkillSource;

// Makes a file with a closed header. Name and description are written without quotes or escaping,
// so they must each fit on one line.
std::string skill_text(std::string_view name, std::string_view description) {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) +
         "\n---\nbody of " + std::string(name);
}

// The pointer leads into the given vector and is valid only while that vector is unchanged. It is
// null when no skill has the name.
const Skill* find(const std::vector<Skill>& skills, std::string_view name) {
  for (const auto& s : skills) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

TEST(SkillDiscoveryTest, ParsesHeaders) {
  // The header is read tolerantly: spaces before the first rule, Windows line ends, and single or
  // double quotes around values are all accepted and removed.
  auto inline_list = sd::parse_skill_file(
      "  ---\r\nname: \"lint\"\ndescription:\ntrigger: a\nwhen_to_use: 'b'\n"
      "allowed_tools: [read_file, \"grep\", ]\n---\r\n\nDo it\n",
      "/x/SKILL.md");
  ASSERT_TRUE(inline_list);
  EXPECT_EQ(inline_list->name, "lint");
  // A description that is present but empty stays empty. The text "Skill" is put in only for the
  // file without a header further down.
  EXPECT_EQ(inline_list->description, "");
  // Both trigger and when_to_use set this field, and here the value of when_to_use is the one that
  // stays.
  EXPECT_EQ(inline_list->trigger, "b");
  // The comma before the closing bracket does not add an empty tool name.
  EXPECT_EQ(inline_list->allowed_tools, (std::vector<std::string>{"read_file", "grep"}));
  EXPECT_EQ(inline_list->body, "Do it");

  auto items = sd::parse_skill_file(
      "---\nallowed_tools:\n- read_file\n  -- grep\nname: n\n- later\n---\nx", "/p/docs/SKILL.md");
  ASSERT_TRUE(items);
  // An item loses all its leading dashes, so "-- grep" gives grep. The name line ends the list,
  // which is why "- later" is not taken as a tool.
  EXPECT_EQ(items->allowed_tools, (std::vector<std::string>{"read_file", "grep"}));

  auto bare = sd::parse_skill_file("Just do it.", "/p/docs/SKILL.md");
  ASSERT_TRUE(bare);
  // Without a header the whole text is the body, and the name comes from the folder that holds the
  // file.
  EXPECT_EQ(bare->name, "docs");
  EXPECT_EQ(bare->description, "Skill");
  EXPECT_EQ(bare->body, "Just do it.");
  // Directly inside a skills folder the folder name would say nothing, so the file name without
  // its extension is used.
  EXPECT_EQ(sd::parse_skill_file("x", "/p/.kelmora/skills/SKILL.md")->name, "SKILL");
  // A header that is opened but never closed makes the file unreadable, instead of its lines
  // becoming the body.
  EXPECT_FALSE(sd::parse_skill_file("---\nname: open\nnever closed", "/p/a/SKILL.md"));
}

TEST(SkillDiscoveryTest, DiscoversWithPrecedenceAndRepositoryBound) {
  kelmora_common::testing::TempHome home;
  const fs::path outside = home.root() / "work";
  const fs::path repo = outside / "repo";
  const fs::path start = repo / "app";
  fs::create_directories(repo / ".git");
  write_text_file(start / ".kelmora/skills/SKILL.md", skill_text("shared", "from start"));
  write_text_file(repo / ".kelmora/skills/SKILL.md", skill_text("shared", "from repo root"));
  // Below a skills folder the path gives the name, not the header: this one is found as deploy,
  // and web/react keeps both folders. Only a SKILL.md lying directly in the skills folder goes by
  // its header, as shared and global-only do.
  write_text_file(repo / ".kelmora/skills/deploy/SKILL.md", skill_text("other-name", "deploys"));
  write_text_file(repo / ".kelmora/skills/web/react/SKILL.md", skill_text("x", "react"));
  write_text_file(repo / ".kelmora/skills/node_modules/pkg/SKILL.md", skill_text("hidden", "no"));
  // Above the repository root: never read.
  write_text_file(outside / ".kelmora/skills/SKILL.md", skill_text("stray", "no"));
  write_text_file(home.home() / ".kelmora/skills/shared/SKILL.md", skill_text("x", "global copy"));
  write_text_file(home.home() / ".kelmora/skills/SKILL.md", skill_text("global-only", "g"));
  write_text_file(start / "docs/SKILL.md", "Document things.");
  // Its folder is named in the .gitignore written next, so it must not show up among the skills.
  write_text_file(start / "build/SKILL.md", "ignored by git");
  write_text_file(start / ".gitignore", "build/\n");

  const auto skills = sd::discover_skills(start);
  std::vector<std::string> names;
  for (const auto& s : skills) names.push_back(s.name);
  // Project and global skills are sorted together by name. The missing names matter as much:
  // hidden lies in node_modules, and stray lies above the folder with .git.
  EXPECT_EQ(names,
            (std::vector<std::string>{"deploy", "docs", "global-only", "shared", "web/react"}));
  // Three files offer this name. The one nearest to the start directory wins over the repository
  // root, and both win over the home's copy.
  EXPECT_EQ(find(skills, "shared")->description, "from start");
  EXPECT_EQ(find(skills, "global-only")->source, SkillSource::Global);
  EXPECT_EQ(find(skills, "docs")->source, SkillSource::Project);

  const auto list = sd::format_skill_list(skills);
  EXPECT_TRUE(list.starts_with("5 skill(s) available:\n\n**Project skills**"));
  // Global skills are printed under the built-in heading, with their own source in brackets.
  EXPECT_NE(list.find("**Built-in skills**:\n  global-only [global] — g\n"), std::string::npos);
  const auto section = sd::skills_prompt_section(start);
  EXPECT_TRUE(section.starts_with("\n## Available skills (live-discovered on this machine)\n"));
  EXPECT_NE(section.find("- deploy [project] — deploys\n"), std::string::npos);
}

TEST(SkillDiscoveryTest, ListsProjectSkillsFirstThenTheRestByName) {
  std::vector<Skill> skills(4);
  const std::pair<const char*, SkillSource> given[] = {{"zeta", SkillSource::Project},
                                                       {"alpha", SkillSource::BuiltIn},
                                                       {"beta", SkillSource::Global},
                                                       {"Alpha", SkillSource::Project}};
  for (std::size_t i = 0; i < skills.size(); ++i) {
    skills[i].name = given[i].first;
    skills[i].source = given[i].second;
  }
  const auto list = sd::format_skill_list(skills);
  std::vector<std::size_t> at;
  // The spaces before and the bracket after each name make the search hit the entry itself and not
  // a word elsewhere. Within each section the names are sorted, so Alpha comes before zeta
  // although it was given last.
  for (const char* name : {"  Alpha [", "  zeta [", "  alpha [", "  beta ["}) {
    at.push_back(list.find(name));
    ASSERT_NE(at.back(), std::string::npos) << name << "\n" << list;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << list;
}

TEST(SkillDiscoveryTest, NoSkillsAnywhere) {
  kelmora_common::testing::TempHome home;
  fs::create_directories(home.home() / "empty");
  EXPECT_TRUE(sd::discover_skills(home.home() / "empty").empty());
  EXPECT_EQ(sd::skills_prompt_section(home.home() / "empty"), "");
  EXPECT_TRUE(sd::format_skill_list({}).starts_with("No skills found.\n"));
}

TEST(SkillDiscoveryTest, PromptSectionStopsAtItsLimitWithWholeLines) {
  kelmora_common::testing::TempHome home;
  const fs::path start = home.home() / "p";
  for (int i = 0; i < 80; ++i) {
    // Counting from 100 gives every name three digits, s100 to s179, so that sorting by text and
    // by number agree and s100 comes first.
    write_text_file(start / ".kelmora/skills" / ("s" + std::to_string(100 + i)) / "SKILL.md",
                    skill_text("x", std::string(200, 'd')));
  }
  const auto section = sd::skills_prompt_section(start);
  // An entry here takes about 132 bytes, 21 for its start, 110 for the description and a line
  // break, so 80 of them would need some 10,560 bytes. The list must therefore stop early and end
  // in the closing line, for which 80 bytes past the 6000 are allowed.
  EXPECT_LE(section.size(), 6000u + 80u);
  EXPECT_TRUE(section.ends_with("- … more — call skill {\"name\":\"list\"} for the full list\n"));
  // Descriptions are cut to 110 characters.
  EXPECT_NE(section.find("- s100 [project] — " + std::string(110, 'd') + "\n"), std::string::npos);
}

TEST(SkillDiscoveryTest, ListEntryCutsTriggersOnCharacterBoundaries) {
  // The é takes bytes 80 and 81. A cut after 80 bytes would split it, so the whole letter is
  // dropped and the 79 plain letters remain.
  Skill skill{.name = "n", .description = "d", .trigger = std::string(79, 'a') + "é tail"};
  EXPECT_EQ(sd::skill_list_entry(skill),
            "  n [project] — d  trigger: " + std::string(79, 'a') + "\n");
}

TEST(SkillDiscoveryTest, ExpandsPlaceholders) {
  // $ARGUMENTS is also the start of $ARGUMENTS_SUFFIX. Replacing the shorter one first would leave
  // a stray "_SUFFIX" in the text, so the longer one has to be recognised as a whole.
  Skill skill{.body = "Run $ARGUMENTS$ARGUMENTS_SUFFIX in $SKILL_DIR, see .kelmora/skills/fix/x",
              .path = "/p/.kelmora/skills/fix/SKILL.md"};
  // The suffix form puts a colon and a space before the arguments, and the relative path to the
  // skill's own folder becomes absolute.
  EXPECT_EQ(sd::expand_skill(skill, "fix tests"),
            "Run fix tests: fix tests in /p/.kelmora/skills/fix, see /p/.kelmora/skills/fix/x");
  Skill plain{.body = "Run $ARGUMENTS$ARGUMENTS_SUFFIX"};
  // With no arguments the suffix form vanishes completely, colon included.
  EXPECT_EQ(sd::expand_skill(plain, ""), "Run ");
}

// A request from a home folder or "/" walks what lies under it on every request: the walk
// reads a bounded number of entries, in name order, depth first, and then stops everywhere.
TEST(SkillDiscoveryTest, TheProjectWalkStopsAtItsEntryLimit) {
  kelmora_common::testing::TempHome home;
  const fs::path root = home.home() / "big";
  for (const char* name : {"a/1.txt", "a/2.txt", "b/3.txt", "c.txt", "d/e/4.txt"}) {
    write_text_file(root / name, "x");
  }
  // Runs the walk with the given entry limit and collects the files it reports, relative to the
  // root and in the order reported.
  const auto visited = [&](std::size_t limit) {
    std::vector<std::string> files;
    kelmora::agent::context::walk_project_files(
        root, 10,
        [&](const fs::path& file) { files.push_back(file.lexically_relative(root).string()); },
        limit);
    return files;
  };
  // Entries read: a, b, c.txt, d (4), then a's two files, b's one, d's e and e's file.
  EXPECT_EQ(visited(100),
            (std::vector<std::string>{"a/1.txt", "a/2.txt", "b/3.txt", "c.txt", "d/e/4.txt"}));
  // Four entries of the root and two of folder a use up the six. Folders b and d are then not
  // read, but c.txt was already read with the root and is still reported.
  EXPECT_EQ(visited(6), (std::vector<std::string>{"a/1.txt", "a/2.txt", "c.txt"}));
  // The four entries of the root are all that is read, and only one of them is a file.
  EXPECT_EQ(visited(4), (std::vector<std::string>{"c.txt"}));
  EXPECT_TRUE(visited(0).empty());
}

}  // namespace
