// The header of a command block in the list: what it shows for each way a command ends,
// its buttons and what they ask of the pane, and the output filter's bar below it.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kelmora/terminal/rich_output/block_header.hpp"
#include "scene_host.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace sc = pembraui_core::scene;
namespace el = pembraui_core::elements;
using testing::SceneHost;
using Kind = StickyExitStatus::Kind;
using pembraui_core::core::Vector2F;

TEST(BlockFilterBarTextTest, CountsOrSaysThePatternIsBad) {
  BlockFilterBar bar;
  EXPECT_EQ(filter_bar_message(bar), "");  // no query yet: no count
  bar.query = "err";
  bar.hits = 0;
  EXPECT_EQ(filter_bar_message(bar), "0 hits");
  bar.hits = 1;
  EXPECT_EQ(filter_bar_message(bar), "1 hits");
  bar.hits = 1500;  // every stored line counts, not only those shown
  EXPECT_EQ(filter_bar_message(bar), "1500 hits");
  bar.bad_pattern = true;
  EXPECT_EQ(filter_bar_message(bar), "bad regex");
}

class BlockHeaderSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SceneHost::font()) GTEST_SKIP() << "JetBrains Mono is not installed";
    look_.font = *SceneHost::font();
    host_ = std::make_unique<SceneHost>(Vector2F{640, 200});
  }

  struct Shown {
    std::optional<StickyExitStatus> exit;  // none: running
    std::optional<std::uint64_t> duration_ms = 1500;
    bool started = true;
    bool analysing = false;
    std::string command = "make test";
  };

  void show(const Shown& shown) {
    const RichLook look = look_;
    host_->show([this, shown, look] {
      RichContext context(look, state_, {});
      StickyHeaderInfo info;
      info.command = shown.command;
      info.block_id = 7;
      info.running = !shown.exit;
      info.duration_ms = shown.duration_ms;
      if (shown.exit) info.exit = *shown.exit;
      if (shown.started) info.started = std::chrono::steady_clock::now();
      info.on_copy = [this](pembraui_core::core::EventContext&, const std::string& text) {
        copied_.push_back(text);
      };
      info.on_menu = [this](pembraui_core::core::EventContext&, std::uint64_t id) {
        menus_.push_back(id);
      };
      if (shown.exit && sticky_exit_failed(*shown.exit)) {
        info.fix_button = render_fix_header_button(
            7, shown.analysing, context,
            [this](pembraui_core::core::EventContext&, std::uint64_t id) { fixes_.push_back(id); });
      }
      return render_block_header(std::move(info), nullptr, context,
                                 std::chrono::steady_clock::now());
    });
  }

  std::vector<const sc::Rect*> rects() {
    std::vector<const sc::Rect*> out;
    for (const sc::Layer* layer : host_->frame()->layers()) {
      for (const sc::Rect& r : layer->rects) out.push_back(&r);
    }
    return out;
  }
  // The framed buttons, left to right: a 1 px tinted border all round, corner radius 3.
  std::vector<sc::RectF> buttons() {
    std::vector<sc::RectF> out;
    for (const sc::Rect* r : rects()) {
      if (r->border.sides == sc::kAllSides && r->border.width == 1 &&
          r->border.fill.start_color == tint(look_.colors, 16)) {
        out.push_back(r->bounds);
      }
    }
    std::ranges::sort(out, {}, [](const sc::RectF& b) { return b.min.x; });
    return out;
  }
  // The status badge: filled with the status colour at alpha 31.
  std::optional<sc::RectF> badge(theme::Rgba status) {
    for (const sc::Rect* r : rects()) {
      if (r->background.kind == sc::Fill::Kind::Solid &&
          r->background.start_color == with_alpha(status, 31)) {
        return r->bounds;
      }
    }
    return std::nullopt;
  }
  // Glyphs of `color` inside `area`.
  std::size_t glyphs_in(const sc::RectF& area, sc::ColorU color) {
    std::size_t n = 0;
    for (const sc::Layer* layer : host_->frame()->layers()) {
      for (const sc::Glyph& g : layer->glyphs) {
        if (g.color == color && g.position.x >= area.min.x && g.position.x <= area.max.x &&
            g.position.y >= area.min.y - 2 && g.position.y <= area.max.y + 2) {
          ++n;
        }
      }
    }
    return n;
  }
  bool left_bar_in(sc::ColorU color) {
    return std::ranges::any_of(rects(), [&](const sc::Rect* r) {
      return r->border.sides == sc::BorderSides{false, true, false, false} &&
             r->border.width == 3 && r->border.fill.start_color == color;
    });
  }
  bool has_ring() {
    return std::ranges::any_of(rects(), [](const sc::Rect* r) { return r->border.width == 1.5f; });
  }
  void click(const sc::RectF& at) {
    const Vector2F centre{(at.min.x + at.max.x) / 2, (at.min.y + at.max.y) / 2};
    host_->move_to(centre);
    host_->press(centre);
    host_->release(centre);
  }

  RichLook look_;
  RichRenderState state_;
  std::unique_ptr<SceneHost> host_;
  std::vector<std::string> copied_;
  std::vector<std::uint64_t> menus_;
  std::vector<std::uint64_t> fixes_;
};

TEST_F(BlockHeaderSceneTest, EachWayACommandEndsHasItsBadgeColourAndButtons) {
  const auto& c = look_.colors;
  const theme::Rgba dim{c.foreground.r, c.foreground.g, c.foreground.b, 0x66};
  struct Case {
    StickyExitStatus exit;
    theme::Rgba colour;
    std::size_t badge_glyphs;  // "ok", "err", "–", "···"
    bool fix;
  };
  const Case cases[] = {
      {{Kind::Code, 0}, c.normal[2], 2, false},
      {{Kind::NoCode, 0}, c.normal[2], 2, false},
      {{Kind::Code, 2}, c.normal[1], 3, true},
      {{Kind::Code, 130}, dim, 1, false},  // interrupted: a signal's code is no failure
      {{Kind::None, 0}, c.accent, 3, false},  // unfinished, not running
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.exit.code);
    show({k.exit});
    const auto shown = badge(k.colour);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(glyphs_in(*shown, to_color(k.colour)), k.badge_glyphs);
    EXPECT_TRUE(left_bar_in(to_color(k.colour)));
    EXPECT_FALSE(has_ring());
    // Copy, the Fix button of a failed block, and the menu.
    EXPECT_EQ(buttons().size(), k.fix ? 3u : 2u);
  }
}

TEST_F(BlockHeaderSceneTest, ARunningBlockShowsItsRingAndOnlyItsCopyButton) {
  show({std::nullopt, std::nullopt, /*started=*/false});
  EXPECT_TRUE(has_ring());
  EXPECT_EQ(buttons().size(), 1u);
  EXPECT_FALSE(badge(look_.colors.accent).has_value());
}

TEST_F(BlockHeaderSceneTest, ButtonsAskForTheirBlock) {
  show({StickyExitStatus{Kind::Code, 2}, 1500, true, false, "make \\\n  test"});
  auto shown = buttons();
  ASSERT_EQ(shown.size(), 3u);
  click(shown[0]);
  click(shown[1]);
  click(shown[2]);
  // The copy button copies the command as typed, its line break included.
  EXPECT_EQ(copied_, std::vector<std::string>{"make \\\n  test"});
  EXPECT_EQ(fixes_, std::vector<std::uint64_t>{7});
  EXPECT_EQ(menus_, std::vector<std::uint64_t>{7});
  // Under the pointer the Fix button takes its label's colour for its frame.
  host_->move_to({(shown[1].min.x + shown[1].max.x) / 2, (shown[1].min.y + shown[1].max.y) / 2});
  show({StickyExitStatus{Kind::Code, 2}, 1500, true, false, "make \\\n  test"});
  EXPECT_EQ(buttons().size(), 2u);
}

TEST_F(BlockHeaderSceneTest, TheFixButtonWaitsWhileTheBlockIsAnalysed) {
  show({StickyExitStatus{Kind::Code, 1}, 40, true, /*analysing=*/true});
  auto shown = buttons();
  ASSERT_EQ(shown.size(), 3u);
  click(shown[1]);
  EXPECT_TRUE(fixes_.empty());
  // Under the pointer it keeps its idle frame: no fill, the tinted border.
  show({StickyExitStatus{Kind::Code, 1}, 40, true, /*analysing=*/true});
  EXPECT_EQ(buttons().size(), 3u);
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
