// Requests checked against the pane: before a pane can take the commands about the view
// and its agent, every such request gets the same answer, whatever its arguments.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "automation/commands.hpp"
#include "automation/server.hpp"
#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/headless.hpp"

namespace kelmora::automation {
namespace {

using nlohmann::json;

// The reply to one request line while no pane exists yet.
json reply_without_pane(std::string_view line) {
  kelmora_common::ManualClock clock;
  auto loop = pembraui_core::core::HeadlessLoop::create(clock, 1);
  if (!loop) return json{{"setup", loop.error().message()}};
  ParsedCommand parsed = parse_command(line);
  if (auto* reply = std::get_if<json>(&parsed)) return *reply;
  if (std::holds_alternative<QuitCommand>(parsed)) return json{{"quit", true}};
  const PaneLocator nobody = [](pembraui_core::core::AppContext&) {
    return std::optional<pembraui_core::core::ViewHandle<terminal::view::TerminalView>>{};
  };
  json reply;
  loop->app().update([&](pembraui_core::core::AppContext& cx) {
    reply = run_pane_command(std::get<PaneCommand>(parsed), cx, nobody);
  });
  return reply;
}

TEST(AutomationCommandsTest, CommandsAboutTheViewWaitForThePaneWhateverTheirArguments) {
  const struct {
    std::string_view line;
    std::string_view error;
  } cases[] = {
      {R"({"cmd":"ui"})", "agent bridge not claimed yet"},
      {R"({"cmd":"ui","action":7})", "agent bridge not claimed yet"},
      {R"({"cmd":"agent"})", "agent bridge not claimed yet"},
      {R"({"cmd":"resolve_approval","approve":"yes"})", "agent bridge not claimed yet"},
      {R"({"cmd":"agent_state"})", "agent bridge not claimed yet"},
      {R"({"cmd":"auto_fix_last"})", "agent bridge not claimed yet"},
      // The shell's own commands check their arguments first.
      {R"({"cmd":"run"})", "run requires text"},
      {R"({"cmd":"context_probe"})", "context_probe requires query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reply_without_pane(c.line), json({{"error", c.error}, {"ok", false}}));
  }
}

// An unknown name is shown as a debug listing quotes it: by letter where one exists, as
// \u{hex} for other control and invisible characters, and as itself otherwise.
TEST(AutomationCommandsTest, AnUnknownCommandIsNamedInItsDebugForm) {
  const struct {
    std::string_view line;
    std::string_view error;
  } cases[] = {
      {R"({"cmd":"stop"})", R"(unknown cmd: Some("stop"))"},
      {R"({"cmd":"a\"b\\c"})", R"(unknown cmd: Some("a\"b\\c"))"},
      {R"({"cmd":"\t\n\r\u0000"})", R"(unknown cmd: Some("\t\n\r\0"))"},
      {R"({"cmd":"\b\f\u001f\u007f\u0085"})",
       R"(unknown cmd: Some("\u{8}\u{c}\u{1f}\u{7f}\u{85}"))"},
      {R"({"cmd":"x\u200by\u00a0\u0301"})", R"(unknown cmd: Some("x\u{200b}y\u{a0}\u{301}"))"},
      {R"({"cmd":"gr\u00fc\u00dfe \u65e5"})", "unknown cmd: Some(\"grüße 日\")"},
      {R"({"cmd":7})", "unknown cmd: None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reply_without_pane(c.line), json({{"error", c.error}, {"ok", false}}));
  }
}

// The port variable is a decimal number with at most a leading "+": anything else, a
// blank or a sign included, leaves the port closed.
TEST(AutomationPortTest, OnlyAnOptionalPlusAndDigitsUpTo65535AreAPort) {
  const struct {
    std::string_view text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"8123", 8123},
      {"+8123", 8123},
      {"0", 0},
      {"65535", 65535},
      {"007", 7},
      {"65536", std::nullopt},
      {"8123 ", std::nullopt},
      {" 8123", std::nullopt},
      {"-8123", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kelmora::automation
