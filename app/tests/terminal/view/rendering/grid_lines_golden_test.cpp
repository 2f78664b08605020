// Golden images of a full-screen program's grid drawn by the real renderer on the GPU layer
// (lavapipe offscreen): a screen the emulator was fed with colours of every kind, bold and
// italic faces, underlines and strikethrough, wide characters, an emoji and a family emoji
// joined into one picture, combining marks, box drawing, a coloured status line and a
// selection, under each cursor style.
// PEMBRAUI_UPDATE_GOLDEN=1 writes new images.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "golden.hpp"
#include "kelmora/terminal/view/rendering/grid_lines.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_terminal/terminal.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::terminal::view {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;

constexpr std::size_t kColumns = 44;
constexpr std::size_t kRows = 10;

// What a full-screen program leaves on its screen, row by row.
constexpr std::string_view kScreen =
    "\x1b[?1049h\x1b[H"
    "plain \x1b[31mred\x1b[0m \x1b[92mbright\x1b[0m \x1b[38;5;208midx\x1b[0m "
    "\x1b[38;2;255;128;0mtrue\x1b[0m \x1b[48;2;30;60;90mbg\x1b[0m \x1b[7minv\x1b[0m "
    "\x1b[30;47mblk\x1b[0m\r\n"
    "\x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m \x1b[1;3mboth\x1b[0m \x1b[2mdim\x1b[0m "
    "\x1b[8mhid\x1b[0m|\x1b[1;31mbred\x1b[0m\r\n"
    "\x1b[4munder\x1b[0m \x1b[4:2mdouble\x1b[0m \x1b[4:3mcurly\x1b[0m \x1b[9mstrike\x1b[0m "
    "\x1b[4;32mgreen\x1b[0m\r\n"
    "wide:\xe4\xb8\xad\xe6\x96\x87x emoji:\xf0\x9f\x98\x80y "
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7z|\r\n"
    "marks: e\xcc\x81 a\xcc\x88 n\xcc\x83 end|\r\n"
    "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 \xe2\x94\x82"
    "ab\xe2\x94\x82 "
    "\xe2\x96\x88\xe2\x96\x93\xe2\x96\x91 ->=> 0O1l\r\n"
    "selected text over two rows\r\n"
    "and the second row\r\n"
    "\x1b[44m\x1b[K status line \x1b[0m\r\n"
    "$ typed";

class GridLinesGoldenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto store = pembraui_core::fonts::FontStore::create();
    if (!store) return;
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
    fonts_ = std::make_unique<TerminalFonts>(store_);
    const auto family = fonts_->resolve_family(std::nullopt);
    if (!family) return;
    family_ = *family;
    renderer_ = pembraui::rendering::testing::GoldenRenderer::create(*store_, kWidth, kHeight);
  }
  static void TearDownTestSuite() {
    renderer_.reset();
    fonts_.reset();
    store_.reset();
  }
  void SetUp() override {
    if (!renderer_) GTEST_SKIP() << "no GPU device or no font";
    shaping_ = std::make_unique<pembraui_core::text_layout::TextLayout>(*store_);
  }

  GridLinesStyle style(settings::CursorStyle cursor) const {
    GridLinesStyle s;
    s.font = family_;
    s.background = {22, 24, 29, 255};
    s.foreground = {214, 218, 224, 255};
    s.cursor = {80, 160, 255, 255};
    s.font_size = 14;
    s.line_height_ratio = 1.2f;
    s.cursor_style = cursor;
    s.cell_width = fonts_->cell_size(family_, s.font_size, s.line_height_ratio).width;
    return s;
  }

  // The grid of `rows` painted and drawn at the golden size.
  std::expected<pembraui::rendering::CapturedFrame, std::string> draw(
      const std::vector<kelmora_terminal::StyledLine>& rows, const GridCursor& cursor,
      const std::optional<GridSelection>& selection, const GridLinesStyle& s) {
    auto element = build_grid_lines_element(rows, cursor, selection, s);
    sc::Scene scene;
    app_.loop().app().borrow_mut([&](core::AppContext& app) {
      el::LayoutContext layout({kWidth, kHeight}, shaping_.get());
      element->layout({0, 0}, {kWidth, kHeight}, layout, app);
      el::AfterLayoutContext after;
      element->after_layout(after, app);
      el::PaintContext paint(scene, {kWidth, kHeight});
      scene.push_layer(sc::ClipBounds::exactly({{0, 0}, {kWidth, kHeight}}));
      element->paint({0, 0}, paint, app);
      scene.pop_layer();
    });
    return renderer_->draw(scene, kWidth, kHeight);
  }

  static inline constexpr float kWidth = 420;
  static inline constexpr float kHeight = 184;
  static inline std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static inline std::unique_ptr<TerminalFonts> fonts_;
  static inline pembraui_core::fonts::FamilyId family_ = 0;
  static inline std::unique_ptr<pembraui::rendering::testing::GoldenRenderer> renderer_;
  std::unique_ptr<pembraui_core::text_layout::TextLayout> shaping_;
  testing::HeadlessApp app_;
};

TEST_F(GridLinesGoldenTest, FullScreenGridUnderEachCursorStyle) {
  auto terminal = kelmora_terminal::Terminal::with_default_scrollback(kRows, kColumns);
  terminal.process_bytes(kScreen);
  ASSERT_TRUE(terminal.alt_active());
  const std::vector<kelmora_terminal::StyledLine> rows = terminal.alternate().visible_lines();
  // Two cursors a test would miss: one on a letter, one past the row's text.
  struct Case {
    settings::CursorStyle style;
    GridCursor cursor;
    const char* name;
  };
  const Case cases[] = {
      {settings::CursorStyle::Block, {9, 4, true}, "grid_block_cursor"},
      {settings::CursorStyle::Bar, {1, 2, true}, "grid_bar_cursor"},
      {settings::CursorStyle::Underline, {9, 10, true}, "grid_underline_cursor"},
  };
  const auto dir =
      kelmora_common::testing::source_dir() / "app" / "tests" / "terminal" / "view" / "golden";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = draw(rows, c.cursor, GridSelection{6, 9, 7, 2}, style(c.style));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(pembraui::rendering::testing::compare_with_golden(*frame, dir, c.name), "");
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
