/*
 * Exercises the permission store through its file on disk: a test writes text to the store's path,
 * loads it, asks what is allowed or denied, and after a change loads it again to see what was
 * persisted. Every test creates a TempHome before it touches that path. Where warnings matter, a
 * LogCapture is alive before load() runs, because the warning is logged during loading. Taken
 * together the cases fix the order of precedence: a refusal beats a permission, and a file that
 * fails to parse grants nothing.
 */
#include "kelmora/agent/memory/permission_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace {

using kelmora::agent::memory::PermissionStore;
using kelmora_common::testing::LogCapture;

// The warning a file that does not parse gets when it is loaded.
constexpr std::string_view kUnreadable = "could not be read (";

// The folder is created first because a fresh home does not have it yet. A failed ASSERT here
// returns from this helper only; the calling test is marked as failed but carries on.
void write_permissions(std::string_view text) {
  auto path = PermissionStore::file_path();
  ASSERT_TRUE(kelmora_common::create_dirs(path.parent_path()).has_value());
  ASSERT_TRUE(kelmora_common::write_file_atomically(path, text).has_value());
}

// A missing file is a normal start, so it loads without a warning and allows nothing. The exact
// text is compared: two-space indent, both keys present even when a list is empty, and no newline
// at the end.
TEST(PermissionStoreTest, NoFileThenFirstAllowWritesTheFile) {
  kelmora_common::testing::TempHome home;
  LogCapture logs;
  auto store = PermissionStore::load();
  EXPECT_FALSE(logs.contains(" WARN "));
  EXPECT_FALSE(store.is_always_allowed("write_file"));
  store.allow_always("write_file");
  EXPECT_EQ(*kelmora_common::read_file(PermissionStore::file_path()),
            "{\n  \"always_allow\": [\n    \"write_file\"\n  ],\n  \"always_deny\": []\n}");
  EXPECT_TRUE(PermissionStore::load().is_always_allowed("write_file"));
}

// One file text and what loading it must give for one tool name. When denied and allowed are both
// false, the store has no answer for that tool.
struct ParseCase {
  const char* text;
  bool broken;
  const char* tool;
  bool denied;
  bool allowed;
};

TEST(PermissionStoreTest, ParsesTheFileForms) {
  // Unknown keys are ignored, names match by exact case, and a two-element array is read as the
  // allow list followed by the deny list. A name in both lists counts as denied. Among the broken
  // files, a repeated key or a wrong type in the allow list still leaves "rm" denied, while text
  // after the closing brace loses the refusal too.
  const ParseCase cases[] = {
      {R"({"always_allow": ["write_file"], "always_deny": [], "x": 1})", false, "write_file", false,
       true},
      {R"({"always_allow": ["Write_File"], "always_deny": []})", false, "write_file", false, false},
      {R"([["edit_file", "edit_file"], []])", false, "edit_file", false, true},
      {R"({"always_allow": ["grep"], "always_deny": ["grep"]})", false, "grep", true, false},
      // A missing key fails the file; nothing is allowed.
      {R"({"always_allow": ["write_file"]})", true, "write_file", false, false},
      // A broken file keeps what can be read of its refusals.
      {R"({"always_allow": ["rm"], "always_deny": ["rm"], "always_deny": ["rm"]})", true, "rm",
       true, false},
      {R"({"always_allow": [], "always_deny": ["rm"]} trailing)", true, "rm", false, false},
      {R"({"always_allow": [1], "always_deny": ["rm"]})", true, "rm", true, false},
      {R"({"always_allow": [], "always_deny": null})", true, "rm", false, false},
      {R"([["rm"]])", true, "rm", false, false},
  };
  kelmora_common::testing::TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_permissions(c.text);
    // A new capture for each case, so that a warning from an earlier text cannot count for this
    // one.
    LogCapture logs;
    auto store = PermissionStore::load();
    EXPECT_EQ(logs.contains(kUnreadable), c.broken);
    EXPECT_EQ(store.is_always_denied(c.tool), c.denied);
    EXPECT_EQ(store.is_always_allowed(c.tool), c.allowed);
  }
}

// The array form must have exactly two elements, so lengths 1 and 3 both fail and the message
// gives the length found.
TEST(PermissionStoreTest, TheReasonAFileFailsNamesWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([["rm"]])", "invalid length 1, expected struct PermissionStore with 2 elements"},
      {R"([[], [], []])", "invalid length 3, expected struct PermissionStore with 2 elements"},
      {R"({"always_allow": []})", "missing field `always_deny`"},
  };
  kelmora_common::testing::TempHome home;
  for (const auto& [text, reason] : cases) {
    write_permissions(text);
    LogCapture logs;
    (void)PermissionStore::load();
    // The closing parenthesis is part of the expected text: it proves that nothing follows the
    // reason inside the brackets.
    EXPECT_TRUE(logs.contains(std::string(kUnreadable) + reason + ")")) << text;
  }
}

// A broken file is never written over: the first change moves it aside, keeping its
// refusals, and the change itself is stored for the next pane and the next start.
TEST(PermissionStoreTest, BrokenFileIsKeptAsideAndTheChangeIsStored) {
  kelmora_common::testing::TempHome home;
  // The repeated "always_allow" makes the file fail to parse, yet its deny list is still readable,
  // so "run_command" has to stay refused.
  const std::string broken =
      R"({"always_allow": [], "always_allow": [], "always_deny": ["run_command"]})";
  write_permissions(broken);
  LogCapture logs;
  auto store = PermissionStore::load();
  ASSERT_TRUE(logs.contains(kUnreadable));
  EXPECT_TRUE(store.is_always_denied("run_command"));
  store.allow_always("grep");
  EXPECT_TRUE(store.is_always_allowed("grep"));
  const auto reread = PermissionStore::load();
  EXPECT_TRUE(reread.is_always_allowed("grep"));
  EXPECT_TRUE(reread.is_always_denied("run_command"));
  std::vector<std::string> kept;
  for (const auto& entry :
       std::filesystem::directory_iterator(PermissionStore::file_path().parent_path())) {
    if (entry.path().filename().native().starts_with("permissions.json.unreadable-")) {
      kept.push_back(*kelmora_common::read_file(entry.path()));
    }
  }
  // Comparing with a one-element list checks two things at once: exactly one copy was set aside,
  // and its bytes are those of the broken file.
  EXPECT_EQ(kept, std::vector<std::string>{broken});
}

// Empty or all white space is treated like a missing file: no warning, and the next allow is
// stored as usual.
TEST(PermissionStoreTest, ABlankFileReadsAsNoFile) {
  kelmora_common::testing::TempHome home;
  for (const char* blank : {"", " \n\t\n"}) {
    write_permissions(blank);
    LogCapture logs;
    auto store = PermissionStore::load();
    EXPECT_FALSE(logs.contains(" WARN ")) << '"' << blank << '"';
    store.allow_always("grep");
    EXPECT_TRUE(PermissionStore::load().is_always_allowed("grep"));
  }
}

// Since a refusal wins over a permission, adding the name to the allow list would not be enough;
// it must also leave the deny list. The other refusal, "grep", has to survive the rewrite.
TEST(PermissionStoreTest, AllowMovesANameOutOfTheDenyList) {
  kelmora_common::testing::TempHome home;
  write_permissions(R"({"always_allow": [], "always_deny": ["write_file", "grep"]})");
  auto store = PermissionStore::load();
  store.allow_always("write_file");
  auto reread = PermissionStore::load();
  EXPECT_FALSE(reread.is_always_denied("write_file"));
  EXPECT_TRUE(reread.is_always_allowed("write_file"));
  EXPECT_TRUE(reread.is_always_denied("grep"));
}

TEST(PermissionStoreTest, RunCommandIsAllowedPerProjectAndCommand) {
  kelmora_common::testing::TempHome home;
  // An old wholesale entry does not let every command run everywhere.
  write_permissions(R"({"always_allow": ["run_command"], "always_deny": []})");
  auto store = PermissionStore::load();
  EXPECT_FALSE(store.is_always_allowed("run_command", "/p", "make"));
  // The permission is stored for the pair of project and exact command. After "/p" with "make
  // test", neither another command in "/p" nor the same command in "/q" is allowed, and asking
  // without a project and command is refused as well.
  store.allow_command_always("/p", "make test");
  auto reread = PermissionStore::load();
  EXPECT_TRUE(reread.is_always_allowed("run_command", "/p", "make test"));
  EXPECT_FALSE(reread.is_always_allowed("run_command", "/p", "make install"));
  EXPECT_FALSE(reread.is_always_allowed("run_command", "/q", "make test"));
  EXPECT_FALSE(reread.is_always_allowed("run_command"));
}

}  // namespace
