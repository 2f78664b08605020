#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::agent::mcp::testing {

std::filesystem::path fixture(const std::string& name);
std::filesystem::path everything_entry();
int free_port();

// The servers whose tools the catalogue holds, in the catalogue's order (connection
// order).
std::vector<std::string> connected_servers();

// Runs reinit_server and waits up to a minute for it to finish.
void reinit_and_wait(const std::string& name);

// A server process whose standard error is drained; started() waits for a line.
class NodeServer {
 public:
  NodeServer(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env,
             std::string ready_text);
  ~NodeServer();
  bool ready() const { return ready_; }
  void stop();

 private:
  std::optional<kelmora_common::Child> child_;
  std::thread drain_;
  bool ready_ = false;
};

// Collects log records (warnings and up, and this program's own from debug up) for the life
// of the object.
class LogCapture : public kelmora_common::testing::LogCapture {
 public:
  LogCapture() : kelmora_common::testing::LogCapture("warn,kelmora=debug") {}
};

McpServerEntry stdio_entry(std::string name, std::vector<std::string> args);
McpServerEntry url_entry(std::string name, std::string url);

// Fast time limits for tests, a temporary home, no credential store, and no manager
// left behind.
class McpEnvironment {
 public:
  McpEnvironment();
  ~McpEnvironment();
  kelmora_common::testing::TempHome home;
};

}  // namespace kelmora::agent::mcp::testing
