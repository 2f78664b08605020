// The "Agent · Result" card's label, colour and output box, the "You" card's buttons, and
// the hover builders' looks.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>

#include "kelmora/terminal/rich_output/agent_cards.hpp"
#include "kelmora/terminal/rich_output/turn_rows.hpp"
#include "scene_host.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace sc = pembraui_core::scene;
namespace el = pembraui_core::elements;
using testing::SceneHost;

// Checks the agent cards at two levels: the result card's text helpers on plain strings, and whole
// cards and buttons drawn into a scene. The scene tests have no handle on individual elements, so
// they find them among the drawn rects and glyphs by width, border, colour or font size; a change
// to one of those in the card code can make a lookup miss. Hover is set directly on a mouse state
// handle, after which the element is shown again, while the restore button is pressed through the
// host.
TEST(AgentResultTest, StatusLabelsAndPreviewLines) {
  EXPECT_EQ(result_status_label(std::nullopt), "done");
  EXPECT_EQ(result_status_label(0), "exit 0");
  EXPECT_EQ(result_status_label(2), "exit 2");
  EXPECT_EQ(result_status_label(-1), "exit -1");

  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\n";
  // Twenty lines are the limit, and the newline ending the last one does not count as a further
  // line.
  EXPECT_EQ(result_preview_lines(twenty).second, false);
  auto [shown, more] = result_preview_lines(twenty + "line 21\n");
  EXPECT_TRUE(more);
  // The cut preview is the first twenty lines without their final newline.
  EXPECT_EQ(shown, twenty.substr(0, twenty.size() - 1));
  // Carriage returns are dropped along with the trailing line break, so "a\r\nb\r\n" becomes two
  // clean lines.
  EXPECT_EQ(result_preview_lines("a\r\nb\r\n"), (std::pair<std::string, bool>{"a\nb", false}));
}

class AgentCardSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so no test reaches the null host_ when the font
    // is absent.
    if (!SceneHost::font()) GTEST_SKIP() << "JetBrains Mono is not installed";
    look_.font = *SceneHost::font();
    host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{480, 300});
  }
  // Every rect of the frame.
  std::vector<sc::Rect> rects() {
    std::vector<sc::Rect> out;
    auto scene = host_->frame();
    for (const sc::Layer* layer : scene->layers()) {
      out.insert(out.end(), layer->rects.begin(), layer->rects.end());
    }
    return out;
  }
  RichLook look_;
  std::unique_ptr<SceneHost> host_;
};

TEST_F(AgentCardSceneTest, AFailedCommandsCardIsRedAndAnEmptyPreviewHasNoBox) {
  const RichLook look = look_;
  struct Case {
    std::optional<std::int32_t> code;
    const char* preview;
    theme::Rgba color;
    bool box;
  };
  // No exit code counts as success and shares the colour of exit 0; only the nonzero code switches
  // from normal[2] to normal[1].
  const Case cases[] = {
      {std::nullopt, "", look.colors.normal[2], false},
      {0, "ok\n", look.colors.normal[2], true},
      {2, "boom\n", look.colors.normal[1], true},
  };
  for (const Case& c : cases) {
    host_->show([&, look] { return render_agent_result_block("make", c.code, c.preview, look); });
    bool dot = false;
    bool box = false;
    for (const sc::Rect& r : rects()) {
      const float w = r.bounds.max.x - r.bounds.min.x;
      // The status dot is recognised by its exact width of 6 together with the expected colour, so
      // a dot in the wrong colour fails as a missing one.
      if (w == 6 && r.background.start_color == to_color(c.color)) dot = true;
      // The output box is the rect with both the faint tint and a 1 px border; either one alone
      // does not count.
      if (r.background.start_color == tint(look.colors, 5) && r.border.width == 1) box = true;
    }
    // 999 stands in for a missing exit code in the failure message.
    EXPECT_TRUE(dot) << (c.code ? *c.code : 999);
    EXPECT_EQ(box, c.box) << (c.code ? *c.code : 999);
  }
}

TEST_F(AgentCardSceneTest, ApproveButtonBrightensItsAccentWhileHovered) {
  RichRenderState state;
  RichLook look = look_;
  look.colors.accent = {240, 100, 20, 255};
  const auto handle = state.mouse_state_for("agent-1-Approve");
  host_->show([&, look] { return el::boxed(approve_button(handle, "Approve", look)); });
  // Takes the first rect with a 1 px border as the button. If none is drawn it returns a default
  // colour, which matches neither expected value.
  const auto fill_of = [&] {
    for (const sc::Rect& r : rects()) {
      if (r.border.width == 1) return r.background.start_color;
    }
    return sc::ColorU{};
  };
  EXPECT_EQ(fill_of(), (sc::ColorU{240, 100, 20, 255}));
  // The handle shares its state with the button built from it, so the second show draws the
  // hovered look without a pointer event.
  handle.update([](el::MouseState& s) { s.is_hovered = true; });
  host_->show([&, look] { return el::boxed(approve_button(handle, "Approve", look)); });
  // Each channel raised by 30, capped at 255.
  EXPECT_EQ(fill_of(), (sc::ColorU{255, 130, 50, 255}));
}

// The outlined buttons: hovering lights the text (and Send's frame) in the accent and
// never fills the box.
TEST_F(AgentCardSceneTest, OutlinedButtonsLightTheirTextButNeverFillWhileHovered) {
  RichRenderState state;
  RichLook look = look_;
  look.colors.accent = {240, 100, 20, 255};
  const sc::ColorU accent = to_color(look.colors.accent);
  // Alpha 153 of 255 is 60 percent of the foreground.
  const sc::ColorU dim = with_alpha(look.colors.foreground, 153);
  const sc::ColorU line = tint(look.colors, 16);
  // A box counts as unfilled either with no fill at all or with a fully transparent one, so a
  // builder may use either form.
  const auto unfilled = [](const sc::Fill& f) {
    return f.kind == sc::Fill::Kind::None || f.start_color.a == 0;
  };
  using Builder = el::Hoverable (*)(el::MouseStateHandle, const RichLook&);
  struct Case {
    const char* name;
    Builder build;
    float text_size;
    sc::ColorU hovered_border;
  };
  // The text size tells the label's glyphs apart from others, and must follow the size used in
  // each builder. Only Send changes its border on hover; restore keeps the idle line colour.
  const Case cases[] = {
      {"restore", &restore_checkpoint_button_body, 11, line},
      {"send", &question_send_button, 12.5f, accent},
  };
  for (const Case& c : cases) {
    // A key per button keeps the hover left on by the first case out of the second.
    const auto handle = state.mouse_state_for(std::string("button-") + c.name);
    // Sets the hover flag, redraws, and returns the button's frame and text colour. The last rect
    // with a 1 px border wins, but the first glyph of the right size does. Either is empty when
    // nothing matches, hence the ASSERT before each use.
    const auto look_of = [&](bool hovered) {
      handle.update([hovered](el::MouseState& s) { s.is_hovered = hovered; });
      host_->show([&, look] { return el::boxed(c.build(handle, look)); });
      std::optional<sc::Rect> frame;
      for (const sc::Rect& r : rects()) {
        if (r.border.width == 1) frame = r;
      }
      std::optional<sc::ColorU> text;
      for (const sc::Layer* layer : host_->frame()->layers()) {
        for (const sc::Glyph& g : layer->glyphs) {
          if (!text && std::abs(g.glyph_key.font_size - c.text_size) < 0.01f) text = g.color;
        }
      }
      return std::pair{frame, text};
    };
    const auto [idle_frame, idle_text] = look_of(false);
    ASSERT_TRUE(idle_frame && idle_text) << c.name;
    EXPECT_EQ(idle_frame->border.fill.start_color, line) << c.name;
    EXPECT_TRUE(unfilled(idle_frame->background)) << c.name;
    EXPECT_EQ(*idle_text, dim) << c.name;
    const auto [hot_frame, hot_text] = look_of(true);
    ASSERT_TRUE(hot_frame && hot_text) << c.name;
    EXPECT_EQ(hot_frame->border.fill.start_color, c.hovered_border) << c.name;
    EXPECT_TRUE(unfilled(hot_frame->background)) << c.name;
    EXPECT_EQ(*hot_text, accent) << c.name;
  }
}

// The request's card shows the restore button only while its restore point has files to
// put back; the button asks for the preview of that request and copy gets the text as
// stored.
TEST_F(AgentCardSceneTest, ARequestOffersItsRestorePointOnlyWhileRestorable) {
  RichRenderState state;
  const sc::ColorU restore_border = tint(look_.colors, 16);
  // The count is reset for each pass. With false the test ends at the missing button; with true it
  // goes on to click it.
  for (const bool restorable : {false, true}) {
    int restores = 0;
    host_->show([&, look = look_] {
      RichContext context(look, state, {});
      const UserMessageCard card{7, "make it faster\nplease", {}, {}, restorable};
      // The first callback does nothing here; the second counts restore requests, so a click wired
      // to the wrong one leaves the count at 0.
      return render_user_message_card(
          card, context, [](pembraui_core::core::EventContext&) {},
          [&](pembraui_core::core::EventContext&) { ++restores; });
    });
    std::optional<sc::RectF> button;
    for (const sc::Rect& r : rects()) {
      // Requiring a border on all four sides leaves out rects that only draw a line along some
      // edges in the same colour.
      if (r.border.width == 1 && r.border.sides == sc::kAllSides &&
          r.border.fill.start_color == restore_border) {
        button = r.bounds;
      }
    }
    ASSERT_EQ(button.has_value(), restorable);
    if (!button) continue;
    const pembraui_core::core::Vector2F middle{(button->min.x + button->max.x) / 2,
                                               (button->min.y + button->max.y) / 2};
    // Press and release at the same point inside the button make one click, which must run the
    // callback exactly once.
    host_->press(middle);
    host_->release(middle);
    host_->frame();
    EXPECT_EQ(restores, 1);
  }
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
