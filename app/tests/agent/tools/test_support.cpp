/*
 * Gives tool tests a session rooted in a throwaway home and runs tools in it through the real
 * dispatcher. The constructor creates the workspace folder and registers it for the session, both
 * call forms open a tool-call scope before they dispatch, and the file helpers resolve their paths
 * against that same workspace.
 */
#include "test_support.hpp"

#include <fstream>

#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::agent::tools::testing {

namespace fs = std::filesystem;

ToolsTest::ToolsTest() {
  // The canonical form resolves symlinks in the temporary root, so the workspace has one spelling
  // when paths are compared as text.
  workspace = fs::canonical(home.root()) / "ws";
  fs::create_directories(workspace);
  register_session_workdir(workspace.native(), session);
  reset_session_command_state(session);
}

ToolOutcome ToolsTest::call(const std::string& name, const nlohmann::json& args,
                            std::optional<std::string> tool_call_id) {
  // A named local, so the scope stays open until the dispatch below has returned.
  ScopedToolCall scope(std::move(tool_call_id), CancelToken());
  return execute_local_tool(name, args.dump(), session, services);
}

// Takes the argument text as it is, so a test can also send text that is not valid JSON.
ToolOutcome ToolsTest::call_text(const std::string& name, const std::string& args) {
  ScopedToolCall scope(std::string("call-text"), CancelToken());
  return execute_local_tool(name, args, session, services);
}

fs::path ToolsTest::write(const std::string& relative, const std::string& bytes) {
  auto path = workspace / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  EXPECT_TRUE(out.good()) << path;
  return path;
}

std::string ToolsTest::read(const std::string& relative) const {
  auto bytes = kelmora_common::read_file(workspace / relative);
  return bytes ? *bytes : std::string("<unreadable>");
}

std::string sh(const std::string& command, const fs::path& cwd) {
  kelmora_common::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", command};
  options.cwd = cwd;
  auto out = kelmora_common::run_process(options);
  EXPECT_TRUE(out.has_value());
  // EXPECT_TRUE does not end the function, so an empty result must leave here before it is
  // dereferenced.
  if (!out) return {};
  return out->out;
}

}  // namespace kelmora::agent::tools::testing
