// The real program on a private X server: a font size written to the settings file while a
// pane is open reaches that pane when the program is asked to take the settings over. The
// bigger cells leave fewer columns and rows, and the shell is told so.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation_client.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::view {
namespace {

using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using kelmora::automation::testing::listening_port;
using kelmora::automation::testing::reply_of;
using kelmora::automation::testing::run_client;
using nlohmann::json;

const Env kDrivenWindow = {{"KELMORA_DEV_TERMINAL", std::nullopt},
                           {"KELMORA_AUTOMATION_PORT", "0"}};

json until(std::string line, std::string contains) {
  return {
      {"on", "a"}, {"until", std::move(line)}, {"contains", std::move(contains)}, {"timeout", 120}};
}

// Runs `command` in the pane in front and gives back its output once its block finished;
// `seen` gets the port's replies, for the failure message.
std::optional<std::string> output_of(int port, const std::string& command, std::string& seen) {
  const auto ran =
      run_client(port, {{{"open", "a"}},
                        until(json{{"cmd", "run"}, {"text", command}}.dump(), "\"ok\":true"),
                        until(R"({"cmd":"blocks"})", "\"command\":" + json(command).dump() +
                                                         ",\"complete\":true,\"exit_code\":0")});
  seen.clear();
  for (const auto& reply : ran) seen += reply + "\n";
  if (ran.size() != 2) return std::nullopt;
  for (const auto& block : reply_of(ran[1]).value("blocks", json::array())) {
    if (block.value("command", "") == command) return block.value("text", "");
  }
  return std::nullopt;
}

// "rows columns" as stty prints them.
std::optional<std::pair<int, int>> grid_of(const std::optional<std::string>& stty) {
  int rows = 0;
  int cols = 0;
  if (!stty || std::sscanf(stty->c_str(), "%d %d", &rows, &cols) != 2) return std::nullopt;
  return std::pair{rows, cols};
}

TEST(TypographyProgram, AFontSizeWrittenToTheSettingsFileReachesTheOpenPane) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kDrivenWindow, run));
  const int port = listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
  std::string seen;
  const auto before = grid_of(output_of(port, "stty size", seen));
  ASSERT_TRUE(before.has_value()) << seen << run->log();

  // As a user editing the file by hand would: the other settings stay as they are.
  const auto file = kelmora_common::paths::roaming_dir() / "settings.json";
  json settings = json::object();
  if (std::ifstream in(file); in) settings = json::parse(in, nullptr, false);
  ASSERT_TRUE(settings.is_object());
  settings["terminal"]["font_size"] = 20;
  std::ofstream(file) << settings.dump(2);
  const auto synced =
      run_client(port, {{{"open", "a"}}, {{"on", "a"}, {"send", R"({"cmd":"sync_settings"})"}}});
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_TRUE(reply_of(synced[0]).value("ok", false)) << synced[0];
  EXPECT_TRUE(wait_for_log(*run, "[settings] typography applied \u2014 size 20", 60s))
      << run->log();

  const auto after = grid_of(output_of(port, "stty  size", seen));
  ASSERT_TRUE(after.has_value()) << seen << run->log();
  EXPECT_LT(after->second, before->second);
  EXPECT_LT(after->first, before->first);
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::terminal::view
