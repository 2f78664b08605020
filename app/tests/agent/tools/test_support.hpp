#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::agent::tools::testing {

// A temporary home with a workspace folder registered as a fresh session's working
// directory; calls run as the controller runs them, with a tool-call id and the tools'
// services the test puts in `services` (none at first).
class ToolsTest : public ::testing::Test {
 public:
  ToolsTest();

  ToolOutcome call(const std::string& name, const nlohmann::json& args,
                   std::optional<std::string> tool_call_id = std::string("call-1"));
  ToolOutcome call_text(const std::string& name, const std::string& args);

  std::filesystem::path write(const std::string& relative, const std::string& bytes);
  std::string read(const std::string& relative) const;
  std::string ws_text() const { return workspace.native(); }

  kelmora_common::testing::TempHome home;
  std::filesystem::path workspace;
  AgentSessionId session = AgentSessionId::random();
  ToolServices services;
};

// Runs a command line through /bin/sh, failing the test when it fails.
std::string sh(const std::string& command, const std::filesystem::path& cwd);

}  // namespace kelmora::agent::tools::testing
