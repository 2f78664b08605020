/*
 * Checks how a directory and a program's output are turned into project facts: the root, the
 * branch, and the source files that the output names. The scan tests build small trees in a
 * temporary home and hand the output over as plain text, while the remaining tests check the path
 * filter and the paths that a tool call's JSON arguments say it will touch. File names are taken
 * from text alone, since the named files are mostly never created.
 */
#include "kelmora/agent/context/project_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelmora_common/testing/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace ctx = kelmora::agent::context;
using Paths = std::vector<fs::path>;

TEST(ProjectScanTest, NearestMarkerIsTheRoot) {
  kelmora_common::testing::TempHome home;
  const fs::path repo = home.root() / "repo";
  fs::create_directories(repo / ".git");
  fs::create_directories(repo / "web/src");
  std::ofstream(repo / "web/package.json") << "{}";
  const ctx::GitSnapshot git{"main", 3, 1};
  const auto scan = ctx::project_context::scan_project(repo / "web/src", &git, "");
  // Both repo/.git and repo/web/package.json are markers above web/src. The search goes upwards
  // and stops at the first, so the root is web and the remaining path is src.
  EXPECT_EQ(scan.root, repo / "web");
  EXPECT_EQ(scan.relative_dir, fs::path("src"));
  EXPECT_EQ(scan.branch, "main");
  EXPECT_EQ(scan.changed_files, 3u);

  // The folder "none" is never created and no marker is found, so there is no root. Mentioned
  // files are then made relative to the scanned directory, which turns none/x.py into x.py.
  const auto bare = ctx::project_context::scan_project(home.root() / "none", nullptr,
                                                       (home.root() / "none/x.py:1").string());
  EXPECT_FALSE(bare.root);
  EXPECT_FALSE(bare.branch);
  EXPECT_EQ(bare.mentioned_files, Paths{"x.py"});
}

TEST(ProjectScanTest, FindsFilesNamedInOutput) {
  kelmora_common::testing::TempHome home;
  const fs::path root = home.root() / "p";
  fs::create_directories(root / ".git");
  const std::string output =
      "error[E0308]: mismatched types\n"
      "   --> src/main.rs:10:5\r\n"
      "  File \"app/models.py\", line 3, in <module>\n"
      "main.go:12: undefined: x\n"
      // An arrow line without a source file still names one further on.
      "  --> build.log:3 from gen/out.ts\n"
      "note: see also ./src/lib.rs and ...src/b.py for details\n"
      "warning: node_modules/pkg/index.js:1 and target/debug/x.rs\n" +
      (root / "src/main.rs").string() + ":1\n" + (root / "abs/c.cpp").string() + ":2\n";
  const auto scan = ctx::project_context::scan_project(root, nullptr, output);
  EXPECT_EQ(scan.mentioned_files, (Paths{"src/main.rs", "app/models.py", "main.go", "gen/out.ts",
                                         "src/lib.rs", "src/b.py", "abs/c.cpp"}));
}

TEST(ProjectScanTest, StopsAtTwentyFiles) {
  std::string output;
  for (int i = 0; i < 30; ++i) output += "f" + std::to_string(i) + ".rs:1: e\n";
  // The 30 lines name 30 different files, f0.rs to f29.rs, so the count of 20 comes from the limit
  // and not from merging duplicates.
  EXPECT_EQ(ctx::project_context::scan_project("/", nullptr, output).mentioned_files.size(), 20u);
}

TEST(ProjectScanTest, SourceFilePaths) {
  EXPECT_TRUE(ctx::is_source_file_path(".c"));
  // The longest accepted path is 512 bytes: 510 + 3 makes 513 and fails, while 509 + 3 makes 512
  // and passes. The extension is compared with its case, so .RS below is refused.
  EXPECT_FALSE(ctx::is_source_file_path(std::string(510, 'a') + ".rs"));
  EXPECT_TRUE(ctx::is_source_file_path(std::string(509, 'a') + ".rs"));
  EXPECT_FALSE(ctx::is_source_file_path("a.RS"));
}

TEST(ProjectScanTest, PathsTouchedByToolCalls) {
  const fs::path cwd = "/w";
  struct Case {
    const char* tool;
    const char* args;
    Paths expected;
  };
  // Relative paths are joined to /w, absolute ones stay as they are, and a path given twice is
  // reported once. In the patch, /dev/null gives no path, and a/x and b/x lose their prefixes and
  // become the single /w/x. Reading tools, members of the wrong type and arguments that are not
  // JSON give an empty list, and a patch that is a number is not replaced by the input member.
  const Case cases[] = {
      {"write_file", R"({"path":"a.txt"})", {"/w/a.txt"}},
      {"read_file", R"({"path":"a.txt"})", {}},
      {"edit_file", R"({"path":7})", {}},
      {"move_file", R"({"source":"/x/a","destination":"b","to":"b"})", {"/x/a", "/w/b"}},
      {"batch_edit", R"({"edits":[{"path":"a"},{"path":"a"},{"path":"c"}]})", {"/w/a", "/w/c"}},
      {"apply_patch",
       R"({"patch":"*** Add File: new.rs\n*** Update File: old.rs\n--- a//dev/null\n--- a/x\n+++ b/x"})",
       {"/w/new.rs", "/w/old.rs", "/w/x"}},
      {"apply_patch", R"({"patch":5,"input":"*** Add File: n"})", {}},
      {"write_file", "not json", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ctx::paths_touched_by_tool_call(c.tool, c.args, cwd), c.expected);
  }
}

}  // namespace
