// Edit-diff cards within their line budget, and the turn tally of reads, commands and edits.

#include <gtest/gtest.h>

#include "kelmora/terminal/rich_output/edit_diff_card.hpp"
#include "scene_host.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace sc = pembraui_core::scene;
namespace tools = agent::tools;
using testing::SceneHost;

// Lines cycle through added, removed and context, so the counts follow from the number: 5 lines
// give 2 added, 2 removed and 1 context; 20 give 7, 7 and 6. The comparisons add 0 or 1 to the
// totals.
tools::FileDiff file_of(std::string path, std::size_t lines, bool truncated = false) {
  tools::FileDiff file;
  file.path = std::move(path);
  for (std::size_t i = 0; i < lines; ++i) {
    const auto kind = i % 3 == 0   ? tools::DiffLineKind::Add
                      : i % 3 == 1 ? tools::DiffLineKind::Remove
                                   : tools::DiffLineKind::Context;
    file.lines.push_back({kind, "line " + std::to_string(i)});
    file.added += kind == tools::DiffLineKind::Add;
    file.removed += kind == tools::DiffLineKind::Remove;
  }
  file.truncated = truncated;
  return file;
}

class EditDiffCardTest : public ::testing::Test {
 protected:
  // A skip here returns before the host is made, and gtest then does not run the test body, so the
  // tests can use host_ without checking it.
  void SetUp() override {
    if (!SceneHost::font()) GTEST_SKIP() << "JetBrains Mono is not installed";
    look_.font = *SceneHost::font();
    host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{480, 1600});
  }

  struct Drawn {
    std::size_t cards = 0;
    std::size_t tinted_lines = 0;  // added and removed rows
  };
  // Counts cards and changed rows by their colours in the painted scene: a card has a 1 px border
  // over the tint of 5, a changed row a green or red background at alpha 28. Context rows have
  // neither colour and are not counted. These values repeat those of the drawing code and have to
  // change along with it.
  Drawn draw(const tools::EditDiff& diff, bool expanded) {
    const RichLook look = look_;
    host_->show([diff, expanded, look] { return render_edit_diff(diff, expanded, look); });
    Drawn drawn;
    const auto scene = host_->frame();
    const auto green = with_alpha(look_.colors.normal[2], 28);
    const auto red = with_alpha(look_.colors.normal[1], 28);
    for (const sc::Layer* layer : scene->layers()) {
      for (const sc::Rect& r : layer->rects) {
        if (r.border.width == 1 && r.background.start_color == tint(look_.colors, 5)) ++drawn.cards;
        if (r.background.start_color == green || r.background.start_color == red) {
          ++drawn.tinted_lines;
        }
      }
    }
    return drawn;
  }

  RichLook look_;
  std::unique_ptr<SceneHost> host_;
};

TEST_F(EditDiffCardTest, TheBudgetOf22LinesSpansAllFilesUntilExpanded) {
  struct Case {
    const char* name;
    std::vector<std::size_t> files;
    bool expanded;
    std::size_t cards;
    std::size_t changed_rows;  // rows of added or removed lines shown
  };
  // Of each file's lines, two of every three are changes (add, remove, context, ...).
  const auto changes = [](std::size_t n) { return n - n / 3; };
  // Collapsed, the 20 lines of the first file leave 2 of the 22 for the second, both of them
  // changes, so 14 + 2 rows show and the third file gets no card. Expanded, it is 14 + 4 + 5. An
  // empty file uses up no lines: it has a card while budget is left and none once 22 lines are
  // spent.
  const Case cases[] = {
      {"20, 5 and 7 collapsed", {20, 5, 7}, false, 2, changes(20) + changes(2)},
      {"20, 5 and 7 expanded", {20, 5, 7}, true, 3, changes(20) + changes(5) + changes(7)},
      {"22 then an empty file", {22, 0}, false, 1, changes(22)},
      {"an empty file with budget left", {0, 3}, false, 2, changes(3)},
      {"no files", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    tools::EditDiff diff;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      diff.files.push_back(file_of("src/f" + std::to_string(i) + ".cpp", c.files[i]));
    }
    const Drawn drawn = draw(diff, c.expanded);
    EXPECT_EQ(drawn.cards, c.cards) << c.name;
    EXPECT_EQ(drawn.tinted_lines, c.changed_rows) << c.name;
  }
}

TEST_F(EditDiffCardTest, TheTruncationNoteShowsOnlyWhenAllRecordedLinesAreShown) {
  tools::EditDiff diff;
  // At 60 lines the file is well over the budget of 22, so the collapsed card leaves out recorded
  // lines.
  diff.files.push_back(file_of("big.txt", 60, /*truncated=*/true));
  const RichLook look = look_;
  const auto note_color = text_colour(look_.colors, 102);
  const auto has_note = [&](bool expanded) {
    host_->show([diff, expanded, look] { return render_edit_diff(diff, expanded, look); });
    const auto scene = host_->frame();
    // The note is the last glyph run of the card, at 11.5 in the faint colour.
    for (const sc::Layer* layer : scene->layers()) {
      for (const sc::Glyph& g : layer->glyphs) {
        // Colour and size must both match; either one alone could belong to other text of the
        // card.
        if (g.color == note_color && g.glyph_key.font_size < 12.0f) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has_note(true));
  EXPECT_FALSE(has_note(false));
}

// Whichever separator comes last counts, even when a path mixes both kinds, and a path ending in
// one has an empty name. The total is over all stored lines, context included: 20 + 5, not the 18
// changed ones.
TEST(EditDiffTextTest, FileNamesAndLineTotals) {
  EXPECT_EQ(diff_file_name("src/app/main.cpp"), "main.cpp");
  EXPECT_EQ(diff_file_name("C:\\work\\x.rs"), "x.rs");
  EXPECT_EQ(diff_file_name("a\\b/c\\d.txt"), "d.txt");
  EXPECT_EQ(diff_file_name("plain"), "plain");
  EXPECT_EQ(diff_file_name("dir/"), "");
  tools::EditDiff diff;
  diff.files = {file_of("a", 20), file_of("b", 5)};
  EXPECT_EQ(diff_line_total(diff), 25u);
}

TEST(TurnTallyTest, CountsReadsCommandsAndChangedLines) {
  tools::EditDiff patch;
  // The files carry counts but no lines, so the tally must take its numbers from the counts.
  patch.files.push_back({"src/a.cpp", 3, 1, {}, false});
  patch.files.push_back({"src/b.cpp", 0, 5, {}, false});
  tools::EditDiff second_edit;
  second_edit.files.push_back({"src/a.cpp", 2, 0, {}, false});
  TurnTally tally;
  tally_turn_tool_activity("apply_patch", "call-1", patch, tally);
  tally_turn_tool_activity("edit_file", "call-with-no-diff-anywhere", std::nullopt, tally);
  tally_turn_tool_activity("Edit File", "call-3", second_edit, tally);
  tally_turn_tool_activity("mcp__files__read_file", "call-4", std::nullopt, tally);
  tally_turn_tool_activity("read_multiple_files", "call-5", std::nullopt, tally);
  tally_turn_tool_activity("run_command", "call-6", std::nullopt, tally);
  tally_turn_tool_activity("grep", "call-7", std::nullopt, tally);
  // A file edited twice appears once, while its lines add up: 3 + 0 + 2 added and 1 + 5 + 0
  // removed. An edit without a diff is entered under its call id, so it still counts as one
  // changed file. "Edit File" is treated like edit_file, and grep is neither a read nor a command.
  EXPECT_EQ(tally.changed_files,
            (std::set<std::string>{"src/a.cpp", "src/b.cpp", "call-with-no-diff-anywhere"}));
  EXPECT_EQ(tally.added, 5u);
  EXPECT_EQ(tally.removed, 6u);
  EXPECT_EQ(tally.reads, 2u);
  EXPECT_EQ(tally.commands, 1u);
}

// The kind and the server name are cut off, blanks become underscores and letters become lower
// case, beyond ASCII too. A bare "mcp__" leaves an empty name.
TEST(TurnTallyTest, CanonicalNamesLoseTheirPrefixes) {
  EXPECT_EQ(canonical_tool_name("mcp__github__Read_File"), "read_file");
  EXPECT_EQ(canonical_tool_name("mcp__"), "");
  EXPECT_EQ(canonical_tool_name("prompt__srv__Review Code"), "review_code");
  EXPECT_EQ(canonical_tool_name("resource__docs__ÜBER"), "über");
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
