/*
 * Checks the short texts around the terminal input, the rows of the command history pop-up and the
 * spinner images against fixed expected results. The text and row tests pass plain values to free
 * functions and compare exact strings, numbers or index lists, so a change of wording, symbol or
 * rounding has to be made here as well. The spinner test is different: it reads the icon files
 * from the source tree, renders them and samples pixels, so it needs those files at run time.
 */
#include "kelmora/terminal/view/input/input_header.hpp"
#include "kelmora/terminal/view/popups/cmd_history_popup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include <fmt/format.h>

#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/image_cache/image_decode.hpp"

namespace kelmora::terminal::view {
namespace {

// The unit is chosen before rounding, which is why 999,999 reads "1000.0K" and not "1.0M". Ties
// are settled on the exact decimal value: 1.25 goes down to 1.2, 1.35 up to 1.4 and 2.45 down to
// 2.4. Formatting the quotient as a double would print 2.5M for 2,450,000, because the nearest
// double to 2.45 lies slightly above it.
TEST(InputHeaderTexts, TokenCountsRoundToOneDecimalWithTiesToEven) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {{0, "0"},
                                                                    {999, "999"},
                                                                    {1000, "1.0K"},
                                                                    {12'345, "12.3K"},
                                                                    {12'400, "12.4K"},
                                                                    {1'250, "1.2K"},
                                                                    {1'350, "1.4K"},
                                                                    {999'999, "1000.0K"},
                                                                    {1'500'000, "1.5M"},
                                                                    {2'450'000, "2.4M"},
                                                                    {2'450'001, "2.5M"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(format_token_count(n), text) << n;
}

// The level follows the rounded percentage, not the exact ratio: 149,000 of 200,000 is 74.5%,
// becomes 75 and is already High, while 148,999 stays at 74 and Normal although both texts show
// 149.0K. An overfull window is capped, so 250,000 of 200,000 gives 100% instead of 125%, but the
// text keeps the real token count.
TEST(InputHeaderTexts, TheContextMeterRoundsHalvesUpAndWarnsFromThreeQuarters) {
  using Level = ContextMeter::Level;
  const struct {
    std::uint64_t tokens;
    std::uint64_t window;
    std::uint32_t percent;
    Level level;
    const char* text;
  } cases[] = {
      {45'200, 200'000, 23, Level::Normal, "23% · 45.2K/200.0K"},
      {148'999, 200'000, 74, Level::Normal, "74% · 149.0K/200.0K"},
      {149'000, 200'000, 75, Level::High, "75% · 149.0K/200.0K"},  // 74.5
      {150'000, 200'000, 75, Level::High, "75% · 150.0K/200.0K"},
      {179'000, 200'000, 90, Level::Full, "90% · 179.0K/200.0K"},  // 89.5
      {250'000, 200'000, 100, Level::Full, "100% · 250.0K/200.0K"},
  };
  for (const auto& c : cases) {
    const auto meter = context_meter(c.tokens, c.window);
    // Must be an ASSERT, since the next lines dereference the optional.
    ASSERT_TRUE(meter) << c.tokens;
    EXPECT_EQ(meter->percent, c.percent) << c.tokens;
    EXPECT_EQ(meter->level, c.level) << c.tokens;
    EXPECT_EQ(meter->text, c.text);
  }
  // No tokens yet, or an unknown window of zero, gives no meter at all; the second case has no
  // ratio to compute.
  EXPECT_FALSE(context_meter(0, 200'000));
  EXPECT_FALSE(context_meter(45'200, 0));
}

// The pop-up's rows: as many as its height holds (3 to 40), the window following the
// selection, newest at the bottom.
TEST(CmdHistoryPopup, TheRowWindowFollowsTheSelectionNewestAtTheBottom) {
  using Rows = std::vector<std::size_t>;
  EXPECT_EQ(cmd_history_shown_rows(20, 0, 240), (Rows{5, 4, 3, 2, 1, 0}));
  // The window moves only as far as the selection requires: six rows with entry 9 selected start
  // at 9 - 6 + 1 = 4, which puts the selection in the top row. Index 0 is the newest entry.
  EXPECT_EQ(cmd_history_shown_rows(20, 9, 240), (Rows{9, 8, 7, 6, 5, 4}));
  EXPECT_EQ(cmd_history_shown_rows(20, 0, 160), (Rows{2, 1, 0}));
  EXPECT_EQ(cmd_history_shown_rows(30, 0, 640).size(), 20u);
  // The minimum of three rows does not pad a short history: two entries give two rows.
  EXPECT_EQ(cmd_history_shown_rows(2, 0, 240), (Rows{1, 0}));
  EXPECT_EQ(cmd_history_shown_rows(5, 0, 10), (Rows{2, 1, 0}));  // never fewer than three
  EXPECT_EQ(cmd_history_shown_rows(100, 0, 5000).size(), 40u);   // nor more than forty
}

// With detection on, the tips describe a cycle: a click pins the detected mode, a pinned shell
// becomes a pinned agent, and a pinned agent returns to automatic. With detection off the tip is
// the same in both rows, but the padlock still appears when the mode is locked.
TEST(InputHeaderTexts, TheInputModeChipSaysWhatAClickWillDo) {
  struct Case {
    bool agent, locked, auto_detect;
    std::string label, tip;
  };
  const std::vector<Case> cases = {
      {false, false, true, "auto · shell", "Auto-detecting — currently shell. Click to pin it."},
      {true, false, true, "auto · ✦ agent", "Auto-detecting — currently agent. Click to pin it."},
      {true, true, true, "🔒 ✦ agent", "Pinned to agent — click to return to auto-detect"},
      {false, true, true, "🔒 shell", "Pinned to shell — click to pin to agent"},
      {false, false, false, "shell", "Auto-detection is off in Settings — click to switch mode"},
      {true, true, false, "🔒 ✦ agent", "Auto-detection is off in Settings — click to switch mode"},
  };
  for (const Case& c : cases) {
    const InputModeTexts texts = input_mode_texts(c.agent, c.locked, c.auto_detect);
    EXPECT_EQ(texts.label, c.label);
    EXPECT_EQ(texts.tool_tip, c.tip);
  }
}

TEST(InputHeaderTexts, CountChipsShowOnlyWhatIsThereAndTurnIntoProgressWhileGitRuns) {
  git_status::GitRepoStatus clean;
  EXPECT_TRUE(git_count_chips(clean, GitOpState::None).empty());

  git_status::GitRepoStatus s;
  // Staged files are counted within the changed ones, so the first chip reads 2 and not 4.
  s.changed = 2;
  s.staged = 2;
  s.ahead = 3;
  s.behind = 1;
  auto chips = git_count_chips(s, GitOpState::None);
  // Stops the test before chips are indexed; their order is working tree, push, pull.
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].label, "● 2");
  EXPECT_EQ(chips[0].tool_tip, "2 staged · 0 modified · 0 untracked");
  EXPECT_EQ(chips[0].color, GitCountChip::Color::Green);  // everything is staged
  EXPECT_FALSE(chips[0].action.has_value());
  EXPECT_EQ(chips[1].label, "↑3");
  EXPECT_EQ(chips[1].tool_tip, "3 commit(s) to push — click to push to origin");
  EXPECT_EQ(chips[1].action, TerminalAction{actions::PushBranchChanges{}});
  EXPECT_EQ(chips[2].label, "↓1");
  EXPECT_EQ(chips[2].action, TerminalAction{actions::PullBranchChanges{}});

  // The label adds untracked files to changed ones, 2 + 1 = 3, and a single untracked file is
  // enough to turn the chip from green to yellow.
  s.untracked = 1;  // an untracked file: not everything is staged
  EXPECT_EQ(git_count_chips(s, GitOpState::None)[0].label, "● 3");
  EXPECT_EQ(git_count_chips(s, GitOpState::None)[0].color, GitCountChip::Color::Yellow);

  // A push runs: its chip shows it, active and not clickable, even with nothing ahead.
  s.ahead = 0;
  chips = git_count_chips(s, GitOpState::Pushing);
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[1].label, "↑ pushing…");
  EXPECT_EQ(chips[1].tool_tip, "Pushing to origin…");
  EXPECT_TRUE(chips[1].active);
  EXPECT_FALSE(chips[1].action.has_value());
  EXPECT_EQ(chips[2].label, "↓1");  // the pull chip keeps its normal form
  chips = git_count_chips(s, GitOpState::Pulling);
  // Only two chips remain, because nothing is ahead and no push is running; the running pull
  // replaces the "↓1" label.
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[1].label, "↓ pulling…");
}

// Units are cut off, not rounded: 119 seconds is still one minute and 3599 is 59 minutes. Below
// ten seconds no number is shown.
TEST(InputHeaderTexts, AgesReadInTheirLargestWholeUnit) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "just now"},    {9, "just now"},   {10, "10s ago"},   {59, "59s ago"},
      {60, "1m ago"},     {119, "1m ago"},   {3599, "59m ago"}, {3600, "1h ago"},
      {86399, "23h ago"}, {86400, "1d ago"}, {172800, "2d ago"}};
  for (const auto& [age, text] : cases) EXPECT_EQ(relative_time_text(age), text) << age;
}

// The last argument is a zero-based index into the names. An index past the end, or an empty list,
// leaves the name between the backticks empty.
TEST(InputHeaderTexts, TheWorkflowLineNamesTheArgumentBeingEdited) {
  EXPECT_EQ(workflow_argument_line("deploy", {"env", "tag"}, 1),
            "Workflow: deploy · Shift+Tab cycles args · editing `tag`");
  EXPECT_EQ(workflow_argument_line("deploy", {"env"}, 3),
            "Workflow: deploy · Shift+Tab cycles args · editing ``");
  EXPECT_EQ(workflow_argument_line("clean", {}, 0),
            "Workflow: clean · Shift+Tab cycles args · editing ``");
}

// Pending keys follow the mode after a space, and with none there is no trailing space.
TEST(InputHeaderTexts, VimBadgeAndDiffTip) {
  EXPECT_EQ(vim_badge_text(1, ""), "VIM INSERT");
  EXPECT_EQ(vim_badge_text(0, "d2"), "VIM NORMAL d2");
  EXPECT_EQ(vim_badge_text(3, ""), "VIM VLINE");
  EXPECT_EQ(diff_chip_tool_tip(12, 3), "+12 / -3 uncommitted lines — click to review and commit");
}

// Each of the twelve spinner frames is a three-quarter ring whose gap has turned a
// twelfth further than the frame before: frame k covers the ring from 30k degrees
// clockwise from the top for 270 degrees, and leaves the quarter after it empty.
TEST(SpinnerFrames, EachFrameIsAThreeQuarterArcTurnedAFurtherTwelfth) {
  namespace ic = pembraui_core::image_cache;
  // Four pixels for each unit of the 24-unit drawing, so sample points land well inside the
  // stroke.
  constexpr std::uint32_t kSide = 96;
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    const auto path = kelmora_common::testing::source_dir() / "kelmora_assets" / "assets" /
                      "icons" / fmt::format("spinner-{:02}.svg", k);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = ic::decode_image(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message();
    const auto* svg = std::get_if<ic::SvgDocument>(&*decoded);
    ASSERT_NE(svg, nullptr);
    auto raster = ic::rasterize_svg(*svg, kSide, kSide, ic::FitType::Stretch);
    ASSERT_TRUE(raster) << raster.error().message();
    // Coverage of the ring (radius 9 of 24) at `degrees` clockwise from the top.
    const auto alpha_at = [&](double degrees) {
      const double a = degrees * std::numbers::pi / 180.0;
      const double scale = kSide / 24.0;
      // Zero degrees is the top and angles grow clockwise, so x uses the sine and y subtracts the
      // cosine, as rows count downwards. At 0 degrees this is pixel (48, 12), at 90 degrees (84,
      // 48). Angles above 360 need no wrapping.
      const auto x = static_cast<std::uint32_t>((12 + 9 * std::sin(a)) * scale);
      const auto y = static_cast<std::uint32_t>((12 - 9 * std::cos(a)) * scale);
      // Four bytes per pixel in row order; offset 3 is alpha.
      return (*raster)->rgba[(static_cast<std::size_t>(y) * kSide + x) * 4 + 3];
    };
    const double start = 30.0 * k;
    for (double along : {15.0, 135.0, 255.0}) EXPECT_GT(alpha_at(start + along), 200) << along;
    // The samples stay 30 degrees away from both ends of the gap, clear of blended edge pixels, so
    // exactly zero can be demanded. For frame 3 the gap runs from 360 to 450 degrees and the
    // samples lie at 390, 405 and 420.
    for (double gap : {300.0, 315.0, 330.0}) EXPECT_EQ(alpha_at(start + gap), 0) << gap;
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
