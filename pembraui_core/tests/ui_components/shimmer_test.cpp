// The shimmering text's band over time, its cached layout and its repaint requests.

#include <gtest/gtest.h>

#include <chrono>

#include "pembraui_core/elements/shimmer.hpp"
#include "support.hpp"

namespace pembraui_core::elements {
namespace {

using namespace std::chrono_literals;
using scene::ColorU;

// Checks the moving highlight of the shimmering text, from its arithmetic to a window that
// repaints itself. Elapsed time over the period gives a phase fraction, the fraction gives a band
// centre measured in glyphs, and a glyph's distance from that centre gives its mix of base and
// highlight colour. The start of the sweep lives in a state handle kept outside the element, so
// rebuilding the element does not restart it. Each paint asks for another one 32 ms later, which
// keeps the animation going.
constexpr ColorU kBase{0, 0, 0, 255};
constexpr ColorU kHighlight{255, 255, 255, 255};

TEST(ShimmerBand, CentreSweepsFromBeforeTheFirstGlyphToAfterTheLast) {
  struct Case {
    std::size_t glyphs;
    std::uint64_t padding;
    double fraction;
    std::optional<double> centre;
  };
  // The centre runs from -padding to the last glyph plus padding. For 10 glyphs and padding 3 that
  // is -3 to 12, a length of 15, so the fraction 0.5 gives -3 + 7.5 = 4.5.
  const Case cases[] = {
      {10, 3, 0.5, 4.5}, {10, 3, 0.0, -3.0}, {10, 3, 0.999, 11.985}, {10, 0, 0.0, 0.0},
      {1, 3, 0.7, 0.0},  // one glyph: fixed at 0
      {0, 3, 0.5, std::nullopt},
  };
  for (const auto& c : cases) {
    auto centre = shimmer_band_centre(c.glyphs, c.padding, c.fraction);
    // Presence is compared first, so that an unexpected empty result stops the test and neither
    // optional is read while empty.
    ASSERT_EQ(centre.has_value(), c.centre.has_value()) << c.glyphs;
    if (centre) {
      EXPECT_NEAR(*centre, *c.centre, 1e-9) << c.glyphs << " " << c.fraction;
    }
  }
}

TEST(ShimmerBand, IntensityAndColour) {
  // The fall-off is a raised cosine, 0.5 * (1 + cos(pi * distance / width)): 1 at the centre, a
  // half midway and 0 at the band's edge.
  EXPECT_DOUBLE_EQ(shimmer_intensity(0, 2), 1.0);
  EXPECT_DOUBLE_EQ(shimmer_intensity(1, 2), 0.5);
  EXPECT_DOUBLE_EQ(shimmer_intensity(2, 2), 0.0);
  EXPECT_DOUBLE_EQ(shimmer_intensity(0, 0), 0.0);  // no band at all
  EXPECT_EQ(shimmer_color(kBase, kHighlight, 0), kBase);
  EXPECT_EQ(shimmer_color(kBase, kHighlight, 1), kHighlight);
  // 127.5 rounds to the even 128; 25.5 to 26.
  EXPECT_EQ(shimmer_color({0, 0, 0, 0}, {255, 51, 255, 255}, 0.5), (ColorU{128, 26, 128, 128}));
  EXPECT_EQ(shimmer_color({0, 0, 0, 0}, {255, 255, 255, 255}, 0.1), (ColorU{26, 26, 26, 26}));
}

class ShimmerTest : public ui_components::testing::WindowTest {
 protected:
  void SetUp() override {
    // The text layout is built on the fonts inherited from the window test, so the base set-up has
    // to run before it.
    WindowTest::SetUp();
    layout = std::make_unique<text_layout::TextLayout>(*fonts);
  }
  // The with_ calls work on a temporary, so the result is moved into a value to return. With a
  // period of one second, 500 ms is a phase fraction of 0.5.
  ShimmeringText make(std::string text, ShimmerStateHandle state) {
    return std::move(ShimmeringText(std::move(text), std::move(state), family, 14, kBase,
                                    kHighlight)
                         .with_band_width(2)
                         .with_band_padding(3)
                         .with_period(1s));
  }
  struct Painted {
    std::vector<ColorU> colors;
    std::optional<core::Instant> repaint_at;
    Vector2F size;
  };
  Painted frame(ShimmeringText& text, float max_width) {
    scene::Scene painted(1.0f);
    Painted out;
    // Layout comes before paint, as in a real frame. The repaint time is read inside the callback
    // because the paint context ends with it.
    loop->app().update([&](AppContext& app) {
      LayoutContext layout_cx({1000, 1000}, layout.get());
      out.size = text.layout({0, 0}, {max_width, 100}, layout_cx, app);
      PaintContext paint_cx(painted, {1000, 1000});
      text.paint({5, 5}, paint_cx, app);
      out.repaint_at = paint_cx.repaint_at();
    });
    for (const auto& glyph : painted.active_layer().glyphs) out.colors.push_back(glyph.color);
    return out;
  }
  std::unique_ptr<text_layout::TextLayout> layout;
};

TEST_F(ShimmerTest, BandColoursTheGlyphsNearItsCentreAndAsksForFrames) {
  // The sweep starts at the clock's present time, so the first frame has fraction 0 and the centre
  // at -3. Glyph 0 is 3 away, outside the band width of 2.
  ShimmerStateHandle state(clock.now());
  auto text = make("abcdefghij", state);
  auto first = frame(text, 500);
  ASSERT_EQ(first.colors.size(), 10u);
  // The sweep starts 3 glyphs before the first: everything in the base colour.
  for (const auto& c : first.colors) EXPECT_EQ(c, kBase);
  EXPECT_EQ(first.repaint_at, clock.now() + 32ms);
  EXPECT_NEAR(first.size.x, 10 * 8.4f, 0.01f);
  EXPECT_NEAR(first.size.y, 16.8f, 0.01f);

  // One full sweep and a half: whole periods drop out. Glyphs 4 and 5 are 0.5 from the centre and
  // 3 and 6 are 1.5 away, while 2 and 7, at 2.5, are already outside the band.
  clock.advance(1500ms);  // phase fraction 0.5: centre 4.5
  auto half = frame(text, 500);
  const ColorU near{218, 218, 218, 255};  // 0.5 away: 0.854 of the way
  const ColorU edge{37, 37, 37, 255};     // 1.5 away: 0.146 of the way
  const std::vector<ColorU> expected{kBase, kBase, kBase, edge,  near,
                                     near,  edge,  kBase, kBase, kBase};
  EXPECT_EQ(half.colors, expected);
  EXPECT_EQ(half.repaint_at, clock.now() + 32ms);
}

TEST_F(ShimmerTest, ANewWidthKeepsTheSweepAndANewTextRestartsIt) {
  ShimmerStateHandle state(clock.now());
  auto text = make("abcdefghij", state);
  frame(text, 500);
  clock.advance(500ms);
  // Rebuilt with the same state and laid out narrower: still half-way.
  auto narrower = make("abcdefghij", state);
  // All ten glyphs need about 84 px, so a limit of 60 forces a different layout. The sweep must
  // still go by the old start time.
  auto resized = frame(narrower, 60);
  EXPECT_EQ(resized.colors[4], (ColorU{218, 218, 218, 255}));
  EXPECT_EQ(resized.size.x, 60);
  // Edited text: the sweep starts over before the first glyph.
  auto edited = make("abcdefghik", state);
  // The clock has not moved since the half-way frame, and the new text also has ten glyphs, so
  // only a restart caused by the changed text explains the base colour everywhere.
  auto restarted = frame(edited, 500);
  for (const auto& c : restarted.colors) EXPECT_EQ(c, kBase);
}

TEST_F(ShimmerTest, OneGlyphStaysLitAndAnEmptyTextStillAsksForFrames) {
  ShimmerStateHandle state(clock.now());
  auto one = make("x", state);
  // The steps add up to 0, 300 and 750 ms, three different phases. A single glyph has its centre
  // fixed at 0, so its distance is 0 and it stays at full highlight.
  for (auto step : {0ms, 300ms, 450ms}) {
    clock.advance(step);
    auto painted = frame(one, 500);
    ASSERT_EQ(painted.colors.size(), 1u);
    EXPECT_EQ(painted.colors[0], kHighlight);
  }
  ShimmerStateHandle empty_state(clock.now());
  auto empty = make("", empty_state);
  auto painted = frame(empty, 500);
  EXPECT_TRUE(painted.colors.empty());
  // There is no band centre to compute without glyphs, but the request for the next frame must not
  // depend on that.
  EXPECT_EQ(painted.repaint_at, clock.now() + 32ms);
}

TEST_F(ShimmerTest, KeepsAnimatingThroughTheWindowsRepaints) {
  ShimmerStateHandle state(clock.now());
  // The text is built anew whenever the view renders, and the captured state carries the sweep
  // across.
  open([&] { return boxed(make("abcdefghij", state)); });
  auto first = scene();
  ASSERT_EQ(first->ordinary_layers()[0].glyphs.size(), 10u);
  EXPECT_EQ(first->ordinary_layers()[0].glyphs[4].color, kBase);
  clock.advance(500ms);
  // No event is sent: 500 ms is past the 32 ms deadline, so the loop presents a new scene by
  // itself. Holding the first scene lets the two be compared by address.
  loop->run_until_idle();
  auto later = scene();
  ASSERT_NE(later, first) << "the deadline the text asked for presents the window again";
  EXPECT_EQ(later->ordinary_layers()[0].glyphs[4].color, (ColorU{218, 218, 218, 255}));
}

}  // namespace
}  // namespace pembraui_core::elements
