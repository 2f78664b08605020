// The MCP server form and rows against the program's own MCP client and the reference
// server from npm: a server added in the form is written to mcp.json, connects and
// reports its tools; disabling it ends its connection and takes its tools away.

#include <gtest/gtest.h>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "settings/window/settings_pages.hpp"
#include "settings_view_fixture.hpp"
#include "workspace/startup.hpp"

namespace kelmora::settings::window::testing {
namespace {

namespace sa = settings_action;

class SettingsMcpServersTest : public SettingsViewTest {
 protected:
  void TearDown() override {
    agent::mcp::shutdown_mcp();
    SettingsViewTest::TearDown();
  }
  bool wait_for_status(std::string_view prefix) {
    return loop->run_until(
        [&] { return view().mcp_status() && view().mcp_status()->starts_with(prefix); },
        std::chrono::seconds(60));
  }
};

TEST_F(SettingsMcpServersTest, AServerAddedInTheFormConnectsAndDisablingItRemovesItsTools) {
  services = std::make_shared<SettingsServices>(workspace::program_settings_services());
  open();
  const auto server = (kelmora_common::testing::npm_modules_dir() / "@modelcontextprotocol" /
                       "server-everything" / "dist" / "index.js")
                          .string();
  ASSERT_TRUE(std::filesystem::exists(server)) << server;

  act(sa::ShowMcpForm{});
  ASSERT_TRUE(view().mcp_form());
  EXPECT_EQ(view().selected_section(), SettingsSection::AgentMcp);
  act(sa::UpdateProviderKey{"mcp_name", "everything"});
  // Quoted: a path with blanks stays one word.
  act(sa::UpdateProviderKey{"mcp_command", "node '" + server + "' stdio"});
  act(sa::SaveMcpServer{});
  EXPECT_FALSE(view().mcp_form());
  EXPECT_EQ(view().mcp_status(), "Added \"everything\". Connecting…");

  const auto saved = agent::mcp::load_mcp_servers_file();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].command, "node");
  EXPECT_EQ(saved[0].args, (std::vector<std::string>{server, "stdio"}));

  ASSERT_TRUE(wait_for_status("'everything' connected — ")) << view().mcp_status().value_or("");
  const auto row = mcp_row_input(view(), 0);
  EXPECT_FALSE(row.facts.tools.empty());
  EXPECT_EQ(mcp_row_status(view().look(), row).word, "Connected");
  EXPECT_EQ(
      *view().mcp_status(),
      "'everything' connected — " + std::to_string(row.facts.tools.size()) + " tool(s) available.");
  // Drawing the page with its rows and chips works on the real catalogue.
  render_frame();

  act(sa::ToggleMcpEnabled{0});
  EXPECT_EQ(view().mcp_status(), "'everything' disconnected.");
  EXPECT_FALSE(agent::mcp::load_mcp_servers_file().at(0).enabled);
  EXPECT_TRUE(loop->run_until([&] { return !agent::mcp::mcp_server_status("everything"); }));

  // Editing the disabled server keeps it disabled and does not connect it.
  act(sa::ShowMcpForm{0});
  act(sa::SaveMcpServer{});
  EXPECT_EQ(view().mcp_status(), "Updated \"everything\". Reconnecting…");
  EXPECT_FALSE(agent::mcp::load_mcp_servers_file().at(0).enabled);

  act(sa::ToggleMcpEnabled{0});
  ASSERT_TRUE(wait_for_status("'everything' connected — ")) << view().mcp_status().value_or("");
  act(sa::RemoveMcpServer{0});
  EXPECT_TRUE(agent::mcp::load_mcp_servers_file().empty());
  EXPECT_TRUE(loop->run_until([&] { return !agent::mcp::mcp_server_status("everything"); }));
}

TEST_F(SettingsMcpServersTest, AServerThatFailsToStartIsReportedAsFailedWithTheReason) {
  services = std::make_shared<SettingsServices>(workspace::program_settings_services());
  open();
  act(sa::ShowMcpForm{});
  act(sa::UpdateProviderKey{"mcp_name", "broken"});
  act(sa::UpdateProviderKey{"mcp_command", "/nonexistent/kelmora-no-such-server --stdio"});
  act(sa::SaveMcpServer{});
  // The attempt may have ended already: the start fails at once.
  ASSERT_TRUE(wait_for_status("'broken' failed to connect: ")) << view().mcp_status().value_or("");
  EXPECT_EQ(view().mcp_status(), "'broken' failed to connect: program not found");
  EXPECT_FALSE(agent::mcp::mcp_server_status("broken"));
  // Its row says so too, instead of waiting for a connection that is not coming.
  const auto row_word = [&] {
    return mcp_row_status(view().look(), mcp_row_input(view(), 0)).word;
  };
  EXPECT_EQ(row_word(), "Failed to connect");
  render_frame();

  // The same server switched off and on again fails the same way, not as "reconnected".
  act(sa::ToggleMcpEnabled{0});
  EXPECT_EQ(view().mcp_status(), "'broken' disconnected.");
  EXPECT_EQ(row_word(), "Disabled");
  act(sa::ToggleMcpEnabled{0});
  ASSERT_TRUE(wait_for_status("'broken' failed to connect: ")) << view().mcp_status().value_or("");
  EXPECT_EQ(row_word(), "Failed to connect");
}

// The program connects its servers at start-up, before any settings window exists: one
// that failed then is shown as failed when the page is opened later, not as connecting.
TEST_F(SettingsMcpServersTest, AServerThatFailedAtStartUpIsShownFailedWhenThePageOpens) {
  agent::mcp::McpServerEntry broken;
  broken.name = "broken";
  broken.command = "/nonexistent/kelmora-no-such-server";
  ASSERT_TRUE(agent::mcp::save_mcp_servers_file({broken}).has_value());
  agent::mcp::connect_servers_at_startup();
  EXPECT_EQ(agent::mcp::mcp_connect_failure("broken"), "program not found");

  services = std::make_shared<SettingsServices>(workspace::program_settings_services());
  open();
  act(sa::SelectSection{SettingsSection::AgentMcp});
  const auto row_word = [&] {
    return mcp_row_status(view().look(), mcp_row_input(view(), 0)).word;
  };
  EXPECT_EQ(row_word(), "Failed to connect");
  render_frame();
  // Switched off, it is no longer failed.
  act(sa::ToggleMcpEnabled{0});
  EXPECT_EQ(row_word(), "Disabled");
  EXPECT_FALSE(agent::mcp::mcp_connect_failure("broken"));
}

}  // namespace
}  // namespace kelmora::settings::window::testing
