// The real program with a configured server that sends a tool schema nested 200,000
// levels deep: it starts, says why the server failed, and keeps running.
#include <gtest/gtest.h>

#include "kelmora_common/files.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::agent::mcp {
namespace {

using namespace kelmora::testing::program;

// This runs the program as a user would: it writes an mcp.json under a temporary home, starts the
// program on a private display, waits for the log line that gives the failure, and only then asks
// whether the process is still alive. The config has to be in place before the start, and the
// liveness check after the log line, or it could pass before the schema was even read.
TEST(McpHostileServerProgram, ADeepToolSchemaLeavesTheProgramRunning) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const auto server =
      std::filesystem::path(KELMORA_MCP_TEST_DIR) / "fixtures" / "hostile_server.py";
  const auto config = home.home() / ".kelmora" / "mcp.json";
  kelmora_common::create_dirs(config.parent_path(), 0700);
  ASSERT_TRUE(kelmora_common::write_file_atomically(
                  config,
                  R"({"mcpServers": {"hostile": {"command": "/usr/bin/python3", "args": [")" +
                      server.native() + R"(", "deep-schema"]}}})",
                  0600)
                  .has_value());
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {}, run));
  EXPECT_TRUE(wait_for_log(*run,
                           "server 'hostile' sent a message that cannot be read: parse JSON: "
                           "nested deeper than 256 levels",
                           std::chrono::seconds(60)))
      << run->log();
  // The outer value says the query itself worked; the inner one is set only once the child has
  // ended, so an empty inner value means it still runs.
  auto status = run->child.try_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->has_value()) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::agent::mcp
