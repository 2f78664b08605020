/*
 * Runs tools by name through the fixture and compares the whole outcome, text and error flag, with
 * what the model should receive. `call` takes arguments as JSON, while `call_text` takes raw text
 * and so can carry malformed input. Other tests skip the tools and query path resolution, the path
 * guard and the record of edited files directly. The tests share the fixture's session, workspace
 * and services, and a bridge has to be placed in `services.mcp` before prefixed names can reach
 * it.
 */
#include <thread>

#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "test_support.hpp"

namespace kelmora::agent::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using DispatcherTest = ToolsTest;

// Zero is raised to 1 ms and 3 passes unchanged, but -5 is not raised to 1: it yields 1000 ms. The
// extra key "x" does no harm.
TEST_F(DispatcherTest, SleepClampsItsArgument) {
  struct Case {
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {R"({"ms":0})", "Slept 1ms."},
      {R"({"ms":3})", "Slept 3ms."},
      {R"({"ms":-5,"x":1})", "Slept 1000ms."},
  };
  for (const auto& c : cases) {
    auto out = call_text("sleep", c.args);
    EXPECT_EQ(out, ToolOutcome::ok(c.text)) << c.args;
  }
}

TEST_F(DispatcherTest, RefusalsUnknownNamesAndBadArguments) {
  EXPECT_EQ(call("ask_user", json::object()),
            ToolOutcome::error("ask_user is handled by the UI, not tool execution."));
  EXPECT_EQ(call("web_search", {{"query", "x"}}).output,
            "web_search is executed server-side; the client received an unexpected execution "
            "request.");
  EXPECT_TRUE(call("fetch_url", json::object()).is_error);
  // Names are matched with their case, so "Grep" is unknown although "grep" is a tool.
  EXPECT_EQ(call("Grep", json::object()), ToolOutcome::error("Unknown tool: Grep"));
  EXPECT_EQ(call("delete_file", json::object()), ToolOutcome::error("Unknown tool: delete_file"));
  auto parse = call_text("read_file", "{not json");
  EXPECT_TRUE(parse.is_error);
  // Only the prefix is compared, as the rest of the message carries the parser's own wording.
  EXPECT_TRUE(parse.output.starts_with("Failed to parse tool args: ")) << parse.output;
  // Valid JSON that is not an object: every key counts as absent.
  EXPECT_EQ(call_text("read_file", "[1,2]"), ToolOutcome::error("missing required argument: path"));
  // No bridge has been set in this test, so a name with the MCP prefix gets its own error instead
  // of "Unknown tool".
  EXPECT_EQ(call("mcp__x__y", json::object()), ToolOutcome::error("MCP not initialized"));
}

// Echoes what it is given, so that a test can tell from the outcome which method was reached and
// with which name and arguments.
class RecordingBridge final : public McpBridge {
 public:
  ToolOutcome call_tool(const std::string& name, const std::string& args) override {
    return ToolOutcome::ok("tool " + name + " " + args);
  }
  ToolOutcome get_prompt(const std::string& name, const std::string&) override {
    return ToolOutcome::ok("prompt " + name);
  }
  ToolOutcome read_resource(const std::string& name) override {
    return ToolOutcome::error("resource '" + name + "' not found on 'srv'");
  }
  kelmora_common::Result<json> exchange_code(const std::string&, const std::string& code,
                                             const std::string&, const std::string&,
                                             const std::string&) override {
    // Builds the token from the code, so "abc" gives "secret-abc" and a result can be traced back
    // to its input.
    return json{{"access_token", "secret-" + code}};
  }
  kelmora_common::Result<std::string> save_token(const std::string& server,
                                                 const json& token) override {
    // Keeps one token per server; saving again for the same server replaces the earlier one.
    saved[server] = token;
    return std::string("credential store");
  }
  // Appends on each call, so order and repeated requests both stay visible.
  void reinit_server(const std::string& server) override { reinit.push_back(server); }
  std::map<std::string, json> saved;
  std::vector<std::string> reinit;
};

TEST_F(DispatcherTest, McpPrefixesReachTheBridge) {
  auto bridge = std::make_shared<RecordingBridge>();
  services.mcp = bridge;
  // The prefix alone is enough to choose the bridge, even with no server or tool after it. The
  // name is handed over whole, prefix included, and the arguments as compact JSON text.
  EXPECT_EQ(call("mcp__", json::object()), ToolOutcome::ok("tool mcp__ {}"));
  EXPECT_EQ(call("mcp__srv__t", {{"a", 1}}), ToolOutcome::ok(R"(tool mcp__srv__t {"a":1})"));
  EXPECT_EQ(call("prompt__srv__p", json::object()), ToolOutcome::ok("prompt prompt__srv__p"));
  EXPECT_TRUE(call("resource__srv__r", json::object()).is_error);
}

TEST_F(DispatcherTest, HugeOutputsAreCappedForTheModel) {
  // All three million characters are on one line, so a limit on the number of lines could not
  // shorten the output; only the cap on bytes can.
  write("one-line.txt", std::string(3'000'000, 'x'));
  auto out = call("read_file", {{"path", "one-line.txt"}});
  EXPECT_FALSE(out.is_error);
  // The 200 spare bytes leave room for the truncation notice, which comes on top of the capped
  // text.
  EXPECT_LT(out.output.size(), kMaxToolOutputBytes + 200);
  EXPECT_NE(out.output.find("[output truncated: "), std::string::npos);
}

TEST_F(DispatcherTest, ResolvesAgainstTheSessionWorkdir) {
  EXPECT_EQ(resolve_tool_path("docs/notes.txt", session), workspace / "docs/notes.txt");
  // The ".." is kept and not folded away, because the guard can refuse traversal only if it still
  // sees it. Path comparison goes part by part, so a normalized result would fail here.
  EXPECT_EQ(resolve_tool_path("../x", session), workspace / "../x");
  EXPECT_EQ(resolve_tool_path("/abs/y", session), fs::path("/abs/y"));
  auto other = AgentSessionId::random();
  // A session with no registered folder falls back to the current directory of the process.
  EXPECT_EQ(resolve_tool_path("a", other), fs::current_path() / "a");
  // The approval rule's question: a resolved path checked against the session's roots.
  const auto outside = [&](std::string_view path) {
    // True for this one error only: a sensitive path such as /etc gives a different error and
    // would make the lambda return false.
    return check_guarded_path(session_roots(session), resolve_tool_path(path, session).native()) ==
           PathGuardError::OutsideRoots;
  };
  EXPECT_FALSE(outside("new/file.txt"));
  EXPECT_TRUE(outside("/usr"));
}

TEST_F(DispatcherTest, GuardRefusesTraversalSensitiveAndOutsidePaths) {
  fs::create_directories(workspace / "sub");
  fs::create_directories(home.home() / ".ssh");
  // These three links lie inside the workspace but lead to a sensitive home folder, a sensitive
  // system folder and a folder outside the roots. They show that the guard judges where a path
  // ends up.
  fs::create_symlink(home.home() / ".ssh", workspace / "keys");
  fs::create_symlink("/etc", workspace / "config");
  fs::create_symlink(home.root(), workspace / "up");
  std::vector<fs::path> roots = {workspace};
  struct Case {
    std::string path;
    // No value means that the guard accepts the path.
    std::optional<PathGuardError> expected;
  };
  // "/sub/../sub" is refused although it leads back inside, while "/./sub" passes. "/etcetera" is
  // merely outside the roots, so sensitive folders match by whole path parts and not by leading
  // text. A path that does not exist yet is accepted, as new files need it.
  const Case cases[] = {
      {ws_text() + "/sub/file.txt", std::nullopt},
      {ws_text() + "/./sub", std::nullopt},
      {ws_text() + "/new/missing/file", std::nullopt},
      {ws_text() + "/sub/../sub", PathGuardError::Traversal},
      {"/etc", PathGuardError::Sensitive},
      {"/etc/passwd", PathGuardError::Sensitive},
      {"/etcetera", PathGuardError::OutsideRoots},
      {(home.home() / ".ssh/id_rsa").native(), PathGuardError::Sensitive},
      {ws_text() + "/keys/id_rsa", PathGuardError::Sensitive},
      {ws_text() + "/config/hosts", PathGuardError::Sensitive},
      {ws_text() + "/up/other", PathGuardError::OutsideRoots},
      {(workspace.parent_path() / "WS").native(), PathGuardError::OutsideRoots},
      {"/usr/bin", PathGuardError::OutsideRoots},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_guarded_path(roots, c.path), c.expected) << c.path;
  }
  EXPECT_EQ(check_guarded_path({}, ws_text()), PathGuardError::OutsideRoots);
  EXPECT_EQ(path_guard_text(PathGuardError::Traversal), "path traversal detected (..)");
}

TEST_F(DispatcherTest, UnverifiedEditsLastUntilACheckPasses) {
  EXPECT_TRUE(session_facts::unverified_edits(session).empty());
  auto b = workspace / "b.rs";
  auto a = workspace / "a.rs";
  session_facts::note_file_edited(session, b);
  session_facts::note_file_edited(session, a);
  session_facts::note_file_edited(session, a);
  // The edits were noted as b, a, a, yet the list is {a, b}: sorted and without duplicates.
  EXPECT_EQ(session_facts::unverified_edits(session), (std::vector<fs::path>{a, b}));
  // With 1 as the last argument the check has failed: the call returns 2 and both files stay on
  // the list. The same command with 0 returns 1 further down and empties it.
  EXPECT_EQ(session_facts::note_command(session, "cargo test", 1), 2);
  EXPECT_EQ(session_facts::unverified_edits(session).size(), 2u);
  // Only a check that ran counts: a word in an echo, or a test after an install, does not.
  EXPECT_EQ(session_facts::note_command(session, "echo cargo test", 0), 0);
  EXPECT_EQ(session_facts::note_command(session, "npm install && npm test", 0), 0);
  EXPECT_EQ(session_facts::unverified_edits(session).size(), 2u);
  EXPECT_EQ(session_facts::note_command(session, "cargo test", 0), 1);
  EXPECT_TRUE(session_facts::unverified_edits(session).empty());
  // A passed check clears the pending list but not the fact that the session has edited files.
  EXPECT_TRUE(session_facts::has_edits(session));
}

}  // namespace
}  // namespace kelmora::agent::tools::testing
