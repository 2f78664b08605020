/*
 * Checks the engine that proposes the rest of a command line, along with the small scanners that
 * read package scripts and make targets for it. A test builds a project on disk, calls refresh for
 * that directory and then asks suggest for the text to append to an input. Recorded visits and the
 * history passed in also steer the answer, and a manual clock keeps time under the test's control.
 */
#include "console/suggest_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace kelmora::console {
namespace {

using kelmora_common::testing::write_text_file;

namespace fs = std::filesystem;
using Scripts = std::vector<std::pair<std::string, std::string>>;

// The -c settings supply an identity and turn signing off, so commits work without any user
// configuration. It returns void because ASSERT_TRUE needs that; a failure leaves this helper but
// does not stop the calling test.
void git(const fs::path& dir, std::vector<std::string> args) {
  kelmora_common::SpawnOptions options;
  options.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@t", "-c", "commit.gpgsign=false"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir;
  auto out = kelmora_common::run_process(options);
  ASSERT_TRUE(out && out->status.success()) << (out ? out->err : out.error().message());
}

TEST(SuggestEngine, ScansPackageScriptsAndMakefiles) {
  // Scripts come back sorted by name, so build precedes dev.
  EXPECT_EQ(scan_package_scripts(R"({"scripts": {"dev": "vite", "build": "vite build"}})"),
            (Scripts{{"build", "vite build"}, {"dev", "vite"}}));
  // The scanner does not need valid JSON: the number is skipped, the unterminated string is
  // dropped, and the complete entry b between them is kept.
  EXPECT_EQ(scan_package_scripts(R"({"scripts":{"a":1,"b":"x","c":"unterminated)"),
            (Scripts{{"b", "x"}}));
  // An escaped quote is decoded, while the escaped slash keeps its backslash.
  EXPECT_EQ(scan_package_scripts(R"({"scripts":{"hi":"echo \"hi\"","p":"a\/b"}})"),
            (Scripts{{"hi", "echo \"hi\""}, {"p", "a\\/b"}}));
  EXPECT_EQ(scan_package_scripts(R"({"name":"x"})"), Scripts{});

  // The result follows neither file order nor the alphabet alone: build and deploy come before
  // alpha, and zeta comes after alpha although the file has it first. A repeated target appears
  // once, and the line that names two targets does not yield test.
  EXPECT_EQ(scan_make_targets(".PHONY: build\nbuild test: deps\nCC = gcc\nbuild: deps\n"
                              "\tcc -o x\n# note: x\nbuild: again\ndeploy:\nzeta:\nalpha:\r\n"),
            (std::vector<std::string>{"build", "deploy", "alpha", "zeta"}));
  auto token = read_json_string(R"("a\u0041b" rest)");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->first, "a\\u0041b");
  EXPECT_EQ(token->second, 10u);
  EXPECT_FALSE(read_json_string("\"open"));
}

TEST(SuggestEngine, ProjectFactsFromAFixtureProject) {
  kelmora_common::testing::TempHome home;
  const fs::path root = home.root() / "repo";
  const fs::path project = root / "web" / "app";
  fs::create_directories(project);
  git(root, {"init", "-q", "-b", "main"});
  write_text_file(root / "README", "x");
  git(root, {"add", "README"});
  git(root, {"commit", "-q", "-m", "init"});
  git(root, {"branch", "master"});
  git(root, {"branch", "feature/login"});
  write_text_file(project / "package.json",
                  R"({"scripts": {"test": "jest", "dev": "vite", "dev:watch": "vite -w"}})");
  // With lock files of two package managers present, pnpm is the one reported.
  write_text_file(project / "pnpm-lock.yaml", "");
  write_text_file(project / "package-lock.json", "");
  write_text_file(project / "Makefile", "deploy:\nbuild:\n");
  fs::create_directories(project / "src");
  fs::create_directories(project / "docs");
  write_text_file(project / "README.md", "x");

  kelmora_common::ManualClock clock;
  SuggestEngine engine(clock);
  engine.refresh(project);
  // The trailing slash names the same directory and the clock has not moved, so this call must not
  // read the disk again.
  engine.refresh(project.string() + "/");
  EXPECT_EQ(engine.reads(), 1u);
  EXPECT_EQ(engine.package_manager(), PackageManager::Pnpm);

  const std::vector<std::string> history = {"git push", "git pull", "git push"};
  // A ghost is the text to append, not the whole line: "npm run" gets " dev" with its space, "npm
  // run " gets "dev". An empty ghost means the input is already complete, as with "cd src",
  // whereas nullopt means there is nothing to offer. Matching ignores case, so "cat readme" is
  // completed from README.md.
  const struct {
    const char* input;
    std::optional<std::string> ghost;
  } cases[] = {
      {"", "git status"},
      {"/a", "gent"},
      {"/m", "ultitask"},
      {"cd", " src"},
      {"cd ", "src"},
      {"cd d", "ocs"},
      {"cd src", ""},
      {"cd '", std::nullopt},
      {"npm run", " dev"},
      {"npm run ", "dev"},
      {"yarn t", "est"},
      {"yarn add r", "EADME.md"},  // left to the path rule
      {"make", " build"},
      {"make d", "eploy"},
      // The repository's branches, sorted: "main" before "master".
      {"git checkout ma", "in"},
      {"git checkout mas", "ter"},
      {"git checkout", " feature/login"},
      {"git checkout -b x", std::nullopt},
      {"cat readme", ".md"},
      {"ls sr", "c/"},
      {"git pu", "sh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine.suggest(c.input, history, project), c.ghost) << c.input;
  }
}

TEST(SuggestEngine, VisitedDirectoriesWinCd) {
  kelmora_common::testing::TempHome home;
  const fs::path dir = home.root() / "w";
  fs::create_directories(dir / "docs");
  fs::create_directories(dir / "src");
  kelmora_common::ManualClock clock;
  SuggestEngine engine(clock);
  engine.refresh(dir);
  // The visit is what lifts docs: in the project test above, which has the same two folders but no
  // visits, "cd" is completed with src.
  engine.record_visit(dir / "docs");
  EXPECT_EQ(engine.suggest("cd", {}, dir), " docs");
  // A visit a week old still counts its visit but not its recency.
  clock.advance(std::chrono::hours(24 * 8));
  engine.record_visit(dir / "gone");
  // The folder "gone" is not created on disk, so this suggestion comes from the recorded visit.
  EXPECT_EQ(engine.suggest("cd g", {}, dir), "one");
}

TEST(SuggestEngine, StartersAndHistory) {
  kelmora_common::testing::TempHome home;
  kelmora_common::ManualClock clock;
  SuggestEngine engine(clock);
  const struct {
    const char* file;
    std::optional<std::string> starter;
  } starters[] = {{"yarn.lock", "yarn dev"},
                  {"package.json", "npm start"},
                  {"Cargo.toml", "cargo check"},
                  {"pyproject.toml", "python "},
                  {nullptr, std::nullopt}};
  int n = 0;
  for (const auto& s : starters) {
    // Each starter gets a new directory, so a file from an earlier round cannot decide the answer.
    fs::path dir = home.root() / ("p" + std::to_string(n++));
    fs::create_directories(dir);
    if (s.file) write_text_file(dir / s.file, "{}");
    engine.refresh(dir);
    EXPECT_EQ(engine.suggest("", {}, dir), s.starter) << dir;
    // Blanks are not the same as an empty line: they get no starter.
    EXPECT_EQ(engine.suggest("  ", {}, dir), std::nullopt);
  }
  // A name is there when the file system reports metadata for it: a dangling link is not.
  const fs::path dangling = home.root() / "dangling";
  fs::create_directories(dangling);
  fs::create_symlink(dangling / "missing", dangling / "Cargo.toml");
  engine.refresh(dangling);
  EXPECT_EQ(engine.suggest("", {}, dangling), std::nullopt);
  // Of two entries used once each, the later one in the list wins.
  EXPECT_EQ(history_ghost("a", {"a1", "a2"}), "2");
  EXPECT_EQ(history_ghost("a", {"a1", "a2", "a1"}), "1");
  // The prefix matches without regard to case, and the ghost is cut from the history entry as it
  // was typed there.
  EXPECT_EQ(history_ghost("GIT P", {"git push"}), "ush");
  EXPECT_EQ(history_ghost("zz", {"git push"}), std::nullopt);
}

}  // namespace
}  // namespace kelmora::console
