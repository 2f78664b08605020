// Servers that misbehave on purpose (python3 over stdio): whatever they send, the
// client stays up and the call ends with an error that says what happened.
#include <gtest/gtest.h>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "test_support.hpp"

namespace kelmora::agent::mcp {
namespace {

using testing::fixture;
using testing::LogCapture;
using testing::McpEnvironment;

McpServerEntry hostile(const std::string& mode) {
  McpServerEntry entry;
  entry.name = "hostile";
  entry.command = "/usr/bin/python3";
  entry.args = {fixture("hostile_server.py").string(), mode};
  return entry;
}

TEST(McpHostileServers, EveryCallEndsWithAClearErrorAndTheClientStaysUp) {
  struct HostileCase {
    const char* mode;
    const char* error;
  } cases[] = {
      {"deep-result",
       "MCP tool error: connection closed: server 'hostile' sent a message that cannot be read: "
       "parse JSON: nested deeper than 256 levels"},
      {"long-line",
       "MCP tool error: connection closed: server 'hostile' sent a message longer than 16 MiB "
       "without a line end"},
      {"endless",
       "MCP tool error: connection closed: server 'hostile' sent a message longer than 16 MiB "
       "without a line end"},
      {"ping-flood",
       "MCP tool error: connection closed: server 'hostile' does not read its input (16 MiB of "
       "messages waiting)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    McpEnvironment env;
    // None of these calls ends by its time-out, so a long one costs nothing; a busy machine
    // takes well over the tests' usual 20 s to read the 16 MiB a flood must pile up.
    auto timeouts = mcp_timeouts();
    timeouts.call = std::chrono::minutes(2);
    set_mcp_timeouts(timeouts);
    ASSERT_TRUE(save_mcp_servers_file({hostile(c.mode)}).has_value());
    connect_servers_at_startup();
    ASSERT_EQ(testing::connected_servers(), std::vector<std::string>{"hostile"});
    auto first = call_mcp_tool("mcp__hostile__probe", "{}");
    EXPECT_EQ(first.text, c.error);
    EXPECT_TRUE(first.is_error);
    EXPECT_TRUE(call_mcp_tool("mcp__hostile__probe", "{}").is_error);
  }
}

TEST(McpHostileServers, ADeepToolSchemaFailsTheConnectionNotTheProgram) {
  McpEnvironment env;
  LogCapture log;
  ASSERT_TRUE(save_mcp_servers_file({hostile("deep-schema")}).has_value());
  connect_servers_at_startup();
  EXPECT_TRUE(mcp_tool_catalog_snapshot().empty());
  EXPECT_TRUE(log.contains("nested deeper than 256 levels"))
      << ::testing::PrintToString(log.records());
}

// An answer that is not a result of the kind asked for is a failed request, not an empty
// success the agent would take for a tool that printed nothing.
TEST(McpHostileServers, AnAnswerOfTheWrongKindIsAnError) {
  McpEnvironment env;
  ASSERT_TRUE(save_mcp_servers_file({hostile("wrong-kind")}).has_value());
  connect_servers_at_startup();
  const McpCallResult not_a_tool_result{"MCP tool error: the answer is not a tool result", true};
  const std::pair<std::string, McpCallResult> cases[] = {
      {"5", not_a_tool_result},
      {"[]", not_a_tool_result},
      {R"({"content":"boom"})", not_a_tool_result},
      {R"({"content":[{"type":"text","text":"x"}],"isError":"yes"})", not_a_tool_result},
      // A tool with structured output may leave its content out.
      {R"({"structuredContent":{"a":1}})", {"", false}},
  };
  for (const auto& [result, want] : cases) {
    EXPECT_EQ(call_mcp_tool("mcp__hostile__probe", R"({"result":)" + result + "}"), want) << result;
  }
  EXPECT_EQ(get_mcp_prompt("prompt__hostile__probe", ""),
            (McpCallResult{"MCP prompt error: the answer is not a prompt result", true}));
  EXPECT_EQ(read_mcp_resource("resource__hostile__probe"),
            (McpCallResult{"MCP resource error: the answer is not a resource result", true}));
}

TEST(McpHostileServers, DeepArgumentsFromTheModelAreRefused) {
  McpEnvironment env;
  ASSERT_TRUE(save_mcp_servers_file({hostile("deep-result")}).has_value());
  connect_servers_at_startup();
  std::string deep = "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_EQ(call_mcp_tool("mcp__hostile__probe", deep),
            (McpCallResult{"invalid args JSON: parse JSON: nested deeper than 256 levels", true}));
}

}  // namespace
}  // namespace kelmora::agent::mcp
