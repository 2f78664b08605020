// Golden images of the workspace window's pieces, drawn by the real renderer on the
// GPU layer (lavapipe offscreen): the title bar, a tinted single tab with its hint bar,
// a split with member headers, drop zones, the new-session picker, the tab menu and the
// close confirmation. PEMBRAUI_UPDATE_GOLDEN=1 writes new images.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "golden.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/theme/catalogue.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "window_host.hpp"
#include "workspace/left_panel.hpp"
#include "workspace/window/tab_menu.hpp"
#include "workspace/window/title_bar.hpp"
#include "workspace/window/workspace_window.hpp"
#include "workspace/workspace_bindings.hpp"

namespace kelmora::workspace::window {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using pembraui::rendering::CapturedFrame;
using pembraui::rendering::testing::GoldenRenderer;

// Fixed entries, so the picker's image does not depend on the shells installed on the machine.
const std::vector<kelmora_pty::ShellEntry> kGoldenShells{
    {"bash", "/usr/bin/bash"}, {"zsh", "/usr/bin/zsh"}, {"fish", "/usr/bin/fish"}};

std::filesystem::path window_golden_dir() {
  return kelmora_common::testing::source_dir() / "app" / "tests" / "workspace" / "golden";
}

// A pane's stand-in: a box with a line of text, filled unless the window shows through.
el::ElementPtr pane_content(const std::string& text, const WindowFont& font, bool filled = true) {
  pembraui_core::text_layout::LineStyle style;
  style.font_size = 13;
  style.family = font.family;
  // Builds a new container on each call; the filled variant adds its decoration to that result.
  auto box = [&]() -> el::Container {
    return el::Container(el::boxed(el::Text(text, style, {200, 200, 200, 255})))
        .with_padding(el::EdgeInsets::uniform(12));
  };
  // Without a fill, whatever the window paints behind the pane stays visible, which the image
  // theme's test needs.
  if (!filled) return el::boxed(box());
  return el::boxed(box().with_decoration({.background = sc::Fill::solid({18, 18, 18, 255})}));
}

// A test opens a window at a size, shows an element tree through a render closure, moves the
// pointer if a hover is wanted, and then calls expect_golden, which takes a new frame and compares
// it. The renderer is shared by the whole suite, while the mouse states and the optional left
// panel belong to one test.
class WindowGoldenTest : public testing::WindowTest {
 protected:
  static void SetUpTestSuite() {
    // The base suite goes first, because the renderer is created from its font store.
    WindowTest::SetUpTestSuite();
    if (renderer_) return;
    // The images drawn by these tests reach at most 1000 by 400, within this size.
    renderer_ = GoldenRenderer::create(*store_, 1000, 640);
  }
  // Released with the suite, so the GPU objects do not live on until static destruction.
  static void TearDownTestSuite() { renderer_.reset(); }
  void SetUp() override {
    WindowTest::SetUp();
    // Skipping in SetUp keeps the test body from running, which is why the tests use renderer_
    // without checking it.
    if (!renderer_) GTEST_SKIP() << "no GPU device";
  }

  // The current frame drawn by the GPU, compared with `name`.png.
  void expect_golden(const std::string& name, core::Vector2F size) {
    // The frame is taken here, after any pointer move made by the test, so that the image can show
    // the hover. The assertions below leave only this helper, not the calling test.
    auto scene = frame();
    ASSERT_TRUE(scene);
    auto captured = renderer_->draw(*scene, size.x, size.y);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(
        pembraui::rendering::testing::compare_with_golden(*captured, window_golden_dir(), name),
        "");
  }

  // The whole window from `input`, with a label per pane.
  void show_window(WorkspaceWindowInput input) {
    // The render closure can run for more than one frame, and each run moves its input into
    // render_workspace_window. The original is therefore kept aside and a new input is assembled
    // from it every time. Only the fields copied below reach the window: a test that sets another
    // one, such as background, must call show itself.
    auto shared = std::make_shared<WorkspaceWindowInput>(std::move(input));
    show([this, shared](CommandSink sink) {
      WorkspaceWindowInput copy;
      copy.theme = shared->theme;
      copy.active_tab_color = shared->active_tab_color;
      copy.font = font();
      copy.tab_label = shared->tab_label;
      copy.hint = shared->hint;
      copy.settings_active = shared->settings_active;
      for (const PaneMember& pane : shared->panes) {
        // The pane's content is built anew from its label, so any content set by the test is
        // ignored. The mouse state handles come from the kept input instead of being created for
        // each frame.
        copy.panes.push_back({pane.tab_id, pane.label, pane_content(pane.label, font()),
                              pane.close_state, pane.leave_state});
      }
      copy.dividers = shared->dividers;
      copy.side_by_side = shared->side_by_side;
      copy.focused_tab_id = shared->focused_tab_id;
      copy.tab_drag_active = shared->tab_drag_active;
      copy.left_panel_open = shared->left_panel_open;
      // Read at each render, so a test has to fill left_panel_ before it shows the window, and set
      // left_panel_open as well.
      if (left_panel_) {
        copy.left_panel = SidePanel{std::make_unique<el::ChildView>(left_panel_->id()),
                                    el::ResizeStateHandle(218)};
      }
      copy.signed_in = shared->signed_in;
      copy.picker_open = shared->picker_open;
      copy.shells = kGoldenShells;
      // These labels come from the key bindings, so a change to the bindings for either action can
      // change the picker's image.
      copy.picker_shortcuts = {binding_label(action::NewAgentTab{}),
                               binding_label(action::NewTab{})};
      copy.pending_close = shared->pending_close;
      return render_workspace_window(std::move(copy), states_, std::move(sink));
    });
  }

  // Kept outside the render closure, so that hover state found in one frame is still there for the
  // next.
  WindowMouseStates states_;
  // The tab list shown as the window's left panel, when a test adds one.
  std::optional<core::ViewHandle<left_panel::LeftPanelView>> left_panel_;
  static inline std::unique_ptr<GoldenRenderer> renderer_;
};

// The pane has no content yet: show_window fills it in, or the test does so in its own closure.
// Tab id 1 is both the pane and the focused tab, and tests that add panes continue from 2.
WorkspaceWindowInput single_tab(std::optional<theme::Rgba> color) {
  WorkspaceWindowInput input;
  input.theme = theme::kDarkThemeColors;
  input.active_tab_color = color;
  input.tab_label = "~/src/kelmora";
  input.hint = split_hint();
  input.panes.push_back(
      {1, "~/src/kelmora", nullptr, el::MouseStateHandle(), el::MouseStateHandle()});
  input.focused_tab_id = 1;
  return input;
}

TEST_F(WindowGoldenTest, TitleBarSignedOutWithTheSidebarOpenAndTheCloseButtonHovered) {
  open({900, 40});
  // Declared outside the closure, which captures it by reference, so the hover set by the pointer
  // move survives into the frame that is compared.
  MouseStates states;
  show([&](CommandSink sink) {
    TitleBarInput input{window_palette(theme::kDarkThemeColors, std::nullopt), font()};
    input.left_panel_open = true;
    return render_title_bar(input, states, std::move(sink));
  });
  // 23 pixels from the right edge of the 900 wide bar and about halfway down its 40 pixels, over
  // the close button.
  move_to({877, 19});
  expect_golden("title_bar", {900, 40});
}

TEST_F(WindowGoldenTest, SingleTabTintedBlueWithItsHintBar) {
  open({800, 300});
  show_window(single_tab(theme::rgb(0x3780e9)));
  expect_golden("window_single_tinted", {800, 300});
}

TEST_F(WindowGoldenTest, SingleTabWithTheTabListOpenOnTheLeft) {
  open({900, 360});
  loop_->app().update([&](core::AppContext& cx) {
    // Registered before the view is added, so the services are already in place when the panel is
    // constructed.
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, nullptr});
    left_panel_ = cx.add_view<left_panel::LeftPanelView>(
        window_, host_->id(), [&](left_panel::LeftPanelView::Context& pcx) {
          return std::make_unique<left_panel::LeftPanelView>(
              host_->id(), family_, theme::kDarkThemeColors, el::ResizeStateHandle(218), pcx);
        });
    // The two entries differ on purpose of coverage: the first has a last command and no colour,
    // the second a colour and no command.
    std::vector<left_panel::LeftPanelEntry> entries(2);
    entries[0].title = "kelmora";
    entries[0].tab_title = "bash";
    entries[0].cwd = "/srv/src/kelmora";
    entries[0].last_command = "make test";
    entries[0].tab_id = 1;
    entries[1].title = "api";
    entries[1].tab_title = "bash";
    entries[1].cwd = "/srv/api";
    entries[1].tab_id = 2;
    entries[1].color = theme::Rgba{0x1c, 0xa0, 0x5a, 255};
    cx.update_view(*left_panel_,
                   [&](left_panel::LeftPanelView& view, left_panel::LeftPanelView::Context& pcx) {
                     // The 1 is the tab id of the first entry, the same tab that single_tab
                     // focuses.
                     view.set_entries(std::move(entries), 1, theme::kDarkThemeColors, pcx);
                   });
  });
  WorkspaceWindowInput input = single_tab(std::nullopt);
  input.left_panel_open = true;
  show_window(std::move(input));
  expect_golden("window_left_panel_open", {900, 360});
}

TEST_F(WindowGoldenTest, ThreeMembersSideBySideWithTheMiddleOneFocused) {
  open({1000, 400});
  WorkspaceWindowInput input = single_tab(theme::rgb(0x1ca05a));
  input.panes.push_back({2, "~/notes", nullptr, el::MouseStateHandle(), el::MouseStateHandle()});
  input.panes.push_back({3, "/var/log", nullptr, el::MouseStateHandle(), el::MouseStateHandle()});
  // Three members have two dividers, one between each pair of neighbours. The two handles hold 300
  // each, which leaves about 400 of the 1000 pixels for the last member.
  input.dividers = {el::ResizeStateHandle(300), el::ResizeStateHandle(300)};
  input.focused_tab_id = 2;
  show_window(std::move(input));
  expect_golden("window_split", {1000, 400});
}

TEST_F(WindowGoldenTest, DropZonesOverASinglePaneDuringATabDrag) {
  open({800, 300});
  WorkspaceWindowInput input = single_tab(std::nullopt);
  // The flag alone stands for the drag; no pointer events are sent. With a single pane all four
  // sides accept a drop.
  input.tab_drag_active = true;
  show_window(std::move(input));
  expect_golden("window_drop_zones", {800, 300});
}

TEST_F(WindowGoldenTest, NewSessionPickerWithShellsAndTheTerminalRowHovered) {
  open({800, 360});
  WorkspaceWindowInput input = single_tab(std::nullopt);
  input.picker_open = true;
  show_window(std::move(input));
  // Lays out the open picker first, so that the pointer move has a row to hit.
  frame();
  move_to({700, 92});
  expect_golden("window_picker", {800, 360});
}

TEST_F(WindowGoldenTest, ImageThemeShowsItsPictureThroughTheWindow) {
  open({800, 300});
  const auto themes = theme::theme_list();
  const auto onyx = std::ranges::find(themes, std::string_view("onyx"), &theme::ThemeEntry::id);
  // Checked before the closure below dereferences the iterator.
  ASSERT_NE(onyx, themes.end());
  // Calls show directly, because show_window neither copies the background nor leaves a pane
  // unfilled. The input is built inside the closure, since every render moves it away.
  show([&](CommandSink sink) {
    WorkspaceWindowInput input = single_tab(std::nullopt);
    input.theme = onyx->colors;
    input.font = font();
    input.panes[0].content = pane_content("~/src/kelmora", font(), false);
    input.background = theme_background(themes, "onyx");
    return render_workspace_window(std::move(input), states_, std::move(sink));
  });
  // The picture is drawn once it is decoded.
  ASSERT_TRUE(loop_->run_until([&] {
    // A scene is fixed once built, so each try takes a new frame; only one made after decoding can
    // hold the image. Comparing earlier would capture the window without its picture.
    const auto scene = frame();
    return std::ranges::any_of(scene->layers(),
                               [](const sc::Layer* l) { return !l->images.empty(); });
  }));
  expect_golden("window_image_theme", {800, 300});
}

TEST_F(WindowGoldenTest, TabMenuOfAnAmberTabWithCloseTabHovered) {
  open({320, 400});
  MouseStates states;
  show([&](CommandSink sink) {
    const TabMenuInput input{window_palette(theme::kDarkThemeColors, std::nullopt), font(), 12,
                             theme::rgb(0xe5a01a), 260};
    auto menu = render_tab_menu(input, states, std::move(sink));
    // An empty 20 by 20 box takes the place of the tab's menu button. Its saved position is named
    // with 12, the same number that the menu's input carries.
    auto button = el::boxed(
        el::SavePosition("tab_menu_btn_12",
                         el::boxed(el::ConstrainedBox(el::boxed(el::Rect()), {20, 20}, {20, 20}))));
    // Later children are painted over earlier ones, so the backdrop must come after the button and
    // before the menu.
    return el::boxed(
        el::Stack()
            .with_child(el::boxed(el::Rect({.background = sc::Fill::solid({10, 10, 10, 255})})))
            .with_positioned_child(std::move(button),
                                   el::ChildPositioning(el::PositionSpec{std::nullopt, false, 20},
                                                        el::PositionSpec{std::nullopt, false, 20}))
            .with_child(std::move(menu.backdrop))
            .with_positioned_child(std::move(menu.menu), std::move(menu.position)));
  });
  // Lays out the button and the menu once, so the pointer move below meets the item in its place.
  frame();
  // "Close tab" is the seventh item: below two dividers.
  move_to({120, 236});
  expect_golden("tab_menu", {320, 400});
}

TEST_F(WindowGoldenTest, CloseConfirmationOverTheWindow) {
  open({800, 400});
  WorkspaceWindowInput input = single_tab(std::nullopt);
  // The command has 56 characters, more than the 48 that shortened_command keeps: cut there, it
  // ends with "--open" and an ellipsis.
  input.pending_close = PendingClose{1, "npm run dev -- --port 3000 --host 0.0.0.0 --open --watch"};
  show_window(std::move(input));
  expect_golden("window_close_dialog", {800, 400});
}

// Characters the window's font lacks are drawn from the system's faces found through
// fontconfig while the text is laid out: the ideographs from a CJK face, the emoji from
// the colour emoji face, in its own colours.
TEST_F(WindowGoldenTest, CharactersTheFontLacksAreDrawnFromSystemFallbackFaces) {
  namespace fonts = pembraui_core::fonts;
  open({160, 40});
  show([this](CommandSink) {
    return el::boxed(
        el::Stack()
            .with_child(el::boxed(el::Rect({.background = sc::Fill::solid({18, 18, 18, 255})})))
            .with_child(pane_content("mono 中文 \U0001F600", font())));
  });
  // One scene serves both the glyph checks and the drawing, so the faces found are those behind
  // the compared pixels.
  auto scene = frame();
  ASSERT_TRUE(scene);
  const fonts::FontId ui =
      store_->select_font(family_, fonts::FontStyle::Normal, fonts::kWeightNormal);
  // A precondition: if the window's font had either character, no fallback would be needed and the
  // checks below would prove nothing.
  ASSERT_FALSE(store_->glyph_for_char(ui, U'\u4E2D'));
  ASSERT_FALSE(store_->glyph_for_char(ui, U'\U0001F600'));
  // Collects every face used by the glyphs of the ordinary layers; the window's own font should be
  // among them for the word "mono".
  std::set<fonts::FontId> faces;
  for (const auto& layer : scene->ordinary_layers()) {
    for (const auto& glyph : layer.glyphs) faces.insert(glyph.glyph_key.font_id);
  }
  bool cjk = false, emoji = false;
  for (fonts::FontId face : faces) {
    if (face == ui) continue;
    // A fallback face counts as CJK if it has a glyph for the first ideograph, whatever its name,
    // since the face chosen depends on the system.
    cjk = cjk || store_->glyph_for_char(face, U'\u4E2D').has_value();
    const auto source = store_->font_source(face);
    // Null when the face was not loaded from a path; such a face cannot count as the emoji one,
    // which is recognised by its file name.
    const auto* path = std::get_if<fonts::PathSource>(&source);
    emoji = emoji || (path && path->path.find("NotoColorEmoji") != std::string::npos);
  }
  EXPECT_TRUE(faces.contains(ui));
  EXPECT_TRUE(cjk) << "no CJK face drew the ideographs";
  EXPECT_TRUE(emoji) << "the emoji was not drawn from the colour emoji face";

  auto captured = renderer_->draw(*scene, 160, 40);
  ASSERT_TRUE(captured) << captured.error();
  // The text is grey on near-black: only the emoji brings saturated pixels.
  std::size_t coloured = 0;
  // Four bytes make a pixel, and the bound on i + 3 keeps the reads within a whole one.
  for (std::size_t i = 0; i + 3 < captured->pixels.size(); i += 4) {
    // With a braced list, minmax returns the two values by copy, so lo and hi do not refer to the
    // temporary list. The fourth byte is left out, as alpha says nothing about colour.
    const auto [lo, hi] =
        std::minmax({captured->pixels[i], captured->pixels[i + 1], captured->pixels[i + 2]});
    // Grey text of 200 blended over 18 keeps its three channels about equal, so the spread stays
    // near 0, far from 80. A pixel of 250, 200, 40 would have a spread of 210 and count.
    if (hi - lo > 80) ++coloured;
  }
  EXPECT_GT(coloured, 20u);
  EXPECT_EQ(pembraui::rendering::testing::compare_with_golden(*captured, window_golden_dir(),
                                                              "fallback_faces"),
            "");
}

}  // namespace
}  // namespace kelmora::workspace::window
