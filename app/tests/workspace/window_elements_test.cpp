// The workspace window's pieces drawn in a headless window and used as a user would:
// presses and clicks on their controls, the pointer over them, and what each sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/theme/catalogue.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "window_host.hpp"
#include "workspace/window/close_confirmation.hpp"
#include "workspace/window/new_session_picker.hpp"
#include "workspace/window/split_panes.hpp"
#include "workspace/window/tab_menu.hpp"
#include "workspace/window/title_bar.hpp"
#include "workspace/window/workspace_window.hpp"
#include "workspace/workspace_bindings.hpp"

namespace kelmora::workspace::window {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using core::Vector2F;
using Kind = WindowCommandKind;

const WindowPalette kPalette = window_palette(theme::kDarkThemeColors, std::nullopt);

// A glyph line's baseline and its first and last glyph's x.
struct GlyphLine {
  float y = 0;
  float first_x = 0;
  float last_x = 0;
  sc::ColorU color;
};

// Glyphs within a few pixels of one baseline form a line, top to bottom.
std::vector<GlyphLine> glyph_lines(const sc::Scene& scene) {
  std::vector<sc::Glyph> all;
  for (const auto* layer : scene.layers())
    all.insert(all.end(), layer->glyphs.begin(), layer->glyphs.end());
  std::ranges::sort(all, {}, [](const sc::Glyph& g) { return g.position.y; });
  std::vector<GlyphLine> lines;
  for (const auto& g : all) {
    if (lines.empty() || g.position.y - lines.back().y > 4) {
      lines.push_back({g.position.y, g.position.x, g.position.x, g.color});
    }
    lines.back().first_x = std::min(lines.back().first_x, g.position.x);
    lines.back().last_x = std::max(lines.back().last_x, g.position.x);
  }
  return lines;
}

std::vector<sc::Rect> rects_filled(const sc::Scene& scene, sc::ColorU color) {
  std::vector<sc::Rect> out;
  for (const auto* layer : scene.layers()) {
    for (const auto& r : layer->rects) {
      if (r.background == sc::Fill::solid(color)) out.push_back(r);
    }
  }
  return out;
}

constexpr std::array<DropSide, 4> kSides{DropSide::Top, DropSide::Bottom, DropSide::Left,
                                         DropSide::Right};

Vector2F centre(const sc::RectF& r) {
  return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
}

WindowCommand command(Kind kind, std::uint64_t tab = 0) {
  return {kind, tab, "", std::nullopt};
}

class WindowElementsTest : public testing::WindowTest {};

TEST_F(WindowElementsTest, TitleBarButtonsActOnAClickAndTheSignInButtonOnlyWhileSignedOut) {
  open({900, 60});
  MouseStates states;
  struct TitleClickCase {
    bool signed_in;
    Vector2F at;
    std::optional<WindowCommand> sent;
  };
  // Left group from x 12 in 26 px buttons two apart; the caption buttons are the last
  // 3 x 46 px; settings ends 8 px before them, inbox 6 px before settings (signed in).
  const TitleClickCase cases[] = {
      {true, {25, 19}, command(Kind::ToggleLeftPanel)},
      {true, {53, 19}, command(Kind::ToggleRightPanel)},
      {true, {81, 19}, command(Kind::OpenSearch)},
      {true, {741, 19}, command(Kind::OpenSettings)},
      {true, {709, 19}, command(Kind::OpenSearch)},
      {false, {741, 19}, command(Kind::OpenSettings)},
      {false, {709, 19}, command(Kind::SignIn)},
      {true, {785, 19}, command(Kind::MinimizeWindow)},
      {true, {831, 19}, command(Kind::ToggleMaximizeWindow)},
      {true, {877, 19}, command(Kind::CloseWindow)},
      {true, {400, 19}, std::nullopt},  // the gap
  };
  for (const TitleClickCase& c : cases) {
    show([&, signed_in = c.signed_in](CommandSink sink) {
      TitleBarInput input{kPalette, font()};
      input.signed_in = signed_in;
      return render_title_bar(input, states, std::move(sink));
    });
    frame();
    click(c.at);
    const auto sent = take_commands();
    if (c.sent) {
      EXPECT_EQ(sent, std::vector{*c.sent}) << c.at.x << " signed in " << c.signed_in;
    } else {
      EXPECT_TRUE(sent.empty()) << c.at.x;
    }
  }
}

TEST_F(WindowElementsTest, CaptionButtonActsOnlyWhenReleasedOverItAndTurnsRedUnderThePointer) {
  open({900, 60});
  MouseStates states;
  show([&](CommandSink sink) {
    return render_title_bar({kPalette, font()}, states, std::move(sink));
  });
  const sc::ColorU red{0xc4, 0x2b, 0x1c, 255};
  EXPECT_TRUE(rects_filled(*frame(), red).empty());
  move_to({877, 19});
  const auto hovered = rects_filled(*frame(), red);
  ASSERT_EQ(hovered.size(), 1u);
  EXPECT_EQ(hovered[0].bounds, (sc::RectF{{854, 0}, {900, 38}}));
  // The minimise button under the pointer only gets the faint fill.
  move_to({785, 19});
  EXPECT_TRUE(rects_filled(*frame(), red).empty());
  EXPECT_EQ(rects_filled(*frame(), mix(kPalette.background, kPalette.foreground, 0.05f)).size(),
            1u);

  press({877, 19});
  release({500, 19});
  EXPECT_TRUE(take_commands().empty());
  press({877, 19});
  EXPECT_TRUE(take_commands().empty());
  release({877, 19});
  EXPECT_EQ(take_commands(), std::vector{command(Kind::CloseWindow)});
}

// The picker as the window stacks it: over a base, its backdrop, then the popup.
el::ElementPtr stacked_picker(const NewSessionPickerInput& input, MouseStates& states,
                              CommandSink sink) {
  auto picker = render_new_session_picker(input, states, std::move(sink));
  return el::boxed(el::Stack()
                       .with_child(el::boxed(el::Rect()))
                       .with_child(std::move(picker.backdrop))
                       .with_positioned_child(std::move(picker.popup), std::move(picker.position)));
}

TEST_F(WindowElementsTest, PickerRowsActOnThePressAndAPressOutsideClosesIt) {
  open({800, 500});
  const std::vector<kelmora_pty::ShellEntry> shells{{"bash", "/usr/bin/bash"},
                                                    {"zsh", "/usr/bin/zsh"}};
  // The keys as the program labels them.
  const PickerShortcuts keys{binding_label(action::NewAgentTab{}), binding_label(action::NewTab{})};
  MouseStates states;
  show([&](CommandSink sink) {
    return stacked_picker({kPalette, font(), shells, false, keys}, states, std::move(sink));
  });
  const auto lines = glyph_lines(*frame());
  ASSERT_EQ(lines.size(), 5u);  // three fixed rows and two shells
  // The agent and terminal rows end in their keys at the right; the cloud agent has none.
  EXPECT_GT(lines[0].last_x, 800 - 6 - 40);
  EXPECT_GT(lines[1].last_x, 800 - 6 - 40);
  EXPECT_LT(lines[2].last_x, 800 - 6 - 100);
  // The popup hangs 6 px from the window's right edge, 43 px down.
  for (const auto& line : lines) {
    EXPECT_GT(line.first_x, 800 - 6 - 220);
    EXPECT_LT(line.last_x, 800 - 6);
  }
  EXPECT_GT(lines[0].y, 43);

  struct PickerPressCase {
    std::size_t line;
    WindowCommand sent;
  };
  const PickerPressCase cases[] = {
      {0, command(Kind::NewAgentTab)},
      {1, command(Kind::NewTab)},
      {2, command(Kind::NewAgentTab)},
      {3, {Kind::NewTabWithShell, 0, "/usr/bin/bash", std::nullopt}},
      {4, {Kind::NewTabWithShell, 0, "/usr/bin/zsh", std::nullopt}},
  };
  for (const PickerPressCase& c : cases) {
    press({700, lines[c.line].y - 4});
    EXPECT_EQ(take_commands(), std::vector{c.sent}) << "row " << c.line;
    release({700, lines[c.line].y - 4});
    EXPECT_TRUE(take_commands().empty());
  }
  // Inside the popup's padding: nothing; outside it: the picker closes.
  press({800 - 6 - 220 + 3, lines[0].y - 4});
  EXPECT_TRUE(take_commands().empty());
  press({100, 300});
  EXPECT_EQ(take_commands(), std::vector{command(Kind::CloseNewTabPicker)});
}

TEST_F(WindowElementsTest, PickerWithoutShellsHasNoSeparatorAndHoverTintsARow) {
  open({800, 500});
  MouseStates states;
  show([&](CommandSink sink) {
    return stacked_picker({kPalette, font(), {}, false}, states, std::move(sink));
  });
  const auto lines = glyph_lines(*frame());
  ASSERT_EQ(lines.size(), 3u);
  const sc::ColorU hover = mix(kPalette.background, kPalette.foreground, 0.15f);
  EXPECT_TRUE(rects_filled(*frame(), hover).empty());
  move_to({700, lines[1].y - 4});
  const auto tinted = rects_filled(*frame(), hover);
  ASSERT_EQ(tinted.size(), 1u);
  EXPECT_LT(tinted[0].bounds.min.y, lines[1].y - 4);
  EXPECT_GT(tinted[0].bounds.max.y, lines[1].y - 4);
  // The separator is the only rect with a top border alone.
  for (const auto* layer : frame()->layers()) {
    for (const auto& r : layer->rects) {
      EXPECT_NE(r.border.sides, (sc::BorderSides{true, false, false, false}));
    }
  }
}

TEST_F(WindowElementsTest, PickerListsTheShellsInstalledHere) {
  open({800, 600});
  const auto& installed = kelmora_pty::available_shells();
  ASSERT_FALSE(installed.empty());
  // Bash, zsh and fish are installed wherever this runs.
  for (const char* program : {"/bash", "/zsh", "/fish"}) {
    EXPECT_TRUE(std::ranges::any_of(installed, [&](const auto& s) {
      return s.path.ends_with(program);
    })) << program;
  }
  MouseStates states;
  show([&](CommandSink sink) {
    return stacked_picker({kPalette, font(), installed, false}, states, std::move(sink));
  });
  const auto lines = glyph_lines(*frame());
  ASSERT_EQ(lines.size(), 3 + installed.size());
  for (std::size_t i = 0; i < installed.size(); ++i) {
    press({700, lines[3 + i].y - 4});
    EXPECT_EQ(
        take_commands(),
        (std::vector<WindowCommand>{{Kind::NewTabWithShell, 0, installed[i].path, std::nullopt}}))
        << installed[i].name;
  }
}

TEST_F(WindowElementsTest, IconsAreDrawnWithTheirCoverageInTheRedChannel) {
  open({900, 60});
  MouseStates states;
  show([&](CommandSink sink) {
    return render_title_bar({kPalette, font()}, states, std::move(sink));
  });
  std::size_t icons = 0;
  for (const auto* layer : frame()->layers()) {
    for (const sc::Icon& icon : layer->icons) {
      ++icons;
      ASSERT_TRUE(icon.image);
      std::uint8_t red = 0;
      for (std::size_t i = 0; i < icon.image->rgba.size(); i += 4) {
        red = std::max(red, icon.image->rgba[i]);
      }
      // The renderer tints an icon by its red channel: a black stroke would not show.
      EXPECT_GT(red, 200) << "icon " << icons;
    }
  }
  EXPECT_EQ(icons, 8u);  // three tools, inbox, settings and the three caption buttons
}

TEST_F(WindowElementsTest, CloseDialogButtonsActOnAClickOnly) {
  open({800, 500});
  MouseStates states;
  show([&](CommandSink sink) {
    return render_close_confirmation({kPalette, font(), 7, "sleep 100"}, states, std::move(sink),
                                     [](pembraui_core::core::EventContext&, const std::string&) {});
  });
  const auto lines = glyph_lines(*frame());
  ASSERT_GE(lines.size(), 3u);  // title, message (wrapped or not), the two buttons
  const GlyphLine& buttons = lines.back();
  const Vector2F keep{buttons.first_x + 2, buttons.y - 4};
  const Vector2F stop{buttons.last_x, buttons.y - 4};
  // Both buttons sit at the right of a card centred in the window, at most 440 wide.
  EXPECT_GT(buttons.first_x, 400 - 220);
  EXPECT_LT(buttons.last_x, 400 + 220 - 20);

  press(stop);
  release({10, 10});
  EXPECT_TRUE(take_commands().empty());
  click(stop);
  EXPECT_EQ(take_commands(), std::vector{command(Kind::CloseTabConfirmed, 7)});
  click(keep);
  EXPECT_EQ(take_commands(), std::vector{command(Kind::CancelCloseTab)});
  // A press on the scrim sends nothing.
  click({50, 50});
  EXPECT_TRUE(take_commands().empty());
}

// The tab menu under an anchor saved as the tab's menu button at `anchor`.
el::ElementPtr stacked_menu(const TabMenuInput& input, Vector2F anchor, MouseStates& states,
                            CommandSink sink) {
  auto menu = render_tab_menu(input, states, std::move(sink));
  auto button = el::boxed(
      el::SavePosition("tab_menu_btn_" + std::to_string(input.tab_id),
                       el::boxed(el::ConstrainedBox(el::boxed(el::Rect()), {20, 20}, {20, 20}))));
  return el::boxed(el::Stack()
                       .with_child(el::boxed(el::Rect()))
                       .with_positioned_child(
                           std::move(button),
                           el::ChildPositioning(el::PositionSpec{std::nullopt, false, anchor.x},
                                                el::PositionSpec{std::nullopt, false, anchor.y}))
                       .with_child(std::move(menu.backdrop))
                       .with_positioned_child(std::move(menu.menu), std::move(menu.position)));
}

TEST_F(WindowElementsTest, TabMenuItemsAndSwatchesActOnThePress) {
  open({800, 600});
  MouseStates states;
  const TabMenuInput input{kPalette, font(), 12, theme::rgb(0xe5a01a), 260};
  show([&](CommandSink sink) { return stacked_menu(input, {20, 100}, states, std::move(sink)); });
  frame();
  const auto lines = glyph_lines(*frame());
  ASSERT_EQ(lines.size(), 9u);  // eight items and the colour title
  // Two pixels below the 20 px button at y 100.
  EXPECT_GT(lines[0].y, 122);
  const std::pair<std::size_t, WindowCommand> items[] = {
      {0, command(Kind::CloseTabMenu)},   {1, command(Kind::CopyTabTitle, 12)},
      {2, command(Kind::CopyTabCwd, 12)}, {3, command(Kind::StartRenameTab, 12)},
      {4, command(Kind::MoveTabUp, 12)},  {5, command(Kind::MoveTabDown, 12)},
      {6, command(Kind::CloseTab, 12)},   {7, command(Kind::CloseOtherTabs, 12)},
  };
  for (const auto& [line, sent] : items) {
    press({120, lines[line].y - 4});
    EXPECT_EQ(take_commands(), std::vector{sent}) << "item " << line;
  }
  // Destructive items are drawn in the theme's red.
  EXPECT_EQ(lines[6].color, kPalette.red);
  EXPECT_EQ(lines[7].color, kPalette.red);

  // The amber swatch is the tab's colour: it alone has the bright border.
  const auto amber = rects_filled(*frame(), {0xe5, 0xa0, 0x1a, 255});
  ASSERT_EQ(amber.size(), 1u);
  EXPECT_EQ(amber[0].border.fill, sc::Fill::solid(at_alpha(kPalette.foreground, 0xe5)));
  const auto none = rects_filled(*frame(), mix(kPalette.background, kPalette.foreground, 0.15f));
  ASSERT_FALSE(none.empty());
  const sc::Rect& no_colour =
      *std::ranges::min_element(none, {}, [](const sc::Rect& r) { return r.bounds.size().x; });
  EXPECT_FLOAT_EQ(no_colour.bounds.size().x, 14);  // 10 px and its 2 px border
  EXPECT_EQ(no_colour.border.fill, sc::Fill::solid({0, 0, 0, 0}));

  press(centre(amber[0].bounds));
  EXPECT_EQ(take_commands(),
            (std::vector<WindowCommand>{{Kind::SetTabColor, 12, "", theme::rgb(0xe5a01a)}}));
  press(centre(no_colour.bounds));
  EXPECT_EQ(take_commands(),
            (std::vector<WindowCommand>{{Kind::SetTabColor, 12, "", std::nullopt}}));
  // The menu's own padding keeps the press; outside it the menu closes.
  press({20 + 9, lines[0].y - 4});
  EXPECT_TRUE(take_commands().empty());
  press({600, 500});
  EXPECT_EQ(take_commands(), std::vector{command(Kind::CloseTabMenu)});
}

TEST_F(WindowElementsTest, TabMenuStaysInsideTheWindowAndMarksNoSwatchForAnOtherColour) {
  open({800, 600});
  MouseStates states;
  const TabMenuInput input{kPalette, font(), 3, theme::rgb(0x123456), 260};
  show([&](CommandSink sink) { return stacked_menu(input, {700, 560}, states, std::move(sink)); });
  const auto panel = rects_filled(*frame(), mix(kPalette.background, kPalette.foreground, 0.10f));
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_LE(panel[0].bounds.max.y, 600);
  EXPECT_LE(panel[0].bounds.max.x, 800);
  const sc::Fill bright = sc::Fill::solid(at_alpha(kPalette.foreground, 0xe5));
  for (const auto* layer : frame()->layers()) {
    for (const auto& r : layer->rects) EXPECT_NE(r.border.fill, bright);
  }
}

TEST_F(WindowElementsTest, SplitMemberSelectsOnAPressAndItsButtonsActOnAClick) {
  open({600, 400});
  SplitMemberInput member{
      kPalette, font(), 42, "~/src", false, el::MouseStateHandle(), el::MouseStateHandle()};
  show([&](CommandSink sink) {
    return split_member_element(member, el::boxed(el::Rect()), std::move(sink));
  });
  frame();
  press({300, 200});
  EXPECT_EQ(take_commands(), std::vector{command(Kind::SelectTab, 42)});
  release({300, 200});
  // The buttons at the header's right: close last (8 px from the edge), leave-split before.
  // The press on a button selects the member too; the click then acts.
  click({600 - 8 - 12, 17});
  EXPECT_EQ(take_commands(),
            (std::vector{command(Kind::SelectTab, 42), command(Kind::CloseTab, 42)}));
  click({600 - 8 - 24 - 4 - 12, 17});
  EXPECT_EQ(take_commands(),
            (std::vector{command(Kind::SelectTab, 42), command(Kind::RemoveTabFromSplit, 42)}));
}

// The whole window with one plain pane, as the workspace hands it over.
el::ElementPtr whole_window(WindowFont font, WindowMouseStates& states, CommandSink sink,
                            bool picker, bool settings, std::optional<PendingClose> pending) {
  WorkspaceWindowInput input;
  input.theme = theme::kDarkThemeColors;
  input.font = font;
  input.tab_label = "work";
  input.hint = "hint";
  input.settings_active = settings;
  input.panes.push_back(
      {1, "work", el::boxed(el::Rect()), el::MouseStateHandle(), el::MouseStateHandle()});
  input.focused_tab_id = 1;
  input.picker_open = picker;
  input.pending_close = std::move(pending);
  return render_workspace_window(std::move(input), states, std::move(sink));
}

TEST_F(WindowElementsTest, WindowBlursFirstThenThePressReachesWhatIsUnderIt) {
  open({800, 500});
  WindowMouseStates states;
  show([&](CommandSink sink) {
    return whole_window(font(), states, std::move(sink), true, false, std::nullopt);
  });
  frame();
  // The picker's first row sits below the title bar at the window's right.
  const auto rows = glyph_lines(*frame());
  const auto agent = std::ranges::find_if(rows, [](const GlyphLine& l) { return l.first_x > 560; });
  ASSERT_NE(agent, rows.end());
  press({700, agent->y - 4});
  EXPECT_EQ(take_commands(), (std::vector{command(Kind::BlurAll), command(Kind::NewAgentTab)}));
  press({300, 300});
  EXPECT_EQ(take_commands(),
            (std::vector{command(Kind::BlurAll), command(Kind::CloseNewTabPicker)}));
}

TEST_F(WindowElementsTest, PressOnThePaneBlursThenSelectsItsTab) {
  open({800, 500});
  WindowMouseStates states;
  show([&](CommandSink sink) {
    return whole_window(font(), states, std::move(sink), false, false, std::nullopt);
  });
  frame();
  press({400, 300});
  EXPECT_EQ(take_commands(), (std::vector{command(Kind::BlurAll), command(Kind::SelectTab, 1)}));
}

TEST_F(WindowElementsTest, HintBarShowsOnlyOverASingleTerminalTab) {
  open({800, 300});
  WindowMouseStates states;
  struct HintCase {
    bool settings;
    std::size_t lines;  // title bar's "Sign in", then the hint bar's label and hint
  };
  for (const HintCase& c : {HintCase{false, 2}, HintCase{true, 1}}) {
    show([&](CommandSink sink) {
      return whole_window(font(), states, std::move(sink), false, c.settings, std::nullopt);
    });
    EXPECT_EQ(glyph_lines(*frame()).size(), c.lines) << "settings " << c.settings;
  }
}

TEST_F(WindowElementsTest, CloseConfirmationLiesAboveThePicker) {
  open({800, 500});
  WindowMouseStates states;
  show([&](CommandSink sink) {
    return whole_window(font(), states, std::move(sink), true, false, PendingClose{4, "top"});
  });
  const auto lines = glyph_lines(*frame());
  const GlyphLine& buttons = lines.back();
  click({buttons.last_x, buttons.y - 4});
  EXPECT_EQ(take_commands(),
            (std::vector{command(Kind::BlurAll), command(Kind::CloseTabConfirmed, 4)}));
}

// A theme with a picture draws it over an opaque fill of the window's colour and under
// the window's own translucent background, so that the picture shows through at its own
// opacity; a theme without one draws no picture.
TEST_F(WindowElementsTest, AThemesPictureLiesBetweenAnOpaqueFillAndTheTranslucentWindow) {
  open({800, 500});
  const auto themes = theme::theme_list();
  struct PictureCase {
    std::string_view theme;
    std::optional<float> opacity;                 // none: no picture
    std::vector<std::uint8_t> full_window_fills;  // their alphas, bottom to top
  };
  const PictureCase cases[] = {
      {"onyx", 0.18f, {255, 96}},
      {"dark", std::nullopt, {255}},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.theme);
    const auto entry = std::ranges::find(themes, c.theme, &theme::ThemeEntry::id);
    ASSERT_NE(entry, themes.end());
    WindowMouseStates states;
    show([&](CommandSink sink) {
      WorkspaceWindowInput input;
      input.theme = entry->colors;
      input.font = font();
      input.panes.push_back(
          {1, "work", el::boxed(el::Rect()), el::MouseStateHandle(), el::MouseStateHandle()});
      input.focused_tab_id = 1;
      input.background = theme_background(themes, c.theme);
      return render_workspace_window(std::move(input), states, std::move(sink));
    });
    // The picture is drawn once it is decoded.
    std::shared_ptr<const sc::Scene> scene = frame();
    if (c.opacity) {
      loop_->run_until([&] {
        scene = frame();
        return std::ranges::any_of(scene->layers(),
                                   [](const sc::Layer* l) { return !l->images.empty(); });
      });
    }
    const sc::RectF window{{0, 0}, {800, 500}};
    std::vector<std::uint8_t> fills;
    std::vector<std::size_t> fill_layers;
    std::vector<std::pair<std::size_t, sc::Image>> images;
    const auto layers = scene->layers();
    for (std::size_t i = 0; i < layers.size(); ++i) {
      for (const auto& r : layers[i]->rects) {
        if (r.bounds == window && r.background.kind == sc::Fill::Kind::Solid) {
          fills.push_back(r.background.start_color.a);
          fill_layers.push_back(i);
        }
      }
      for (const auto& image : layers[i]->images) images.emplace_back(i, image);
    }
    EXPECT_EQ(fills, c.full_window_fills);
    if (!c.opacity) {
      EXPECT_TRUE(images.empty());
      continue;
    }
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(fill_layers.size(), 2u);
    EXPECT_FLOAT_EQ(images[0].second.opacity, *c.opacity);
    EXPECT_GT(images[0].first, fill_layers[0]);
    EXPECT_LT(images[0].first, fill_layers[1]);
    // Covering the window: as wide or as tall as it, and over all of it.
    const sc::RectF& drawn = images[0].second.bounds;
    EXPECT_LE(drawn.min.x, 0.5f);
    EXPECT_LE(drawn.min.y, 0.5f);
    EXPECT_GE(drawn.max.x, 799.5f);
    EXPECT_GE(drawn.max.y, 499.5f);
  }
}

TEST_F(WindowElementsTest, DropZonesAppearOnlyDuringADragAndMatchTheZoneGeometry) {
  open({400, 200});
  struct ZonesCase {
    bool dragging;
    std::size_t members;
    bool side_by_side;
    std::size_t zones;
  };
  const ZonesCase cases[] = {
      {false, 1, true, 0}, {true, 1, true, 4}, {true, 2, true, 2}, {true, 3, false, 2}};
  const sc::ColorU fill = at_alpha(kPalette.accent, 40);
  for (const ZonesCase& c : cases) {
    const AcceptedSides accepted = accepted_drop_sides(c.members, c.side_by_side);
    show([&](CommandSink) {
      return pane_with_drop_zones(el::boxed(el::Rect()), 5, c.dragging, accepted, kPalette);
    });
    const auto zones = rects_filled(*frame(), fill);
    ASSERT_EQ(zones.size(), c.zones) << c.members;
    const sc::RectF pane = sc::RectF::from_origin_size({0, 0}, {400, 200});
    for (const sc::Rect& zone : zones) {
      const auto side = std::ranges::find_if(
          kSides, [&](DropSide s) { return zone.bounds == drop_zone_rect(pane, s); });
      ASSERT_NE(side, kSides.end()) << centre(zone.bounds).x << ", " << centre(zone.bounds).y;
      EXPECT_TRUE(accepted.accepts(*side));
    }
  }
}

// Where a drop lands: the drawn zone under the point, in the outer quarters of the pane;
// the centre and the sides a split does not extend take nothing.
TEST_F(WindowElementsTest, APointOverThePaneFallsInTheZoneDrawnThere) {
  open({400, 200});
  struct PointCase {
    Vector2F point;
    AcceptedSides accepted;
    std::optional<DropSide> expected;
  };
  constexpr AcceptedSides kAllFour{true, true, true, true};
  constexpr AcceptedSides kBesides{true, true, false, false};
  constexpr AcceptedSides kAboveBelow{false, false, true, true};
  const PointCase cases[] = {
      {{200, 10}, kAllFour, DropSide::Top},     {{1, 1}, kAllFour, DropSide::Top},
      {{399, 49}, kAllFour, DropSide::Top},     {{200, 190}, kAllFour, DropSide::Bottom},
      {{399, 199}, kAllFour, DropSide::Bottom}, {{50, 100}, kAllFour, DropSide::Left},
      {{350, 100}, kAllFour, DropSide::Right},  {{200, 100}, kAllFour, std::nullopt},
      {{99.5f, 100}, kAllFour, DropSide::Left}, {{200, 60}, kAllFour, std::nullopt},
      {{200, 10}, kBesides, std::nullopt},      {{50, 100}, kBesides, DropSide::Left},
      {{50, 100}, kAboveBelow, std::nullopt},   {{200, 190}, kAboveBelow, DropSide::Bottom},
  };
  const sc::RectF pane = sc::RectF::from_origin_size({0, 0}, {400, 200});
  const sc::ColorU fill = at_alpha(kPalette.accent, 40);
  for (const PointCase& c : cases) {
    show([&](CommandSink) {
      return pane_with_drop_zones(el::boxed(el::Rect()), 5, true, c.accepted, kPalette);
    });
    std::optional<DropSide> landed;
    for (const sc::Rect& zone : rects_filled(*frame(), fill)) {
      const auto& b = zone.bounds;
      if (c.point.x < b.min.x || c.point.x >= b.max.x || c.point.y < b.min.y ||
          c.point.y >= b.max.y)
        continue;
      for (DropSide s : kSides) {
        if (b == drop_zone_rect(pane, s)) landed = s;
      }
    }
    EXPECT_EQ(landed, c.expected) << "(" << c.point.x << ", " << c.point.y << ")";
  }
}

}  // namespace
}  // namespace kelmora::workspace::window
