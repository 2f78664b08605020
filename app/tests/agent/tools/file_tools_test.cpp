#include <sys/stat.h>

#include "kelmora/agent/tools/edit_diff.hpp"
#include "kelmora/agent/tools/search.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora_common/testing/hostile_repository.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "test_support.hpp"

namespace kelmora::agent::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using FileToolsTest = ToolsTest;

TEST_F(FileToolsTest, ReadFileNumbersAWindowOfLines) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line" + std::to_string(i) + "\r\n";
  write("ten.txt", ten);
  write("five.txt", "a\nb\nc\nd\ne");
  write("empty.txt", "");
  struct Case {
    json args;
    std::string text;
  };
  const Case cases[] = {
      {{{"path", "ten.txt"}, {"limit", 2}},
       " 1\tline1\n 2\tline2\n\n... (8 more lines, 10 total. Use offset=3 to read more.)"},
      {{{"path", "ten.txt"}, {"offset", 0}, {"limit", 1}},
       " 1\tline1\n\n... (9 more lines, 10 total. Use offset=2 to read more.)"},
      {{{"path", "five.txt"}, {"offset", 2}, {"limit", 0}},
       "\n... (4 more lines, 5 total. Use offset=2 to read more.)"},
      {{{"path", "five.txt"}, {"offset", 4}, {"limit", -1}}, "4\td\n5\te\n"},
      {{{"path", "five.txt"}, {"offset", 99}}, ""},
      {{{"path", "empty.txt"}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("read_file", c.args), ToolOutcome::ok(c.text)) << c.args;
  EXPECT_TRUE(session_facts::was_file_read(session, workspace / "empty.txt"));

  write("latin1.txt", "caf\xe9\n");
  auto bad = call("read_file", {{"path", "latin1.txt"}});
  EXPECT_TRUE(bad.is_error);
  EXPECT_TRUE(bad.output.starts_with("Cannot open " + ws_text() + "/latin1.txt: ")) << bad.output;
  EXPECT_FALSE(session_facts::was_file_read(session, workspace / "latin1.txt"));
}

TEST_F(FileToolsTest, FileToolsStayInsideTheSessionRoots) {
  fs::create_directories(home.home() / ".ssh");
  write("../outside.txt", "secret");
  fs::create_symlink(home.home() / ".ssh", workspace / "keys");
  fs::create_symlink(home.root() / "outside.txt", workspace / "link.txt");
  const std::pair<std::string, json> calls[] = {
      {"read_file", {{"path", "../outside.txt"}}},
      {"read_file", {{"path", "link.txt"}}},
      {"write_file", {{"path", "keys/authorized_keys"}, {"content", "x"}}},
      {"edit_file", {{"path", "link.txt"}, {"old_str", "secret"}, {"new_str", "y"}}},
      {"get_file_info", {{"path", "/etc/passwd"}}},
      {"list_directory", {{"path", "/usr"}}},
      {"grep", {{"pattern", "secret"}, {"path", ".."}}},
  };
  for (const auto& [name, args] : calls) {
    auto out = call(name, args);
    EXPECT_TRUE(out.is_error) << name << " " << args;
    EXPECT_TRUE(out.output.starts_with("access denied: ")) << out.output;
  }
  EXPECT_EQ(read("../outside.txt"), "secret");
  EXPECT_FALSE(fs::exists(home.home() / ".ssh/authorized_keys"));
  // A link met while grepping the workspace is not followed out of it.
  EXPECT_EQ(call("grep", {{"pattern", "secret"}}).output,
            "No matches for 'secret' in " + ws_text() + "/.");
}

TEST_F(FileToolsTest, ReadMultipleFilesAndFileInfo) {
  write("a.txt", "alpha");
  write("b.txt", "beta\n");
  auto out = call("read_multiple_files", {{"paths", {"missing.txt", 5, "a.txt", "b.txt"}}});
  EXPECT_FALSE(out.is_error);
  EXPECT_EQ(out.output, "==> " + ws_text() +
                            "/missing.txt <==\n[error: No such file or directory]\n\n" + "==> " +
                            ws_text() + "/a.txt <==\nalpha\n\n==> " + ws_text() +
                            "/b.txt <==\nbeta\n\n");
  EXPECT_EQ(call("read_multiple_files", {{"paths", json::array()}}),
            ToolOutcome::error("read_multiple_files: 'paths' must be a non-empty array"));
  fs::create_directories(workspace / "dir");
  fs::create_symlink(workspace / "dir", workspace / "dirlink");
  auto info = call("get_file_info", {{"path", "dirlink"}});
  EXPECT_NE(info.output.find("type:      symlink\n"), std::string::npos) << info.output;
  chmod((workspace / "a.txt").c_str(), 0444);
  info = call("get_file_info", {{"path", "a.txt"}});
  EXPECT_NE(info.output.find("size:      5 bytes\n"), std::string::npos);
  EXPECT_TRUE(info.output.ends_with("readonly:  true\n")) << info.output;
}

TEST_F(FileToolsTest, GuardedReaderSkipsBinaryAndCutsLargeFiles) {
  std::string binary(200, 'a');
  binary[100] = '\0';
  std::string late(9500, 'b');
  late[9000] = '\0';
  write("bin.dat", binary);
  write("late.dat", late);
  write("big.txt", std::string(300'000, 'c'));
  auto out =
      read_files_guarded({workspace}, {workspace / "bin.dat", workspace / "late.dat",
                                       workspace / "big.txt", workspace / "../x", "/etc/hosts"});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].skip_reason, "binary file skipped");
  EXPECT_EQ(out[1].content->size(), 9500u);
  EXPECT_EQ(out[2].content->size(), 262'144u);
  EXPECT_EQ(out[3].skip_reason, "access denied: path traversal detected (..)");
  EXPECT_EQ(out[4].skip_reason, "access denied: sensitive path denied");
}

TEST_F(FileToolsTest, WriteFileNeedsAReadFirstAndRecordsItsDiff) {
  auto created = call("write_file", {{"path", "new/dir/f.txt"}, {"content", "one\n"}}, "w1");
  EXPECT_EQ(created, ToolOutcome::ok("Written 4 bytes to " + ws_text() + "/new/dir/f.txt"));
  write("old.txt", "before\n");
  auto refused = call("write_file", {{"path", "old.txt"}, {"content", "after\n"}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_TRUE(
      refused.output.starts_with("write_file refused: " + ws_text() + "/old.txt already exists"));
  EXPECT_EQ(read("old.txt"), "before\n");
  ASSERT_FALSE(call("read_file", {{"path", "old.txt"}}).is_error);
  chmod((workspace / "old.txt").c_str(), 0640);
  EXPECT_FALSE(call("write_file", {{"path", "old.txt"}, {"content", "after\n"}}, "w2").is_error);
  EXPECT_EQ(read("old.txt"), "after\n");
  struct stat st {};
  ASSERT_EQ(stat((workspace / "old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the atomic replacement keeps the permissions
  // Once written, the file counts as read.
  EXPECT_FALSE(call("write_file", {{"path", "old.txt"}, {"content", "again\n"}}).is_error);
  auto diff = edit_diff::get_diff("w2");
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->files[0].removed, 1u);
  EXPECT_EQ(diff->files[0].added, 1u);
}

TEST_F(FileToolsTest, EditFileKeepsTheLineEndingsOutsideTheReplacement) {
  write("crlf.txt", "one\r\ntwo\r\nthree\r\nfour\r\n");
  auto out = call("edit_file",
                  {{"path", "crlf.txt"}, {"old_str", "two\nthree"}, {"new_str", "2\r\n3"}}, "e1");
  EXPECT_EQ(out, ToolOutcome::ok("Applied 1 replacement(s) in " + ws_text() + "/crlf.txt"));
  EXPECT_EQ(read("crlf.txt"), "one\r\n2\r\n3\r\nfour\r\n");
  auto diff = edit_diff::get_diff("e1");
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->files[0].lines[0], (DiffLine{DiffLineKind::Remove, "two"}));

  write("many.txt", "x x x");
  auto ambiguous = call("edit_file", {{"path", "many.txt"}, {"old_str", "x"}, {"new_str", "y"}});
  EXPECT_EQ(ambiguous.output,
            "edit_file: old_str matches 3 locations in " + ws_text() +
                "/many.txt. Provide more surrounding context to make it unique, or "
                "set replace_all=true.");
  EXPECT_EQ(call("edit_file",
                 {{"path", "many.txt"}, {"old_str", "x"}, {"new_str", "y"}, {"replace_all", true}})
                .output,
            "Applied 3 replacement(s) in " + ws_text() + "/many.txt");
  EXPECT_EQ(read("many.txt"), "y y y");
  EXPECT_TRUE(
      call("edit_file", {{"path", "many.txt"}, {"old_str", ""}, {"new_str", "z"}}).is_error);
  EXPECT_TRUE(call("edit_file", {{"path", "many.txt"}, {"old_str", "q"}, {"new_str", "z"}})
                  .output.starts_with("edit_file: old_str not found in "));
  EXPECT_EQ(read("many.txt"), "y y y");

  // An empty old_str fills an empty file with new_str.
  write("empty.txt", "");
  EXPECT_EQ(call("edit_file", {{"path", "empty.txt"}, {"old_str", ""}, {"new_str", "first\n"}}),
            ToolOutcome::ok("Applied 1 replacement(s) in " + ws_text() + "/empty.txt"));
  EXPECT_EQ(read("empty.txt"), "first\n");
}

TEST_F(FileToolsTest, MoveNeverReplacesAndCreateDirectoryIsIdempotent) {
  write("a.txt", "a");
  write("b.txt", "b");
  EXPECT_EQ(call("move_file", {{"source", "a.txt"}, {"destination", "b.txt"}}),
            ToolOutcome::error("move_file: destination already exists: " + ws_text() + "/b.txt"));
  EXPECT_EQ(read("b.txt"), "b");
  EXPECT_EQ(call("move_file", {{"source", "a.txt"}, {"destination", "deep/c.txt"}}),
            ToolOutcome::ok("Moved " + ws_text() + "/a.txt → " + ws_text() + "/deep/c.txt"));
  EXPECT_EQ(read("deep/c.txt"), "a");
  EXPECT_EQ(call("move_file", {{"source", "a.txt"}, {"destination", "d.txt"}}),
            ToolOutcome::error("move_file: source does not exist: " + ws_text() + "/a.txt"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("create_directory", {{"path", "x/y"}}),
              ToolOutcome::ok("Created directory " + ws_text() + "/x/y"));
  }
}

TEST_F(FileToolsTest, BatchEditIsAllOrNothing) {
  write("one.txt", "alpha\r\nbeta\r\n");
  write("two.txt", "gamma\n");
  // All arguments are checked before any file is read.
  auto invalid = call("batch_edit", {{"edits",
                                      {{{"path", "missing"}, {"old_str", "a"}, {"new_str", "b"}},
                                       {{"path", "one.txt"}, {"old_str", "a"}, {"new_str", "b"}},
                                       {{"path", "one.txt"}, {"old_str", "a"}}}}});
  EXPECT_EQ(invalid, ToolOutcome::error("edit[2]: missing 'new_str'"));
  auto midway =
      call("batch_edit", {{"edits",
                           {{{"path", "one.txt"}, {"old_str", "alpha"}, {"new_str", "A"}},
                            {{"path", "two.txt"}, {"old_str", "delta"}, {"new_str", "D"}}}}});
  EXPECT_EQ(midway.output, "batch_edit: old_str not found in " + ws_text() +
                               "/two.txt (edit 1). No files were changed.");
  EXPECT_EQ(read("one.txt"), "alpha\r\nbeta\r\n");
  auto ok = call("batch_edit",
                 {{"edits",
                   {{{"path", "one.txt"}, {"old_str", "alpha\r\nbeta"}, {"new_str", "A"}},
                    {{"path", "one.txt"}, {"old_str", "A"}, {"new_str", "AA"}},
                    {{"path", "two.txt"}, {"old_str", "gamma"}, {"new_str", "gamma"}}}}},
                 "b1");
  EXPECT_EQ(ok, ToolOutcome::ok("Applied 3 edits across 1 file(s): " + ws_text() + "/one.txt"));
  EXPECT_EQ(read("one.txt"), "AA\r\n");
  EXPECT_EQ(edit_diff::get_diff("b1")->files.size(), 1u);
}

TEST_F(FileToolsTest, BatchEditRollsBackWrittenFilesWhenAWriteFails) {
  // A name so long that the temporary file beside it cannot be created, even by root.
  std::string long_name(250, 'n');
  write("a.txt", "one\r\n");
  write(long_name, "two\n");
  auto out = call("batch_edit", {{"edits",
                                  {{{"path", "a.txt"}, {"old_str", "one"}, {"new_str", "1"}},
                                   {{"path", long_name}, {"old_str", "two"}, {"new_str", "2"}}}}});
  EXPECT_TRUE(out.is_error);
  EXPECT_TRUE(out.output.starts_with("Write failed for " + ws_text() + "/" + long_name +
                                     " (rolled back 1 file(s)): "))
      << out.output;
  EXPECT_EQ(read("a.txt"), "one\r\n");
  EXPECT_EQ(read(long_name), "two\n");
}

// A name that is not valid UTF-8 is shown with a replacement character, whose bytes (EF BF BD)
// sort before those of an emoji (F0 ...); the order still follows the bytes on disk (FF).
TEST_F(FileToolsTest, DirectoryListingsOrderNamesByTheirBytesOnDisk) {
  write("b\xff", "");
  write("b\xf0\x9f\x98\x80", "");
  write("bZ", "");
  EXPECT_EQ(call("list_directory", {{"path", "."}}).output, "bZ\nb\xf0\x9f\x98\x80\nb\xef\xbf\xbd");
}

TEST_F(FileToolsTest, DirectoryListings) {
  write("b.txt", "");
  write("A/inner.txt", "12345");
  write("node_modules/pkg/index.js", "x");
  write(".git/HEAD", "x");
  write("tests/readme.md", "x");
  write("Spreadsheet.csv", "x");
  EXPECT_EQ(call("list_directory", {{"path", "."}}).output,
            "."
            "git/\nA/\nSpreadsheet.csv\nb.txt\nnode_modules/\ntests/");
  EXPECT_EQ(call("list_directory", {{"path", "."}, {"recursive", "true"}}).output.find("inner"),
            std::string::npos);
  EXPECT_EQ(
      call("list_directory", {{"path", "."}, {"recursive", true}}).output,
      ".git/\nA/\nA/inner.txt\nSpreadsheet.csv\nb.txt\nnode_modules/\ntests/\ntests/readme.md");
  EXPECT_EQ(call("list_directory_with_sizes", {{"path", "A"}}).output, "           5  inner.txt\n");
  EXPECT_EQ(call("list_directory_with_sizes", {{"path", "."}}).output.substr(0, 19),
            "       <DIR>  .git/");
  fs::create_directories(workspace / "empty");
  EXPECT_EQ(call("list_directory", {{"path", "empty"}}), ToolOutcome::ok(""));
  EXPECT_EQ(call("directory_tree", {{"path", "empty"}}), ToolOutcome::ok("(empty)\n"));
  EXPECT_EQ(call("directory_tree", {{"path", "A"}, {"max_depth", 2.5}}),
            ToolOutcome::ok("inner.txt\n"));
  EXPECT_EQ(
      call("search_files", {{"path", "."}, {"pattern", "READ"}, {"exclude", {"test"}}}).output,
      "Spreadsheet.csv");
  EXPECT_EQ(call("search_files", {{"path", "."}, {"pattern", "zz\"q"}}).output,
            "No files matching \"zz\\\"q\" under " + ws_text() + "/.");
  EXPECT_TRUE(call("list_directory", {{"path", "nope"}}).output.starts_with("Cannot list "));
  EXPECT_EQ(call("list_allowed_directories", json::object()).output,
            "Allowed directory (workspace root):\n" + ws_text());
}

}  // namespace
}  // namespace kelmora::agent::tools::testing
