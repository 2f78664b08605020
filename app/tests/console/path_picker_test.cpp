/*
 * Takes one PathPicker through idle calls, selection, refreshes and dismissal over a temporary
 * directory tree, and compares the events it reports with an exact sequence, so the order of the
 * steps matters.
 */
#include "console/path_picker.hpp"

#include <gtest/gtest.h>

#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::console {
namespace {

namespace fs = std::filesystem;

TEST(PathPicker, ShowsMovesAndDismisses) {
  kelmora_common::testing::TempHome home;
  const fs::path cwd = home.root() / "w";
  for (const char* dir : {"a1", "a2", "a3", "a4", "a5"}) fs::create_directories(cwd / dir);
  fs::create_directories(cwd / "src" / "main");
  std::vector<PathPickerEvent> events;
  PathPicker picker([&](PathPickerEvent e) { events.push_back(e); });

  picker.select_next();
  picker.dismiss();
  picker.refresh("ls zz", cwd, false);
  EXPECT_TRUE(events.empty());  // idle: nothing happens

  picker.refresh("ls ./a", cwd, false);
  ASSERT_TRUE(picker.active());
  ASSERT_EQ(picker.completions()->items.size(), 5u);
  // The selection starts at 0 and wraps both ways: back from 0 to 4, then forward from 4 to 0.
  picker.select_previous();
  EXPECT_EQ(picker.selected(), 4u);
  picker.select_next();
  EXPECT_EQ(picker.selected(), 0u);
  picker.select_next();
  // Repeating the same text still counts as an update and moves the selection from 1 back to 0.
  picker.refresh("ls ./a", cwd, false);
  EXPECT_EQ(picker.selected(), 0u);
  picker.refresh("ls ./zz", cwd, false);
  EXPECT_FALSE(picker.active());
  EXPECT_FALSE(picker.completions());
  // A refresh without matches closes an active picker with one Dismissed, whereas the idle calls
  // at the start reported nothing.
  EXPECT_EQ(events, (std::vector<PathPickerEvent>{
                        PathPickerEvent::Updated, PathPickerEvent::SelectionChanged,
                        PathPickerEvent::SelectionChanged, PathPickerEvent::SelectionChanged,
                        PathPickerEvent::Updated, PathPickerEvent::Dismissed}));

  picker.refresh("git st", cwd, true);
  EXPECT_EQ(picker.completions()->title, "Commands");
  // cat has no subcommands and no option begins with src/ma: the paths show instead.
  picker.refresh("cat src/ma", cwd, true);
  ASSERT_TRUE(picker.completions());
  EXPECT_EQ(picker.completions()->items.front().text, "main");
}

}  // namespace
}  // namespace kelmora::console
