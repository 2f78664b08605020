// The real program on a private X server: a later start given a kelmora:// link, as the
// desktop starts the program for a link it opens, hands the link to the running program
// and ends; the link reaches the running program's sign-in, and the running program's
// window comes forward. A link the first start is given reaches its own sign-in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

using namespace std::chrono_literals;
using namespace kelmora::testing::program;

// Starts the built program again with `link` and waits for it to hand the link over and end.
void start_again(const kelmora_common::testing::TempHome& home, std::string link) {
  const char* built = std::getenv("KELMORA_BIN");
  ASSERT_NE(built, nullptr);
  kelmora_common::SpawnOptions second;
  second.argv = {built, std::move(link)};
  second.cwd = home.home();
  second.out = kelmora_common::Stdio::Null;
  second.err = kelmora_common::Stdio::Null;
  auto handing_over = kelmora_common::spawn_process(second);
  ASSERT_TRUE(handing_over.has_value()) << handing_over.error().message();
  const auto status = handing_over->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

// The X server's map state of `window` ("IsViewable", "IsUnMapped", ...), as xwininfo
// prints it; empty when it cannot be read.
std::string map_state(const std::string& window) {
  const auto info = pembraui::testing::run_x_tool({"xwininfo", "-id", window});
  if (!info) return {};
  const std::string key = "Map State: ";
  const auto at = info->find(key);
  if (at == std::string::npos) return {};
  const auto start = at + key.size();
  return info->substr(start, info->find('\n', start) - start);
}

TEST(InstanceProgram, ASignInLinkGivenToALaterStartReachesTheRunningProgramsSignIn) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {}, run));

  ASSERT_NO_FATAL_FAILURE(start_again(home, "kelmora://auth/callback?refresh_token=r1&state=s1"));

  // No browser sign-in was started here, so the sign-in turns the link away, which
  // shows that the link was read as a sign-in callback.
  EXPECT_TRUE(wait_for_log(*run, "auth callback received with no pending browser sign-in", 60s))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
  EXPECT_EQ(run->log().find("refresh_token=r1"), std::string::npos) << "the link was logged";
}

TEST(InstanceProgram, ALinkTheFirstStartIsGivenWaitsForTheSignIn) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home, {}, run, {}, {"kelmora://auth/callback?refresh_token=r0&state=s0"}));

  // Queued before the sign-in manager existed, read once it does.
  EXPECT_TRUE(wait_for_log(*run, "auth callback received with no pending browser sign-in", 60s))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST(InstanceProgram, ALaterStartBringsTheRunningProgramsHiddenWindowBack) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {}, run));

  // Taken off the screen the way a desktop hides a window the user put away.
  ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "windowunmap", "--sync", run->window}));
  ASSERT_EQ(map_state(run->window), "IsUnMapped");

  ASSERT_NO_FATAL_FAILURE(start_again(home, "kelmora://auth/callback?state=s2"));
  std::string seen;
  EXPECT_TRUE(poll_until(
      [&] {
        seen = map_state(run->window);
        return seen == "IsViewable";
      },
      60s))
      << "the window's map state stayed " << seen << "\n"
      << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
