#include "kelmora/agent/context/command_rules.hpp"

#include <gtest/gtest.h>

namespace {

using kelmora::agent::context::check_command_outcome;
using kelmora::agent::context::CommandCheckOutcome;
using kelmora::agent::context::is_read_only_command;

TEST(CommandRulesTest, ReadOnlyCommands) {
  const std::pair<const char*, bool> cases[] = {
      {"ls -la", true},
      {"  /usr/bin/ls  ", true},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(check_command_outcome(c.command, c.status), c.expected);
  }
}

}  // namespace
