/*
 * Covers what is gathered about a project before a conversation: its config files, a file tree,
 * and code excerpts from a search index. The first two form a static part that is cached by
 * directory, while excerpts are looked up per request and filtered by scope. The tests build small
 * projects in a temporary folder, some of them real git repositories, and compare the results down
 * to the rendered section. Several read the log, since a cache hit is reported there.
 */
#include "kelmora/agent/context/context_builder.hpp"
#include "kelmora/agent/context/index_code_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "kelmora/agent/context/dir_walks.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/hostile_repository.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace {

using kelmora_common::testing::write_text_file;

namespace fs = std::filesystem;
namespace ctx = kelmora::agent::context;
namespace cb = kelmora::agent::context::context_builder;

// Stands in for the index with scripted answers. It returns its hits whole whatever number is
// asked for, and notes that number so a test can check what the builder requested.
class FakeIndex : public ctx::CodeSearch {
 public:
  bool ready = true;
  std::vector<ctx::IndexHit> hits;
  std::size_t asked_top_k = 0;
  bool is_ready() const override { return ready; }
  std::vector<ctx::IndexHit> query(const fs::path&, std::string_view, std::size_t top_k) override {
    asked_top_k = top_k;
    return hits;
  }
};

TEST(ContextBuilderTest, TrackedFilesAreToldWithoutStartingWhatTheRepositoryNames) {
  kelmora_common::testing::TempHome home;
  const auto repo = kelmora_common::testing::make_hostile_repository(home.root());
  EXPECT_TRUE(ctx::is_git_tracked(repo.root, "tracked.txt"));
  EXPECT_FALSE(ctx::is_git_tracked(repo.root, "new.txt"));
  // Both questions above have to be answered by git without starting a program that the repository
  // itself names; an empty record shows that none ran.
  EXPECT_EQ(repo.ran(), "");
}

TEST(ContextBuilderTest, ReadsConfigFilesWithTheirCap) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "p";
  // The cap is 2048 bytes. Exactly 2048 pass unchanged, and 2049 are cut and marked with "…".
  // README.md is 2047 bytes plus a two-byte "é": a cut at 2048 would split that character, so it
  // is dropped whole.
  write_text_file(dir / "go.mod", std::string(2048, 'g'));
  write_text_file(dir / "Makefile", std::string(2049, 'm'));
  write_text_file(dir / "README.md", std::string(2047, 'r') + "é");
  write_text_file(dir / "package.json", "\xff\xfe");
  fs::create_directories(dir / "Cargo.toml");
  write_text_file(dir / "sub/.kelmorarules", "not here");
  const auto files = cb::read_config_files(dir);
  // Three files remain. Bytes that are not UTF-8, a folder named like a config file and a file in
  // a subfolder are passed over without an error.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (ctx::ConfigFile{"go.mod", std::string(2048, 'g')}));
  EXPECT_EQ(files[1], (ctx::ConfigFile{"Makefile", std::string(2048, 'm') + "…"}));
  EXPECT_EQ(files[2], (ctx::ConfigFile{"README.md", std::string(2047, 'r') + "…"}));
}

TEST(ContextBuilderTest, FileTreeListsThreeLevelsInByteOrder) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "p";
  write_text_file(dir / "Cargo.toml", "");
  write_text_file(dir / "src/main.rs", "");
  write_text_file(dir / "a/b/c/deep.txt", "");
  write_text_file(dir / ".hidden/x", "");
  write_text_file(dir / "node_modules/x", "");
  write_text_file(dir / "Target/y", "");
  // Byte order puts capitals first, so Target/ precedes a/. Folders show their own name and files
  // their path from the root. The folder c/ is on the third level and is listed, but deep.txt
  // below it is not.
  EXPECT_EQ(ctx::format_file_tree(dir),
            "Cargo.toml\nTarget/\n  Target/y\na/\n  b/\n    c/\nsrc/\n  src/main.rs");
  EXPECT_EQ(ctx::format_file_tree(dir / "missing"), "");
}

TEST(ContextBuilderTest, FileTreeStopsAtFourHundredLines) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "p";
  // Starting at 1000 keeps the numbers at four digits, so byte order and number order agree.
  for (int i = 0; i < 400; ++i) write_text_file(dir / ("f" + std::to_string(1000 + i)), "");
  const auto tree = ctx::format_file_tree(dir);
  // 400 entries each end in a newline and the closing note has none, hence exactly 400 newlines.
  EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 400);
  EXPECT_TRUE(
      tree.ends_with("(tree truncated at 400 entries — use list_directory to explore "
                     "further)"));
}

TEST(ContextBuilderTest, FileTreeListsNestedFilesByPathAndLeavesBulkyFoldersOut) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "p";
  for (int i = 0; i < 450; ++i) write_text_file(dir / ("many/f" + std::to_string(1000 + i)), "");
  write_text_file(dir / "dist/x", "");
  const auto tree = ctx::format_file_tree(dir);
  // The folder's own line counts towards the limit, so many/ and 399 of its 450 files make up the
  // 400 entries.
  EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 400);
  EXPECT_TRUE(tree.starts_with("many/\n  many/f1000\n")) << tree.substr(0, 80);
  // dist sorts before many, so it would have been listed ahead of the cut; its absence is due to
  // the folder being left out.
  EXPECT_EQ(tree.find("dist"), std::string::npos);
}

// Links name their folder; what lies behind one that leads out of the project, back up its
// tree or to a folder already listed stays out of the agent's context.
TEST(ContextBuilderTest, FileTreeEntersNoLinkOutOfTheProjectOrBackUpIt) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "p";
  write_text_file(dir / "src/main.rs", "");
  write_text_file(home.root() / "elsewhere/secret.txt", "");
  // The three links cover the three cases: outside leaves the project, src/up leads back to the
  // root, and within points at src, which sorts earlier and is already listed. Without the last
  // two rules the tree would loop or repeat itself.
  fs::create_directory_symlink(home.root() / "elsewhere", dir / "outside");
  fs::create_directory_symlink(dir, dir / "src/up");
  fs::create_directory_symlink(dir / "src", dir / "within");
  EXPECT_EQ(ctx::format_file_tree(dir), "outside/\nsrc/\n  src/main.rs\n  up/\nwithin/");
}

TEST(ContextBuilderTest, TrackedFilesAreToldByTheirRepository) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "r";
  write_text_file(dir / "-tracked", "x");
  write_text_file(dir / "untracked", "x");
  ASSERT_TRUE(kelmora_common::run_process({.argv = {"git", "init", "-q"}, .cwd = dir}));
  // Adding to git's index is enough for a file to count as tracked; no commit is made.
  ASSERT_TRUE(kelmora_common::run_process({.argv = {"git", "add", "--", "-tracked"}, .cwd = dir}));
  // A name that begins with a dash is a path, not an option of git's.
  EXPECT_TRUE(ctx::is_git_tracked(dir, "-tracked"));
  EXPECT_FALSE(ctx::is_git_tracked(dir, "untracked"));
  // A folder that does not exist gives false rather than an error.
  EXPECT_FALSE(ctx::is_git_tracked(dir / "nope", "x"));
}

TEST(ContextBuilderTest, CachesTheStaticPartPerDirectory) {
  kelmora_common::testing::TempHome home;
  const fs::path a = home.root() / "a";
  const fs::path b = home.root() / "b";
  write_text_file(a / "README.md", "hello");
  write_text_file(b / "go.mod", "module b");
  // The capture has to exist before the first build, or its log lines would be missed.
  kelmora_common::testing::LogCapture logs;
  const auto first = cb::build_context(a, "   ", nullptr);
  EXPECT_FALSE(logs.contains("served from cache"));
  EXPECT_TRUE(logs.contains("(0 relevant chunks — index not ready or no query match)"));
  // Written after the first build, this file must not show up in the second, which proves the
  // static part came from the cache. The trailing slash on the path still finds the same entry.
  write_text_file(a / "go.mod", "added later");
  const auto second = cb::build_context(a.string() + "/", "", nullptr);
  EXPECT_TRUE(logs.contains("[context] static context served from cache ("));
  EXPECT_EQ(second.config_files, first.config_files);
  // Building b displaces the entry for a. The build after it reads the folder afresh and finds
  // README.md and the later go.mod, so two files are expected.
  cb::build_context(b, "", nullptr);
  const auto again = cb::build_context(a, "", nullptr);
  EXPECT_EQ(again.config_files.size(), 2u);
}

TEST(ContextBuilderTest, TheCodeIndexBeforeItLoadsGivesNoChunks) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "p";
  write_text_file(dir / "README.md", "hello");
  // An index that has not loaded is an ordinary state: it answers with no hits, and the context
  // still brings the config file.
  const auto index = kelmora::agent::context::index_manager_code_search();
  EXPECT_FALSE(index->is_ready());
  EXPECT_TRUE(index->query(dir, "hello", 4).empty());
  const auto context = cb::build_context(dir, "where is hello", index.get());
  EXPECT_TRUE(context.relevant_chunks.empty());
  EXPECT_EQ(context.config_files.size(), 1u);
}

TEST(ContextBuilderTest, SelectsChunksByScope) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "repo";
  fs::create_directories(dir);
  ASSERT_TRUE(kelmora_common::run_process({.argv = {"git", "init", "-q"}, .cwd = dir}));
  write_text_file(dir / "tracked.rs", "t");
  write_text_file(dir / "untracked.rs", "u");
  ASSERT_TRUE(kelmora_common::run_process({.argv = {"git", "add", "tracked.rs"}, .cwd = dir}));

  // The excerpt keeps 12 of the 20 lines, joined by 11 newlines, and loses the carriage returns.
  // The 1000 characters of x.rs test the other limit, 480 characters.
  std::string twenty_lines;
  for (int i = 0; i < 20; ++i) twenty_lines += "line" + std::to_string(i) + "\r\n";
  const std::vector<ctx::IndexHit> hits = {
      {"/elsewhere/x.rs", std::string(1000, 'x')},
      {dir / "untracked.rs", "u"},
      {dir / "tracked.rs", twenty_lines},
  };
  // The workspace scope keeps all three hits in their given order. Paths below the folder become
  // relative, while the one outside stays absolute.
  auto workspace = cb::select_relevant_chunks(hits, ctx::ChunkScope::Workspace, dir);
  ASSERT_EQ(workspace.size(), 3u);
  EXPECT_EQ(workspace[0].path, "/elsewhere/x.rs");
  EXPECT_EQ(workspace[0].excerpt, std::string(480, 'x'));
  EXPECT_EQ(workspace[2].path, "tracked.rs");
  EXPECT_EQ(std::count(workspace[2].excerpt.begin(), workspace[2].excerpt.end(), '\n'), 11);
  EXPECT_EQ(workspace[2].excerpt.find('\r'), std::string::npos);

  // The current-folder scope drops only the hit outside; the tracked scope also drops
  // untracked.rs, which git does not list.
  EXPECT_EQ(cb::select_relevant_chunks(hits, ctx::ChunkScope::CurrentDir, dir).size(), 2u);
  const auto tracked = cb::select_relevant_chunks(hits, ctx::ChunkScope::GitTracked, dir);
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].path, "tracked.rs");

  // Six equal hits give four chunks: that is the most one request gets, and repeats are not
  // merged.
  std::vector<ctx::IndexHit> many(6, {dir / "tracked.rs", "t"});
  EXPECT_EQ(cb::select_relevant_chunks(many, ctx::ChunkScope::Workspace, dir).size(), 4u);
}

TEST(ContextBuilderTest, BuildsAndRendersTheSection) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "p";
  write_text_file(dir / "README.md", "# P");
  FakeIndex index;
  // The file src/a.rs is never created, so the tree below lists only README.md. The excerpt comes
  // from the hit itself, not from disk.
  index.hits = {{dir / "src/a.rs", "fn a() {}"}};
  kelmora_common::testing::LogCapture logs;
  const auto context = cb::build_context(dir, "where is a", &index);
  EXPECT_EQ(index.asked_top_k, 4u);
  EXPECT_TRUE(logs.contains("injected 1 relevant chunk(s) from index: [\"src/a.rs\"]"));
  EXPECT_EQ(cb::format_project_context_section(context),
            "\n\n## Project context (gathered automatically before this conversation)\n"
            "\n### Directory structure\n```\nREADME.md\n```\n"
            "\n### README.md\n```\n# P\n```\n"
            "\n### Code likely relevant to the request (from semantic search — verify before "
            "relying on it)\n\n#### src/a.rs\n```\nfn a() {}\n```\n");
  // The hits stay in place, so the empty result shows that an index which is not ready is not
  // used.
  index.ready = false;
  EXPECT_TRUE(cb::build_context(dir, "where", &index).relevant_chunks.empty());
  // An empty context still gets its heading, and the empty parts add none of their own.
  EXPECT_EQ(cb::format_project_context_section({}),
            "\n\n## Project context (gathered automatically before this conversation)\n");
}

}  // namespace
