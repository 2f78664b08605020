// The client against real MCP servers: the npm reference servers over stdio,
// streamable HTTP and legacy SSE, and a small scripted server for paging, crashes
// and silence.
#include <future>

#include <gtest/gtest.h>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "kelmora_common/files.hpp"
#include "test_support.hpp"

namespace kelmora::agent::mcp {
namespace {

using testing::everything_entry;
using testing::fixture;
using testing::LogCapture;
using testing::McpEnvironment;
using testing::NodeServer;
using testing::reinit_and_wait;
using testing::stdio_entry;
using testing::url_entry;

// Describes a server that runs the scripted fixture under node. The name given here becomes the
// server part of the catalogue names, so paged("a") leads to "mcp__a__tool_0".
McpServerEntry paged(std::string name) {
  return stdio_entry(std::move(name), {fixture("test_server.mjs").string()});
}

// ASSERT_TRUE needs a function returning void. When it fails, it returns from this helper alone,
// and the calling test goes on with its next line.
void save(const std::vector<McpServerEntry>& entries) {
  ASSERT_TRUE(save_mcp_servers_file(entries).has_value());
}

// Keeps the catalogue's order, which lets the tests compare order as well as content.
std::vector<std::string> names(const std::vector<ToolSpec>& specs) {
  std::vector<std::string> out;
  for (const auto& s : specs) out.push_back(s.name);
  return out;
}

bool has(const std::vector<ToolSpec>& specs, const std::string& name) {
  for (const auto& s : specs) {
    if (s.name == name) return true;
  }
  return false;
}

// With nothing saved or connected, this answer comes ahead of any look at the name: "foo" lacks
// the mcp__ prefix and still gets "MCP not initialized".
TEST(McpCalls, BeforeAnyServerConnectsEveryCallSaysSo) {
  McpEnvironment env;
  EXPECT_EQ(call_mcp_tool("foo", ""), (McpCallResult{"MCP not initialized", true}));
  EXPECT_EQ(read_mcp_resource("resource__a__b"), (McpCallResult{"MCP not initialized", true}));
  EXPECT_TRUE(mcp_tool_catalog_snapshot().empty());
}

TEST(McpServers, EverythingOverStdioOffersItsToolsPromptsAndResources) {
  McpEnvironment env;
  // The capture must exist before the connection starts, since it holds just the records logged
  // during its own life.
  LogCapture log;
  save({stdio_entry("everything", {everything_entry().string(), "stdio"})});
  connect_servers_at_startup();
  EXPECT_TRUE(log.contains("[mcp] connecting to 1 server(s) at startup"));

  auto tools = mcp_tool_catalog_snapshot();
  // An ASSERT, because the call below means nothing without this tool; on failure it prints the
  // names that were offered.
  ASSERT_TRUE(has(tools, "mcp__everything__echo")) << ::testing::PrintToString(names(tools));
  EXPECT_EQ(call_mcp_tool("mcp__everything__echo", R"({"message":"hi"})"),
            (McpCallResult{"Echo: hi", false}));

  auto prompt = get_mcp_prompt("prompt__everything__simple_prompt", "");
  EXPECT_FALSE(prompt.is_error) << prompt.text;
  EXPECT_EQ(prompt.text, "User: This is a simple prompt without arguments.");

  // The first resource may be text or binary, so the test takes its name from the catalogue and
  // accepts either heading.
  auto resources = mcp_resource_catalog_snapshot();
  ASSERT_FALSE(resources.empty());
  auto read = read_mcp_resource(resources.front().name);
  EXPECT_FALSE(read.is_error) << read.text;
  EXPECT_TRUE(read.text.starts_with("[Resource: ") || read.text.starts_with("[Binary resource: "))
      << read.text;
}

TEST(McpServers, FilesystemServerReadsAFile) {
  McpEnvironment env;
  auto dir = env.home.root() / "files";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "note.txt", "kelmora").has_value());
  // The directory passed as the last argument is the one that holds note.txt, so the read below
  // stays inside what the server was started with.
  auto entry = stdio_entry("my-fs", {(kelmora_common::testing::npm_modules_dir() /
                                      "@modelcontextprotocol/server-filesystem/dist/index.js")
                                         .string(),
                                     dir.string()});
  save({entry});
  connect_servers_at_startup();
  // The server is saved as "my-fs" but called as my_fs: the hyphen turns into an underscore in
  // tool names. The path is spliced into the JSON unescaped, so it must contain no quote or
  // backslash.
  auto result = call_mcp_tool("mcp__my_fs__read_text_file",
                              R"({"path":")" + (dir / "note.txt").string() + R"("})");
  EXPECT_EQ(result, (McpCallResult{"kelmora", false}));
}

TEST(McpServers, PagedListsAreGatheredAndCallsReachTheRightItems) {
  McpEnvironment env;
  save({paged("paged")});
  connect_servers_at_startup();

  auto status = mcp_server_status("paged");
  ASSERT_TRUE(status.has_value());
  // The status keeps the server's own names, such as "tool-0", while calls use the catalogue form
  // "mcp__paged__tool_0". The exact order is part of the check, so pages must be joined in the
  // order they arrive.
  EXPECT_EQ(status->tools,
            (std::vector<std::string>{"tool-0", "tool-1", "tool-2", "crash", "hang", "fail"}));
  EXPECT_EQ(status->prompts.size(), 3u);
  EXPECT_EQ(status->resources.size(), 3u);
  EXPECT_EQ(names(mcp_resource_catalog_snapshot()),
            (std::vector<std::string>{"resource__paged__one_txt", "resource__paged__two_bin",
                                      "resource__paged__three_txt"}));

  // The calls run while this array is being built, one after another on the same connection; the
  // loop below merely compares. Empty arguments reach the tool as null, whereas "{}" stays an
  // empty object, and white space around an object is dropped. "mcp__paged" has no tool part and
  // is malformed, while a well-formed name with an unknown server is "not connected". Error texts
  // repeat the server name as the caller wrote it, so 'Paged' keeps its capital.
  struct Case {
    McpCallResult got;
    McpCallResult want;
  } cases[] = {
      {call_mcp_tool("mcp__paged__tool_1", R"( {"text":"x"} )"), {R"(tool-1:{"text":"x"})", false}},
      {call_mcp_tool("mcp__paged__tool_1", ""), {"tool-1:null", false}},
      {call_mcp_tool("mcp__paged__tool_1", "{}"), {"tool-1:{}", false}},
      {call_mcp_tool("mcp__paged__fail", ""), {"boom", true}},
      {call_mcp_tool("mcp__nosuch__x", ""), {"MCP server 'nosuch' not connected", true}},
      {call_mcp_tool("mcp__paged", ""), {"malformed MCP tool name: mcp__paged", true}},
      {call_mcp_tool("prompt__paged__greet", ""), {"not an MCP tool", true}},
      {get_mcp_prompt("prompt__paged__greet", R"({"who":"bob"})"),
       {"User: hello bob\nAssistant: hi", false}},
      {read_mcp_resource("resource__paged__one_txt"),
       {"[Resource: test://one]\ntext of test://one", false}},
      {read_mcp_resource("resource__paged__two_bin"),
       {"[Binary resource: test://two (application/octet-stream) — binary content not renderable "
        "in text]",
        false}},
      {read_mcp_resource("resource__paged__nosuch"),
       {"resource 'nosuch' not found on 'paged'", true}},
      {read_mcp_resource("resource__Paged__nosuch"),
       {"resource 'nosuch' not found on 'Paged'", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Arguments must be one JSON object and nothing more: "[1]" and "null" parse but are not
  // objects, and "{} x" has text after its end. Three spaces are refused too, although the empty
  // string counts as no arguments.
  for (const char* bad : {"[1]", "null", "{} x", "   "}) {
    auto result = call_mcp_tool("mcp__paged__tool_1", bad);
    EXPECT_TRUE(result.is_error);
    EXPECT_TRUE(result.text.starts_with("invalid args JSON: ")) << bad << " -> " << result.text;
  }
}

TEST(McpServers, AServerThatExitsMidCallFailsTheCallAndStaysListed) {
  McpEnvironment env;
  save({paged("paged")});
  connect_servers_at_startup();
  auto result = call_mcp_tool("mcp__paged__crash", "");
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text, "MCP tool error: connection closed");
  // Losing the connection does not remove the server's record.
  EXPECT_TRUE(mcp_server_status("paged").has_value());
  // A second call meets the same closed connection, which shows that a call does not bring the
  // server back by itself.
  EXPECT_EQ(call_mcp_tool("mcp__paged__tool_0", "").text, "MCP tool error: connection closed");
}

TEST(McpServers, AToolThatNeverAnswersTimesOut) {
  // Starts from the environment's limits and changes the call limit alone, so starting node and
  // listing its items still have 20 seconds. The 400 ms reappears in the error text below.
  McpEnvironment env;
  auto t = mcp_timeouts();
  t.call = std::chrono::milliseconds(400);
  set_mcp_timeouts(t);
  save({paged("paged")});
  connect_servers_at_startup();
  EXPECT_EQ(
      call_mcp_tool("mcp__paged__hang", ""),
      (McpCallResult{"MCP tool timed out after 400ms — 'hang' on server 'paged' did not respond",
                     true}));
  // The server is still usable afterwards.
  EXPECT_EQ(call_mcp_tool("mcp__paged__tool_0", "").text, "tool-0:null");
}

TEST(McpServers, DisconnectingDoesNotWaitForARunningCall) {
  McpEnvironment env;
  save({paged("paged")});
  connect_servers_at_startup();
  std::promise<McpCallResult> hanging;
  std::thread caller([&] { hanging.set_value(call_mcp_tool("mcp__paged__hang", "")); });
  // The call holds no lock while it waits, so the disconnect goes through and ends it.
  auto f = hanging.get_future().share();
  // The first disconnect may run before the other thread has made its call, so it is repeated
  // every 50 ms until a result arrives. A call cut off midway reports "connection closed"; one
  // made after the disconnect reports "not connected". If disconnecting did not end the call, its
  // 20 second limit would, and that text matches neither.
  while (true) {
    disconnect_server("paged");
    if (f.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
      auto r = f.get();
      // The thread must be joined before its object goes out of scope, or std::terminate is
      // called.
      caller.join();
      EXPECT_TRUE(r.is_error);
      EXPECT_TRUE(r.text == "MCP tool error: connection closed" ||
                  r.text == "MCP server 'paged' not connected")
          << r.text;
      break;
    }
  }
  EXPECT_TRUE(testing::connected_servers().empty());
}

TEST(McpServers, ASilentServerTimesOutItsHandshake) {
  McpEnvironment env;
  LogCapture log;
  auto t = mcp_timeouts();
  t.handshake = std::chrono::milliseconds(300);
  set_mcp_timeouts(t);
  // The program starts normally but never answers, so what fails is the 300 ms handshake and not
  // the launch. The entry is written out here because stdio_entry sets the command to node.
  McpServerEntry silent{.name = "silent", .command = "sleep", .args = {"30"}};
  save({silent});
  connect_servers_at_startup();
  EXPECT_TRUE(log.contains("[mcp] 'silent' failed to connect: request timed out"));
  EXPECT_TRUE(testing::connected_servers().empty());
}

TEST(McpServers, StartupConnectsInOrderAndSkipsBrokenServers) {
  McpEnvironment env;
  LogCapture log;
  auto missing = paged("b-missing");
  missing.command = "kelmora-no-such-program";
  auto off = paged("d-off");
  off.enabled = false;
  save({paged("a"), missing, off, paged("e")});
  connect_servers_at_startup();
  // Four entries minus the disabled one make three. "b-missing" is counted, as its absence shows
  // up only when it is launched.
  EXPECT_TRUE(log.contains("[mcp] connecting to 3 server(s) at startup"));
  EXPECT_TRUE(log.contains("[mcp] 'b-missing' failed to connect: program not found"));
  EXPECT_EQ(testing::connected_servers(), (std::vector<std::string>{"a", "e"}));
  auto tools = names(mcp_tool_catalog_snapshot());
  // Two connected servers with six tools each; the broken one in between adds nothing and does not
  // stop "e" from connecting.
  ASSERT_EQ(tools.size(), 12u);
  EXPECT_EQ(tools.front(), "mcp__a__tool_0");
  EXPECT_EQ(tools.back(), "mcp__e__fail");

  // A reconnected server's items come last.
  reinit_and_wait("a");
  EXPECT_EQ(testing::connected_servers(), (std::vector<std::string>{"e", "a"}));
  EXPECT_EQ(names(mcp_tool_catalog_snapshot()).front(), "mcp__e__tool_0");

  // A disabled or unknown server is not reconnected, and its record stays.
  reinit_and_wait("d-off");
  // Names are matched by case, so "A" does not find the entry "a" and no configuration is
  // reported.
  reinit_and_wait("A");
  EXPECT_TRUE(log.contains("[mcp] reinit_server: no config found for 'A'"));
  EXPECT_EQ(testing::connected_servers(), (std::vector<std::string>{"e", "a"}));
}

TEST(McpServers, EverythingOverStreamableHttp) {
  McpEnvironment env;
  LogCapture log;
  int port = testing::free_port();
  // Declared after the environment, so it is destroyed first: the server is already gone when the
  // client shuts down.
  NodeServer server({"node", everything_entry().string(), "streamableHttp"},
                    {{"PORT", std::to_string(port)}}, "listening on port");
  ASSERT_TRUE(server.ready());
  save({url_entry("web", "http://127.0.0.1:" + std::to_string(port) + "/mcp")});
  // Nothing was connected at startup here, so a reconnect also serves to make a first connection.
  reinit_and_wait("web");
  EXPECT_EQ(call_mcp_tool("mcp__web__echo", R"({"message":"over http"})"),
            (McpCallResult{"Echo: over http", false}));
  // The legacy notice is logged when the client falls back, as the next test shows, so its absence
  // means the first transport was accepted.
  EXPECT_FALSE(log.contains("legacy SSE"));
}

TEST(McpServers, AServerAnswering404ToTheProbeIsReachedOverLegacySse) {
  McpEnvironment env;
  LogCapture log;
  int port = testing::free_port();
  NodeServer server({"node", everything_entry().string(), "sse"}, {{"PORT", std::to_string(port)}},
                    "Server is running on port");
  ASSERT_TRUE(server.ready());
  save({url_entry("old", "http://127.0.0.1:" + std::to_string(port) + "/sse")});
  reinit_and_wait("old");
  EXPECT_TRUE(log.contains("[mcp] 'old' using legacy SSE transport"));
  // The logged address is the absolute one, and the comparison stops at "sessionId=" because the
  // value after it belongs to the session.
  EXPECT_TRUE(log.contains("[mcp sse] endpoint: http://127.0.0.1:" + std::to_string(port) +
                           "/message?sessionId="));
  EXPECT_EQ(call_mcp_tool("mcp__old__echo", R"({"message":"old school"})"),
            (McpCallResult{"Echo: old school", false}));

  // When the server goes away the stream is lost; the reconnect attempts give up.
  server.stop();
  auto result = call_mcp_tool("mcp__old__echo", R"({"message":"gone"})");
  EXPECT_TRUE(result.is_error);
}

}  // namespace
}  // namespace kelmora::agent::mcp
