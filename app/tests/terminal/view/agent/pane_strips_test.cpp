// What the pane's edits card, background-task strip and image viewer show and how large.

#include "kelmora/terminal/view/agent/pane_strips.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelmora::terminal::view {
namespace {

// A label holds at most two words, and an option ends it instead of being skipped: "python -m
// venv" gives "python", not "python venv". A path with slashes of either kind is cut to its last
// part. Empty and blank commands fall back to "command".
TEST(BackgroundTaskLabel, TakesTheCommandsFirstWordsThatAreNeitherPathsNorOptions) {
  const struct {
    std::string_view command;
    std::string_view label;
  } cases[] = {
      {"npm run dev", "npm run"},
      {"./build.sh --fast", "build.sh"},
      {"worker: refactor the parser", "worker: refactor"},
      {"python -m venv", "python"},
      {"cargo watch -x test", "cargo watch"},
      {"C:\\tools\\make.exe all", "make.exe"},
      {"  sleep   30  ", "sleep 30"},
      {"", "command"},
      {"   ", "command"},
      {std::string_view("abcdefghijklmnopqrstuvwxyz0123456789ABCD"),
       "abcdefghijklmnopqrstuvwxyz012345\u2026"},
      // Byte 32 falls inside the eleventh euro sign: the cut moves back before it.
      {"\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac",
       "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(background_task_label(c.command), c.label) << c.command;
  }
  // The limit counts bytes, not characters: 32 kept letters plus the ellipsis, which takes three
  // bytes in UTF-8, make 35.
  EXPECT_EQ(background_task_label("abcdefghijklmnopqrstuvwxyz0123456789ABCD").size(), 35u);
}

// Minutes run on past the hour: 3725 = 62 * 60 + 5 reads "62m 05s".
TEST(BackgroundElapsedText, SecondsUnderAMinuteThenMinutesAndPaddedSeconds) {
  const struct {
    std::uint64_t seconds;
    std::string_view text;
  } cases[] = {{0, "0s"},      {5, "5s"},      {59, "59s"},
               {60, "1m 00s"}, {65, "1m 05s"}, {3725, "62m 05s"}};
  for (const auto& c : cases) EXPECT_EQ(background_elapsed_text(c.seconds), c.text) << c.seconds;
}

TEST(BackgroundTaskRowText, SpinsWithTheSecondsAndMarksWorkers) {
  EXPECT_EQ(background_task_row_text({"t1", "npm run dev", 5, false}),
            "\u2834 agent running `npm run` \u2014 5s");
  // The frame is the seconds modulo 8: 65 = 8 * 8 + 1 shows frame 1, while 5 above shows frame 5.
  // The true flag adds the "background" suffix.
  EXPECT_EQ(background_task_row_text({"w-1", "worker: refactor the parser", 65, true}),
            "\u2819 agent running `worker: refactor` \u2014 1m 05s \u00b7 background");
  // Frame 7 is the last; 8 seconds start the turn again.
  EXPECT_TRUE(background_task_row_text({"t", "ls", 7, false}).starts_with("\u2827 "));
  EXPECT_TRUE(background_task_row_text({"t", "ls", 8, false}).starts_with("\u280b "));
}

// The result follows the status list, not the agent's: README.md is edited first here but comes
// out second. An edited path matches when it equals the status path or ends with it right after a
// slash, so "xsrc/b.rs" does not pass for "src/b.rs".
TEST(AgentChangedFiles, KeepsTheStatusOrderAndMatchesRootAndWholePaths) {
  const std::vector<git_status::GitFileStat> status = {
      {"a.rs", "src", "src/a.rs", 3, 1},
      {"b.rs", "src", "src/b.rs", 1, 0},
      {"README.md", "", "README.md", 2, 2},
      {"x.rs", "lib", "lib/x.rs", 9, 9},
  };
  // The agent names one file from the root, one by its whole path without the leading
  // slash; "xsrc/b.rs" and "other/lib/x.rsx" are other files.
  const std::vector<std::string> edited = {"README.md", "home/u/repo/src/a.rs", "xsrc/b.rs",
                                           "other/lib/x.rsx"};
  const auto files = agent_changed_files(status, edited);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "src/a.rs");
  EXPECT_EQ(files[1].path, "README.md");
  EXPECT_TRUE(agent_changed_files(status, {}).empty());
  EXPECT_TRUE(agent_changed_files({}, edited).empty());
}

// The maximum is 0.92 of the pane's width and 0.82 of its height, held between 368 x 246 and 1600
// x 1100. The minimum is 0.4 of that maximum, at most 360 x 260: for 1000 x 700, 0.4 * 920 = 368
// drops to 360, while 0.4 * 574 = 229.6 stays. A width that is not a number puts both axes on the
// floor, though 700 alone would give 574.
TEST(ViewerImageBounds, FollowThePaneWithinFloorsAndCeilings) {
  const float nan = std::nanf("");
  const struct {
    pembraui_core::core::Vector2F pane;
    pembraui_core::core::Vector2F min;
    pembraui_core::core::Vector2F max;
  } cases[] = {
      {{1000, 700}, {360, 229.6f}, {920, 574}},
      {{300, 200}, {147.2f, 98.4f}, {368, 246}},
      {{3000, 2000}, {360, 260}, {1600, 1100}},
      {{nan, 700}, {147.2f, 98.4f}, {368, 246}},
  };
  // The factors have no exact float form, hence the tolerance. A NaN in a bound fails too, since
  // no comparison with NaN holds.
  for (const auto& c : cases) {
    const ViewerImageBounds b = viewer_image_bounds(c.pane);
    EXPECT_NEAR(b.max.x, c.max.x, 0.01f) << c.pane.x << "x" << c.pane.y;
    EXPECT_NEAR(b.max.y, c.max.y, 0.01f) << c.pane.x << "x" << c.pane.y;
    EXPECT_NEAR(b.min.x, c.min.x, 0.01f) << c.pane.x << "x" << c.pane.y;
    EXPECT_NEAR(b.min.y, c.min.y, 0.01f) << c.pane.x << "x" << c.pane.y;
  }
}

// Entries 0 and 2 keep the default kind and are left out; the size is asserted first because the
// checks after it index the result.
TEST(ImageAttachments, TheImagesInListOrder) {
  std::vector<PromptAttachment> list(4);
  list[0].name = "notes.txt";
  list[1].name = "a.png";
  list[1].kind = PromptAttachment::Kind::Image;
  list[2].name = "b.txt";
  list[3].name = "b.png";
  list[3].kind = PromptAttachment::Kind::Image;
  const auto images = image_attachments(list);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]->name, "a.png");
  EXPECT_EQ(images[1]->name, "b.png");
}

}  // namespace
}  // namespace kelmora::terminal::view
