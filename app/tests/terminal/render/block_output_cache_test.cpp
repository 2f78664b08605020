#include "kelmora/terminal/render/block_output_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "block_list_fixture.hpp"

namespace kelmora::terminal::render {
namespace {

model::SharedOutput stored_output(std::size_t lines, bool cut) {
  std::vector<model::OutputLine> stored;
  for (std::size_t i = 0; i < lines; ++i) stored.push_back(testing::plain_line(std::to_string(i)));
  auto sealed = std::make_shared<model::SealedOutput>(stored);
  sealed->set_start_cut(cut);
  return model::SharedOutput(std::move(sealed));
}

// The marker line opens the shown lines of an output that lost its start, and only of
// such an output: one of exactly the kept length that was never cut shows its lines alone.
// The filter's hit count leaves the marker out.
TEST(BlockOutputCache, TheCutMarkerOpensOnlyAnOutputThatLostItsStart) {
  struct Case {
    std::size_t lines;
    bool cut;
  };
  const Case cases[] = {
      {3, false}, {model::kSealedLineLimit, false}, {model::kSealedLineLimit, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lines << (c.cut ? " cut" : " whole"));
    BlockOutputCache cache;
    const model::SharedOutput output = stored_output(c.lines, c.cut);
    const SharedLines shown = cache.shown_lines(1, output, nullptr, theme::kDarkThemeColors);
    ASSERT_EQ(shown->size(), c.lines + (c.cut ? 1 : 0));
    EXPECT_EQ(shown->front().text() == truncation_marker_text(), c.cut);
    EXPECT_EQ(shown->back().text(), std::to_string(c.lines - 1));
    console::BlockFilter filter;
    filter.query = "2";
    // "2" and every stored number holding the digit.
    std::size_t holding = 0;
    for (std::size_t i = 0; i < c.lines; ++i)
      holding += std::to_string(i).find('2') != std::string::npos;
    EXPECT_EQ(cache.filter_hits(1, output, filter, theme::kDarkThemeColors), holding);
  }
}

}  // namespace
}  // namespace kelmora::terminal::render
