/*
 * Checks what the program hands to the agent with and without a connected MCP server: the tool
 * catalogue, the prompt section and the services that tool calls run with. The connected tests
 * save a server entry in a temporary home, start the real server process from it and then ask for
 * the catalogue or the services. The MCP connections are state shared by the whole process, so
 * each test ends by shutting them down.
 */
#include "kelmora/agent/wiring/agent_wiring.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "everything_server.hpp"

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace kelmora::agent::wiring {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> declared_names(const std::vector<pipeline::ToolDeclaration>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

bool declares(const std::vector<pipeline::ToolDeclaration>& tools, std::string_view name) {
  for (const auto& t : tools) {
    if (t.name == name) return true;
  }
  return false;
}

// A home of its own, and no MCP client left behind.
class AgentWiringTest : public ::testing::Test {
 protected:
  // Runs before home_ is destroyed, so the clients are shut down while their home still exists.
  void TearDown() override { mcp::shutdown_mcp(); }
  void connect_everything() {
    // The connect call takes no arguments and finds the server through the saved file, so the save
    // comes first. A failed ASSERT returns from this helper alone, which is why the tests wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(mcp::save_mcp_servers_file({testing::everything_over_stdio()}).has_value());
    mcp::connect_servers_at_startup();
  }
  kelmora_common::testing::TempHome home_;
};

TEST_F(AgentWiringTest, WithoutServersTheCatalogueIsTheLocalToolsEndingWithTheQuestionTool) {
  const auto catalog = program_tool_catalog();
  EXPECT_TRUE(catalog.mcp_tools.empty());
  EXPECT_TRUE(catalog.mcp_prompts.empty());
  EXPECT_TRUE(catalog.mcp_resources.empty());
  // The comparison covers names and order, so a tool that is added, dropped or moved must be
  // changed here too.
  EXPECT_EQ(
      declared_names(catalog.local_tools),
      (std::vector<std::string>{
          "read_multiple_files", "create_directory", "list_directory_with_sizes", "directory_tree",
          "move_file", "search_files", "get_file_info", "list_allowed_directories", "ask_user"}));
  EXPECT_EQ(context::mcp_context_section(connected_mcp_catalogs()), "");
}

TEST_F(AgentWiringTest, AConnectedServerOffersItsToolsToTheModelAndToThePrompt) {
  auto [reports_tx, reports_rx] = kelmora_common::make_channel<std::string>();
  // Set before the servers connect, since the report checked below is sent by that connection.
  mcp::set_mcp_settings_notifier(reports_tx);
  ASSERT_NO_FATAL_FAILURE(connect_everything());
  // The start-up's connection is reported to whoever listens for them.
  EXPECT_EQ(reports_rx.recv_for(std::chrono::seconds(30)), "everything");
  const auto catalog = program_tool_catalog();
  // The declared name joins the prefix, the server's name and the tool's own: mcp, everything and
  // echo give mcp__everything__echo.
  ASSERT_TRUE(declares(catalog.mcp_tools, "mcp__everything__echo"))
      << ::testing::PrintToString(declared_names(catalog.mcp_tools));
  EXPECT_FALSE(catalog.mcp_prompts.empty());
  EXPECT_FALSE(catalog.mcp_resources.empty());
  // The same nine as in the test without servers: a connection adds to the MCP lists and leaves
  // the local tools alone.
  EXPECT_EQ(catalog.local_tools.size(), 9u);
  for (const auto& tool : catalog.mcp_tools) {
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object, so a bad schema fails this line instead of throwing.
    EXPECT_TRUE(nlohmann::json::parse(tool.parameters, nullptr, false).is_object()) << tool.name;
  }

  const std::string section = context::mcp_context_section(connected_mcp_catalogs());
  EXPECT_NE(section.find("\n**everything** \u2014 "), std::string::npos) << section;
  EXPECT_NE(section.find("  - `mcp__everything__echo` \u2014 (from the server) "),
            std::string::npos);
  EXPECT_NE(section.find("### MCP Prompts"), std::string::npos);
  EXPECT_NE(section.find("### MCP Resources"), std::string::npos);
}

TEST_F(AgentWiringTest, TheProgramsToolServicesReachTheMcpServerAndTheProjectsSkills) {
  ASSERT_NO_FATAL_FAILURE(connect_everything());
  const tools::ToolServices services = program_tool_services();
  EXPECT_TRUE(services.code_index && services.url_opener);
  // The workers need the panes' backend: the start-up adds them.
  EXPECT_FALSE(services.workers);
  const auto session = tools::AgentSessionId::random();

  // The services carry the connection: the same call succeeds with them and fails with the empty
  // set passed below.
  EXPECT_EQ(
      tools::execute_local_tool("mcp__everything__echo", R"({"message":"hi"})", session, services),
      tools::ToolOutcome::ok("Echo: hi"));
  // A dispatch without them reaches no server.
  EXPECT_EQ(tools::execute_local_tool("mcp__everything__echo", R"({"message":"hi"})", session, {}),
            tools::ToolOutcome::error("MCP not initialized"));

  const fs::path project = home_.root() / "project";
  // The skill lies under the project folder, and the session learns of that folder through the
  // registration that follows.
  kelmora_common::testing::write_text_file(
      project / ".kelmora" / "skills" / "deploy" / "SKILL.md",
      "---\nname: deploy\ndescription: Ship it\ntrigger: release\n---\nDeploy $ARGUMENTS now.\n");
  tools::register_session_workdir(project.string(), session);

  // The upper-case LIST still asks for the listing and is not looked up as a skill name.
  const auto listed = tools::execute_local_tool("skill", R"({"name":"LIST"})", session, services);
  EXPECT_FALSE(listed.is_error);
  EXPECT_NE(listed.output.find("  deploy [project] \u2014 Ship it  trigger: release"),
            std::string::npos)
      << listed.output;
  // The args text appears twice: in the heading as context, and in the body where it replaces
  // $ARGUMENTS, so "Deploy $ARGUMENTS now." becomes "Deploy to prod now."
  EXPECT_EQ(
      tools::execute_local_tool("skill", R"({"name":"deploy","args":"to prod"})", session, services)
          .output,
      "# Skill: deploy \u2014 context: to prod\n\n---\n\nDeploy to prod now.");
  EXPECT_TRUE(tools::execute_local_tool("skill", R"({"name":"nope"})", session, services).is_error);
}

}  // namespace
}  // namespace kelmora::agent::wiring
