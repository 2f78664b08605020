/*
 * Checks which files a folder walk lists, and what tree it builds from them. Most tests write a
 * small repository with ignore files, list it and compare the set of relative paths with an
 * expected set; one takes its expectation from git itself. Others test the glob matcher directly,
 * the content filters at their exact limits, symbolic links, unreadable folders and the matcher
 * used for single paths. The gitignore switch is global state, so the fixture resets it around
 * each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <set>

#include "kelmora_common/log.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_index/ignore.hpp"
#include "kelmora_index/walk.hpp"
#include "support/fixture.hpp"

namespace kelmora_index {
namespace {
namespace fs = std::filesystem;
using testing::write;

// Returns paths with forward slashes in a set, so tests do not depend on the order of the walk. A
// failed listing is reported as a test failure and gives an empty set.
std::set<std::string> listed(const fs::path& root, std::uint64_t max = 10000) {
  auto files = list_files(root, max);
  EXPECT_TRUE(files.has_value()) << (files ? "" : files.error().message());
  std::set<std::string> out;
  if (files) {
    for (const auto& f : *files) out.insert(f.relative.generic_string());
  }
  return out;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.root() / "repo";
    fs::create_directories(root_);
    set_respect_gitignore(true);
  }
  // A test may leave the switch off; without this reset, later tests in the same process would
  // inherit that.
  void TearDown() override { set_respect_gitignore(true); }

  kelmora_common::testing::TempHome home_;
  fs::path root_;
};

TEST(Glob, GitignoreWildcards) {
  struct Case {
    const char* glob;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*.log", "a.log", true},        {"*.log", "dir/a.log", false},
      {"**/*.log", "dir/a.log", true}, {"**/*.log", "a.log", true},
      {"a/**/b", "a/b", true},         {"a/**/b", "a/x/y/b", true},
      {"a/**", "a/x/y", true},         {"a/**", "a", false},
      {"?.txt", "a.txt", true},        {"?.txt", "/.txt", false},
      {"[a-c]x", "bx", true},          {"[!a-c]x", "bx", false},
      {"\\#hash", "#hash", true},      {"a*b", "a/b", false},
      {"doc/*.md", "doc/x.md", true},  {"doc/*.md", "doc/sub/x.md", false},
      {"**/**/x", "x", true},          {"**/**/x", "a/b/x", true},
      {"a/**/**", "a/b", true},        {"**/***/x", "a/x", true},
      {"**/**x", "a/bx", true},        {"**/**x", "a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.glob, c.text), c.match) << c.glob << " ~ " << c.text;
  }
}

// A repository's ignore file is outside input: a line far longer than any path (300 KB of
// "**/") matches nothing, costing neither a recursion per run nor memory for every pair of
// positions; within the limit a run of "**/" is taken as one.
TEST(Glob, PatternsLongerThanTheLimitMatchNothing) {
  std::string runs;
  for (int i = 0; i < 100'000; ++i) runs += "**/";
  EXPECT_FALSE(glob_match(runs + "x", "a/b/x"));
  // The same limit must hold for patterns read from an ignore file; nullopt means that no rule has
  // an opinion on the path.
  const IgnoreFile rules = IgnoreFile::parse(runs + "secret\n");
  EXPECT_EQ(rules.match("deep/down/secret", false), std::nullopt);
  // This pattern has kMaxGlobLength - 3 characters, just inside the limit, so it must be matched
  // normally and quickly despite its many runs.
  const std::string within = runs.substr(0, kMaxGlobLength - 4) + "x";
  EXPECT_TRUE(glob_match(within, "a/b/x"));
  EXPECT_FALSE(glob_match(within, "a/b/y"));
}

// The walk must leave out exactly what git itself ignores in a repository.
TEST_F(WalkTest, AgreesWithGitCheckIgnore) {
  // check-ignore needs a repository. Nothing is added to the index, which matters because git does
  // not report tracked files as ignored.
  testing::git(root_, {"init", "-q"});
  // The patterns combine a wildcard, a later exception to it, a folder at any depth, a name
  // anchored to the top, `**` in the middle, a comment and an escaped `#`.
  write(root_ / ".gitignore", "*.log\n!keep.log\nbuild/\n/top.txt\ndoc/**/*.tmp\n# c\n\\#lit\n");
  write(root_ / "src/.gitignore", "generated/\n*.o\n!important.o\n/local.txt\n");
  write(root_ / ".git/info/exclude", "excluded.txt\n");
  const char* files[] = {
      "a.rs",
      "x.log",
      "keep.log",
      "build/out.rs",
      "src/build/b.rs",
      "top.txt",
      "src/top.txt",
      "doc/a/b/c.tmp",
      "doc/c.tmp",
      "#lit",
      "src/generated/g.rs",
      "src/x.o",
      "src/important.o",
      "src/local.txt",
      "local.txt",
      "src/deep/local.txt",
      "excluded.txt",
      "src/excluded.txt",
      "src/main.rs",
      "build.rs",
  };
  std::string stdin_paths;
  for (const char* f : files) {
    write(root_ / f, "text\n");
    stdin_paths += std::string(f) + "\n";
  }
  std::set<std::string> git_ignored;
  std::string out = testing::git(root_, {"check-ignore", "--stdin"}, stdin_paths);
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t nl = out.find('\n', pos);
    // git ends each path with a newline, and the loop relies on it to advance.
    git_ignored.insert(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // An empty answer could also mean that git did not run, as the helper returns an empty string
  // then.
  ASSERT_FALSE(git_ignored.empty());
  std::set<std::string> want;
  for (const char* f : files) {
    if (!git_ignored.contains(f)) want.insert(f);
  }
  // The .gitignore files are absent from `want`, because the walk leaves out hidden entries.
  EXPECT_EQ(listed(root_), want);
}

TEST_F(WalkTest, DotIgnoreNestedRepositoriesAndGitExcludes) {
  // Off, so the root's .gitignore acts only as git's own rule (else it applies
  // everywhere as one of the explicit files).
  set_respect_gitignore(false);
  testing::git(root_, {"init", "-q"});
  write(root_ / ".ignore", "*.skip\n");
  write(root_ / ".gitignore", "*.tmp\n");
  // A rule in a deeper folder overrides one from above, so sub/keep.skip comes back although the
  // root excludes *.skip.
  write(root_ / "sub/.ignore", "!keep.skip\n");
  // This is git's default place for a user's own excludes, and it accounts for g.glob missing from
  // the result.
  write(home_.config() / "git/ignore", "*.glob\n");
  fs::create_directories(root_ / "inner");
  testing::git(root_ / "inner", {"init", "-q"});
  // The pattern has no slash, so it reaches down to inner/sub/z.txt; the later listing that starts
  // at inner/sub must still find it.
  write(root_ / "inner/.git/info/exclude", "z.txt\n");
  for (const char* f : {"a.skip", "sub/keep.skip", "x.tmp", "inner/y.tmp", "g.glob",
                        "inner/sub/z.txt", "inner/sub/w.txt", "plain.rs"}) {
    write(root_ / f, "x\n");
  }
  // The outer .gitignore stops at the nested repository's top.
  EXPECT_EQ(listed(root_),
            (std::set<std::string>{"sub/keep.skip", "inner/y.tmp", "inner/sub/w.txt", "plain.rs"}));
  // A root inside a repository gets that repository's exclude file.
  EXPECT_EQ(listed(root_ / "inner/sub"), (std::set<std::string>{"w.txt"}));
}

TEST_F(WalkTest, KelmoraIgnoreAndUserIgnoreFile) {
  write(root_ / ".kelmoraignore", "*.gen\nvendor/\n");
  write(root_ / "sub/.kelmoraignore", "*.rs\n");  // only the root's own file counts
  // The user's file takes precedence over the project's: keep.gen returns despite *.gen. `build/`
  // applies at any depth, so x/build/c.rs goes too, while `/anchored.txt` leaves the root's file
  // of that name listed.
  write(*user_index_ignore_path(), "build/\n!keep.gen\n/anchored.txt\n");
  for (const char* f : {"a.gen", "keep.gen", "vendor/v.rs", "sub/s.rs", "build/b.rs",
                        "x/build/c.rs", "anchored.txt", "node_modules/n.js", "target/t.rs"}) {
    write(root_ / f, "x\n");
  }
  // node_modules and target are present because no rule names them; the walk has no built-in list
  // that would drop them.
  EXPECT_EQ(listed(root_), (std::set<std::string>{"keep.gen", "sub/s.rs", "anchored.txt",
                                                  "node_modules/n.js", "target/t.rs"}));
}

TEST_F(WalkTest, HiddenEntriesUnlessReIncluded) {
  write(root_ / ".vscode/settings.json", "{}\n");
  write(root_ / ".env", "X=1\n");
  write(root_ / ".github/workflow.yml", "on: push\n");
  write(root_ / "a.rs", "x\n");
  // Re-including the folder is enough: workflow.yml is not hidden itself and is found once the
  // walk enters .github.
  write(root_ / ".kelmoraignore", "!.github\n");
  EXPECT_EQ(listed(root_), (std::set<std::string>{"a.rs", ".github/workflow.yml"}));
}

TEST_F(WalkTest, RespectGitignoreOutsideARepository) {
  write(root_ / ".gitignore", "*.tmp\n");
  write(root_ / "a.tmp", "x\n");
  write(root_ / "b.rs", "x\n");
  // There is no repository yet, so .gitignore counts here only because the switch is on.
  EXPECT_EQ(listed(root_), (std::set<std::string>{"b.rs"}));
  set_respect_gitignore(false);
  EXPECT_EQ(listed(root_), (std::set<std::string>{"a.tmp", "b.rs"}));
  // Inside a repository git's own rules still apply.
  testing::git(root_, {"init", "-q"});
  // The switch is still off; creating the repository alone brings *.tmp back into force.
  EXPECT_EQ(listed(root_), (std::set<std::string>{"b.rs"}));
}

TEST_F(WalkTest, MaxFilesCountsSkippedFilesAndWarnsOnce) {
  std::vector<std::string> logs;
  kelmora_common::set_log_sink_for_testing([&](std::string_view r) { logs.emplace_back(r); });
  // The explicit length is needed, because a string built from the bare literal would end at the
  // first zero byte and be empty.
  write(root_ / "a.bin", std::string("\0\0", 2));
  write(root_ / "b.rs", "x\n");
  write(root_ / "c.rs", "x\n");
  // Three files exist, so a limit of 2 cuts the list short. A limit of 0 below gives an empty list
  // and not an error.
  auto files = list_files(root_, 2);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 2u);
  auto none = list_files(root_, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The sink refers to the local `logs`, so it is removed before that vector goes away.
  kelmora_common::set_log_sink_for_testing({});
  int warnings = 0;
  for (const auto& l : logs) {
    if (l.find("Reached max files limit (") != std::string::npos) ++warnings;
  }
  // One warning for each of the two calls, however many files were left out.
  EXPECT_EQ(warnings, 2);
}

TEST_F(WalkTest, FileFiltersAtTheirLimits) {
  std::string exactly_max(kMaxFileBytes, 'a');
  // Line breaks keep every line far below the length limit, so that max.txt and over.txt differ
  // only in the one byte that exceeds the size limit.
  for (std::size_t i = 1000; i < exactly_max.size(); i += 1000) exactly_max[i] = '\n';
  write(root_ / "max.txt", exactly_max);
  write(root_ / "over.txt", exactly_max + "b");
  std::string zero_inside(9000, 'a');
  for (std::size_t i = 100; i < zero_inside.size(); i += 100) zero_inside[i] = '\n';
  // Index 8191 is the last of the first 8192 bytes, so this zero is still seen and the file is
  // dropped. The next variant moves it one byte further, where it goes unnoticed.
  zero_inside[8191] = '\0';
  write(root_ / "zero_8191.txt", zero_inside);
  zero_inside[8191] = 'a';
  zero_inside[8192] = '\0';
  write(root_ / "zero_8192.txt", zero_inside);
  // 0xe9 is é in Latin-1, but followed by a newline it is not valid UTF-8.
  write(root_ / "latin1.txt", "caf\xe9\n");
  // 2048 characters is the longest line accepted, and the carriage return is not counted towards
  // it; line_2049.txt exceeds the limit by one.
  write(root_ / "line_2048_crlf.txt", std::string(2048, 'l') + "\r\nshort\n");
  write(root_ / "line_2049.txt", std::string(2049, 'l') + "\n");
  auto tree = walk_root(root_, 100);
  ASSERT_TRUE(tree);
  std::set<std::string> kept;
  for (const auto& [p, _] : tree->files) kept.insert(p.generic_string());
  EXPECT_EQ(kept, (std::set<std::string>{"max.txt", "zero_8192.txt", "line_2048_crlf.txt"}));
}

TEST_F(WalkTest, TreeShapeOfTwoFilesAndAFolder) {
  write(root_ / "a.rs", "fn a() {}\n");
  write(root_ / "src/b.rs", "fn b() {}\n");
  // No file in this folder is kept, so the folder gets no node either.
  write(root_ / "only_binary/x", std::string("\0", 1));
  auto tree = walk_root(root_, 100);
  ASSERT_TRUE(tree);
  // The four nodes are the root, src and the two files.
  ASSERT_EQ(tree->nodes.size(), 4u);
  std::string a = leaf_hash("a.rs", tree->files.at("a.rs"));
  std::string b = leaf_hash("src/b.rs", tree->files.at("src/b.rs"));
  // The expected hashes are built from the bottom up: each leaf from its path and fragments, src
  // from b, and the root from a and src. Folder paths are relative to the root, whose own path is
  // empty.
  std::string src = node_hash(NodeKind::Dir, "src", {b});
  EXPECT_EQ(tree->root_hash, node_hash(NodeKind::Dir, "", {a, src}));
  EXPECT_EQ(tree->nodes.at(src).children, std::vector<std::string>{b});
}

TEST_F(WalkTest, FileLinksAreIndexedOnlyWhenTheirRealPathLiesUnderTheRoot) {
  write(home_.root() / "secret/id_rsa", "PRIVATE KEY\n");
  write(root_ / "src/real.rs", "fn real() {}\n");
  fs::create_symlink(home_.root() / "secret/id_rsa", root_ / "key.txt");
  fs::create_symlink("/etc/passwd", root_ / "passwd.txt");
  fs::create_symlink("src/real.rs", root_ / "alias.rs");
  // Out of the root and back in again: the real path is inside.
  fs::create_symlink("../repo/src/real.rs", root_ / "round.rs");
  // A root that is itself a link must be resolved before the comparison; otherwise the real path
  // of every file would seem to lie outside it.
  fs::create_symlink(root_, home_.root() / "through");
  for (const fs::path& root : {root_, home_.root() / "through"}) {
    auto tree = walk_root(root, 100);
    ASSERT_TRUE(tree) << tree.error().message();
    std::set<std::string> files;
    for (const auto& [path, _] : tree->files) files.insert(path.generic_string());
    EXPECT_EQ(files, (std::set<std::string>{"alias.rs", "round.rs", "src/real.rs"})) << root;
  }
  // A file that becomes a link leading out leaves the tree when it is updated alone.
  auto tree = walk_root(root_, 100);
  ASSERT_TRUE(tree);
  fs::remove(root_ / "src/real.rs");
  // The path is unchanged but now leads out of the root, so update_files has to repeat the check
  // made by the walk.
  fs::create_symlink(home_.root() / "secret/id_rsa", root_ / "src/real.rs");
  tree->update_files(root_, {"src/real.rs"});
  EXPECT_FALSE(tree->files.contains("src/real.rs"));
}

TEST_F(WalkTest, EmptyRootAndMissingRoot) {
  auto tree = walk_root(root_, 10);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->nodes.size(), 1u);
  EXPECT_EQ(tree->root_hash, "" + node_hash(NodeKind::Dir, "", {}));
  // A missing root is an error, unlike an empty one, so that it cannot pass for a project without
  // files.
  EXPECT_FALSE(walk_root(root_ / "missing", 10).has_value());
}

TEST_F(WalkTest, UnlistableFolderIsSkipped) {
  // Permission bits do not stop the superuser, so the folder would be listed and the test would
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root can list every folder";
  write(root_ / "ok.rs", "x\n");
  write(root_ / "locked/secret.rs", "x\n");
  ::chmod((root_ / "locked").c_str(), 0);
  // The result is only stored here and compared after the permissions are restored, so that the
  // temporary folder can be cleaned up even if the check fails.
  auto files = listed(root_);
  ::chmod((root_ / "locked").c_str(), 0755);
  EXPECT_EQ(files, (std::set<std::string>{"ok.rs"}));
}

TEST_F(WalkTest, WatcherMatcherAsksParentFolders) {
  write(root_ / ".kelmoraignore", "*.log\nout/\n!out/keep.txt\n");
  IgnoreMatcher matcher(root_);
  for (const auto& f : index_ignore_files(root_)) matcher.add_file(f);
  EXPECT_TRUE(matcher.matched_path_or_any_parents("x/debug.log", false));
  // No rule matches this file itself; it is ignored because its parent folder "out" is.
  EXPECT_TRUE(matcher.matched_path_or_any_parents("out/deep/file.rs", false));
  // A rule for the path itself is decisive before any parent is asked, so the exception wins here,
  // whereas git cannot re-include a file below an excluded folder.
  EXPECT_FALSE(matcher.matched_path_or_any_parents("out/keep.txt", false));
  EXPECT_FALSE(matcher.matched_path_or_any_parents("src/main.rs", false));
}

}  // namespace
}  // namespace kelmora_index
