// Every action of the settings window against fakes of the services and the real
// settings files in a temporary home.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/files.hpp"
#include "memory_credential_store.hpp"
#include "settings_view_fixture.hpp"

namespace kelmora::settings_window::testing {
namespace {

namespace sa = settings_action;
namespace se = settings_event;

McpServerEntry server(std::string name, McpTransport transport, bool enabled = true) {
  McpServerEntry e;
  e.name = std::move(name);
  e.command = transport == McpTransport::Sse ? "https://mcp.example/sse" : "node";
  e.transport = transport;
  e.enabled = enabled;
  return e;
}

template <typename E>
bool emitted(const SettingsHost& host) {
  return std::ranges::any_of(host.events,
                             [](const SettingsEvent& e) { return std::holds_alternative<E>(e); });
}

struct ActionCase {
  std::string name;
  SettingsAction action;
  // What the view, the files and the fakes show afterwards.
  std::function<void(const SettingsView&, const ServiceCalls&)> check;
  enum class Event { None, Editor, App, Theme, Close } event = Event::None;
};

class SettingsActionsTest : public SettingsViewTest,
                            public ::testing::WithParamInterface<ActionCase> {};

TEST_P(SettingsActionsTest, ChangesItsSettingWritesItsFileAndCallsItsService) {
  record->servers = {server("alpha", McpTransport::Stdio), server("beta", McpTransport::Sse)};
  open();
  act(GetParam().action);
  GetParam().check(view(), *record);
  const auto& events = host().events;
  switch (GetParam().event) {
    case ActionCase::Event::None:
      EXPECT_TRUE(events.empty());
      break;
    case ActionCase::Event::Editor:
      EXPECT_TRUE(emitted<se::EditorSettingsChanged>(host()));
      break;
    case ActionCase::Event::App:
      EXPECT_TRUE(emitted<se::AppSettingsChanged>(host()));
      break;
    case ActionCase::Event::Theme:
      EXPECT_TRUE(emitted<se::ThemeSelected>(host()));
      break;
    case ActionCase::Event::Close:
      EXPECT_TRUE(emitted<se::CloseRequested>(host()));
      break;
  }
}

using E = ActionCase::Event;
const ActionCase kActionCases[] = {
    {"VimMode", sa::ToggleVimMode{},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_TRUE(settings::EditorSettings::load().vim_mode_enabled);
     },
     E::Editor},
    {"SetVimModeOn", sa::SetVimMode{true},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_TRUE(settings::EditorSettings::load().vim_mode_enabled);
     },
     E::Editor},
    {"FontSizeRounds", sa::SetTerminalFontSize{14.6f},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::EditorSettings::load().terminal.font_size, 15.0f);
     },
     E::Editor},
    {"FontSizeLow", sa::SetTerminalFontSize{3},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::EditorSettings::load().terminal.font_size, 10.0f);
     },
     E::Editor},
    {"FontSizeHigh", sa::SetTerminalFontSize{25.4f},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::EditorSettings::load().terminal.font_size, 20.0f);
     },
     E::Editor},
    {"LineHeightLow", sa::SetTerminalLineHeight{50},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::EditorSettings::load().terminal.line_height_pct, 100u);
     },
     E::Editor},
    {"LineHeightHigh", sa::SetTerminalLineHeight{250},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::EditorSettings::load().terminal.line_height_pct, 200u);
     },
     E::Editor},
    {"CursorStyle", sa::SelectCursorStyle{settings::CursorStyle::Underline},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::EditorSettings::load().terminal.cursor_style,
                 settings::CursorStyle::Underline);
     },
     E::Editor},
    {"DefaultShell", sa::SelectDefaultShell{"/bin/zsh"},
     [](const SettingsView& v, const ServiceCalls&) {
       EXPECT_EQ(settings::EditorSettings::load().terminal.default_shell, "/bin/zsh");
       EXPECT_FALSE(v.open_picker());
     },
     E::Editor},
    {"SelectModel", sa::SelectModel{"gpt-4o"},
     [](const SettingsView& v, const ServiceCalls&) {
       EXPECT_EQ(settings::AppSettings::load().selected_model, "gpt-4o");
       EXPECT_FALSE(v.primary_picker_open());
     },
     E::App},
    {"StepsZeroIsOne", sa::SelectMaxAgentSteps{0},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::AppSettings::load().agent.max_agent_steps, 1u);
     },
     E::App},
    {"StepsKeptAsGiven", sa::SelectMaxAgentSteps{5000},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::AppSettings::load().agent.max_agent_steps, 5000u);
     },
     E::App},
    {"Fallback", sa::ToggleKelmoraFallback{},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_FALSE(settings::AppSettings::load().allow_kelmora_fallback);
     },
     E::App},
    {"ApprovalMode", sa::SelectApprovalMode{settings::ApprovalMode::Auto},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::AppSettings::load().agent.approval_mode, settings::ApprovalMode::Auto);
     },
     E::App},
    {"ClearKeyStoresEmpty", sa::ClearProviderKey{"openai"},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_EQ(settings::AppSettings::load().provider_keys.openai,
                 std::optional<std::string>(""));
     },
     E::App},
    {"Theme", sa::SelectTheme{"light"},
     [](const SettingsView& v, const ServiceCalls&) {
       EXPECT_EQ(settings::UiSettings::load().theme_id, "light");
       EXPECT_EQ(v.theme_id(), "light");
     },
     E::Theme},
    {"IndexingOff", sa::ToggleIndexingEnabled{},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_FALSE(settings::AppSettings::load().index.enabled);
       EXPECT_TRUE(c.has("index off"));
       EXPECT_EQ(v.index_status(), "Indexing disabled. Existing indexes are kept on disk.");
     },
     E::None},
    {"AutoIndexOff", sa::ToggleAutoIndex{},
     [](const SettingsView&, const ServiceCalls& c) {
       EXPECT_FALSE(settings::AppSettings::load().index.auto_index);
       EXPECT_TRUE(c.has("auto index off"));
     },
     E::None},
    {"Gitignore", sa::ToggleRespectGitignore{},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_FALSE(settings::AppSettings::load().index.respect_gitignore);
       EXPECT_TRUE(c.has("gitignore off"));
       EXPECT_TRUE(c.has("reindex all"));
       EXPECT_EQ(v.index_status(), "Re-indexing with the new ignore rules…");
     },
     E::None},
    {"CloudEmbeddingsChangeNothing",
     sa::SelectEmbeddingsBackend{settings::EmbeddingsBackend::Cloud},
     [](const SettingsView&, const ServiceCalls&) {
       EXPECT_FALSE(std::filesystem::exists(settings::app_settings_path()));
     },
     E::None},
    {"Reindex", sa::ReindexRepo{"/work/proj"},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("reindex /work/proj"));
       EXPECT_EQ(v.index_status(), "Re-indexing proj…");
     },
     E::None},
    {"ReindexNonUtf8", sa::ReindexRepo{std::filesystem::path("/work/\xff\xfe")},
     [](const SettingsView& v, const ServiceCalls&) {
       EXPECT_EQ(v.index_status(), "Re-indexing repo…");
     },
     E::None},
    {"DeleteIndex", sa::DeleteIndex{"/work/proj"},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("remove /work/proj"));
       EXPECT_EQ(v.index_status(),
                 "Deleted the index for proj. Re-open the folder in a terminal to rebuild it.");
     },
     E::None},
    {"DisableServer", sa::ToggleMcpEnabled{0},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_FALSE(c.servers.at(0).enabled);
       EXPECT_TRUE(c.has("disconnect alpha"));
       EXPECT_EQ(v.mcp_status(), "'alpha' disconnected.");
     },
     E::App},
    {"RemoveServerDisconnects", sa::RemoveMcpServer{0},
     [](const SettingsView& v, const ServiceCalls& c) {
       ASSERT_EQ(c.servers.size(), 1u);
       EXPECT_EQ(c.servers[0].name, "beta");
       EXPECT_TRUE(c.has("disconnect alpha"));
       EXPECT_EQ(v.mcp_status(), "Removed 'alpha'.");
     },
     E::App},
    {"RemoveOutOfRange", sa::RemoveMcpServer{7},
     [](const SettingsView&, const ServiceCalls& c) {
       EXPECT_EQ(c.server_saves, 0);
       EXPECT_TRUE(c.calls.empty());
     },
     E::None},
    {"SseSignInReconnects", sa::TriggerMcpOAuth{1},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("reinit beta"));
       // The fake reports the attempt at once; the listener then reports its tools.
       EXPECT_EQ(v.mcp_status(), "'beta' reconnected (0 tools — check credentials).");
       EXPECT_EQ(v.selected_section(), SettingsSection::AgentMcp);
     },
     E::None},
    {"StdioSignInDoesNothing", sa::TriggerMcpOAuth{0},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_TRUE(c.calls.empty());
       EXPECT_FALSE(v.mcp_status());
     },
     E::None},
    {"ForgetSignInDisconnects", sa::DisconnectMcpOAuth{1},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("delete token beta"));
       EXPECT_TRUE(c.has("disconnect beta"));
       EXPECT_EQ(v.mcp_status(), "Disconnected 'beta'.");
     },
     E::None},
    {"SignInOpensTheAddress", sa::SignIn{},
     [](const SettingsView&, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("start sign-in"));
       EXPECT_TRUE(c.has("open https://kelmora.dev/login?state=abc"));
     },
     E::None},
    {"SignOut", sa::SignOut{},
     [](const SettingsView&, const ServiceCalls& c) { EXPECT_TRUE(c.has("sign out")); }, E::None},
    {"BillingWithoutToken", sa::OpenBilling{},
     [](const SettingsView&, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("open https://kelmora.dev/dashboard"));
     },
     E::None},
    {"Docs", sa::OpenDocumentation{},
     [](const SettingsView&, const ServiceCalls& c) {
       EXPECT_TRUE(c.has("open https://kelmora.dev/docs"));
     },
     E::None},
    {"CopyVersion", sa::CopyVersion{},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_EQ(c.clipboard, "0.1.5");
       EXPECT_EQ(v.general_status(), "Version copied to clipboard.");
     },
     E::None},
    {"CheckForUpdates", sa::CheckForUpdates{},
     [](const SettingsView& v, const ServiceCalls& c) {
       EXPECT_EQ(v.general_status(), "Kelmora 0.1.5 — manual update checks are not wired yet.");
       EXPECT_TRUE(c.calls.empty());
     },
     E::None},
    {"RefreshAccount", sa::RefreshAccount{},
     [](const SettingsView&, const ServiceCalls& c) {
       EXPECT_EQ(std::ranges::count(c.calls, std::string("refresh account")), 1);
     },
     E::None},
    {"Close", sa::Close{}, [](const SettingsView&, const ServiceCalls&) {}, E::Close},
};

INSTANTIATE_TEST_SUITE_P(Actions, SettingsActionsTest, ::testing::ValuesIn(kActionCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(SettingsViewTest, TheVimKeybindingChoiceSetsTheModeRatherThanFlippingIt) {
  open();
  for (const bool on : {true, true, false, false}) {
    act(sa::SetVimMode{on});
    EXPECT_EQ(settings::EditorSettings::load().vim_mode_enabled, on);
    EXPECT_EQ(view().editor_settings().vim_mode_enabled, on);
  }
}

TEST_F(SettingsViewTest, CloseAsksTheWorkspaceToRemoveTheTab) {
  open();
  act(sa::Close{});
  EXPECT_TRUE(emitted<se::CloseRequested>(host()));
}

TEST_F(SettingsViewTest, SelectingASectionClosesThePickerAndClearsTheMcpNotice) {
  record->servers = {server("alpha", McpTransport::Stdio)};
  open();
  act(sa::ToggleMcpEnabled{0});
  act(sa::TogglePicker{"max_steps"});
  act(sa::ToggleAgentNav{});
  act(sa::SelectSection{SettingsSection::KeyboardShortcuts});
  EXPECT_FALSE(view().open_picker());
  EXPECT_FALSE(view().mcp_status());
  EXPECT_FALSE(view().agent_nav_expanded());
  act(sa::SelectSection{SettingsSection::AgentModels});
  EXPECT_TRUE(view().agent_nav_expanded());
}

TEST_F(SettingsViewTest, OnePickerIsOpenAtATime) {
  open();
  act(sa::TogglePicker{"max_steps"});
  act(sa::TogglePicker{"ctx_scope"});
  EXPECT_EQ(view().open_picker(), "ctx_scope");
  act(sa::TogglePicker{"ctx_scope"});
  EXPECT_FALSE(view().open_picker());
}

TEST_F(SettingsViewTest, AProviderKeyIsWrittenWhenItsFieldIsLeftNotPerKeystroke) {
  open();
  act(sa::UpdateProviderKey{"anthropic", "sk-ant-1"});
  act(sa::UpdateProviderKey{"anthropic", "sk-ant-12"});
  EXPECT_FALSE(std::filesystem::exists(settings::app_settings_path()));
  EXPECT_EQ(view().app_settings().provider_keys.anthropic, "sk-ant-12");
  const auto settings = *host().settings;
  app().update([&](core::AppContext& cx) {
    auto* v = const_cast<SettingsView*>(cx.read_view(settings));
    core::ViewContextBase base(cx, window, v->view_id());
    v->on_blur(v->provider_key_editors().at("anthropic").id(), base);
  });
  loop->run_until_idle();
  EXPECT_EQ(settings::AppSettings::load().provider_keys.anthropic, "sk-ant-12");
  // Protected on disk: the key is not in the file's text.
  auto text = kelmora_common::read_file(settings::app_settings_path());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("sk-ant-12"), std::string::npos);
}

TEST_F(SettingsViewTest, FieldEditsAreRoutedByTheirId) {
  open();
  // A form field while its form is closed changes nothing and saves nothing.
  act(sa::UpdateProviderKey{"modal_name", "Local"});
  act(sa::UpdateProviderKey{"mcp_args", "--x"});
  EXPECT_FALSE(view().custom_model_form());
  EXPECT_FALSE(view().mcp_form());
  act(sa::IndexListPage{3});
  act(sa::UpdateProviderKey{"index_search_query", "kel"});
  EXPECT_EQ(view().index_search_query(), "kel");
  EXPECT_EQ(view().index_list_page(), 0u);
  act(sa::UpdateProviderKey{"mcp_search_query", "git"});
  EXPECT_EQ(view().mcp_search_query(), "git");
  EXPECT_FALSE(std::filesystem::exists(settings::app_settings_path()));
}

TEST_F(SettingsViewTest, ACustomModelNeedsAllFourFields) {
  open();
  const auto fill = [&](std::string key) {
    act(sa::AddCustomModel{});
    act(sa::UpdateProviderKey{"modal_name", "Local"});
    act(sa::UpdateProviderKey{"modal_base_url", "http://localhost:8000/v1"});
    act(sa::UpdateProviderKey{"modal_model_id", "my-model"});
    act(sa::UpdateProviderKey{"modal_api_key", std::move(key)});
    act(sa::ConfirmCustomModal{});
  };
  fill("");
  EXPECT_FALSE(view().custom_model_form());
  EXPECT_TRUE(view().app_settings().custom_models.empty());
  fill("key-1");
  const auto models = settings::AppSettings::load().custom_models;
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].model_id, "my-model");
  EXPECT_EQ(models[0].api_key, "key-1");
  act(sa::RemoveCustomModel{0});
  EXPECT_TRUE(settings::AppSettings::load().custom_models.empty());
}

// The form's texts are kept as typed, a name may repeat, and only "Save model" writes.
TEST_F(SettingsViewTest, ACustomModelIsKeptAsTypedAndOnlySaveModelWritesIt) {
  open();
  const auto saved = [] { return settings::AppSettings::load().custom_models.size(); };
  for (std::size_t i = 0; i < 2; ++i) {
    act(sa::AddCustomModel{});
    act(sa::UpdateProviderKey{"modal_name", "  "});
    act(sa::UpdateProviderKey{"modal_base_url", "http://localhost:8000/v1"});
    act(sa::UpdateProviderKey{"modal_model_id", "my-model"});
    act(sa::UpdateProviderKey{"modal_api_key", "key"});
    EXPECT_EQ(saved(), i);
    act(sa::ConfirmCustomModal{});
  }
  const auto models = settings::AppSettings::load().custom_models;
  ASSERT_EQ(models.size(), 2u);
  for (const auto& model : models) EXPECT_EQ(model.name, "  ");
  act(sa::RemoveCustomModel{2});
  EXPECT_EQ(saved(), 2u);
}

TEST_F(SettingsViewTest, AKeyOrEndpointWithALineBreakIsRefusedWithANotice) {
  open();
  act(sa::SelectSection{SettingsSection::AgentModels});
  act(sa::UpdateProviderKey{"openai", "sk-good"});
  for (const char* bad : {"sk-1\r\nX-Injected: 1", "sk-1\n", "\rsk-1"}) {
    act(sa::UpdateProviderKey{"openai", bad});
    EXPECT_EQ(view().app_settings().provider_keys.openai, "sk-good") << bad;
    EXPECT_EQ(view().models_status(),
              "The OpenAI key cannot contain a line break; it was not saved.");
  }
  act(sa::UpdateProviderKey{"openai", "sk-better"});
  EXPECT_FALSE(view().models_status());

  struct Case {
    const char* field;
    const char* what;
  } cases[] = {
      {"modal_base_url", "base URL"}, {"modal_model_id", "model ID"}, {"modal_api_key", "API key"}};
  for (const auto& c : cases) {
    act(sa::AddCustomModel{});
    act(sa::UpdateProviderKey{"modal_name", "Local"});
    act(sa::UpdateProviderKey{"modal_base_url", "http://localhost:8000/v1"});
    act(sa::UpdateProviderKey{"modal_model_id", "my-model"});
    act(sa::UpdateProviderKey{"modal_api_key", "key-1"});
    act(sa::UpdateProviderKey{c.field, "value\r\nX-Injected: 1"});
    act(sa::ConfirmCustomModal{});
    EXPECT_TRUE(view().app_settings().custom_models.empty()) << c.field;
    // The form stays open with what was typed, and the page says why.
    ASSERT_TRUE(view().custom_model_form()) << c.field;
    EXPECT_EQ(view().custom_model_form()->name, "Local");
    EXPECT_EQ(view().models_status(), "The custom model's " + std::string(c.what) +
                                          " cannot contain a line break; the model was not added.");
    render_frame();
    act(sa::CloseCustomModelModal{});
  }
  EXPECT_FALSE(std::filesystem::exists(settings::app_settings_path()));
}

TEST_F(SettingsViewTest, ClaudeDesktopServersAreImportedFromItsOwnConfigFolder) {
  // Claude Desktop keeps its file in the user's configuration folder, beside ours, not
  // inside it.
  const auto file = home.config() / "Claude" / "claude_desktop_config.json";
  ASSERT_TRUE(kelmora_common::create_dirs(file.parent_path()));
  ASSERT_TRUE(kelmora_common::write_file_atomically(
      file, R"({"mcpServers": {"docs": {"command": "npx", "args": ["-y", "docs-server"]}}})",
      0600));
  // A file in our own folder is not Claude Desktop's.
  const auto ours = home.config() / "kelmora" / "claude" / "claude_desktop_config.json";
  ASSERT_TRUE(kelmora_common::create_dirs(ours.parent_path()));
  ASSERT_TRUE(kelmora_common::write_file_atomically(
      ours, R"({"mcpServers": {"wrong": {"command": "x"}}})", 0600));
  open();
  act(sa::SelectSection{SettingsSection::AgentMcp});
  act(sa::ImportClaudeDesktop{});
  EXPECT_EQ(view().mcp_status(), "Imported 1 server(s) from Claude Desktop.");
  ASSERT_EQ(record->servers.size(), 1u);
  EXPECT_EQ(record->servers[0].name, "docs");
  EXPECT_EQ(record->servers[0].args, (std::vector<std::string>{"-y", "docs-server"}));

  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(claude_desktop_config_path(),
            home.home() / ".config" / "Claude" / "claude_desktop_config.json");
}

TEST_F(SettingsViewTest, AFailedWriteIsShownInTheNoticeBanner) {
  services->files.save_editor =
      [](const settings::EditorSettings&) -> kelmora_common::Result<void> {
    return kelmora_common::fail("write settings.json", "No space left on device");
  };
  open();
  act(sa::ToggleCursorBlink{});
  ASSERT_TRUE(view().save_error());
  EXPECT_EQ(*view().save_error(),
            "Could not save the terminal settings: write settings.json: No space left on device");
  EXPECT_FALSE(view().editor_settings().terminal.cursor_blink);
  act(sa::ToggleKelmoraFallback{});
  EXPECT_FALSE(view().save_error());
}

TEST_F(SettingsViewTest, IgnorePatternsAreWrittenAndReindexed) {
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});
  ASSERT_TRUE(view().ignore_editor());
  update_view([&](SettingsView& v, SettingsView::Context& cx) {
    cx.app().update_view(*v.ignore_editor(), [](console::input_editor::InputEditor& e,
                                                console::input_editor::InputEditor::Cx& ecx) {
      e.set_text("target/\n*.tmp", ecx);
    });
  });
  act(sa::SaveIgnorePatterns{});
  EXPECT_EQ(kelmora_common::read_file(home.config() / "kelmora" / "index_ignore").value_or(""),
            "target/\n*.tmp");
  EXPECT_TRUE(record->has("reindex all"));
  EXPECT_EQ(view().index_status(), "Ignore patterns saved — re-indexing…");
}

TEST_F(SettingsViewTest, IgnorePatternsThatCannotBeWrittenSayWhyInTheSystemsWords) {
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});
  ASSERT_TRUE(kelmora_common::create_dirs(home.config() / "kelmora" / "index_ignore"));
  act(sa::SaveIgnorePatterns{});
  EXPECT_EQ(view().index_status(), "Could not save ignore patterns: Is a directory");
  EXPECT_FALSE(record->has("reindex all"));
}

// The ignore-patterns editor starts with the file as it is, or empty when the file is
// missing or is not UTF-8 text.
struct IgnoreFileCase {
  std::string name;
  std::optional<std::string> file;
  std::string shown;
};

class IgnorePatternsEditorTest : public SettingsViewTest,
                                 public ::testing::WithParamInterface<IgnoreFileCase> {};

TEST_P(IgnorePatternsEditorTest, StartsWithTheFileWhenItIsText) {
  const auto path = home.config() / "kelmora" / "index_ignore";
  if (const auto& file = GetParam().file) {
    ASSERT_TRUE(kelmora_common::create_dirs(path.parent_path()));
    ASSERT_TRUE(kelmora_common::write_file_atomically(path, *file, 0644));
  }
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});
  ASSERT_TRUE(view().ignore_editor());
  const EditorHandle editor = *view().ignore_editor();
  const std::string text =
      app().update([&](core::AppContext& cx) { return std::string(cx.read_view(editor)->text()); });
  EXPECT_EQ(text, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IgnorePatternsEditorTest,
    ::testing::Values(IgnoreFileCase{"Missing", std::nullopt, ""},
                      IgnoreFileCase{"Text", "node_modules/\n*.log", "node_modules/\n*.log"},
                      IgnoreFileCase{"NotUtf8", std::string("dist/\n\xff\xfe"), ""}),
    [](const auto& info) { return info.param.name; });

// A theme picked on the Appearance page recolours every text field the window holds,
// the open forms' fields and the lazily made ignore-patterns editor among them.
TEST_F(SettingsViewTest, AThemeChangeRecoloursEveryFieldOfTheWindow) {
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});
  act(sa::ShowMcpForm{});
  act(sa::AddCustomModel{});
  const auto& v = view();
  ASSERT_TRUE(v.ignore_editor() && v.mcp_form() && v.custom_model_form());
  std::map<std::string, EditorHandle> fields = {
      {"search", v.search_editor()},
      {"mcp search", v.mcp_search_editor()},
      {"shortcut search", v.shortcut_search_editor()},
      {"theme search", v.theme_search_editor()},
      {"folder search", v.index_search_editor()},
      {"ignore patterns", *v.ignore_editor()},
      {"mcp name", v.mcp_form()->name_editor},
      {"mcp command", v.mcp_form()->command_editor},
      {"mcp args", v.mcp_form()->args_editor},
      {"mcp env", v.mcp_form()->env_editor},
      {"mcp bearer token", v.mcp_form()->bearer_token_editor},
      {"model name", v.custom_model_form()->name_editor},
      {"model base url", v.custom_model_form()->base_url_editor},
      {"model id", v.custom_model_form()->model_id_editor},
      {"model api key", v.custom_model_form()->api_key_editor},
  };
  for (const auto& [provider, editor] : v.provider_key_editors()) fields.emplace(provider, editor);
  const auto palettes = [&] {
    return app().update([&](core::AppContext& cx) {
      std::map<std::string, std::string> ids;
      for (const auto& [name, editor] : fields) ids[name] = cx.read_view(editor)->palette().id;
      return ids;
    });
  };
  for (const auto& [name, id] : palettes()) EXPECT_EQ(id, "dark") << name;
  act(sa::SelectTheme{"light"});
  for (const auto& [name, id] : palettes()) EXPECT_EQ(id, "light") << name;
}

TEST_F(SettingsViewTest, ResetOnboardingDeletesTheUiSettings) {
  ASSERT_TRUE(settings::UiSettings::save({true, "light"}));
  open();
  act(sa::ResetOnboarding{});
  EXPECT_FALSE(std::filesystem::exists(settings::ui_settings_path()));
  EXPECT_EQ(view().general_status(), "Onboarding reset — restart Kelmora to see the setup wizard.");
}

TEST_F(SettingsViewTest, WidthReportsWithinOnePixelAreIgnored) {
  open();
  const auto send = [&](float w) {
    auto sender = view().width_sender();
    (void)sender.send(w);
    loop->run_until_idle();
  };
  // The window's layout has reported the content column's width; a report within a pixel
  // of it changes nothing (a re-render would report the same width again, without end).
  const float laid_out = view().content_width();
  ASSERT_GT(laid_out, 0);
  send(laid_out + 0.5f);
  EXPECT_EQ(view().content_width(), laid_out);
  send(laid_out - 0.75f);
  EXPECT_EQ(view().content_width(), laid_out);
}

TEST_F(SettingsViewTest, ASaveKeepsWhatAPaneWroteToTheFilesWhileTheWindowWasOpen) {
  open();
  // While the window is open a terminal pane picks a model and turns vim mode on.
  settings::AppSettings from_pane = settings::AppSettings::load();
  from_pane.selected_model = "gpt-4o";
  ASSERT_TRUE(settings::AppSettings::save(from_pane));
  settings::EditorSettings editor_from_pane = settings::EditorSettings::load();
  editor_from_pane.vim_mode_enabled = true;
  ASSERT_TRUE(settings::EditorSettings::save(editor_from_pane));

  act(sa::UpdateProviderKey{"openai", "sk-typed"});
  act(sa::ToggleProactiveErrorScanning{});
  act(sa::ToggleCursorBlink{});

  const auto app = settings::AppSettings::load();
  EXPECT_EQ(app.selected_model, "gpt-4o");
  EXPECT_TRUE(app.agent.proactive_error_scanning);
  EXPECT_EQ(app.provider_keys.openai, "sk-typed");
  const auto editor = settings::EditorSettings::load();
  EXPECT_TRUE(editor.vim_mode_enabled);
  EXPECT_EQ(editor.terminal.cursor_blink, !settings::TerminalPrefs{}.cursor_blink);
  // The window shows the files as they are now.
  EXPECT_EQ(view().app_settings().selected_model, "gpt-4o");
  EXPECT_TRUE(view().editor_settings().vim_mode_enabled);
}

TEST_F(SettingsViewTest, ARenamedServerKeepsItsTokensAndTheKeysTheFormDoesNotShow) {
  namespace mcp = agent::mcp;
  auto store = std::make_shared<agent::mcp::testing::MemoryCredentialStore>();
  mcp::set_mcp_credential_store(store);
  services->mcp.load_servers = mcp::load_mcp_servers_file;
  services->mcp.save_servers = mcp::save_mcp_servers_file;
  services->mcp.has_token = mcp::has_mcp_token;
  ASSERT_TRUE(mcp::save_mcp_servers_file({McpServerEntry{.name = "docs",
                                                         .command = "https://mcp.example/sse",
                                                         .transport = McpTransport::Sse,
                                                         .bearer_token = "bearer-1"}}));
  // A key of the definition that this program does not know.
  auto text = kelmora_common::read_file(mcp::mcp_json_path());
  ASSERT_TRUE(text);
  auto file = nlohmann::ordered_json::parse(*text);
  file["mcpServers"]["docs"]["timeoutMs"] = 5000;
  ASSERT_TRUE(kelmora_common::write_file_atomically(mcp::mcp_json_path(), file.dump(2), 0600));
  ASSERT_TRUE(mcp::save_mcp_token("docs", nlohmann::json{{"access_token", "oauth-1"}}));

  open();
  act(sa::ShowMcpForm{0});
  act(sa::UpdateMcpDraftField{"mcp_name", "docs-renamed"});
  act(sa::SaveMcpServer{});

  text = kelmora_common::read_file(mcp::mcp_json_path());
  ASSERT_TRUE(text);
  file = nlohmann::ordered_json::parse(*text);
  EXPECT_FALSE(file["mcpServers"].contains("docs"));
  EXPECT_EQ(file["mcpServers"]["docs-renamed"].value("timeoutMs", 0), 5000);
  const auto servers = mcp::load_mcp_servers_file();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].bearer_token, "bearer-1");
  const auto token = mcp::load_mcp_token("docs-renamed");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->value("access_token", ""), "oauth-1");
  EXPECT_FALSE(mcp::has_mcp_token("docs"));
  // Nothing is left filed under the former name.
  EXPECT_TRUE(store->entries.contains("mcp_bearer:docs-renamed"));
  for (const auto& [account, secret] : store->entries) {
    EXPECT_FALSE(account.ends_with(":docs")) << account;
  }
  EXPECT_TRUE(view().mcp_form() == std::nullopt);
  mcp::set_mcp_credential_store(nullptr);
}

TEST_F(SettingsViewTest, TheAccountPageRedrawsEveryThirtySecondsOnlyWhileItIsShown) {
  using namespace std::chrono_literals;
  open();
  const auto shown = loop->windowing().window(window);
  ASSERT_TRUE(shown);
  // A page drawn for the first time loads fonts and icons in the background, which redraw
  // the window when they arrive: they are let in before the clock is moved.
  const auto show = [&](SettingsSection section) {
    act(sa::SelectSection{section});
    render_frame();
    (void)loop->run_until([] { return false; }, 500ms);
  };
  // How many times the window was asked to redraw while the clock moved on by `d`.
  const auto redraws_in = [&](std::chrono::seconds d) {
    const int before = shown->invalidation_count();
    clock.advance(d);
    loop->run_until_idle();
    return shown->invalidation_count() - before;
  };
  // The view starts on the Account page with its timer armed.
  render_frame();
  (void)loop->run_until([] { return false; }, 500ms);
  EXPECT_EQ(redraws_in(29s), 0);
  EXPECT_GT(redraws_in(1s), 0);
  EXPECT_GT(redraws_in(30s), 0);
  // A tick that finds another page shown redraws nothing and ends the loop.
  show(SettingsSection::TerminalInput);
  EXPECT_EQ(redraws_in(30s), 0);
  EXPECT_EQ(redraws_in(60s), 0);
  // Opening the page arms one timer; opening it again 10 s later arms no second one.
  show(SettingsSection::Account);
  EXPECT_EQ(redraws_in(10s), 0);
  show(SettingsSection::Account);
  EXPECT_EQ(redraws_in(19s), 0);
  EXPECT_GT(redraws_in(1s), 0);
  EXPECT_EQ(redraws_in(10s), 0);
  EXPECT_GT(redraws_in(20s), 0);
}

TEST_F(SettingsViewTest, ACancelledRedrawTimerChangesNothing) {
  using namespace std::chrono_literals;
  open();
  const auto shown = loop->windowing().window(window);
  ASSERT_TRUE(shown);
  const auto settle = [&] {
    render_frame();
    (void)loop->run_until([] { return false; }, 500ms);
  };
  // How many times the window was asked to redraw by a completion without a time.
  const auto redraws_of_cancelled = [&](auto tick) {
    const int before = shown->invalidation_count();
    update_view([&](SettingsView& v, SettingsView::Context& cx) { (v.*tick)(std::nullopt, cx); });
    loop->run_until_idle();
    return shown->invalidation_count() - before;
  };
  settle();
  EXPECT_EQ(redraws_of_cancelled(&SettingsView::account_refresh_tick), 0);
  // The timer armed when the window opened still runs alone: one redraw at 30 s.
  int before = shown->invalidation_count();
  clock.advance(30s);
  loop->run_until_idle();
  EXPECT_GT(shown->invalidation_count() - before, 0);

  act(sa::SelectSection{SettingsSection::CodeIndex});
  settle();
  EXPECT_EQ(redraws_of_cancelled(&SettingsView::index_refresh_tick), 0);
  before = shown->invalidation_count();
  clock.advance(2s);
  loop->run_until_idle();
  EXPECT_GT(shown->invalidation_count() - before, 0);
}

// Whether the MCP client reports the server on the window's listener after its reconnect
// (as it does after a successful one), or only records the failure.
class SignInReconnectTest : public SettingsViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SignInReconnectTest, AReconnectThatFailsAfterTheBrowserSignInIsShownAtOnce) {
  using namespace std::chrono_literals;
  const bool reported = GetParam();
  record->servers = {server("beta", McpTransport::Sse)};
  std::optional<std::string> failure;
  std::optional<kelmora_common::Sender<std::string>> client_reports;
  services->mcp.has_token = [](const std::string&) { return false; };
  services->mcp.reinit_server = [](const std::string&, McpServices::ReconnectDone done) {
    done({agent::mcp::McpReconnectResult::Kind::AwaitingSignIn, ""});
  };
  services->mcp.connect_failure = [&](const std::string&) { return failure; };
  services->mcp.set_refresh_listener = [&](kelmora_common::Sender<std::string> tx) {
    client_reports = std::move(tx);
  };
  open();
  act(sa::TriggerMcpOAuth{0});
  const std::string connecting =
      "Connecting 'beta' — a browser window may open for authentication…";
  EXPECT_EQ(view().mcp_status(), connecting);
  // Still waiting for the browser: nothing changes.
  clock.advance(5s);
  loop->run_until_idle();
  EXPECT_EQ(view().mcp_status(), connecting);
  render_frame();
  const auto shown = loop->windowing().window(window);
  ASSERT_TRUE(shown);
  const int before = shown->invalidation_count();
  // The browser hands the code back, the client stores the token, reconnects and fails.
  failure = "the server answered 401";
  if (reported) {
    ASSERT_TRUE(client_reports);
    ASSERT_TRUE(client_reports->send("beta"));
  } else {
    clock.advance(1s);
  }
  loop->run_until_idle();
  EXPECT_GT(shown->invalidation_count(), before);
  EXPECT_EQ(view().mcp_status(), "'beta' failed to connect: the server answered 401");
  EXPECT_TRUE(view().mcp_connect_failed("beta"));
}

INSTANTIATE_TEST_SUITE_P(Reports, SignInReconnectTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("ReportedToTheWindow") : std::string("OnlyRecorded");
});

TEST_F(SettingsViewTest, AConnectionReportedAgainAfterTheServerWasSwitchedOffIsIgnored) {
  record->servers = {server("alpha", McpTransport::Stdio)};
  std::optional<kelmora_common::Sender<std::string>> client_reports;
  services->mcp.set_refresh_listener = [&](kelmora_common::Sender<std::string> tx) {
    client_reports = std::move(tx);
  };
  open();
  act(sa::ToggleMcpEnabled{0});
  EXPECT_EQ(view().mcp_status(), "'alpha' disconnected.");
  // The client's own report of the connection made before the switch arrives late.
  ASSERT_TRUE(client_reports);
  ASSERT_TRUE(client_reports->send("alpha"));
  loop->run_until_idle();
  EXPECT_EQ(view().mcp_status(), "'alpha' disconnected.");
}

TEST_F(SettingsViewTest, AConnectionReportedAgainAfterTheServerWasRemovedIsIgnored) {
  record->servers = {server("beta", McpTransport::Stdio), server("alpha", McpTransport::Stdio)};
  std::optional<kelmora_common::Sender<std::string>> client_reports;
  services->mcp.set_refresh_listener = [&](kelmora_common::Sender<std::string> tx) {
    client_reports = std::move(tx);
  };
  open();
  act(sa::RemoveMcpServer{0});
  EXPECT_EQ(view().mcp_status(), "Removed 'beta'.");
  ASSERT_TRUE(client_reports);
  ASSERT_TRUE(client_reports->send("beta"));
  loop->run_until_idle();
  EXPECT_EQ(view().mcp_status(), "Removed 'beta'.");
  // A server still in the list is reported as before.
  ASSERT_TRUE(client_reports->send("alpha"));
  loop->run_until_idle();
  EXPECT_EQ(view().mcp_status(), "'alpha' connected — 3 tool(s) available.");
}

TEST_F(SettingsViewTest, ANewViewStartsOnTheAccountPageWithItsStoredKeys) {
  settings::AppSettings stored;
  stored.provider_keys.openai = "sk-openai";
  ASSERT_TRUE(settings::AppSettings::save(stored));
  open();
  const auto& v = view();
  EXPECT_EQ(v.selected_section(), SettingsSection::Account);
  EXPECT_TRUE(v.agent_nav_expanded());
  EXPECT_FALSE(v.mcp_form());
  EXPECT_FALSE(v.custom_model_form());
  EXPECT_FALSE(v.open_picker());
  // Signed out: the account is not fetched.
  EXPECT_FALSE(record->has("refresh account"));
  std::string openai, anthropic;
  app().update([&](core::AppContext& cx) {
    openai = cx.read_view(v.provider_key_editors().at("openai"))->text();
    anthropic = cx.read_view(v.provider_key_editors().at("anthropic"))->text();
  });
  EXPECT_EQ(openai, "sk-openai");
  EXPECT_EQ(anthropic, "");
  // One shared state per id: a hover recorded through one handle shows through the other.
  v.mouse_state("nav_account").update([](auto& s) { s.is_hovered = true; });
  EXPECT_TRUE(v.mouse_state("nav_account").get().is_hovered);
  EXPECT_FALSE(v.mouse_state("nav_about").get().is_hovered);
}

}  // namespace
}  // namespace kelmora::settings_window::testing
