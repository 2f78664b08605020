#include "kelmora/agent/context/command_rules.hpp"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kelmora_common/testing/text_files.hpp"

namespace {

using kelmora::agent::context::check_command_outcome;
using kelmora::agent::context::CommandCheckOutcome;
using kelmora::agent::context::is_read_only_command;

// PATH holds exactly the programs the cases name, and a relative entry that the
// rule must not search.
class CommandRulesPath {
 public:
  CommandRulesPath() {
    char pattern[] = "/tmp/kelmora-rules-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    for (const char* name : {"ls", "cat", "head", "git", "find", "fd", "rg", "tree", "printenv",
                             "echo", "sleep", "npm"}) {
      kelmora_common::testing::write_text_file(dir_ / name, "#!/bin/sh\n");
      std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
    }
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", (".:" + dir_.native()).c_str(), 1);
  }
  ~CommandRulesPath() {
    ::setenv("PATH", saved_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
  std::string saved_;
};

TEST(CommandRulesTest, ReadOnlyCommands) {
  CommandRulesPath path;
  const std::pair<const char*, bool> cases[] = {
      {"ls -la", true},
      {"  /usr/bin/ls  ", false},
      {"./ls", false},
      {"bin/cat README.md", false},
      {"no-such-program-here x", false},
      {"LS", false},
      {"ls.exe", false},
      {"", false},
      {"ls > out.txt", false},
      {"cat a | grep b", false},
      {"echo $(whoami)", false},
      {"npm install && npm test", false},
      {"ls\nrm -rf /", false},
      {"ls\rrm x", false},
      {"sleep 1 &", false},
      {"git -C /tmp/repo status", true},
      {"git --git-dir=/x/.git log", true},
      {"git commit -m x", false},
      {"git", false},
      {"git branch", true},
      {"git branch -D old", false},
      {"git -c core.pager=evil log", false},
      {"git -c=x log", false},
      {"git diff --output=/tmp/x", false},
      {"git log --output /tmp/x", false},
      {"find . -name '*.rs'", true},
      {"find . -delete", false},
      {"fd pattern", true},
      {"fd pattern -x rm", false},
      {"fd --exec=rm x", false},
      {"rg --pre ./script pattern", false},
      {"rg --pre=cat pattern", false},
      {"rg pattern src", true},
      {"tree -o out.txt", false},
      {"tree -ao out.txt", false},
      {"tree -L 2", true},
      {"printenv", false},
      {"echo $OPENAI_API_KEY", false},
      {"cat ~/.ssh/id_rsa", false},
      {"cat /home/u/.aws/credentials", false},
      {"cat .env", false},
      {"head config/.env.local", false},
      {"cat README.md", true},
  };
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(is_read_only_command(command), expected);
  }
}

TEST(CommandRulesTest, PathArgumentsOutsideTheRootsOrInSensitivePlacesAsk) {
  using kelmora::agent::context::command_reaches_outside;
  using kelmora::agent::context::CommandScope;
  const CommandScope scope{
      {"/work/proj"},
      "/work/proj/src",
      [](const std::filesystem::path& p) { return p.native().starts_with("/work/proj/keys"); },
      [](const std::filesystem::path& p) { return p.lexically_normal(); }};
  const std::pair<const char*, bool> cases[] = {
      {"cat main.cpp", false},
      {"grep -n alpha ../include", false},
      {"ls", false},
      {"cat /work/proj/README.md", false},
      {"cat /etc/hostname", true},
      {"cat ../../other/x", true},
      {"cat ../keys/id", true},
      {"head --file=/tmp/x", true},
      {"cat '/tmp/quoted'", true},
      {"git -C /tmp/repo status", true},
  };
  for (const auto& [command, outside] : cases) {
    EXPECT_EQ(command_reaches_outside(command, scope), outside) << command;
  }
}

TEST(CommandRulesTest, CheckCommandsByTheProgramsThatRan) {
  struct Case {
    const char* command;
    std::optional<int> status;
    CommandCheckOutcome expected;
  };
  const Case cases[] = {
      {"cargo test", 0, CommandCheckOutcome::CheckPassed},
      {"cargo test", 101, CommandCheckOutcome::CheckFailed},
      {"cargo test", std::nullopt, CommandCheckOutcome::CheckFailed},
      {"NPM RUN LINT", 0, CommandCheckOutcome::CheckPassed},
      {"npm install && npm test", 0, CommandCheckOutcome::NotACheck},
      {"echo cargo test", 0, CommandCheckOutcome::NotACheck},
      {"grep pytest notes.txt", 0, CommandCheckOutcome::NotACheck},
      {"cd app && RUST_LOG=1 cargo build --release", 0, CommandCheckOutcome::CheckPassed},
      {"./gradlew test", 1, CommandCheckOutcome::CheckFailed},
      {"ctest --test-dir build", 0, CommandCheckOutcome::CheckPassed},
      {"ls", 0, CommandCheckOutcome::NotACheck},
      {"false # make test", 1, CommandCheckOutcome::NotACheck},
      {"true; cargo test", 0, CommandCheckOutcome::CheckPassed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(check_command_outcome(c.command, c.status), c.expected);
  }
}

}  // namespace
