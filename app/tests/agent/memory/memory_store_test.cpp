/*
 * Checks how memories are stored as Markdown files with a small header, and how they are chosen
 * for the prompt. The slug of a name decides the file name, so names with equal slugs share one
 * file. Saving and bulk removal also bring the MEMORY.md index up to date, and the prompt block
 * combines that index with the memories that score highest against the user's text. Tests that
 * touch the disk work in their own temporary home.
 */
#include "kelmora/agent/memory/memory_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace {

using kelmora_common::testing::write_text_file;

namespace fs = std::filesystem;
namespace ms = kelmora::agent::memory::memory_store;
using kelmora::agent::memory::MemoryFile;

TEST(MemoryStoreTest, SlugsMapEveryCharacter) {
  // The comma and the space after it become one hyphen each; runs are not collapsed.
  EXPECT_EQ(ms::memory_file_slug("Prefers tabs, not spaces"), "Prefers-tabs--not-spaces");
  EXPECT_EQ(ms::memory_file_slug("Use/pnpm"), ms::memory_file_slug("Use pnpm"));
  EXPECT_EQ(ms::memory_file_slug("Use pnpm!"), "Use-pnpm-");
  // Replacement goes by character, not by byte: the letters ö and ß stay, while the space and the
  // multi-byte snowman give one hyphen each.
  EXPECT_EQ(ms::memory_file_slug("größe_1 ☃"), "größe_1--");
}

TEST(MemoryStoreTest, SaveWritesTheFileAndTheIndex) {
  kelmora_common::testing::TempHome home;
  const auto folder = ms::memory_dir(home.home() / "proj");
  ASSERT_TRUE(
      ms::save_memory(folder, "Use pnpm", "package manager", "feedback", "Always use pnpm."));
  EXPECT_EQ(*kelmora_common::read_file(folder / "Use-pnpm.md"),
            "---\nname: Use-pnpm\ndescription: package manager\ntype: feedback\n---\n\n"
            "Always use pnpm.\n");
  EXPECT_EQ(*kelmora_common::read_file(folder / "MEMORY.md"),
            "# Memory index\n\n- [Use-pnpm](Use-pnpm.md) — package manager");
  // Its slug is Use-pnpm again, so this save overwrites the first file instead of adding a second.
  ASSERT_TRUE(ms::save_memory(folder, "Use/pnpm", "replaced", "feedback", "b"));
  ASSERT_EQ(ms::list_memories(folder)->size(), 1u);
  EXPECT_EQ(ms::list_memories(folder)->front().description, "replaced");
}

TEST(MemoryStoreTest, HeadersCannotBeInjected) {
  kelmora_common::testing::TempHome home;
  const auto folder = ms::memory_dir(home.home() / "proj");
  // Line breaks in a header value would start new header lines. Each one becomes a space, so
  // "\r\n" leaves two spaces in the type.
  ASSERT_TRUE(ms::save_memory(folder, "n", "d\nname: evil\ntype: user", "project\r\nx: y", "b"));
  const auto memory = ms::parse_memory_file(folder / "n.md");
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->name, "n");
  EXPECT_EQ(memory->description, "d name: evil type: user");
  EXPECT_EQ(memory->type, "project  x: y");
}

TEST(MemoryStoreTest, ParsesOnlyWellFormedFiles) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "m";
  struct Case {
    const char* text;
    std::optional<MemoryFile> expected;
  };
  // The first case covers a stripped "\r", a trimmed body and the default type "project". The
  // rejected ones have a "\r" in the opening fence, no space after the colon or a capitalised key,
  // a blank name, and no closing fence. When a key is repeated, the last value wins.
  const Case cases[] = {
      {"---\nname: a\r\ndescription: d\n---\n\n body \n", MemoryFile{"a", "d", "project", "body"}},
      {"---\r\nname: a\n---\n", std::nullopt},
      {"---\nname:a\nName: b\n---\n", std::nullopt},
      {"---\nname:    \n---\n", std::nullopt},
      {"---\nname: a\ntype: user\nname: b\n---\n", MemoryFile{"b", "", "user", ""}},
      {"---\nname: a\n", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto path = dir / ("f" + std::to_string(i++) + ".md");
    write_text_file(path, c.text);
    EXPECT_EQ(ms::parse_memory_file(path), c.expected);
  }
}

TEST(MemoryStoreTest, ListingSkipsNonMemoryFilesAndRemoveKeepsOthers) {
  kelmora_common::testing::TempHome home;
  const auto folder = ms::memory_dir(home.home() / "proj");
  // An empty name has an empty slug, so the file is ".md". Listing passes over it and bulk removal
  // leaves it in place, as it does notes.txt.
  ASSERT_TRUE(ms::save_memory(folder, "", "empty name", "project", "x"));
  ASSERT_TRUE(ms::save_memory(folder, "keep", "k", "project", "x"));
  write_text_file(folder / "UPPER.MD", "---\nname: upper\n---\n");
  write_text_file(folder / "notes.txt", "x");
  const auto listed = ms::list_memories(folder);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "keep");
  ASSERT_TRUE(ms::save_memory(folder, "gone", "g", "project", "x"));
  ms::remove_memory_files_except(folder, {"keep"});
  EXPECT_FALSE(fs::exists(folder / "gone.md"));
  EXPECT_TRUE(fs::exists(folder / "keep.md"));
  const auto index = kelmora_common::read_file(folder / "MEMORY.md");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("keep"), std::string::npos);
  EXPECT_EQ(index->find("gone"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / ".md"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  // A missing folder gives no value, which differs from an empty list.
  EXPECT_FALSE(ms::list_memories(home.root() / "missing"));
}

TEST(MemoryStoreTest, PromptBlockHoldsIndexAndTopFiveRelevant) {
  kelmora_common::testing::TempHome home;
  const auto folder = ms::memory_dir(home.home() / "proj");
  EXPECT_EQ(ms::memory_prompt_block(folder, "anything"), "");
  for (int i = 0; i < 6; ++i) {
    // All six memories match "pnpm", but only m3 also matches "workspace", which puts it first.
    // One of the other five falls outside the top five.
    ASSERT_TRUE(ms::save_memory(folder, "m" + std::to_string(i), "about pnpm", "feedback",
                                i == 3 ? "pnpm pnpm workspace" : "pnpm"));
  }
  ASSERT_TRUE(ms::save_memory(folder, "other", "unrelated", "user", "tabs"));
  const auto block = ms::memory_prompt_block(folder, "PNPM workspace is ok");
  EXPECT_TRUE(block.starts_with("\n## Persistent memory & standing rules\n"));
  EXPECT_NE(block.find("**Index (MEMORY.md):**\n# Memory index\n\n- ["), std::string::npos);
  const auto relevant = block.substr(block.find("**Relevant memories:**"));
  EXPECT_TRUE(relevant.starts_with("**Relevant memories:**\n\n### m3 (feedback)\n"));
  // Each heading opens with "###" and the bodies contain no "#", so 15 of them means exactly five
  // memories.
  EXPECT_EQ(std::count(relevant.begin(), relevant.end(), '#'), 5 * 3);
  EXPECT_EQ(relevant.find("other"), std::string::npos);

  // Short words score nothing; with an empty index nothing is said at all.
  ms::remove_memory_files_except(folder, {});
  write_text_file(folder / "MEMORY.md", "");
  // Written directly rather than through save_memory(), which would add an index entry and make
  // the block non-empty.
  ASSERT_TRUE(kelmora_common::write_file_atomically(folder / "x.md", "---\nname: ab\n---\nab"));
  EXPECT_EQ(ms::memory_prompt_block(folder, "ab ab"), "");
}

TEST(MemoryStoreTest, RelevanceLowerCasesFully) {
  // Upper-case sigma at a word's end lower-cases to the final form the user types.
  const MemoryFile memory{"roads", "", "project", "ΟΔΟΣ closed"};
  // "οδος" and "closed" score one each; "is" adds nothing.
  EXPECT_EQ(ms::relevance_score(memory, {"οδος", "closed", "is"}), 2u);
}

}  // namespace
