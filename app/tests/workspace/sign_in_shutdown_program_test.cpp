// The real program closed by its user while the sign-in it restores at start is still
// waiting on the backend's token exchange: it ends at once and well, with nothing reported
// by the sanitizers of the build it was made in.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "fake_backend.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

using namespace std::chrono_literals;
using namespace kelmora::testing::program;

TEST(SignInShutdownProgram, ClosingWhileTheStartUpRestoreWaitsOnTheBackendEndsWell) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  kelmora::testing::FakeBackend backend;
  backend.add_refresh_token("refresh-held");
  // The exchange the restore sends stays unanswered until the test has seen the program
  // end (the backend lets it go when it is destroyed).
  backend.hold_exchanges();
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home, loopback_backend_env(backend.origin(), "refresh-held"), run));
  ASSERT_TRUE(poll_until([&] { return backend.count("/query") >= 1; }, 60s))
      << "the start-up restore never asked the backend for a token\n"
      << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
  const std::string log = run->log();
  for (std::string_view report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(log.find(report), std::string::npos) << report << " in the program's log:\n" << log;
  }
}

}  // namespace
}  // namespace kelmora::workspace
