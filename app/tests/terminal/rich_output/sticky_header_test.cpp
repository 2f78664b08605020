// The sticky header of a scrolled command block: run time and status texts, the title,
// and the buttons that show by state and hover.

#include <gtest/gtest.h>

#include "kelmora/terminal/rich_output/sticky_header.hpp"
#include "scene_host.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace sc = pembraui_core::scene;
namespace el = pembraui_core::elements;
using testing::SceneHost;
using Kind = StickyExitStatus::Kind;

TEST(StickyHeaderTextTest, RunTimesStatusesAndTitles) {
  // The unit changes exactly at 1000 ms. Seconds keep one decimal, so 1234 gives 1.2s, and they
  // don't roll over into minutes: 61500 stays 61.5s.
  EXPECT_EQ(sticky_duration_text(999), "999ms");
  EXPECT_EQ(sticky_duration_text(1000), "1.0s");
  EXPECT_EQ(sticky_duration_text(1234), "1.2s");
  EXPECT_EQ(sticky_duration_text(61500), "61.5s");

  const theme::ThemeColors colors = theme::kDarkThemeColors;
  struct Case {
    StickyExitStatus exit;
    const char* label;
    theme::Rgba color;
  };
  // NoCode reads as success, just like code 0. Code 130 is the one nonzero code here that isn't an
  // error; it shares its colour, white at 102/255 = 40 % opacity, with a stopped command.
  const Case cases[] = {
      {{Kind::None, 0}, "\u00b7\u00b7\u00b7", colors.accent},
      {{Kind::NoCode, 0}, "ok", colors.normal[2]},
      {{Kind::Code, 0}, "ok", colors.normal[2]},
      {{Kind::Code, 130}, "\u2013", {255, 255, 255, 102}},
      {{Kind::Code, 1}, "err", colors.normal[1]},
      {{Kind::Code, 193}, "err", colors.normal[1]},
      {{Kind::Stopped, 0}, "Stopped", {255, 255, 255, 102}},
  };
  for (const Case& c : cases) {
    // The code is printed on failure to help tell which row of the table broke.
    EXPECT_EQ(sticky_status_label(c.exit), c.label) << c.exit.code;
    EXPECT_EQ(sticky_status_color(c.exit, colors), c.color) << c.exit.code;
    // Only a stopped command's status has a tip, and that says what stopped it.
    EXPECT_EQ(sticky_status_tip(c.exit).has_value(), c.exit.kind == Kind::Stopped);
  }
  // A stopped command doesn't count as failed, although its label isn't "ok".
  EXPECT_FALSE(sticky_exit_failed({Kind::Stopped, 0}));
  // Each run of white space becomes one space: the two blanks, the newline with its two blanks,
  // and the tab.
  EXPECT_EQ(sticky_header_title("git  commit\n  -m\tfix"), "git commit -m fix");
  // Unicode white space counts too: a no-break space, an ideographic space.
  EXPECT_EQ(sticky_header_title("\u3000git\u00a0commit \u2003-m\u3000"), "git commit -m");
  EXPECT_EQ(sticky_header_title(" \t\n"), "");
  const std::string long_command(400, 'x');
  // The cut keeps 300 characters and adds the ellipsis after them, so the title is 301 characters
  // long.
  EXPECT_EQ(sticky_header_title(long_command), std::string(300, 'x') + "\u2026");
}

class StickyHeaderSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test reaches the null `host_`.
    if (!SceneHost::font()) GTEST_SKIP() << "JetBrains Mono is not installed";
    look_.font = *SceneHost::font();
    host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{600, 200});
  }
  // Buttons are the rects with a tint-16 border all round and corner radius 3.
  std::vector<sc::RectF> buttons() {
    std::vector<sc::RectF> out;
    for (const sc::Layer* layer : host_->frame()->layers()) {
      for (const sc::Rect& r : layer->rects) {
        // The header's elements carry no names in the scene, so buttons are told by their look;
        // the tint must come from the same colours the header was drawn with.
        if (r.border.sides == sc::kAllSides && r.border.width == 1 &&
            r.border.fill.start_color == tint(look_.colors, 16)) {
          out.push_back(r.bounds);
        }
      }
    }
    return out;
  }
  bool has_ring() {
    for (const sc::Layer* layer : host_->frame()->layers()) {
      for (const sc::Rect& r : layer->rects) {
        // The 1.5 px border sets the ring apart from the buttons, whose border is 1 px.
        if (r.border.width == 1.5f && r.bounds.max.x - r.bounds.min.x == 18) return true;
      }
    }
    return false;
  }
  void show(bool running, bool hovered, std::vector<std::uint64_t>* menus = nullptr) {
    // Hover is set straight in the stored mouse state, without a mouse event. `state_` keeps that
    // state under its key across renders, so each call sets the flag anew.
    const auto header = state_.mouse_state_for("sticky_header:5");
    header.update([&](el::MouseState& s) { s.is_hovered = hovered; });
    const RichLook look = look_;
    // The closure runs at each render, after show() has returned: it holds a copy of the look, but
    // reaches `state_` through `this`, and `menus` must outlive the clicks sent.
    host_->show([this, running, header, look, menus] {
      RichContext context(look, state_, {});
      // Built afresh each time because it is moved into the render call below.
      StickyHeaderInfo info;
      info.command = "make test";
      info.block_id = 5;
      info.running = running;
      info.duration_ms = 1500;
      // A running block has no result yet, so it gets the default status; a finished one gets a
      // failing code.
      info.exit = running ? StickyExitStatus{} : StickyExitStatus{Kind::Code, 2};
      // Start and current time are read moments apart, so a running block's elapsed time is close
      // to zero.
      info.started = std::chrono::steady_clock::now();
      info.on_menu = [menus](pembraui_core::core::EventContext&, std::uint64_t id) {
        if (menus) menus->push_back(id);
      };
      return el::boxed(render_sticky_block_header(header, std::move(info), context,
                                                  std::chrono::steady_clock::now()));
    });
  }
  RichLook look_;
  RichRenderState state_;
  // Declared last and so destroyed first, while the `state_` its view's closure uses still exists.
  std::unique_ptr<SceneHost> host_;
};

// One window goes through three states; show() replaces the build function each time, so every
// count belongs to the state set just before it.
TEST_F(StickyHeaderSceneTest, ButtonsFollowTheBlocksStateAndTheHover) {
  show(/*running=*/false, /*hovered=*/false);
  EXPECT_EQ(buttons().size(), 1u);  // the menu
  EXPECT_FALSE(has_ring());
  show(false, true);
  EXPECT_EQ(buttons().size(), 2u);  // copy and menu
  show(true, true);
  EXPECT_EQ(buttons().size(), 1u);  // copy only: a running block has no menu
  EXPECT_TRUE(has_ring());
}

TEST_F(StickyHeaderSceneTest, TheMenuButtonAsksForItsBlocksMenu) {
  std::vector<std::uint64_t> menus;
  show(false, false, &menus);
  // With no hover and a finished block the menu is the only button, so the single box found must
  // be it.
  const auto menu = buttons();
  // Must stop the test on failure, since the next lines read menu[0].
  ASSERT_EQ(menu.size(), 1u);
  // The centre of the drawn box, so the click follows the button if the layout moves: edges at 560
  // and 580 would give 570.
  const pembraui_core::core::Vector2F at{(menu[0].min.x + menu[0].max.x) / 2,
                                         (menu[0].min.y + menu[0].max.y) / 2};
  host_->move_to(at);
  host_->press(at);
  host_->release(at);
  // Comparing the whole vector checks both the block's ID and that one click asks only once.
  EXPECT_EQ(menus, std::vector<std::uint64_t>{5});
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
