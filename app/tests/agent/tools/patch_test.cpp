#include "kelmora/agent/tools/edit_diff.hpp"
#include "test_support.hpp"

namespace kelmora::agent::tools::testing {
namespace {

using nlohmann::json;

using PatchTest = ToolsTest;

std::string numbered(int from, int to, const std::string& eol = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + eol;
  return out;
}

// A patch made by the real `diff -u` from the file's current text to `after`.
std::string diff_u(ToolsTest& t, const std::string& name, const std::string& after) {
  t.write(name + ".new", after);
  auto patch = sh("diff -u " + name + " " + name + ".new; true", t.workspace);
  std::filesystem::remove(t.workspace / (name + ".new"));
  // diff names the new side "<name>.new" with a tab and a time stamp.
  auto header = patch.find("+++ " + name + ".new");
  EXPECT_NE(header, std::string::npos) << patch;
  patch.replace(header, 4 + name.size() + 4, "+++ " + name);
  return patch;
}

TEST_F(PatchTest, AppliesPatchesMadeByDiff) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"change.txt", numbered(1, 20), numbered(1, 9) + "changed\n" + numbered(11, 20)},
      // Added lines only: "@@ -3,0 +4,2 @@" goes after line 3.
      {"insert.txt", numbered(1, 6), numbered(1, 3) + "new a\nnew b\n" + numbered(4, 6)},
      {"front.txt", numbered(1, 3), "first\n" + numbered(1, 3)},
      {"append.txt", numbered(1, 3), numbered(1, 3) + "last\n"},
      {"no-eol.txt", "a\nb\nc", "a\nB\nc"},
      {"remove.txt", numbered(1, 8), numbered(1, 2) + numbered(6, 8)},
  };
  for (const auto& c : cases) {
    write(c.name, c.before);
    auto patch = diff_u(*this, c.name, c.after);
    auto out = call("apply_patch", {{"patch", patch}});
    EXPECT_EQ(out, ToolOutcome::ok("Patched 1 file(s): " + c.name)) << c.name << "\n" << patch;
    EXPECT_EQ(read(c.name), c.after) << c.name << "\n" << patch;
  }
}

TEST_F(PatchTest, AppliesGitDiffsAndKeepsCrlfLineEndings) {
  sh("git init -q . && git config user.email a@b && git config user.name a", workspace);
  write("src/a.txt", numbered(1, 12, "\r\n"));
  write("b.txt", "x\ny\n");
  sh("git add -A && git commit -qm init", workspace);
  write("src/a.txt",
        numbered(1, 5, "\r\n") + "inserted\r\n" + numbered(6, 11, "\r\n") + "twelve\r\n");
  write("b.txt", "x\nY\n");
  auto patch = sh("git diff", workspace);
  sh("git checkout -q -- .", workspace);
  auto out = call("apply_patch", {{"patch", patch}}, "p1");
  EXPECT_EQ(out, ToolOutcome::ok("Patched 2 file(s): b.txt, src/a.txt")) << patch;
  EXPECT_EQ(read("src/a.txt"),
            numbered(1, 5, "\r\n") + "inserted\r\n" + numbered(6, 11, "\r\n") + "twelve\r\n");
  EXPECT_EQ(read("b.txt"), "x\nY\n");
  auto diff = edit_diff::get_diff("p1");
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->files.size(), 2u);
  EXPECT_EQ(diff->files[0].path, "b.txt");
}

TEST_F(PatchTest, PlacesHunksByContextAndFailsWithoutChangingFiles) {
  write("f.txt", numbered(1, 40));
  // The context stands 10 lines below the header's number: found forward.
  auto drift = "+++ f.txt\n@@ -5,3 +5,3 @@\n line 15\n-line 16\n+sixteen\n line 17\n";
  EXPECT_FALSE(call("apply_patch", {{"patch", drift}}).is_error);
  EXPECT_NE(read("f.txt").find("line 15\nsixteen\nline 17\n"), std::string::npos);

  write("g.txt", "keep\n");
  auto second_missing =
      "+++ g.txt\n@@ -1 +1 @@\n-keep\n+changed\n+++ missing.txt\n@@ -1 +1 @@\n-a\n+b\n";
  auto out = call("apply_patch", {{"patch", second_missing}});
  EXPECT_TRUE(out.is_error);
  EXPECT_TRUE(out.output.starts_with("Cannot read missing.txt: ")) << out.output;
  EXPECT_EQ(read("g.txt"), "keep\n");

  auto trailing = "+++ g.txt\n@@ -1 +1 @@\n-keep  \n+x\n";
  EXPECT_EQ(call("apply_patch", {{"patch", trailing}}),
            ToolOutcome::error("Failed to apply hunk to g.txt: context not found in file (expected "
                               "lines: [\"keep  \"])"));
  struct Case {
    std::string patch;
    std::string text;
  };
  const Case failures[] = {
      {"no headers at all", "No files found in patch"},
      {"+++ g.txt\n@@ -x,1 +1 @@\n", "Failed to parse patch: invalid hunk header line number: x"},
      {"+++ g.txt\n@@ +1 @@\n", "Failed to parse patch: invalid hunk header: missing -"},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(call("apply_patch", {{"patch", c.patch}}), ToolOutcome::error(c.text)) << c.patch;
  }
  EXPECT_EQ(call("apply_patch", {{"patch", "+++ ../g.txt\n"}}).output.substr(0, 15),
            "access denied: ");
}

}  // namespace
}  // namespace kelmora::agent::tools::testing
