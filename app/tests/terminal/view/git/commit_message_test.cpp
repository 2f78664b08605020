/*
 * Checks how a commit message request is put together, from its parts up to the whole. The first
 * tests take the steps that need no repository: sorting out secret-looking paths, cutting the
 * diff, reading commitlint rules from a temporary folder and wording the prompt. The last one runs
 * real git in a temporary repository and checks that staging, diff and prompt work together.
 */
#include "kelmora/terminal/view/git/commit_message.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "kelmora/git_status/git.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::terminal::view {
namespace {

TEST(CommitMessage, FilesThatLookLikeSecretsAreLeftOut) {
  // The cases pin three rules: the folder does not matter, case is ignored (".ENV"), and a
  // harmless variant of a secret name passes (".env.example", "id_ed25519.pub"). A name that is
  // nothing but the suffix, ".key", is no secret, and neither is "environment.ts", which merely
  // begins like one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {".env", true},
      {"config/.env.local", true},
      {".ENV", true},
      {".env.example", false},
      {"deploy/id_ed25519", true},
      {"id_ed25519.pub", false},
      {"certs/server.pem", true},
      {"tls.key", true},
      {"keystore.jks", true},
      {".npmrc", true},
      {"src/main.rs", false},
      {"environment.ts", false},
      {".key", false},
      {"docs/keys.md", false},
  };
  for (const auto& [path, secret] : cases) EXPECT_EQ(looks_like_secret(path), secret) << path;
  // Both halves keep the order the paths were given in.
  const CommitMessageFiles split = commit_message_files({"a.txt", ".env", "b.rs", "x.pem"});
  EXPECT_EQ(split.sent, (std::vector<std::string>{"a.txt", "b.rs"}));
  EXPECT_EQ(split.left_out, (std::vector<std::string>{".env", "x.pem"}));
}

TEST(CommitMessage, TheDiffIsCutAtItsLimitOnACharacterBoundary) {
  const std::string exact(kCommitDiffLimit, 'a');
  // A diff of exactly the limit stays whole; one byte more brings the cut. The marker is added
  // after the cut, so a cut diff can be longer than the limit.
  EXPECT_EQ(limit_commit_diff(exact), exact);
  EXPECT_EQ(limit_commit_diff(exact + "b"), exact + "\n… (truncated)");
  // "é" takes bytes 11999 and 12000: the cut goes before it.
  std::string wide(kCommitDiffLimit - 1, 'a');
  wide += "é tail";
  // Cutting at the limit itself would keep the first byte of "é" alone and leave invalid UTF-8, so
  // the result is one byte short of the limit.
  EXPECT_EQ(limit_commit_diff(wide), std::string(kCommitDiffLimit - 1, 'a') + "\n… (truncated)");
}

TEST(CommitMessage, RulesComeFromTheFirstCommitlintFileElsePackageJson) {
  kelmora_common::testing::TempHome home;
  const auto root = home.root() / "repo";
  std::filesystem::create_directories(root);
  // An empty folder yields no rules and no error.
  EXPECT_FALSE(commitlint_rules(root).has_value());

  // Only a development dependency: no rules.
  std::ofstream(root / "package.json") << R"({"devDependencies": {"@commitlint/cli": "19"}})";
  EXPECT_FALSE(commitlint_rules(root).has_value());
  // Opening the stream again empties the file, and the temporary closes it at the end of the
  // statement, so the next call reads just this text.
  std::ofstream(root / "package.json")
      << R"({"name": "x", "commitlint": {"rules": {"b": 1}, "extends": ["c"]}})";
  // Only the value under "commitlint" is taken, not "name". It is written out anew with two-space
  // indents and sorted keys, which is why "extends" comes before "rules" here though the file has
  // them the other way round.
  EXPECT_EQ(commitlint_rules(root),
            "# commitlint config (package.json)\n"
            "{\n  \"extends\": [\n    \"c\"\n  ],\n  \"rules\": {\n    \"b\": 1\n  }\n}");

  std::ofstream(root / "commitlint.config.js") << "module.exports = {};\n";
  std::ofstream(root / ".commitlintrc.yml") << "extends: [conventional]\n";
  // With three candidates present the .yml file wins over both package.json and
  // commitlint.config.js, although it was written last. Its text is passed on as it stands.
  EXPECT_EQ(commitlint_rules(root),
            "# commitlint config (.commitlintrc.yml)\nextends: [conventional]\n");
  // A file that is not UTF-8 is passed over.
  std::ofstream(root / ".commitlintrc") << "\xff\xfe";
  EXPECT_EQ(commitlint_rules(root),
            "# commitlint config (.commitlintrc.yml)\nextends: [conventional]\n");
}

// A project's package.json can nest as deep as its size allows; the rules are written out
// only when it nests within what the writer can walk.
TEST(CommitMessage, PackageJsonRulesNestedTooDeepAreLeftOut) {
  kelmora_common::testing::TempHome home;
  const auto root = home.root() / "repo";
  std::filesystem::create_directories(root);
  // Wraps a 1 in `depth` arrays: nested(2) gives {"commitlint": [[1]]}.
  const auto nested = [](std::size_t depth) {
    return R"({"commitlint": )" + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
  };
  // This is valid JSON, so the depth alone must make the rules drop out, without the call running
  // out of stack.
  std::ofstream(root / "package.json") << nested(100'000);
  EXPECT_FALSE(commitlint_rules(root).has_value());
  std::ofstream(root / "package.json") << nested(200);
  const auto rules = commitlint_rules(root);
  ASSERT_TRUE(rules.has_value());
  // The heading line holds no bracket, so 200 of them mean that every level was written out.
  EXPECT_EQ(std::ranges::count(*rules, '['), 200);
}

TEST(CommitMessage, ThePromptCarriesTheRulesAndTheDiffOrTheFiles) {
  // Without rules the prompt falls back to the Conventional Commits text. A diff that is not empty
  // goes in fenced, in the place where the file list would stand.
  const std::string with_diff = commit_message_prompt(std::nullopt, "+x", {"a.txt"});
  EXPECT_TRUE(with_diff.starts_with(
      "Use the Conventional Commits format: `<type>(<scope>): <short description>`\n"
      "Common types: feat, fix, chore, refactor, docs, test, style, perf, ci.\n\n"
      "Staged diff:\n\n```diff\n+x\n```\n\n"));
  EXPECT_TRUE(with_diff.ends_with("Add a blank line and a body if the change is non-trivial."));
  // Given rules replace the Conventional Commits text, and an empty diff makes the prompt name the
  // files, joined by ", ".
  const std::string without = commit_message_prompt(std::string("# r\nrules"), "", {"a", "b/c"});
  EXPECT_TRUE(without.starts_with(
      "The repository enforces commit message rules via commitlint:\n\n```\n# r\nrules\n```\n\n"
      "You MUST produce a commit message that passes these rules exactly.\n\n"
      "Staged files: a, b/c\n\n"));
}

TEST(CommitMessage, TheRequestStagesTheGivenFilesAndHoldsOnlyTheirChanges) {
  kelmora_common::testing::TempHome home;
  const auto root = home.root() / "repo";
  std::filesystem::create_directories(root);
  // The identity is passed with each command, so the commit below does not depend on the machine's
  // git settings.
  const auto git = [&](std::vector<std::string> args) {
    return git_status::run_git_command({kelmora_common::GitUse::UserAction,
                                        root,
                                        std::move(args),
                                        {"user.name=t", "user.email=t@example.com"}});
  };
  ASSERT_TRUE(git({"init", "-q"}).has_value());
  std::ofstream(root / "a.txt") << "one\n";
  std::ofstream(root / "b.txt") << "one\n";
  ASSERT_TRUE(git({"add", "."}).has_value());
  ASSERT_TRUE(git({"commit", "-q", "-m", "start"}).has_value());
  std::ofstream(root / "a.txt") << "one\nstaged-a\n";
  std::ofstream(root / "b.txt") << "one\nstaged-b\n";
  ASSERT_TRUE(git({"add", "."}).has_value());
  // a.txt now differs from its staged version, so the request has to stage it again for the last
  // line to reach the diff.
  std::ofstream(root / "a.txt") << "one\nstaged-a\nnot-staged\n";

  // A path that does not exist fails to stage and keeps no later path from staging.
  auto request = commit_message_request(root, {"missing.txt", "a.txt"});
  ASSERT_TRUE(request.has_value()) << request.error().message();
  EXPECT_EQ(request->system, kCommitMessageSystem);
  EXPECT_NE(request->prompt.find("+staged-a"), std::string::npos);
  EXPECT_NE(request->prompt.find("+not-staged"), std::string::npos);
  // b.txt is staged as well but was not asked for, so its change must stay out of the prompt.
  EXPECT_EQ(request->prompt.find("staged-b"), std::string::npos);
  // No unstaged change is left: the request really updated the index and did not just read the
  // work tree.
  EXPECT_EQ(git({"diff", "--name-only"})->out, "");
  // A file with nothing staged falls back to naming the files.
  auto none = commit_message_request(root, {"c.txt"});
  ASSERT_TRUE(none.has_value());
  EXPECT_NE(none->prompt.find("Staged files: c.txt\n"), std::string::npos);
  // Outside a repository git's complaint is the error.
  auto outside = commit_message_request(home.root(), {"a.txt"});
  // The temporary home is the parent of the repository, so git finds none from there.
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().message().starts_with("read the staged diff: "))
      << outside.error().message();
}

}  // namespace
}  // namespace kelmora::terminal::view
