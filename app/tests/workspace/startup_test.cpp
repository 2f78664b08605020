#include "workspace/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelmora::workspace {
namespace {

// Services that only note their names; spawned bodies run at once, after a note of
// the thread they were given.
StartupServices recording(std::vector<std::string>& log) {
  StartupServices s;
  auto step = [&log](std::string name) { return [&log, name] { log.push_back(name); }; };
  s.apply_pending_update = step("pending-update");
  s.register_uri_scheme = step("uri-scheme");
  s.init_persistence = step("persistence");
  s.start_correction_bridge = step("corrections");
  s.connect_mcp_servers = step("mcp");
  s.apply_typography = step("typography");
  s.apply_index_settings = step("index");
  s.check_for_update = step("update-check");
  s.spawn = [&log](std::string name, std::function<void()> body) {
    log.push_back("thread " + name);
    body();
  };
  return s;
}

TEST(StartBackgroundServices, RunsEveryStepInOrder) {
  std::vector<std::string> log;
  start_background_services(false, recording(log));
  EXPECT_EQ(log, (std::vector<std::string>{"pending-update", "uri-scheme", "persistence",
                                           "corrections", "thread kelmora-mcp-connect", "mcp",
                                           "typography", "index", "thread kelmora-update-check",
                                           "update-check"}));
}

TEST(StartBackgroundServices, DeepLinkStartSkipsOnlyTheUpdateHandOff) {
  std::vector<std::string> log;
  start_background_services(true, recording(log));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "uri-scheme");
  EXPECT_EQ(log.size(), 9u);
}

TEST(StartBackgroundServices, MissingServicesAreSkipped) {
  std::vector<std::string> log;
  auto services = recording(log);
  services.init_persistence = nullptr;
  services.connect_mcp_servers = nullptr;
  start_background_services(false, services);
  EXPECT_EQ(std::ranges::count(log, std::string("persistence")), 0);
  EXPECT_EQ(std::ranges::count(log, std::string("thread kelmora-mcp-connect")), 0);
  EXPECT_EQ(log.back(), "update-check");
}

TEST(TerminalTypography, ClampsSizeAndLineHeight) {
  struct Case {
    float size;
    std::uint32_t pct;
    TerminalTypography expected;
  } cases[] = {
      {8, 120, {10, 1.2f, 1.2f}},
      {24, 90, {20, 1.0f, 1.0f}},
      {13.5f, 250, {13.5f, 2.0f, 2.0f}},
      {14, 100, {14, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_typography(c.size, c.pct), c.expected) << c.size << " " << c.pct;
  }
}

TEST(TerminalTypography, UnsetSizeReadsAsDefault) {
  set_terminal_typography({});
  EXPECT_EQ(terminal_font_size(), kDefaultTerminalFontSize);
  set_terminal_typography(terminal_typography(8, 150));
  EXPECT_EQ(terminal_font_size(), 10);
  EXPECT_EQ(terminal_line_height(), 1.5f);
  EXPECT_EQ(ui_line_height_ratio(), 1.5f);
}

TEST(DevTerminal, OnlyOneOrTrueInAnyCase) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"TRUE", true}, {"true", true}, {"TrUe", true}, {"1", true},
               {"yes", false}, {"on", false},  {" 1", false},  {"1 ", false},
               {"", false},    {"truee", false}, {nullptr, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(dev_terminal_requested(c.value), c.on) << (c.value ? c.value : "(absent)");
  }
}

}  // namespace
}  // namespace kelmora::workspace
