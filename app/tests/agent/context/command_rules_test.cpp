/*
 * Checks how a shell command and its exit status are classed as a passed check, a failed check or
 * no check. The programs the command line runs decide, not words that merely appear in it, and the
 * status matters only once a check is found.
 */
#include "kelmora/agent/context/command_rules.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace {

using kelmora::agent::context::check_command_outcome;
using kelmora::agent::context::CommandCheckOutcome;

TEST(CommandRulesTest, CheckCommandsByTheProgramsThatRan) {
  struct Case {
    const char* command;
    // Without a status the check counts as failed, so an unknown result is never taken for a pass.
    std::optional<int> status;
    CommandCheckOutcome expected;
  };
  // Leading steps such as cd, true and variable assignments are passed over, and case is ignored.
  // An install step makes the whole chain no check, even with npm test after it. Names in
  // arguments or after # do not count. In "make -f test", test is the makefile's name, so this is
  // a plain make.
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
      // A plain make builds the Makefile's first target; one that cleans or installs
      // checks nothing.
      {"make", 0, CommandCheckOutcome::CheckPassed},
      {"make", 2, CommandCheckOutcome::CheckFailed},
      {"make -j4 -C build all", 0, CommandCheckOutcome::CheckPassed},
      {"/usr/bin/make CFLAGS=-O2 test", 0, CommandCheckOutcome::CheckPassed},
      {"make clean", 0, CommandCheckOutcome::NotACheck},
      {"make install", 0, CommandCheckOutcome::NotACheck},
      {"make -f test", 0, CommandCheckOutcome::CheckPassed},
      {"cmake ..", 0, CommandCheckOutcome::NotACheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(check_command_outcome(c.command, c.status), c.expected);
  }
}

}  // namespace
