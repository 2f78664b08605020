#include "kelmora/agent/context/command_rules.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace {

using kelmora::agent::context::check_command_outcome;
using kelmora::agent::context::CommandCheckOutcome;

TEST(CommandRulesTest, CheckCommandsByTheMarkersTheyHold) {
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
      {"pip install pytest", 0, CommandCheckOutcome::NotACheck},
      {"cd app && RUST_LOG=1 cargo build --release", 0, CommandCheckOutcome::CheckPassed},
      {"./gradlew test", 1, CommandCheckOutcome::CheckFailed},
      {"ctest --test-dir build", 0, CommandCheckOutcome::CheckPassed},
      {"npx vitest run", 0, CommandCheckOutcome::CheckPassed},
      {"python -m pytest -q", 0, CommandCheckOutcome::CheckPassed},
      {"tsc -p tsconfig.json", 0, CommandCheckOutcome::CheckPassed},
      {"npm init -y && npm run build", 0, CommandCheckOutcome::CheckPassed},
      {"npm info react && go vet ./...", 0, CommandCheckOutcome::CheckPassed},
      {"ls", 0, CommandCheckOutcome::NotACheck},
      {"tsc", 0, CommandCheckOutcome::NotACheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(check_command_outcome(c.command, c.status), c.expected);
  }
}

}  // namespace
