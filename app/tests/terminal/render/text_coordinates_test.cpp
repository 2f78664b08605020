// Points of the block list to text positions and back, over loose output, command blocks
// (wrapped and with wide characters), agent blocks and the prompt, with the bottom
// alignment of a short list; and the document order of positions.

#include <gtest/gtest.h>

#include "../view/app_fixture.hpp"
#include "block_list_fixture.hpp"

namespace kelmora::terminal::render {
namespace {

namespace el = pembraui_core::elements;
using pembraui_core::core::Vector2F;
using testing::basic_state;
using testing::Entry;
using testing::set_items;
using testing::shared;

// Loose output (2 lines) at 0..40, command block 7 at 40..188 (header 70, 20 padding,
// lines "ab", "漢字x" and a 30-column line that wraps at 20 columns into 2 rows), agent
// block 3 at 188..300, prompt at 300..340: 340 px of content in a 400 px viewport, so
// everything sits 60 px down. The element is 174 px wide: (174 - 14) / 8 = 20 columns.
class TextCoordinatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BlockListState state = basic_state(400);
    set_items(state, {{2, 0, 40}, {0, 7, 148}, {1, 3, 112}, {5, 0, 40}});
    state.loose_lines = *shared({"loose one", "loose two"});
    state.outputs[7] = {shared({"ab", "\u6f22\u5b57x", std::string(30, 'w')}), 1, std::nullopt};
    state.outputs[agent_text_key(3)] = {shared({"agent says"}), 1, std::nullopt};
    state.prompt = PromptSnapshot{*shared({"$ ls"}), 0, 4, true};
    element_ = std::make_unique<BlockListElement>(std::move(state));
    app_.layout_and_paint(*element_, {174, 400});
  }
  view::testing::HeadlessApp app_;
  std::unique_ptr<BlockListElement> element_;
};

TEST_F(TextCoordinatesTest, PointsMapToTextPositions) {
  struct Case {
    Vector2F point;
    std::optional<TextPosition> expected;
  };
  const Case cases[] = {
      {{10, 30}, std::nullopt},                    // above the bottom-aligned list
      {{16, 60 + 8 + 1}, TextPosition{-1, 0, 0}},  // loose output, first cell
      {{16 + 8 * 3 + 1, 60 + 8 + 17}, TextPosition{-1, 1, 3}},
      {{500, 60 + 8 + 17}, TextPosition{-1, 1, 9}},  // right of the line: its width
      {{50, 60 + 2}, TextPosition{-1, 0, 0}},        // the padding above the text
      {{40, 100 + 30}, TextPosition{7, 0, 0}},       // the header
      {{14 + 8 + 1, 100 + 70 + 20 + 1}, TextPosition{7, 0, 1}},
      {{14 + 8 * 2 + 1, 100 + 70 + 20 + 17}, TextPosition{7, 1, 2}},   // past one wide char
      {{14 + 8 * 3 + 1, 100 + 70 + 20 + 33}, TextPosition{7, 2, 3}},   // first row of the wrap
      {{14 + 8 * 3 + 1, 100 + 70 + 20 + 49}, TextPosition{7, 2, 23}},  // its second row
      {{30, 248 + 20}, TextPosition{agent_text_key(3), 0, 0}},         // the agent band
      {{16 + 8 * 5 + 1, 248 + 78 + 2}, TextPosition{agent_text_key(3), 0, 5}},
      {{16 + 8 * 2 + 1, 360 + 8 + 3}, TextPosition{-2, 0, 2}},
      {{16, 400}, std::nullopt},  // below the last item
  };
  for (const Case& c : cases) {
    EXPECT_EQ(element_->text_position_at(c.point), c.expected) << c.point.x << "," << c.point.y;
  }
}

TEST_F(TextCoordinatesTest, CellCentresFollowTheSameGeometry) {
  struct Case {
    TextPosition position;
    std::optional<Vector2F> expected;
  };
  const Case cases[] = {
      {{-2, 0, 5}, Vector2F{16 + 5.5f * 8, 360 + 8 + 8}},
      {{-1, 1, 0}, Vector2F{16 + 4, 60 + 8 + 16 + 8}},
      {{7, 1, 2}, Vector2F{14 + 2.5f * 8, 100 + 70 + 20 + 16 + 8}},
      // Column 23 of the wrapped line is column 3 of its second row, two rows below line 1.
      {{7, 2, 23}, Vector2F{14 + 3.5f * 8, 100 + 70 + 20 + 48 + 8}},
      {{agent_text_key(3), 0, 0}, std::nullopt},  // agent text has no cell centres
      {{99, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(element_->text_cell_center(c.position), c.expected)
        << c.position.key << ":" << c.position.line;
  }
  // A centre maps back to its position.
  for (const TextPosition p :
       {TextPosition{7, 2, 23}, TextPosition{-1, 1, 4}, TextPosition{-2, 0, 3}}) {
    EXPECT_EQ(element_->text_position_at(*element_->text_cell_center(p)), p);
  }
}

TEST_F(TextCoordinatesTest, LineTopsAndDocumentOrder) {
  EXPECT_EQ(element_->line_top(-1, 1), 60 + 8 + 16);
  EXPECT_EQ(element_->line_top(7, 2), 100 + 70 + 20 + 32);  // wrapping not counted
  EXPECT_EQ(element_->line_top(agent_text_key(3), 0), 248 + 78);
  EXPECT_EQ(element_->line_top(42, 0), std::nullopt);

  const TextPosition loose{-1, 1, 0}, block{7, 0, 1}, agent{agent_text_key(3), 0, 0},
      prompt{-2, 0, 0};
  struct Case {
    TextPosition first, second, start;
  };
  const Case cases[] = {
      {block, loose, loose},   // loose output first whatever the drag direction
      {prompt, block, block},  // the prompt always ends a selection
      {agent, block, block},   // the tree order, not the (negative) agent key
      {{7, 2, 0}, {7, 1, 5}, {7, 1, 5}},
      {{7, 1, 5}, {7, 1, 5}, {7, 1, 5}},
      {{500, 0, 0}, {400, 0, 0}, {400, 0, 0}},  // not in the tree: by key
  };
  for (const Case& c : cases)
    EXPECT_EQ(element_->order_positions(c.first, c.second).first, c.start);
}

// An agent block between a command block and the prompt: a selection into it copies its
// kept text lines, one out of it stops before the prompt, and both ways round copy alike.
TEST_F(TextCoordinatesTest, SelectionsRunIntoAndOutOfAnAgentBlock) {
  const Vector2F in_block{14 + 8 + 1, 100 + 70 + 20 + 1};  // block 7, line 0, column 1
  const Vector2F agent_start{30, 248 + 20};                // the agent's band: column 0
  const Vector2F agent_five{16 + 8 * 5 + 1, 248 + 78 + 2};
  const Vector2F in_prompt{16 + 8 * 2 + 1, 360 + 8 + 3};
  const std::string wrapped(30, 'w');
  struct Case {
    const char* what;
    Vector2F from;
    Vector2F to;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"from a block into the agent's text", in_block, agent_five,
       "b\n\u6f22\u5b57x\n" + wrapped + "\nagent"},
      {"the same backwards", agent_five, in_block, "b\n\u6f22\u5b57x\n" + wrapped + "\nagent"},
      {"within the agent's text", agent_start, agent_five, "agent"},
      {"from the agent's text into the prompt", agent_five, in_prompt, " says\n"},
  };
  for (const Case& c : cases) {
    const auto fragments = element_->get_selection(c.from, c.to, el::SelectionMode::Linear);
    std::optional<std::string> copied;
    if (fragments && fragments->size() == 1) copied = fragments->front().text;
    EXPECT_EQ(copied, c.expected) << c.what;
  }
}

TEST(TextCoordinates, WithoutCellWidthEveryColumnIsZero) {
  view::testing::HeadlessApp app;
  BlockListState state = basic_state(40);
  state.cell_width = 0;
  set_items(state, {{2, 0, 40}});
  state.loose_lines = *shared({"some text"});
  BlockListElement element(std::move(state));
  app.layout_and_paint(element, {300, 40});
  EXPECT_EQ(element.text_position_at({200, 9}), (TextPosition{-1, 0, 0}));
}

TEST(TextCoordinates, UnpaintedElementHasNoPositions) {
  BlockListState state = basic_state(40);
  set_items(state, {{2, 0, 40}});
  BlockListElement element(std::move(state));
  EXPECT_EQ(element.text_position_at({20, 20}), std::nullopt);
}

}  // namespace
}  // namespace kelmora::terminal::render
