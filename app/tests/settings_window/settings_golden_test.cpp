// The settings window's pages drawn by the GPU renderer (lavapipe offscreen) against
// golden images: Account signed out and signed in, Models & keys, the MCP servers page
// with its rows, the MCP form, the agent's General page, Terminal & input, Appearance,
// Code and index with its folder list, Keyboard shortcuts, Privacy and About; the
// custom-model form, and a failed save shown above the page.
// PEMBRAUI_UPDATE_GOLDEN=1 writes new images.

#include <gtest/gtest.h>

#include "golden.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "settings_view_fixture.hpp"

namespace kelmora::settings_window::testing {
namespace {

namespace sa = settings_action;
using pembraui::rendering::CapturedFrame;
using pembraui::rendering::testing::GoldenRenderer;
using Icon = pembraui_core::elements::IconKind;

class SettingsGoldenTest : public SettingsViewTest {
 protected:
  static void SetUpTestSuite() {
    SettingsViewTest::SetUpTestSuite();
    if (renderer_) return;
    renderer_ = GoldenRenderer::create(*store_, 1100, 760);
  }
  static void TearDownTestSuite() { renderer_.reset(); }
  void SetUp() override {
    SettingsViewTest::SetUp();
    if (!renderer_) GTEST_SKIP() << "no GPU device";
    services->account.models = [] {
      return std::vector<AccountModel>{
          {"claude-sonnet-4-6", "Claude Sonnet 4.6", "anthropic", true},
          {"gpt-4o", "GPT-4o", "openai", true}};
    };
  }

  void expect_golden(const std::string& name) {
    render_frame();  // the width probe reports; the next frame pads by it
    wait_for_icons({Icon::User, Icon::Sliders, Icon::Key, Icon::Server, Icon::Palette,
                    Icon::Terminal, Icon::Code, Icon::Keyboard, Icon::Eye, Icon::Info, Icon::Check,
                    Icon::XClose, Icon::Search});
    auto scene = render_frame();
    ASSERT_TRUE(scene);
    auto captured = renderer_->draw(*scene, 1100, 760);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(pembraui::rendering::testing::compare_with_golden(
                  *captured,
                  kelmora_common::testing::source_dir() / "app/tests/settings_window/golden", name),
              "");
  }

  static inline std::unique_ptr<GoldenRenderer> renderer_;
};

TEST_F(SettingsGoldenTest, ModelsAndKeysWithACustomModelAndAStoredKey) {
  settings::AppSettings stored;
  stored.custom_models.push_back({"Local Qwen", "http://localhost:8000/v1", "qwen", "k"});
  stored.provider_keys.anthropic = "sk-ant-secret";
  ASSERT_TRUE(settings::AppSettings::save(stored));
  open();
  act(sa::SelectSection{SettingsSection::AgentModels});
  act(sa::TogglePrimaryPicker{});
  expect_golden("models_and_keys");
}

TEST_F(SettingsGoldenTest, McpServersWithTheirRowsAndNotice) {
  McpServerEntry alpha{.name = "alpha", .command = "node"};
  McpServerEntry beta{
      .name = "beta", .command = "https://mcp.example/sse", .transport = McpTransport::Sse};
  McpServerEntry gamma{.name = "gamma", .command = "uvx", .env = {{"TOKEN", ""}}};
  McpServerEntry off{.name = "off", .command = "node", .enabled = false};
  record->servers = {alpha, beta, gamma, off};
  open();
  act(sa::SelectSection{SettingsSection::AgentMcp});
  act(sa::ToggleMcpEnabled{3});
  act(sa::ToggleMcpEnabled{3});
  expect_golden("mcp_servers");
}

TEST_F(SettingsGoldenTest, TheMcpFormOverThePage) {
  open();
  act(sa::ShowMcpForm{});
  act(sa::UpdateMcpDraftField{"mcp_transport_sse", ""});
  expect_golden("mcp_form_sse");
}

TEST_F(SettingsGoldenTest, TheCustomModelFormOverThePage) {
  open();
  act(sa::SelectSection{SettingsSection::AgentModels});
  act(sa::AddCustomModel{});
  ASSERT_TRUE(view().custom_model_form());
  const CustomModelDraft form = *view().custom_model_form();
  type_into(form.name_editor, "Local Qwen");
  type_into(form.base_url_editor, "http://localhost:8000/v1");
  type_into(form.api_key_editor, "sk-local-1");
  // The model id stays empty: its field shows its hint.
  expect_golden("custom_model_form");
}

TEST_F(SettingsGoldenTest, AFailedSaveShownAboveThePage) {
  services->files.save_editor =
      [](const settings::EditorSettings&) -> kelmora_common::Result<void> {
    return kelmora_common::fail("write settings.json", "No space left on device");
  };
  open();
  act(sa::SelectSection{SettingsSection::TerminalInput});
  act(sa::ToggleCursorBlink{});
  ASSERT_TRUE(view().save_error());
  expect_golden("save_error");
}

TEST_F(SettingsGoldenTest, GeneralWithAStepLimitOffTheListAndTheScopePickerOpen) {
  settings::AppSettings stored;
  stored.agent.max_agent_steps = 150;
  stored.agent.approval_mode = settings::ApprovalMode::Auto;
  stored.agent.proactive_error_scanning = true;
  ASSERT_TRUE(settings::AppSettings::save(stored));
  open();
  act(sa::SelectSection{SettingsSection::AgentGeneral});
  act(sa::TogglePicker{"ctx_scope"});
  expect_golden("agent_general");
}

TEST_F(SettingsGoldenTest, TerminalAndInputWithTheShellPickerOpen) {
  settings::EditorSettings stored;
  stored.terminal.default_shell = "/usr/bin/zsh";
  stored.terminal.font_size = 16;
  stored.terminal.line_height_pct = 150;
  stored.vim_mode_enabled = true;
  ASSERT_TRUE(settings::EditorSettings::save(stored));
  services->desktop.shells = [] {
    return std::vector<ShellChoice>{{"bash", "/usr/bin/bash"}, {"zsh", "/usr/bin/zsh"}};
  };
  open();
  act(sa::SelectSection{SettingsSection::TerminalInput});
  act(sa::TogglePicker{"shell"});
  expect_golden("terminal_input");
}

TEST_F(SettingsGoldenTest, KeyboardShortcuts) {
  open();
  act(sa::SelectSection{SettingsSection::KeyboardShortcuts});
  expect_golden("keyboard_shortcuts");
}

TEST_F(SettingsGoldenTest, AppearanceSearchedWithTheCurrentThemeSelected) {
  settings::UiSettings ui;
  ui.onboarding_completed = true;
  ui.theme_id = "nord";
  ASSERT_TRUE(settings::UiSettings::save(ui));
  open();
  act(sa::SelectSection{SettingsSection::Appearance});
  type_into(view().theme_search_editor(), " Nord");
  expect_golden("appearance");
}

TEST_F(SettingsGoldenTest, NavigationSearchedWithAResultSelectedAndWithNoMatches) {
  open();
  act(sa::SelectSection{SettingsSection::AgentModels});
  type_into(view().search_editor(), "KEY");
  expect_golden("nav_searched");
  type_into(view().search_editor(), "workspace");
  expect_golden("nav_no_matches");
}

TEST_F(SettingsGoldenTest, PrivacyPage) {
  open();
  act(sa::SelectSection{SettingsSection::Privacy});
  expect_golden("privacy");
}

TEST_F(SettingsGoldenTest, AboutPageAfterCopyingTheVersion) {
  open();
  act(sa::SelectSection{SettingsSection::About});
  act(sa::CopyVersion{});
  expect_golden("about");
}

TEST_F(SettingsGoldenTest, CodeIndexWithItsFolderListOpenOnTheFirstOfTwoPages) {
  services->index.status = [] {
    std::vector<kelmora_index::IndexStatus> roots(5);
    const char* names[] = {"alpha", "beta", "client", "hot", "server"};
    for (std::size_t i = 0; i < roots.size(); ++i) {
      roots[i].root = std::filesystem::path("/work") / names[i];
      roots[i].state = kelmora_index::IndexState::Watching;
      roots[i].files = 1204;
      roots[i].chunks = 18600;
      roots[i].synced_secs_ago = 300;
    }
    roots[0].state = kelmora_index::IndexState::Indexing;
    roots[0].files = roots[0].chunks = 0;
    roots[0].synced_secs_ago.reset();
    roots[1].pending = 3;
    roots[3].state = kelmora_index::IndexState::Paused;
    return roots;
  };
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});
  act(sa::ToggleIndexList{});
  act(sa::ReindexRepo{"/work/server"});
  expect_golden("code_index");
}

TEST_F(SettingsGoldenTest, AccountSignedOut) {
  open();
  act(sa::SelectSection{SettingsSection::Account});
  expect_golden("account_signed_out");
}

TEST_F(SettingsGoldenTest, AccountSignedInWithAPlanAllowanceAndCredits) {
  services->account.signed_out_or_pending = [] { return false; };
  services->account.user = [] {
    return AccountUser{true, "Ada Lovelace", "ada@example.com", std::nullopt};
  };
  services->account.snapshot = [] {
    api::AccountData data;
    data.user.tier = "test-plan";  // a key outside the plan table
    data.usage.paid = {true, 10000, 8950, 0, 0};
    data.usage.free = {1000, 250, 0};
    data.usage.deposit_balance_mc = 25000;
    data.usage.allow_credit_usage = true;
    return AccountSnapshot{data, false};
  };
  open();
  act(sa::SelectSection{SettingsSection::Account});
  expect_golden("account_signed_in");
}

}  // namespace
}  // namespace kelmora::settings_window::testing
