// The MCP server form and rows against the program's own MCP client and the reference
// server from npm: a server added in the form is written to mcp.json, connects and
// reports its tools, prompts and resources; disabling it ends its connection and takes
// its tools out of the next agent request. Remote servers are added by URL, with a bearer
// token or connected later.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawn_glyphs.hpp"
#include "drawn_text.hpp"
#include "fake_backend.hpp"
#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/wiring/agent_wiring.hpp"
#include "kelmora/api/client.hpp"
#include "settings_view_fixture.hpp"
#include "settings_window/settings_pages.hpp"
#include "test_support.hpp"
#include "workspace/startup.hpp"

namespace kelmora::settings_window::testing {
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
  // The MCP names the next agent request declares: the program's own backend services
  // create a task against a loopback backend, which records the request's body.
  std::set<std::string> requested_mcp_tools() {
    kelmora::testing::FakeBackend backend;
    backend.add_refresh_token("refresh-1");
    backend.route("POST", "/api/v1/agent/tasks", [](const kelmora::testing::Recorded&) {
      return kelmora::testing::Reply{200, R"({"task_id":"task-1","status":"running"})"};
    });
    api::ApiClient::Options options;
    options.base_url = backend.origin();
    auto client = std::make_shared<api::ApiClient>(std::move(options));
    client->set_refresh_token("refresh-1");
    auto services = *agent::wiring::program_backend_services(client);
    const auto created = agent::pipeline::create_task(services, "claude-sonnet-4-6", "", "q",
                                                      {{"user", "q", {}}}, "");
    EXPECT_TRUE(created) << created.error().message();
    std::set<std::string> names;
    const auto posts = backend.requests("/api/v1/agent/tasks");
    EXPECT_EQ(posts.size(), 1u);
    if (posts.empty()) return names;
    const auto body = nlohmann::json::parse(posts.back().body);
    for (const auto& tool : body["extra_tools"]) {
      const auto name = tool["name"].get<std::string>();
      if (name.starts_with("mcp__")) names.insert(name);
    }
    return names;
  }
  // Whether the last frame drew `text` in one of the window's font faces.
  bool drew_text(const std::string& text) {
    for (const auto font : *store_->family_fonts(family_)) {
      if (!terminal::view::testing::drawn_text_places(*loop, window, *store_, font, text).empty())
        return true;
    }
    return false;
  }
  // The colours of the first glyph of each place where the last frame drew `text`.
  std::vector<pembraui_core::scene::ColorU> drawn_text_colors(const std::string& text) {
    std::vector<pembraui_core::scene::ColorU> colors;
    const auto scene = loop->windowing().window(window)->scene();
    if (scene == nullptr) return colors;
    for (const auto font : *store_->family_fonts(family_)) {
      for (const auto at :
           terminal::view::testing::drawn_text_places(*loop, window, *store_, font, text)) {
        for (const auto* layer : scene->layers()) {
          for (const auto& glyph : terminal::view::testing::drawn_glyphs(*layer)) {
            if (glyph.glyph_key.font_id == font && glyph.position.x == at.x &&
                glyph.position.y == at.y)
              colors.push_back(glyph.color);
          }
        }
      }
    }
    return colors;
  }
};

TEST_F(SettingsMcpServersTest, AServerAddedInTheFormConnectsAndDisablingItRemovesItsTools) {
  services = std::make_shared<SettingsServices>(workspace::program_settings_services());
  open();
  const auto installed = kelmora_common::testing::npm_modules_dir() / "@modelcontextprotocol" /
                         "server-everything" / "dist" / "index.js";
  ASSERT_TRUE(std::filesystem::exists(installed)) << installed;
  // Reached through a short link, so that the row's subtitle (the command, then the counts)
  // fits the page whatever folder the checkout is in.
  char link_dir[] = "/tmp/kmXXXXXX";
  ASSERT_NE(::mkdtemp(link_dir), nullptr);
  struct Removed {
    std::filesystem::path dir;
    ~Removed() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removed{link_dir};
  std::filesystem::create_symlink(installed, removed.dir / "e.js");
  const auto server = (removed.dir / "e.js").string();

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
  const auto& facts = row.facts;
  ASSERT_FALSE(facts.tools.empty());
  // The reference server offers prompts and resources too; the row counts and names them.
  ASSERT_FALSE(facts.prompts.empty());
  ASSERT_FALSE(facts.resources.empty());
  EXPECT_NE(std::ranges::find(facts.tools, "echo"), facts.tools.end());
  EXPECT_EQ(mcp_row_status(view().look(), row).word, "Connected");
  EXPECT_EQ(row.subtitle, "node " + server + " stdio · " + std::to_string(facts.tools.size()) +
                              " tools, " + std::to_string(facts.prompts.size()) + " prompts, " +
                              std::to_string(facts.resources.size()) + " resources");
  EXPECT_EQ(*view().mcp_status(), "'everything' connected — " + std::to_string(facts.tools.size()) +
                                      " tool(s) available.");
  // The page draws the counts and a chip for each kind: the tool's bare name, the prompt's
  // and the resource's with their prefixes.
  render_frame();
  EXPECT_TRUE(drew_text(std::to_string(facts.prompts.size()) + " prompts"));
  EXPECT_TRUE(drew_text(facts.tools.front()));
  EXPECT_TRUE(drew_text("prompt: " + facts.prompts.front())) << facts.prompts.front();
  EXPECT_TRUE(drew_text("resource: " + facts.resources.front())) << facts.resources.front();
  // The next agent request declares the server's tools.
  const auto declared = requested_mcp_tools();
  EXPECT_TRUE(declared.contains("mcp__everything__echo")) << ::testing::PrintToString(declared);

  act(sa::ToggleMcpEnabled{0});
  EXPECT_EQ(view().mcp_status(), "'everything' disconnected.");
  EXPECT_FALSE(agent::mcp::load_mcp_servers_file().at(0).enabled);
  EXPECT_FALSE(agent::mcp::mcp_server_status("everything"));
  // Switched off, the very next request declares none of them.
  EXPECT_EQ(requested_mcp_tools(), std::set<std::string>{});
  // Nor do the drawn row's counts and chips remain.
  render_frame();
  EXPECT_FALSE(drew_text("prompt: " + facts.prompts.front()));

  // Saving an edit of the disabled server switches it on and connects it again.
  act(sa::ShowMcpForm{0});
  act(sa::SaveMcpServer{});
  EXPECT_EQ(view().mcp_status(), "Updated \"everything\". Reconnecting…");
  EXPECT_TRUE(agent::mcp::load_mcp_servers_file().at(0).enabled);
  ASSERT_TRUE(wait_for_status("'everything' connected — ")) << view().mcp_status().value_or("");

  act(sa::ToggleMcpEnabled{0});
  EXPECT_EQ(view().mcp_status(), "'everything' disconnected.");
  act(sa::ToggleMcpEnabled{0});
  ASSERT_TRUE(wait_for_status("'everything' connected — ")) << view().mcp_status().value_or("");
  act(sa::RemoveMcpServer{0});
  EXPECT_TRUE(agent::mcp::load_mcp_servers_file().empty());
  EXPECT_TRUE(loop->run_until([&] { return !agent::mcp::mcp_server_status("everything"); }));
}

// A remote server, reached at its URL: the reference server run over streamable HTTP or
// over the older SSE transport on a loopback port.
struct RemoteCase {
  std::string name;
  std::string mode;
  std::string path;
  std::string ready_text;
};
const RemoteCase kStreamableHttp{"StreamableHttp", "streamableHttp", "/mcp", "listening on port"};
const RemoteCase kLegacySse{"Sse", "sse", "/sse", "Server is running on port"};

class SettingsRemoteMcpTest : public SettingsMcpServersTest {
 protected:
  void TearDown() override {
    SettingsMcpServersTest::TearDown();
    server_.reset();
  }
  void start(const RemoteCase& remote) {
    const int port = agent::mcp::testing::free_port();
    server_.emplace(
        std::vector<std::string>{"node", agent::mcp::testing::everything_entry().string(),
                                 remote.mode},
        std::vector<std::pair<std::string, std::string>>{{"PORT", std::to_string(port)}},
        remote.ready_text);
    ASSERT_TRUE(server_->ready()) << remote.mode;
    url_ = "http://127.0.0.1:" + std::to_string(port) + remote.path;
    services = std::make_shared<SettingsServices>(workspace::program_settings_services());
    open();
  }
  void add_in_the_form(const std::string& bearer_token) {
    act(sa::ShowMcpForm{});
    act(sa::UpdateMcpDraftField{"mcp_transport_sse", ""});
    act(sa::UpdateProviderKey{"mcp_name", "web"});
    act(sa::UpdateProviderKey{"mcp_command", url_});
    act(sa::UpdateProviderKey{"mcp_bearer_token", bearer_token});
    act(sa::SaveMcpServer{});
    EXPECT_FALSE(view().mcp_form());
  }
  // Waits for the connection's report and checks it against the tools the catalogue got.
  void expect_connected() {
    ASSERT_TRUE(wait_for_status("'web' connected — ")) << view().mcp_status().value_or("");
    const auto row = mcp_row_input(view(), 0);
    ASSERT_FALSE(row.facts.tools.empty());
    EXPECT_EQ(*view().mcp_status(), "'web' connected — " + std::to_string(row.facts.tools.size()) +
                                        " tool(s) available.");
    EXPECT_EQ(mcp_row_status(view().look(), row).word, "Connected");
    EXPECT_EQ(agent::mcp::testing::connected_servers(), (std::vector<std::string>{"web"}));
  }
  void expect_removal_disconnects() {
    act(sa::RemoveMcpServer{0});
    EXPECT_EQ(view().mcp_status(), "Removed 'web'.");
    EXPECT_TRUE(agent::mcp::load_mcp_servers_file().empty());
    EXPECT_TRUE(loop->run_until([&] {
      return !agent::mcp::mcp_server_status("web") &&
             agent::mcp::testing::connected_servers().empty();
    }));
    // A late report of the ended connection does not take the notice back.
    loop->run_until_idle();
    EXPECT_EQ(view().mcp_status(), "Removed 'web'.");
  }

  std::optional<agent::mcp::testing::NodeServer> server_;
  std::string url_;
};

// A bearer token is sent over streamable HTTP; the older transport carries none.
TEST_F(SettingsRemoteMcpTest, AServerWithABearerTokenConnectsAtOnceAndRemovingItDisconnects) {
  start(kStreamableHttp);
  add_in_the_form(" token-1 ");
  EXPECT_EQ(view().mcp_status(), "Added \"web\". Connecting…");
  const auto saved = agent::mcp::load_mcp_servers_file();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].command, url_);
  EXPECT_EQ(saved[0].transport, McpTransport::Sse);
  EXPECT_EQ(saved[0].bearer_token, "token-1");
  expect_connected();
  render_frame();
  expect_removal_disconnects();
}

class SettingsRemoteMcpConnectTest : public SettingsRemoteMcpTest,
                                     public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(SettingsRemoteMcpConnectTest, AServerWithoutATokenWaitsForConnect) {
  start(GetParam());
  add_in_the_form("");
  EXPECT_EQ(view().mcp_status(), "Added \"web\". Click Connect to authenticate.");
  EXPECT_FALSE(agent::mcp::load_mcp_servers_file().at(0).bearer_token);
  EXPECT_FALSE(agent::mcp::mcp_server_status("web"));
  // The reference server asks for no sign-in: Connect reaches it without a browser.
  act(sa::TriggerMcpOAuth{0});
  EXPECT_EQ(view().mcp_status(),
            "Connecting 'web' — a browser window may open for authentication…");
  expect_connected();
  expect_removal_disconnects();
}

INSTANTIATE_TEST_SUITE_P(Transports, SettingsRemoteMcpConnectTest,
                         ::testing::Values(kStreamableHttp, kLegacySse),
                         [](const auto& info) { return info.param.name; });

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

TEST_F(SettingsMcpServersTest, TheSectionTitleAboveTheServersIsDrawnInCapitals) {
  record->servers = {McpServerEntry{.name = "alpha", .command = "node"}};
  open();
  act(sa::SelectSection{SettingsSection::AgentMcp});
  render_frame();
  EXPECT_TRUE(drew_text("SERVERS"));
  EXPECT_FALSE(drew_text("My"));
}

TEST_F(SettingsMcpServersTest, PromptAndResourceChipsAreDrawnLikeToolChips) {
  record->servers = {McpServerEntry{.name = "alpha", .command = "node"}};
  services->mcp.facts = [](const std::string&) {
    return McpServerFacts{{"echo"}, {"greet"}, {"notes"}};
  };
  open();
  act(sa::SelectSection{SettingsSection::AgentMcp});
  render_frame();
  const auto tool = drawn_text_colors("echo");
  ASSERT_EQ(tool.size(), 1u);
  for (const std::string name : {"greet", "notes"}) {
    const auto chip = drawn_text_colors(name);
    ASSERT_EQ(chip.size(), 1u) << name;
    EXPECT_EQ(chip[0], tool[0]) << name;
  }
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
}  // namespace kelmora::settings_window::testing
