/*
 * Checks the view models of two overlays, a workflow list and a command history list, and the
 * function that cuts a command into highlighted and plain runs. Each model is computed from the
 * entries, the selected index and the query, so the tests compare plain values and draw nothing.
 * History rows carry their command as the same kind of runs that highlight_runs returns.
 */
#include "console/search_overlays.hpp"

#include <gtest/gtest.h>

namespace kelmora::console {
namespace {

using Runs = std::vector<HighlightRun>;

TEST(WorkflowsOverlay, TitleRowsAndEmptyLine) {
  EXPECT_EQ(workflows_overlay_model({}, 0, "").title, "Workflows");
  const auto empty = workflows_overlay_model({}, 0, "git");
  EXPECT_EQ(empty.title, "Workflows: git");
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.empty_line, "No workflows found");

  const std::vector<std::pair<Workflow, float>> entries = {
      {{"Undo git add", "Unstages a file", "git reset {{file}}", {}}, 3.0F},
      {{"Git status", "", "git status", {}}, 2.0F},
  };
  const auto model = workflows_overlay_model(entries, 1, "git");
  EXPECT_FALSE(model.empty_line.has_value());
  // The selection marker is part of the title text here, with two spaces in its place on the other
  // row. An empty description turns into nullopt, not an empty string.
  EXPECT_EQ(model.rows, (std::vector<WorkflowOverlayRow>{
                            {"  Undo git add", "Unstages a file", false},
                            {"▶ Git status", std::nullopt, true},
                        }));
}

TEST(HistoryOverlay, TitleRowsCountsAndFixedLines) {
  const auto empty = history_overlay_model({}, 0, "");
  EXPECT_EQ(empty.magnifier, "\U0001F50D ");
  EXPECT_EQ(empty.title, "Recent commands");
  EXPECT_EQ(empty.empty_line, "No matches");
  EXPECT_EQ(empty.footer, "↑↓ navigate · Enter accept · Esc cancel");

  const std::vector<HistoryMatch> entries = {
      {"git status", {{0, 1}, {1, 2}, {2, 3}}, 1, 0, 1.0F},
      {"go test", {}, 12, 3, 0.5F},
  };
  const auto model = history_overlay_model(entries, 0, "git");
  EXPECT_EQ(model.title, "Search: git");
  ASSERT_EQ(model.rows.size(), 2u);
  EXPECT_EQ(model.rows[0].marker, "▶ ");
  EXPECT_TRUE(model.rows[0].selected);
  // The three touching ranges 0-1, 1-2 and 2-3 come out joined as one run, "git".
  EXPECT_EQ(model.rows[0].command, (Runs{{"git", true}, {" status", false}}));
  EXPECT_EQ(model.rows[0].uses, "×1");
  EXPECT_EQ(model.rows[1].marker, "  ");
  EXPECT_EQ(model.rows[1].command, (Runs{{"go test", false}}));
  EXPECT_EQ(model.rows[1].uses, "×12");
}

TEST(HistoryOverlay, HighlightsWholeCharacters) {
  // Ranges are half-open byte offsets. In "a▶z" the arrow takes bytes 1 to 3, so {4, 5} picks out
  // the z. The ill-formed byte \xff counts as a character of its own.
  struct Case {
    const char* text;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    Runs runs;
  } cases[] = {
      {"", {}, {}},
      {"ls", {}, {{"ls", false}}},
      // "é" takes bytes 3 and 4: a range that starts inside it does not pick it out.
      {"caf\xc3\xa9 x", {{3, 4}}, {{"caf", false}, {"\xc3\xa9", true}, {" x", false}}},
      {"caf\xc3\xa9 x", {{4, 5}}, {{"caf\xc3\xa9 x", false}}},
      {"a\xe2\x96\xb6z", {{0, 1}, {4, 5}}, {{"a", true}, {"\xe2\x96\xb6", false}, {"z", true}}},
      {"x\xff", {{1, 2}}, {{"x", false}, {"\xff", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(highlight_runs(c.text, c.ranges), c.runs);
  }
}

}  // namespace
}  // namespace kelmora::console
