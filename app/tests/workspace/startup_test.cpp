#include "workspace/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::workspace {
namespace {

// Services that only note their names; spawned bodies run at once, after a note of
// the thread they were given.
StartupServices recording(std::vector<std::string>& log) {
  StartupServices s;
  auto step = [&log](std::string name) { return [&log, name] { log.push_back(name); }; };
  s.apply_pending_update = step("pending-update");
  s.read_builtin_workflows = step("workflows");
  s.read_theme_list = step("themes");
  s.register_uri_scheme = step("uri-scheme");
  s.init_persistence = step("persistence");
  s.start_correction_bridge = step("corrections");
  s.init_mcp_credentials = step("mcp-credentials");
  s.migrate_mcp_servers = step("mcp-migration");
  s.connect_mcp_servers = step("mcp");
  s.apply_typography = step("typography");
  s.apply_index_settings = step("index");
  s.check_for_update = step("update-check");
  s.remove_stale_hook_folders = step("hook-sweep");
  s.spawn = [&log](std::string name, std::function<void()> body) {
    log.push_back("thread " + name);
    body();
  };
  return s;
}

TEST(StartBackgroundServices, RunsEveryStepInOrder) {
  std::vector<std::string> log;
  start_background_services(false, recording(log));
  EXPECT_EQ(log, (std::vector<std::string>{"pending-update", "thread workflow-warmup", "workflows",
                                           "thread theme-warmup", "themes", "persistence",
                                           "mcp-credentials", "mcp-migration",
                                           "thread kelmora-mcp-connect", "mcp", "typography",
                                           "index", "thread kelmora-update-check", "update-check",
                                           "thread hook-sweeper", "hook-sweep"}));
}

TEST(StartBackgroundServices, DeepLinkStartSkipsOnlyTheUpdateHandOff) {
  std::vector<std::string> log;
  start_background_services(true, recording(log));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "thread workflow-warmup");
  EXPECT_EQ(log.size(), 15u);
}

// The URL scheme's registration and the correction bridge's warm-up wait for the first
// frame.
TEST(StartBackgroundServices, SlowSideServicesWaitForTheFirstFrame) {
  std::vector<std::string> log;
  const auto services = recording(log);
  start_background_services(false, services);
  const auto started = log.size();
  start_after_first_frame(services);
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(started), log.end()),
            (std::vector<std::string>{"thread url-scheme-reg", "uri-scheme", "corrections"}));
}

// The sign-in token's read starts before the other steps, so that it runs while they and
// the window are made; a start with a deep link starts it too.
TEST(StartBackgroundServices, TheSignInTokenReadStartsFirstAfterTheUpdateHandOff) {
  for (bool deep_link : {false, true}) {
    std::vector<std::string> log;
    auto services = recording(log);
    services.prefetch_sign_in_token = [&log] { log.push_back("token-prefetch"); };
    start_background_services(deep_link, services);
    ASSERT_EQ(std::ranges::count(log, std::string("token-prefetch")), 1) << deep_link;
    const auto at = std::ranges::find(log, std::string("token-prefetch")) - log.begin();
    EXPECT_EQ(at, deep_link ? 0 : 1);
    if (!deep_link) {
      EXPECT_EQ(log.front(), "pending-update");
    }
  }
}

TEST(StartBackgroundServices, MissingServicesAreSkipped) {
  std::vector<std::string> log;
  auto services = recording(log);
  services.init_persistence = nullptr;
  services.connect_mcp_servers = nullptr;
  start_background_services(false, services);
  EXPECT_EQ(std::ranges::count(log, std::string("persistence")), 0);
  EXPECT_EQ(std::ranges::count(log, std::string("thread kelmora-mcp-connect")), 0);
  EXPECT_EQ(log.back(), "hook-sweep");
}

// The start-up profile tells each step's time and where it ended, from the start of the
// process, at debug, once.
TEST(StartupProfile, LogsEachStepOnceTimedFromTheProcessStart) {
  kelmora_common::testing::LogCapture logs;
  StartupProfile profile;
  profile.mark("first step");
  profile.mark("second step");
  profile.finish("first frame");
  profile.finish("first frame again");
  const auto steps = profile.steps();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[2].first, "first frame");
  // The test program had started (and run earlier tests) before the profile was made.
  EXPECT_GT(steps[0].second.count(), 0);
  EXPECT_LE(steps[0].second, steps[1].second);
  EXPECT_LE(steps[1].second, steps[2].second);
  for (const char* step :
       {"[startup] first step: ", "[startup] second step: ", "[startup] first frame: "}) {
    EXPECT_TRUE(logs.contains(step)) << step;
  }
  EXPECT_FALSE(logs.contains("first frame again"));
}

// The program's typography step reads the settings snapshot through the panes' clamps; a
// size that is not a number becomes the default instead of reaching every layout.
TEST(StandardStartup, TypographyStepClampsTheEditorSettings) {
  kelmora_common::testing::TempHome home;
  struct Case {
    float size;
    std::uint32_t pct;
    float applied_size;
    float ratio;
  } cases[] = {{8, 90, 10, 1.0f},
               {24, 250, 20, 2.0f},
               {13.5f, 120, 13.5f, 1.2f},
               {std::nanf(""), 150, 14, 1.5f}};
  const auto step = StartupServices::standard().apply_typography;
  for (const auto& c : cases) {
    settings::EditorSettings editor;
    editor.terminal.font_size = c.size;
    editor.terminal.line_height_pct = c.pct;
    (void)settings::EditorSettings::save(editor);
    step();
    EXPECT_EQ(terminal::view::terminal_font_size(), c.applied_size) << c.size;
    EXPECT_FLOAT_EQ(terminal::view::global_line_height_ratio(), c.ratio) << c.pct;
    EXPECT_FLOAT_EQ(pembraui_core::ui_components::line_height_ratio(), c.ratio) << c.pct;
  }
  terminal::view::set_terminal_font_size(0);
}

// Servers an older version kept in app_settings.json are in mcp.json after the start-up's
// migration step, and a second start leaves mcp.json as the user left it.
TEST(StandardStartup, TheMigrationStepMovesLegacyServersToTheServerFileOnce) {
  kelmora_common::testing::TempHome home;
  std::filesystem::create_directories(settings::app_settings_path().parent_path());
  ASSERT_TRUE(kelmora_common::write_file_atomically(
      settings::app_settings_path(),
      R"({"mcp_servers": [{"name": "fs", "command": "mcp-fs", "args": ["/tmp"]}]})"));
  const auto step = StartupServices::standard().migrate_mcp_servers;
  step();
  const auto migrated = agent::mcp::load_mcp_servers_file();
  ASSERT_EQ(migrated.size(), 1u);
  EXPECT_EQ(migrated[0].name, "fs");
  EXPECT_EQ(migrated[0].command, "mcp-fs");
  ASSERT_TRUE(agent::mcp::save_mcp_servers_file({}));
  step();
  EXPECT_TRUE(agent::mcp::load_mcp_servers_file().empty());
}

TEST(DevTerminal, OnlyOneOrTrueInAnyCase) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"TRUE", true}, {"true", true},   {"TrUe", true},  {"1", true},
               {"yes", false}, {"on", false},    {" 1", false},   {"1 ", false},
               {"", false},    {"truee", false}, {nullptr, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(dev_terminal_requested(c.value), c.on) << (c.value ? c.value : "(absent)");
  }
}

}  // namespace
}  // namespace kelmora::workspace
