// Golden images of the block list drawn by the real renderer on the GPU layer (lavapipe
// offscreen): coloured output, a failed block, a block cut to its newest lines with its
// marker, a directory listing card and a sticky header over a scrolled block.
// PEMBRAUI_UPDATE_GOLDEN=1 writes new images.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../view/app_fixture.hpp"
#include "block_list_fixture.hpp"
#include "golden.hpp"
#include "kelmora/terminal/render/block_output_cache.hpp"
#include "kelmora/terminal/render/dir_listing_paint.hpp"
#include "kelmora/terminal/rich_output/block_header.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/image_cache/image_cache.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::terminal::render {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using pembraui::rendering::CapturedFrame;
using pembraui::rendering::testing::GoldenRenderer;
using testing::set_items;

// Each test fills a BlockListState, sets the block heights and passes the element to
// expect_golden, which draws it off screen and compares the frame with a stored image. The order
// is fixed: add_header measures the headers, set_items needs those heights, and both come before
// the state moves into the BlockListElement. The font store and the renderer are shared by the
// suite, while shaping, glyph cache and render state are new for each test. Without a font or a
// GPU device the tests are skipped.
constexpr float kWidth = 640;

model::OutputLine colored(std::vector<std::pair<std::string, std::optional<model::Rgba>>> spans) {
  model::OutputLine line;
  for (auto& [text, fg] : spans) line.spans.push_back({std::move(text), fg, std::nullopt, 0});
  return line;
}

class BlockListGoldenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto store = pembraui_core::fonts::FontStore::create();
    // A failure here or at the font returns early and leaves renderer_ null, which SetUp takes as
    // the sign to skip.
    if (!store) return;
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
    auto family = store_->load_system_family("JetBrains Mono");
    if (!family) return;
    family_ = *family;
    renderer_ = GoldenRenderer::create(*store_, kWidth, 480);
  }
  // Frees the renderer at the end of the suite instead of leaving it to the destruction of statics
  // at program exit.
  static void TearDownTestSuite() { renderer_.reset(); }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the next line does not dereference a store_ that was not
    // created.
    if (!renderer_) GTEST_SKIP() << "no GPU device or no font";
    shaping_ = std::make_unique<pembraui_core::text_layout::TextLayout>(*store_);
    // The header buttons' icons are drawn from the bundled SVGs, as in the program.
    app_.loop().app().borrow_mut([](core::AppContext& app) { el::register_image_caches(app); });
  }

  BlockListState state(float viewport) {
    BlockListState s = testing::basic_state(viewport);
    s.fonts = store_;
    s.font_family = family_;
    s.font_size = 13;
    const auto font = store_->select_font(family_, pembraui_core::fonts::FontStyle::Normal, 3);
    const auto m = store_->glyph_for_char(font, 'm');
    const auto advance = m ? store_->glyph_advance(font, *m)
                           : kelmora_common::Result<pembraui_core::fonts::GlyphAdvance>{};
    const auto metrics = store_->font_metrics(font);
    // Turns font units into pixels at size 13: an advance of 600 in an em of 1000 gives 600 / 1000
    // * 13 = 7.8, the same as the fallback. The test of units_per_em guards the division against
    // zero.
    s.cell_width = advance && metrics.units_per_em ? advance->x / metrics.units_per_em * 13 : 7.8f;
    s.line_height = 16;
    s.glyph_cache = cache_;
    return s;
  }
  // A finished block's header (`exit` none: running), as the pane builds it.
  static rich_output::StickyHeaderInfo header(std::string command, std::optional<std::int32_t> exit,
                                              std::optional<std::uint64_t> duration_ms) {
    rich_output::StickyHeaderInfo info;
    info.command = std::move(command);
    info.running = !exit;
    // Without an exit code the block counts as running and info.exit keeps its default.
    if (exit) info.exit = {rich_output::StickyExitStatus::Kind::Code, *exit};
    info.duration_ms = duration_ms;
    return info;
  }
  rich_output::RichContext context() {
    return rich_output::RichContext({theme::kDarkThemeColors, family_, 13}, rich_state_, {});
  }
  el::ElementPtr header_element(rich_output::StickyHeaderInfo info, std::uint64_t id) {
    info.block_id = id;
    auto cx = context();
    // A failed code, such as the 2 of "ls missing", adds the fix button. It has to be set before
    // info moves into the header, as it changes what is measured and drawn.
    if (rich_output::sticky_exit_failed(info.exit))
      info.fix_button = rich_output::render_fix_header_button(id, false, cx, {});
    return rich_output::render_block_header(std::move(info), nullptr, cx, kNow);
  }
  // Adds the header and gives back its laid-out height.
  float add_header(BlockListState& s, std::uint64_t id, rich_output::StickyHeaderInfo info) {
    auto element = header_element(std::move(info), id);
    float height = 0;
    app_.loop().app().borrow_mut([&](core::AppContext& app) {
      el::LayoutContext layout({kWidth, 480}, shaping_.get());
      // With no limit on the height the header takes what it needs, and the caller builds the
      // block's height on the result.
      height =
          element->layout({0, 0}, {kWidth, std::numeric_limits<float>::infinity()}, layout, app).y;
    });
    s.header_elements[id] = std::move(element);
    return height;
  }

  // Lays out and paints `element` (then `overlay` at the top) over the theme background
  // and compares the frame with `name`.png.
  void expect_golden(el::Element& element, float height, const std::string& name,
                     el::Element* overlay = nullptr) {
    // A first frame asks for the icons; the one compared is drawn once they are loaded.
    paint_frame(element, height, overlay);
    for (const auto kind : {el::IconKind::Copy, el::IconKind::DotsVertical}) {
      const auto source = pembraui_core::assets::AssetSource::bundled(el::icon_path(kind));
      const auto requested = [&] {
        return app_.loop().app().borrow_mut([&](core::AppContext& app) {
          return app.singleton<pembraui_core::assets::AssetCache>()
              .get_loaded<pembraui_core::image_cache::ImageType>(source);
        });
      };
      // An icon the first frame did not draw was not requested, so there is nothing to wait for,
      // and the wait below would dereference an empty result.
      if (!requested()) continue;
      // Running the loop lets the icon finish loading. If it does not, ASSERT leaves the function
      // before a frame without it is compared.
      ASSERT_TRUE(app_.loop().run_until([&] { return requested()->ready(); }))
          << el::icon_path(kind);
    }
    sc::Scene scene = paint_frame(element, height, overlay);
    auto captured = renderer_->draw(scene, kWidth, height);
    ASSERT_TRUE(captured) << captured.error();
    const auto dir =
        kelmora_common::testing::source_dir() / "app" / "tests" / "terminal" / "render" / "golden";
    // The comparison returns a message that is empty on a match, so a failure prints its own
    // reason.
    EXPECT_EQ(pembraui::rendering::testing::compare_with_golden(*captured, dir, name), "");
  }

  sc::Scene paint_frame(el::Element& element, float height, el::Element* overlay) {
    sc::Scene scene;
    app_.loop().app().borrow_mut([&](core::AppContext& app) {
      el::LayoutContext layout({kWidth, height}, shaping_.get());
      element.layout({0, 0}, {kWidth, height}, layout, app);
      if (overlay) overlay->layout({0, 0}, {kWidth, height}, layout, app);
      el::AfterLayoutContext after;
      element.after_layout(after, app);
      el::PaintContext paint(scene, {kWidth, height});
      scene.push_rect({{0, 0}, {kWidth, height}}).background = sc::Fill::solid({0, 0, 0, 255});
      // Cuts the drawing to the frame, which matters for the scrolled list, whose origin lies 400
      // px above it.
      scene.push_layer(sc::ClipBounds::exactly({{0, 0}, {kWidth, height}}));
      element.paint({0, 0}, paint, app);
      if (overlay) {
        // A layer of its own, as the pane's stack gives it, so it covers the list's text.
        scene.push_layer(sc::ClipBounds::inherit());
        overlay->paint({0, 0}, paint, app);
        scene.pop_layer();
      }
      scene.pop_layer();
    });
    return scene;
  }

  static inline std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static inline pembraui_core::fonts::FamilyId family_ = 0;
  static inline std::unique_ptr<GoldenRenderer> renderer_;
  // One time point for the suite, so a block's header and its pinned copy are drawn for the same
  // moment.
  static inline const auto kNow = std::chrono::steady_clock::now();
  std::shared_ptr<GlyphLookupCache> cache_ = std::make_shared<GlyphLookupCache>();
  std::unique_ptr<pembraui_core::text_layout::TextLayout> shaping_;
  rich_output::RichRenderState rich_state_;
  view::testing::HeadlessApp app_;
};

TEST_F(BlockListGoldenTest, ColouredFailedAndTruncatedBlocks) {
  const auto& palette = theme::kDarkThemeColors;
  const auto rgb = [](theme::Rgba c) { return std::optional(model::Rgba{c.r, c.g, c.b, 255}); };
  BlockListState s = state(480);
  // 1: coloured output; 2: a failed command; 3: a stored block cut to its newest lines.
  auto first = std::make_shared<Lines>(
      Lines{colored({{"ok ", rgb(palette.normal[2])},
                     {"warn ", rgb(palette.normal[3])},
                     {"fail", rgb(palette.normal[1])}}),
            colored({{"plain text with a link https://example.org/docs", std::nullopt}})});
  s.outputs[1] = {first, 1, std::nullopt};
  const float h1 = add_header(s, 1, header("printf colours", 0, 1240));
  s.outputs[2] = {testing::shared({"ls: cannot access 'missing': No such file or directory"}), 1,
                  std::nullopt};
  const float h2 = add_header(s, 2, header("ls missing", 2, 40));
  s.block_status[2] = {1, 2};
  std::vector<model::OutputLine> stored;
  for (std::size_t i = 0; i < model::kSealedLineLimit; ++i)
    stored.push_back(testing::plain_line("line " + std::to_string(i + 4001)));
  BlockOutputCache cache;
  auto sealed = std::make_shared<model::SealedOutput>(stored);
  // Marks the stored lines as the tail of a longer output; without it they would count as complete
  // and need no marker.
  sealed->set_start_cut(true);
  const model::SharedOutput output(std::move(sealed));
  auto shown = cache.shown_lines(3, output, nullptr, palette);
  // Four rows are copied out of the cached lines, which makes the text 4 * 16 = 64 px high in
  // set_items below.
  s.outputs[3] = {std::make_shared<Lines>(shown->begin(), shown->begin() + 4), 1, std::nullopt};
  const float h3 = add_header(s, 3, header("seq 5000", 0, 3100));
  s.hover = std::make_shared<BlockListHover>();
  // Set by hand, as no pointer moves here, so that the link in block 1 is painted as hovered. The
  // address has to equal the one in its text.
  s.hover->link = std::pair{BlockTextKey{1}, std::string("https://example.org/docs")};
  s.prompt =
      PromptSnapshot{{colored({{"user@host:~/project$ ", rgb(palette.normal[2])}})}, 0, 21, true};
  // A height is the measured header, 20 px above the text and 16 px a row: two rows, one row and
  // four rows. A wrong one would shift the blocks below it.
  set_items(s, {{0, 1, h1 + 20 + 32}, {0, 2, h2 + 20 + 16}, {0, 3, h3 + 20 + 64}, {5, 0, 28}});
  BlockListElement element(std::move(s));
  expect_golden(element, 480, "block_list_blocks");
}

TEST_F(BlockListGoldenTest, DirectoryListingCard) {
  BlockListState s = state(300);
  DirListing listing;
  listing.cwd = "/home/user/project";
  for (const auto& [name, is_file] : std::vector<std::pair<std::string, bool>>{{"src", false},
                                                                               {"tests", false},
                                                                               {".git", false},
                                                                               {"Cargo.toml", true},
                                                                               {"README.md", true},
                                                                               {"logo.png", true},
                                                                               {"main.rs", true}}) {
    listing.entries.push_back({name, is_file, 1234, std::nullopt});
  }
  s.dir_listings[4] = listing;
  s.outputs[4] = {
      testing::shared({"src", "tests", ".git", "Cargo.toml", "README.md", "logo.png", "main.rs"}),
      1, std::nullopt};
  const float h4 = add_header(s, 4, header("ls -a", 0, 20));
  s.selected_listing_entry = SelectedListingEntry{"README.md", 4, false};
  // The card is 640 - 61 = 579 px wide, above the floor of 320. The 7 has to follow the number of
  // entries, or the block's height would not fit its card.
  const float card = dir_listing_height(7, false, std::max(kWidth - 61, 320.0f));
  // The card follows the header directly, so the 20 px that text blocks have are not added.
  set_items(s, {{0, 4, h4 + card}});
  BlockListElement element(std::move(s));
  expect_golden(element, 300, "block_list_listing");
}

TEST_F(BlockListGoldenTest, StickyHeaderOverAScrolledBlock) {
  BlockListState s = state(200);
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("build step " + std::to_string(i + 1) + " done");
  s.outputs[5] = {testing::shared(lines), 1, std::nullopt};
  const float h5 = add_header(s, 5, header("make -j8", std::nullopt, std::nullopt));
  // The block starts 400 px above the viewport: the list paints from its lead at -400.
  set_items(s, {{0, 5, h5 + 20 + 40 * 16}});
  s.viewport_height = 200;
  // The 40 rows make 640 px, so the viewport from 400 to 600 lies wholly inside the block,
  // whatever its header measures.
  s.scroll_offset = 400;
  BlockListElement element(std::move(s));
  auto cx = context();
  rich_output::StickyHeaderInfo pinned = header("make -j8", std::nullopt, std::nullopt);
  // header() leaves the id unset and header_element, which fills it in elsewhere, is not used for
  // the pinned copy.
  pinned.block_id = 5;
  auto sticky = rich_output::render_sticky_block_header(
      rich_state_.mouse_state_for("sticky_header:5"), std::move(pinned), cx, kNow);
  // Shift the list up as the scrolling viewport does.
  struct Shifted final : el::Element {
    // A reference, not an owner: the list element must outlive the wrapper.
    el::Element& inner;
    float dy;
    Shifted(el::Element& e, float d) : inner(e), dy(d) {}
    core::Vector2F layout(core::Vector2F a, core::Vector2F b, el::LayoutContext& c,
                          core::AppContext& app) override {
      // The list is laid out without a height limit, while the wrapper reports just the viewport's
      // size to its caller.
      inner.layout(a, {b.x, std::numeric_limits<float>::infinity()}, c, app);
      return b;
    }
    void after_layout(el::AfterLayoutContext& c, core::AppContext& app) override {
      inner.after_layout(c, app);
    }
    void paint(core::Vector2F o, el::PaintContext& c, core::AppContext& app) override {
      // With dy at 400 an origin at y 0 becomes -400. The shift has to equal scroll_offset, or the
      // painted rows would not line up with the viewport.
      inner.paint({o.x, o.y - dy}, c, app);
    }
    std::optional<core::Vector2F> size() const override { return std::nullopt; }
    std::optional<el::ElementOrigin> origin() const override { return std::nullopt; }
  } shifted(element, 400);
  // The pinned header is the overlay, so it stays unshifted at the top and is painted after the
  // list.
  expect_golden(shifted, 200, "block_list_sticky_header", &sticky);
}

}  // namespace
}  // namespace kelmora::terminal::render
