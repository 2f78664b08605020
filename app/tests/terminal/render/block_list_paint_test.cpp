// Measuring and painting of the block list: the heights written to the view's maps, the
// failed-block tint, wrapping into rows, selection and the cursor, seen in the scene.

#include <gtest/gtest.h>

#include <algorithm>

#include "../view/app_fixture.hpp"
#include "block_list_fixture.hpp"
#include "kelmora/terminal/render/row_painter.hpp"
#include "kelmora_terminal/types.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"

namespace kelmora::terminal::render {
namespace {

namespace sc = pembraui_core::scene;
namespace fonts = pembraui_core::fonts;
using pembraui_core::core::Vector2F;
using testing::basic_state;
using testing::set_items;
using testing::shared;

std::vector<sc::RectF> rects_of_color(const sc::Scene& scene, sc::ColorU color) {
  std::vector<sc::RectF> out;
  for (const sc::Layer* layer : scene.layers()) {
    for (const sc::Rect& rect : layer->rects) {
      if (rect.background.kind == sc::Fill::Kind::Solid && rect.background.start_color == color) {
        out.push_back(rect.bounds);
      }
    }
  }
  return out;
}

TEST(BlockListMeasure, StoresHeightsThatChangedByMoreThanHalfAPixel) {
  view::testing::HeadlessApp app;
  struct Case {
    std::optional<float> before;
    std::size_t lines;
    bool written;
  };
  // 70 header + 20 padding + 16 per row.
  const Case cases[] = {
      {std::nullopt, 3, true},  // first seen: always written
      {138.0f, 3, false},       // 138 measured, 138 stored
      {137.6f, 3, false},       // within half a pixel
      {137.4f, 3, true},       {138.0f, 4, true},
  };
  for (const Case& c : cases) {
    BlockListState state = basic_state(600);
    set_items(state, {{0, 5, 100}});
    state.outputs[5] = {shared(std::vector<std::string>(c.lines, "")), 1, std::nullopt};
    if (c.before) state.command_heights->store(5, *c.before);
    auto heights = state.command_heights;
    BlockListElement element(std::move(state));
    app.layout_and_paint(element, {400, 600});
    const float expected = 70 + 20 + 16.0f * static_cast<float>(c.lines);
    EXPECT_EQ(heights->find(5), c.written ? std::optional(expected) : c.before) << c.lines;
  }
}

TEST(BlockListMeasure, WrapColumnsFollowTheWidth) {
  EXPECT_EQ(wrap_columns(14, 8), 1u);  // no room: one column per row
  EXPECT_EQ(wrap_columns(20, 8), 0u);  // less than a cell: no wrapping
  EXPECT_EQ(wrap_columns(174, 8), 20u);
  EXPECT_EQ(wrap_columns(174, 0), 1u);
  const Lines lines =
      *shared({std::string(20, 'x'), std::string(21, 'x'), "", "\u6f22\u6f22\u6f22"});
  EXPECT_EQ(wrapped_rows(lines, 20), 1u + 2u + 1u + 1u);
  EXPECT_EQ(wrapped_rows(lines, 4), 5u + 6u + 1u + 2u);
  EXPECT_EQ(wrapped_rows(lines, 0), 4u);
}

TEST(BlockListMeasure, ABlockOfMixedTextTakesTheRowsOfItsColumnsNotOfItsBytes) {
  view::testing::HeadlessApp app;
  // 174 px wide: 20 columns. Every line but the last is exactly 20 columns, so one row:
  // ASCII with a wide character (3 bytes, 2 columns), an accented one (2 bytes, 1 column)
  // or an e with a combining acute (3 bytes, 1 column: the mark shares the e's cell) at each
  // byte offset, so that it falls at every place of the eight bytes counted at once. The last line
  // is 25 columns: two rows, the cursor after it at column 5 of the second.
  std::vector<std::string> texts;
  for (std::size_t at = 0; at <= 18; ++at)
    texts.push_back(std::string(at, 'a') + "\u6f22" + std::string(18 - at, 'b'));
  for (std::size_t at = 0; at <= 19; ++at)
    texts.push_back(std::string(at, 'a') + "\u00e9" + std::string(19 - at, 'b'));
  for (std::size_t at = 0; at <= 19; ++at)
    texts.push_back(std::string(at, 'a') + "e\u0301" + std::string(19 - at, 'b'));
  texts.push_back(std::string(25, 'c'));
  const std::size_t rows = texts.size() + 1;
  const float height = 70 + 20 + 16.0f * static_cast<float>(rows);
  const SharedLines lines = shared(texts);
  // Measured on the frame, and from the widths a stored block keeps with its lines.
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept widths" : "measured on the frame");
    BlockListState state = basic_state(1200);
    set_items(state, {{0, 4, height}});
    state.outputs[4] = {lines, 1, OutputCursor{texts.size() - 1, 25, true}};
    if (kept) state.outputs[4].widths = std::make_shared<const LineWidths>(line_widths(*lines));
    auto heights = state.command_heights;
    BlockListElement element(std::move(state));
    const sc::Scene scene = app.layout_and_paint(element, {174, 1200});
    EXPECT_EQ(heights->find(4), height);
    const float top = 1200 - height;
    const auto cursor = rects_of_color(scene, color_u(theme::kDarkThemeColors.accent));
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_EQ(cursor[0].min.y, top + 90 + 16.0f * static_cast<float>(rows - 1));
    EXPECT_EQ(cursor[0].min.x, 14 + 5 * 8);
  }
}

TEST(BlockListMeasure, AHeaderAndTrailerAddTheirHeights) {
  view::testing::HeadlessApp app;
  BlockListState state = basic_state(600);
  set_items(state, {{0, 5, 100}, {0, 6, 100}});
  state.outputs[5] = {shared({"one"}), 1, std::nullopt};
  state.outputs[6] = {shared({"hidden"}), 0, std::nullopt};  // collapsed: no body
  // A header is as tall as it is laid out; a block without one counts the default.
  state.header_elements[5] = pembraui_core::elements::ConstrainedBox::exactly(
      {400, 48}, pembraui_core::elements::boxed(pembraui_core::elements::Rect()));
  auto heights = state.command_heights;
  BlockListElement element(std::move(state));
  app.layout_and_paint(element, {400, 600});
  EXPECT_EQ(heights->find(5), 48 + 20 + 16.0f);
  EXPECT_EQ(heights->find(6), 70.0f);
}

TEST(BlockListPaint, FailedBlocksAreTinted) {
  view::testing::HeadlessApp app;
  const std::pair<BlockStatusEntry, bool> cases[] = {
      {{1, 1}, true},  {{1, 2}, true},    {{1, 128}, true},  {{1, 193}, true},
      {{1, 0}, false}, {{1, 130}, false}, {{1, 192}, false}, {{0, 1}, false},
  };
  for (const auto& [status, tinted] : cases) {
    BlockListState state = basic_state(200);
    set_items(state, {{0, 9, 120}});
    state.block_status[9] = status;
    BlockListElement element(std::move(state));
    const sc::Scene scene = app.layout_and_paint(element, {300, 200});
    EXPECT_EQ(rects_of_color(scene, {255, 0, 0, 20}).size(), tinted ? 1u : 0u) << status.exit_code;
  }
}

TEST(BlockListPaint, SelectionCursorAndWrappedRows) {
  view::testing::HeadlessApp app;
  BlockListState state = basic_state(300);
  // 174 px wide: 20 columns. Line 1 is 25 columns and wraps; the cursor sits after line 0.
  set_items(state, {{0, 4, 70 + 20 + 16 * 3}});
  state.outputs[4] = {shared({std::string(20, 'a'), std::string(25, 'b')}), 1,
                      OutputCursor{0, 20, true}};
  BlockListElement element(std::move(state));
  // From column 18 of line 0 to column 22 of line 1 (the second row of the wrap). The list
  // is 138 px tall, 162 px down in the 300 px viewport.
  const float top = 300 - 138;
  const sc::Scene scene =
      app.layout_and_paint(element, {174, 300},
                           pembraui_core::elements::SelectionSnapshot{
                               {14 + 18 * 8 + 1, top + 90 + 1}, {14 + 2 * 8 + 1, top + 90 + 33}});
  const auto selection = rects_of_color(scene, kSelectionColor);
  ASSERT_EQ(selection.size(), 3u);
  // Line 0 from column 18; line 1's first row whole; its second row up to column 2.
  EXPECT_EQ(selection[0], (sc::RectF{{14 + 18 * 8, top + 90}, {14 + 20 * 8, top + 106}}));
  EXPECT_EQ(selection[1], (sc::RectF{{14, top + 106}, {14 + 20 * 8, top + 122}}));
  EXPECT_EQ(selection[2], (sc::RectF{{14, top + 122}, {14 + 2 * 8, top + 138}}));
  // A line exactly 20 columns wide keeps one row; the cursor after it is one cell there.
  const auto cursor = rects_of_color(scene, color_u(theme::kDarkThemeColors.accent));
  ASSERT_EQ(cursor.size(), 1u);
  EXPECT_EQ(cursor[0], (sc::RectF{{14 + 20 * 8, top + 90}, {14 + 21 * 8, top + 106}}));
}

TEST(BlockListPaint, ARectangleSelectionTakesTheSameColumnsOfEveryWrappedRow) {
  view::testing::HeadlessApp app;
  BlockListState state = basic_state(300);
  // 174 px wide: 20 columns. Line 1 is 25 columns and wraps after 20.
  set_items(state, {{0, 4, 70 + 20 + 16 * 3}});
  state.outputs[4] = {shared({std::string(20, 'a'), std::string(25, 'b')}), 1, std::nullopt};
  BlockListElement element(std::move(state));
  const float top = 300 - 138;
  // Columns 3 to 6, from line 0 down to the second row of line 1; the corners come as the
  // area keeps them, not ordered.
  const Vector2F from{14 + 3 * 8 + 1, top + 90 + 1};
  const Vector2F to{14 + 6 * 8 + 1, top + 90 + 33};
  const sc::Scene scene = app.layout_and_paint(
      element, {174, 300}, pembraui_core::elements::SelectionSnapshot{to, from, false});
  const auto selection = rects_of_color(scene, kSelectionColor);
  ASSERT_EQ(selection.size(), 3u);
  EXPECT_EQ(selection[0], (sc::RectF{{14 + 3 * 8, top + 90}, {14 + 6 * 8, top + 106}}));
  EXPECT_EQ(selection[1], (sc::RectF{{14 + 3 * 8, top + 106}, {14 + 6 * 8, top + 122}}));
  // The wrapped tail is 5 columns: the rectangle stops at its end.
  EXPECT_EQ(selection[2], (sc::RectF{{14 + 3 * 8, top + 122}, {14 + 5 * 8, top + 138}}));
  const auto copied =
      element.get_selection(from, to, pembraui_core::elements::SelectionMode::Rectangular);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->front().text, "aaa\nbbb\nbb");
}

TEST(BlockListPaint, ShortListSitsAtTheBottomAndFilterHitsShowInTheirBlockOnly) {
  view::testing::HeadlessApp app;
  BlockListState state = basic_state(400);
  set_items(state, {{0, 1, 106}, {0, 2, 106}});
  state.outputs[1] = {shared({"error here"}), 1, std::nullopt};
  state.outputs[2] = {shared({"error there"}), 1, std::nullopt};
  state.filter_block = 2;
  state.output_filter = [](std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> hits;
    if (text.starts_with("error")) hits.emplace_back(0, 5);
    return hits;
  };
  BlockListElement element(std::move(state));
  const sc::Scene scene = app.layout_and_paint(element, {400, 400});
  const auto hits = rects_of_color(scene, kFilterMatchColor);
  ASSERT_EQ(hits.size(), 1u);
  // 400 - 212 = 188 down; block 2 starts 106 lower; its text 90 below that.
  EXPECT_EQ(hits[0], (sc::RectF{{14, 188 + 106 + 90}, {14 + 5 * 8, 188 + 106 + 106}}));
}

// The grid and list toggles of a listing: the current view is filled and outlined, the other
// view is outlined only while the pointer is over it, and shows nothing otherwise.
TEST(BlockListPaint, ListingViewTogglesShowTheCurrentViewAndTheHoveredOne) {
  view::testing::HeadlessApp app;
  enum class Look { None, Outlined, Filled };
  struct Case {
    bool list_view;
    std::optional<bool> hovered;  // true: the list toggle
    Look grid;
    Look list;
  };
  const Case cases[] = {
      {false, std::nullopt, Look::Filled, Look::None}, {false, true, Look::Filled, Look::Outlined},
      {false, false, Look::Filled, Look::None},        {true, false, Look::Outlined, Look::Filled},
      {true, std::nullopt, Look::None, Look::Filled},
  };
  for (const Case& c : cases) {
    BlockListState state = basic_state(400);
    set_items(state, {{0, 5, 400}});
    state.outputs[5] = {shared({"a.txt", "src"}), 1, std::nullopt};
    state.dir_listings[5] = DirListing{"/tmp", {{"a.txt", true}, {"src", false}}};
    state.listing_view = c.list_view;
    state.hover = std::make_shared<BlockListHover>();
    state.hover->view_toggle = c.hovered;
    BlockListElement element(std::move(state));
    const sc::Scene scene = app.layout_and_paint(element, {400, 400});
    // 400 wide: the listing is 339 wide, 14 in, below the 70 px default header; the toggles
    // are 22 x 18 at y 22, the list one 36 from the right edge, the grid one left of it.
    const auto look_at = [&](float left) {
      const sc::RectF bounds{{14 + left, 70 + 22}, {14 + left + 22, 70 + 40}};
      Look look = Look::None;
      for (const sc::Layer* layer : scene.layers()) {
        for (const sc::Rect& rect : layer->rects) {
          if (rect.bounds != bounds || rect.border.width != 1) continue;
          const bool filled =
              rect.background.kind == sc::Fill::Kind::Solid && rect.background.start_color.a != 0;
          look = filled ? Look::Filled : Look::Outlined;
        }
      }
      return look;
    };
    EXPECT_EQ(look_at(339 - 58), c.grid) << c.list_view << " " << c.hovered.value_or(false);
    EXPECT_EQ(look_at(339 - 36), c.list) << c.list_view << " " << c.hovered.value_or(false);
  }
}

// A row of output is one cell run: the spans' backgrounds and the characters' glyphs per cell,
// a wide character in its first cell, the selection (over the wide character) and the cursor as
// rects over it.
TEST(RowPainter, PaintsARowAsOneCellRunUnderItsMarks) {
  auto store = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(store) << store.error().message();
  auto family = (*store)->load_system_family("JetBrains Mono");
  if (!family) GTEST_SKIP() << "JetBrains Mono is not installed";
  sc::Scene scene;
  scene.push_rect({{0, 0}, {400, 100}}).background = sc::Fill::solid({1, 2, 3, 255});
  GlyphLookupCache cache;
  const RowPainter painter{scene, store->get(), cache, *family, 14, theme::kDarkThemeColors, 8, 16};
  const model::Rgba red{200, 10, 10, 255};
  const model::Rgba blue{10, 10, 200, 255};
  const std::vector<model::ResolvedSpan> spans = {
      {"ab", red, blue, 0},
      {"\u6F22", std::nullopt, std::nullopt, 0},  // two columns wide
      {"c", std::nullopt, std::nullopt, kelmora_terminal::attr::BOLD},
  };
  RowMarks marks;
  marks.selection = ColumnRange{2, 4};
  marks.cursor = true;
  marks.cursor_column = 4;
  paint_styled_row(painter, spans, {14, 32}, marks);

  const sc::Layer& layer = scene.layer(scene.current_z_index());
  ASSERT_EQ(layer.cell_runs.size(), 1u);
  const sc::CellRun& run = layer.cell_runs[0];
  EXPECT_EQ(run.columns, 5u);
  EXPECT_EQ(run.rows, 1u);
  EXPECT_EQ(run.origin, (Vector2F{14, 32}));
  EXPECT_EQ(run.cell_size, (Vector2F{8, 16}));
  // Over the backdrop, under everything the row pushed after it.
  EXPECT_EQ(run.rect_index, 1u);
  for (std::uint32_t c = 0; c < 2; ++c) {
    EXPECT_EQ(run.at(c, 0).flags, sc::Cell::kBackground | sc::Cell::kGlyph) << c;
    EXPECT_EQ(run.at(c, 0).background, (sc::ColorU{10, 10, 200, 255}));
    EXPECT_EQ(run.at(c, 0).foreground, (sc::ColorU{200, 10, 10, 255}));
  }
  EXPECT_NE(run.at(0, 0).glyph_id, run.at(1, 0).glyph_id);
  EXPECT_EQ(run.at(2, 0).flags & sc::Cell::kBackground, 0);
  EXPECT_EQ(run.at(3, 0).flags, 0) << "the wide character's second cell holds nothing";
  // The cursor's cell: its glyph in the background colour, from the bold face.
  EXPECT_EQ(run.at(4, 0).flags, sc::Cell::kGlyph);
  EXPECT_EQ(run.at(4, 0).foreground, color_u(theme::kDarkThemeColors.background));
  EXPECT_NE(run.at(4, 0).font_id, run.at(0, 0).font_id);
  EXPECT_EQ(run.glyph(4, 0).position.x, 14 + 4 * 8);
  EXPECT_EQ(run.glyph(4, 0).position.y, run.glyph(0, 0).position.y);
  // No rect of the span's background: the run holds it. The selection and the cursor stay
  // rects, pushed after the run.
  EXPECT_TRUE(rects_of_color(scene, {10, 10, 200, 255}).empty());
  EXPECT_EQ(rects_of_color(scene, kSelectionColor), (std::vector<sc::RectF>{{{30, 32}, {46, 48}}}));
  EXPECT_EQ(rects_of_color(scene, color_u(theme::kDarkThemeColors.accent)),
            (std::vector<sc::RectF>{{{46, 32}, {54, 48}}}));
  EXPECT_TRUE(layer.glyphs.empty());
}

// A row painter on the installed JetBrains Mono, drawing into its own scene.
class RowPainterWithFont : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = fonts::FontStore::create();
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
    auto family = store_->load_system_family("JetBrains Mono");
    if (!family) GTEST_SKIP() << "JetBrains Mono is not installed";
    family_ = *family;
    regular_ = store_->select_font(family_, fonts::FontStyle::Normal, fonts::kWeightNormal);
  }

  // The one cell run `text` is painted as, at (14, 32) with 8 px cells.
  const sc::CellRun& paint_row(const std::string& text) {
    const RowPainter painter{scene_, store_.get(), cache_, family_, 14, theme::kDarkThemeColors, 8,
                             16};
    paint_styled_row(painter, {{text, std::nullopt, std::nullopt, 0}}, {14, 32}, {});
    const sc::Layer& layer = scene_.layer(scene_.current_z_index());
    EXPECT_EQ(layer.cell_runs.size(), 1u);
    return layer.cell_runs.at(0);
  }
  const sc::Layer& layer() const { return scene_.layer(scene_.current_z_index()); }

  std::unique_ptr<fonts::FontStore> store_;
  fonts::FamilyId family_ = 0;
  fonts::FontId regular_ = 0;
  sc::Scene scene_;
  GlyphLookupCache cache_;
};

// A combining mark shares the cell of its base, drawn as the one character they compose
// to: the character after them takes the next cell.
TEST_F(RowPainterWithFont, ACombiningMarkSharesTheCellOfItsBase) {
  const sc::CellRun& run = paint_row("e\u0301x");
  EXPECT_EQ(run.columns, 2u);
  EXPECT_EQ(run.at(1, 0).flags, sc::Cell::kGlyph);
  EXPECT_EQ(run.glyph(1, 0).position.x, 14 + 8) << "x follows in the second cell";
  const auto accented = cache_.glyph_for(*store_, run.at(0, 0).font_id, U'\u00e9');
  ASSERT_TRUE(accented.has_value());
  EXPECT_EQ(run.at(0, 0).glyph_id, accented->glyph_id);
  EXPECT_TRUE(layer().glyphs.empty());
}

// Two marks that compose to no one character with their letter (a caron above and a dot
// below a Z) are set by the font's shaping: it may draw the letter with one of them as one
// glyph, and sets the rest where they attach to it. A combining mark is drawn from its
// origin back over the letter before it, so a shaped mark stands at the letter's end, within
// its cell; unshaped, each stood at the cell's start and so beside the letter, left of it.
TEST_F(RowPainterWithFont, MarksThatComposeToNoCharacterSitOnTheirLetter) {
  const sc::CellRun& run = paint_row("Z\u030C\u0323x");
  EXPECT_EQ(run.columns, 2u);
  EXPECT_EQ(run.glyph(1, 0).position.x, 14 + 8) << "x follows in the second cell";
  const auto shaped = cache_.shaped_cluster(*store_, regular_, U"Z\u030C\u0323");
  ASSERT_TRUE(shaped.has_value());
  EXPECT_EQ(run.at(0, 0).glyph_id, shaped->glyphs.front().glyph_id);
  const std::vector<sc::Glyph>& marks = layer().glyphs;
  ASSERT_EQ(marks.size(), shaped->glyphs.size() - 1);
  ASSERT_GE(marks.size(), 1u);
  for (const sc::Glyph& mark : marks) {
    EXPECT_GT(mark.position.x, 14.0f + 2) << "a mark at the cell's start, beside its letter";
    EXPECT_LT(mark.position.x, 14.0f + 2 * 8) << "a mark past its letter's cell";
  }
}

// A family emoji is one picture in two cells, from the colour emoji font: the character
// after it takes the third cell, and none of its people is drawn on its own.
TEST_F(RowPainterWithFont, AJoinedEmojiSequenceIsOneGlyphInTwoCells) {
  const auto picture =
      cache_.glyph_for_sequence(*store_, regular_, U"\U0001F468\u200d\U0001F469\u200d\U0001F467");
  if (!picture) GTEST_SKIP() << "no installed font draws the family as one picture";
  const auto man = cache_.glyph_for(*store_, regular_, U'\U0001F468');
  ASSERT_TRUE(man.has_value());
  EXPECT_NE(picture->glyph_id, man->glyph_id);
  const sc::CellRun& run = paint_row("\U0001F468\u200d\U0001F469\u200d\U0001F467x");
  EXPECT_EQ(run.columns, 3u);
  EXPECT_EQ(run.at(0, 0).glyph_id, picture->glyph_id);
  EXPECT_EQ(run.at(0, 0).font_id, picture->font);
  EXPECT_FALSE(run.at(1, 0).flags & sc::Cell::kGlyph);
  EXPECT_EQ(run.at(2, 0).flags, sc::Cell::kGlyph);
  EXPECT_EQ(run.glyph(2, 0).position.x, 14 + 2 * 8) << "x follows in the third cell";
  EXPECT_TRUE(layer().glyphs.empty()) << "a person of the family drawn over the cells";
}

TEST(RowPainter, AnEmptyRowPushesNoRun) {
  sc::Scene scene;
  GlyphLookupCache cache;
  const RowPainter painter{scene, nullptr, cache, 0, 14, theme::kDarkThemeColors, 8, 16};
  paint_styled_row(painter, {{"", std::nullopt, std::nullopt, 0}}, {0, 0}, {});
  EXPECT_TRUE(scene.layer(scene.current_z_index()).cell_runs.empty());
}

}  // namespace
}  // namespace kelmora::terminal::render
