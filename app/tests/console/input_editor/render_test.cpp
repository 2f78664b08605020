/*
 * Paints input editors at a fixed origin and checks the scene that comes out: helpers pick
 * rectangles, glyphs and icons by exact colour, and expected places come from the editor's own
 * text measurement. Mouse and text events go back in through a painted frame, so the tests paint
 * anew where an event must meet the current layout. What the editor reports to its owner is read
 * from the host's event list. The blink tests advance a clock by hand and run the loop so that
 * timers fire. The last test paints nothing and checks the key routing rule alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "editor_elements.hpp"
#include "editor_fixture.hpp"
#include "input_editor/input_bar_text.hpp"
#include "kelmora/theme/catalogue.hpp"
#include "visual_rows.hpp"

namespace kelmora::console::input_editor::testing {
namespace {

namespace scene = pembraui_core::scene;
using kelmora::theme::kDarkThemeColors;
// Neither coordinate is zero, so a position that leaves out the origin fails its comparison.
constexpr core::Vector2F kOrigin{10, 20};

// The results point into the scene's own layers, so they are usable only as long as that scene
// lives. They come layer by layer in the order the layers hold them, which matters to tests that
// read the first of several matches. Fills of another kind are left out, since one start colour
// does not tell how they look.
std::vector<const scene::Rect*> rects_in(const scene::Scene& s, ColorU colour) {
  std::vector<const scene::Rect*> out;
  for (const auto* layer : s.layers()) {
    for (const auto& r : layer->rects) {
      if (r.background.kind == scene::Fill::Kind::Solid && r.background.start_color == colour) {
        out.push_back(&r);
      }
    }
  }
  return out;
}

// Blanks count as well where they get a glyph of their own: the placeholder test expects 23 glyphs
// for "Ask AI or run a command", its five blanks included.
std::size_t glyphs_in(const scene::Scene& s, ColorU colour) {
  std::size_t n = 0;
  for (const auto* layer : s.layers()) {
    for (const auto& g : layer->glyphs) n += g.color == colour ? 1 : 0;
  }
  return n;
}

// Matches the tint and not the picture, so icons of different kinds come back together; the menu
// test relies on their order to pair them with rows.
std::vector<const scene::Icon*> icons_in(const scene::Scene& s, ColorU colour) {
  std::vector<const scene::Icon*> out;
  for (const auto* layer : s.layers()) {
    for (const auto& i : layer->icons) {
      if (i.color == colour) out.push_back(&i);
    }
  }
  return out;
}

// Shared edges still count as inside, so an inner rectangle that fills the outer one passes.
bool inside(const scene::RectF& outer, const scene::RectF& inner) {
  return inner.min.x >= outer.min.x && inner.min.y >= outer.min.y && inner.max.x <= outer.max.x &&
         inner.max.y <= outer.max.y;
}

std::size_t all_glyphs(const scene::Scene& s) {
  std::size_t n = 0;
  for (const auto* layer : s.layers()) n += layer->glyphs.size();
  return n;
}

// Adds expected colours, mouse presses and text positions to the editor fixture. Colours are
// computed from the dark theme with the theme's own functions, so a change of palette does not by
// itself break the tests.
class RenderTest : public EditorTest {
 protected:
  ColorU cursor_colour() { return to_color(kDarkThemeColors.accent); }
  // The ghost text has its own alpha, 102, which sets its glyphs apart from the typed text in the
  // same scene.
  ColorU ghost_colour() {
    return to_color(
        kelmora::theme::readable_text(kDarkThemeColors, kDarkThemeColors.foreground, 102));
  }
  // Two clicks select a word and three a line; the count travels in the event, so one call stands
  // for the whole double or triple click.
  core::Event press(core::Vector2F p, std::uint32_t clicks = 1) {
    core::LeftMouseDown d;
    d.position = p;
    d.click_count = clicks;
    return d;
  }
  // The index counts characters, not bytes. The text is passed in because what is drawn may differ
  // from what the editor holds, as with "***" for a masked field or typed text followed by ghost
  // text. The result holds for the first row of an editor painted at kOrigin and not scrolled.
  float x_of(const core::ViewHandle<InputEditor>& e, std::string_view text, std::size_t i) {
    return kOrigin.x + caret_x(measure(ed(e)), text, i);
  }
  // Eight pixels down lies well within the first row, which is 20.8 px tall.
  float mid_y() { return kOrigin.y + 8; }
};

// With no text in the editor the cursor stands at the very start, on top of the placeholder, and
// is a bar 2 px wide.
TEST_F(RenderTest, PlaceholderAndCursorFollowFocus) {
  auto e = make(kind::TerminalInput{}, "", false, "Ask AI or run a command");
  auto frame = paint(e);
  EXPECT_EQ(glyphs_in(*frame.scene, ed(e).placeholder_color()),
            std::string("Ask AI or run a command").size());
  auto cursors = rects_in(*frame.scene, cursor_colour());
  ASSERT_EQ(cursors.size(), 1u);
  EXPECT_FLOAT_EQ(cursors[0]->bounds.min.x, kOrigin.x);
  EXPECT_FLOAT_EQ(cursors[0]->bounds.size().x, 2.0f) << "bar cursor";
  EXPECT_FLOAT_EQ(cursors[0]->bounds.size().y, 16.0f);

  // Focusing the host takes the keyboard from the editor; the next paint must then have no cursor
  // rectangle at all.
  app().update([&](core::AppContext& cx) {
    cx.update_view(*host_, [](Host&, core::ViewContext<Host>& hcx) { hcx.focus_self(); });
  });
  EXPECT_TRUE(rects_in(*paint(e).scene, cursor_colour()).empty()) << "no cursor without focus";
}

// A placeholder wider than its editor (a narrow split pane) ends in an ellipsis after the
// characters that fit whole, blanks before it dropped; one that fits is drawn whole.
TEST_F(RenderTest, APlaceholderTooWideForItsEditorEndsInAnEllipsis) {
  const std::string placeholder = "Ask AI or run a command";
  auto e = make(kind::TerminalInput{}, "", false, placeholder);
  // Width of one cell. The case widths below are multiples of it, which works because the glyphs
  // of the font are equally wide.
  const float advance = caret_x(measure(ed(e)), "a", 1);
  const auto glyphs = [&](float width) {
    std::vector<scene::Glyph> out;
    auto frame = paint(e, kOrigin, {width, 600});
    for (const auto* layer : frame.scene->layers()) {
      for (const auto& g : layer->glyphs) {
        if (g.color == ed(e).placeholder_color()) out.push_back(g);
      }
    }
    return out;
  };
  // Forty cells hold all 23 characters, so this gives the reference glyphs that the shortened
  // versions are compared with.
  const auto whole = glyphs(advance * 40);
  ASSERT_EQ(whole.size(), placeholder.size());
  struct Case {
    float cells;
    // At 12.5 cells the ellipsis takes one and leaves room for eleven whole characters, "Ask AI or
    // r", which makes 12 glyphs.
    std::size_t drawn;  // glyphs, the ellipsis included
  } cases[] = {
      {10.5f, 10},   // "Ask AI or…": the blank after "or" is not kept before the ellipsis
      {12.5f, 12},   // "Ask AI or r…"
      {23.01f, 23},  // just wide enough: whole
      {0.5f, 1},     // not even the ellipsis fits: the ellipsis alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells);
    const auto drawn = glyphs(advance * c.cells);
    ASSERT_EQ(drawn.size(), c.drawn);
    // The whole placeholder has no ellipsis, so the checks below would fail on it.
    if (c.drawn == placeholder.size()) continue;
    for (std::size_t i = 0; i + 1 < drawn.size(); ++i) {
      EXPECT_EQ(drawn[i].glyph_key.glyph_id, whole[i].glyph_key.glyph_id) << i;
    }
    // The last glyph matches none in the placeholder, which shows that it is the ellipsis and not
    // a letter that happened to be cut there.
    for (const auto& g : whole) EXPECT_NE(drawn.back().glyph_key.glyph_id, g.glyph_key.glyph_id);
    // Below one cell the ellipsis is wider than the editor, so its right edge cannot stay within
    // the width.
    if (c.cells >= 1) {
      EXPECT_LE(drawn.back().position.x + advance, kOrigin.x + advance * c.cells + 0.01f);
    }
  }
}

// A new user reads the placeholder to learn what the field is for: on every built-in
// theme it is drawn at a colour that reads at 4.5:1 or better on the theme's background.
TEST_F(RenderTest, PlaceholderIsReadableOnEveryBuiltInTheme) {
  const auto themes = kelmora::theme::build_theme_list(std::nullopt);
  ASSERT_GT(themes.size(), 2u) << "the theme files are built in";
  const std::string placeholder = "Run a command";
  auto e = make(kind::TerminalInput{}, "", false, placeholder);
  for (const auto& theme : themes) {
    SCOPED_TRACE(std::string(theme.id));
    const auto& palette = theme.colors;
    // The same editor is used for each theme, so this also checks that a theme set later changes
    // the placeholder's colour.
    update(e, [&](InputEditor& ed, InputEditor::Cx& cx) { ed.set_theme(palette, cx); });
    const ColorU drawn = ed(e).placeholder_color();
    EXPECT_EQ(glyphs_in(*paint(e).scene, drawn), placeholder.size());
    // Blends one channel of the drawn colour over the background by the drawn alpha. With alpha
    // 102, a channel of 255 over 0 gives (255 * 102 + 0 * 153) / 255 = 102.
    auto over = [&](std::uint8_t top, std::uint8_t bottom) {
      return static_cast<std::uint8_t>(
          std::lround((top * drawn.a + bottom * (255 - drawn.a)) / 255.0));
    };
    const kelmora::theme::Rgba seen{over(drawn.r, palette.background.r),
                                    over(drawn.g, palette.background.g),
                                    over(drawn.b, palette.background.b), 255};
    // Contrast is taken from the blended, opaque colour because that is what the eye gets; the
    // translucent colour by itself would give a different ratio.
    EXPECT_GE(kelmora::theme::contrast_ratio(seen, palette.background), 4.5);
  }
}

// The bar shape is checked in the focus test; this one covers the two shapes that span a whole
// cell.
TEST_F(RenderTest, CursorShapes) {
  struct Case {
    kelmora::settings::CursorStyle style;
    float width;
    bool filled;
  } cases[] = {{kelmora::settings::CursorStyle::Block, 8.4f, true},
               {kelmora::settings::CursorStyle::Underline, 8.4f, false}};
  for (const auto& c : cases) {
    // The setting is changed before the editor is made, and blinking is off so that the cursor is
    // there whenever the frame is painted.
    set_cursor_settings(c.style, false);
    auto e = make(kind::Plain{"p"}, "ab");
    auto frame = paint(e);
    const scene::Rect* cursor = nullptr;
    for (const auto* layer : frame.scene->layers()) {
      for (const auto& r : layer->rects) {
        // The cursor is found by its height of 16 px because its colour differs by shape: the
        // block is filled with a translucent accent, and the underline is drawn as a border.
        if (std::abs(r.bounds.size().y - 16.0f) < 0.01f) cursor = &r;
      }
    }
    ASSERT_NE(cursor, nullptr);
    EXPECT_NEAR(cursor->bounds.size().x, c.width, 0.01);
    EXPECT_NEAR(cursor->bounds.min.x, x_of(e, "ab", 2), 0.01);
    if (c.filled) {
      // The block keeps the accent's channels but has an alpha of 170, so the character beneath it
      // can show through.
      EXPECT_EQ(cursor->background.start_color,
                (ColorU{cursor_colour().r, cursor_colour().g, cursor_colour().b, 170}));
    } else {
      // An underline cursor is a rectangle of full cell size with a border on one side only, 2 px
      // thick, so its bounds match those of the block.
      EXPECT_EQ(cursor->border.sides, (scene::BorderSides{false, false, true, false}));
      EXPECT_FLOAT_EQ(cursor->border.width, 2.0f);
    }
  }
}

TEST_F(RenderTest, SelectionAndCaretSitOnMeasuredPositions) {
  auto e = make(kind::TerminalInput{}, "echo hello");
  // The cursor starts at the end, 10, so three steps to the left select 7 to 10 and leave the
  // caret at the moving end, 7.
  keys(e, {"shift-left", "shift-left", "shift-left"});
  auto frame = paint(e);
  auto selection = rects_in(*frame.scene, ColorU{61, 133, 224, 102});
  ASSERT_EQ(selection.size(), 1u);
  EXPECT_NEAR(selection[0]->bounds.min.x, x_of(e, "echo hello", 7), 0.01);
  EXPECT_NEAR(selection[0]->bounds.max.x, x_of(e, "echo hello", 10), 0.01);
  // The selection covers the full row height of 20.8 px, while the cursor is only 16 px tall.
  EXPECT_NEAR(selection[0]->bounds.size().y, 20.8f, 0.01);
  auto cursors = rects_in(*frame.scene, cursor_colour());
  ASSERT_EQ(cursors.size(), 1u);
  EXPECT_NEAR(cursors[0]->bounds.min.x, x_of(e, "echo hello", 7), 0.01);
  // The command is coloured: echo in green, hello in bright blue.
  EXPECT_EQ(glyphs_in(*frame.scene, to_color(kDarkThemeColors.normal[2])), 4u);
  // The blank between the words has neither colour, so the counts are just the letters: 4 in
  // "echo" and 5 in "hello".
  EXPECT_EQ(glyphs_in(*frame.scene, to_color(kDarkThemeColors.bright[4])), 5u);
}

TEST_F(RenderTest, GhostTextAndItsAcceptChip) {
  auto e = make(kind::TerminalInput{}, "git st");
  update(e,
         [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_ghost_text(std::string("atus"), cx); });
  // The first paint asks for the arrow icon, which becomes ready later. Without the wait and the
  // second paint, the scene could lack the icon that is checked below.
  paint(e);
  wait_for_icon(pembraui_core::elements::IconKind::ArrowRight);
  auto frame = paint(e);
  EXPECT_EQ(glyphs_in(*frame.scene, ghost_colour()), 4u) << "the ghost text";
  const auto chip_fill = to_color(
      kelmora::theme::mix(kDarkThemeColors.background, kDarkThemeColors.foreground, 0.16f));
  auto chips = rects_in(*frame.scene, chip_fill);
  ASSERT_EQ(chips.size(), 1u);
  // The ghost text "atus" continues the typed "git st", so the chip is measured from the end of
  // "git status", at least 25 px further right.
  EXPECT_GE(chips[0]->bounds.min.x, x_of(e, "git status", 10) + 25 - 0.01);
  // The arrow icon, 13 px, padded 10 left and right and 2 above and below.
  auto arrows = icons_in(*frame.scene, text_colour(kDarkThemeColors, 102));
  ASSERT_EQ(arrows.size(), 1u);
  EXPECT_TRUE(inside(chips[0]->bounds, arrows[0]->bounds));
  // The chip is the icon plus its padding: 13 + 2 * 10 = 33 px wide and 13 + 2 * 2 = 17 px tall.
  EXPECT_NEAR(chips[0]->bounds.size().x, 13 + 20, 0.01);
  EXPECT_NEAR(chips[0]->bounds.size().y, 13 + 4, 0.01);
  EXPECT_NEAR(arrows[0]->bounds.min.x, chips[0]->bounds.min.x + 10, 1.0);

  // Earlier events are dropped so that the count below covers this press alone.
  host().events.clear();
  const auto centre = core::Vector2F{(chips[0]->bounds.min.x + chips[0]->bounds.max.x) / 2,
                                     (chips[0]->bounds.min.y + chips[0]->bounds.max.y) / 2};
  EXPECT_TRUE(send(e, frame, press(centre)));
  ASSERT_EQ(host().events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::AcceptGhost>(host().events[0]));

  // One step to the left takes the cursor off the end of the text, where a continuation would no
  // longer make sense.
  key(e, "left");
  EXPECT_EQ(glyphs_in(*paint(e).scene, ghost_colour()), 0u) << "only with the cursor at the end";
  auto plain = make(kind::Plain{"p"}, "git st");
  update(plain,
         [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_ghost_text(std::string("x"), cx); });
  EXPECT_EQ(glyphs_in(*paint(plain).scene, ghost_colour()), 0u) << "single-line editors show none";
}

TEST_F(RenderTest, ClicksDragsAndWordSelection) {
  auto e = make(kind::TerminalInput{}, "foo_bar-baz  x");
  const std::string t = "foo_bar-baz  x";
  auto frame = paint(e);
  host().events.clear();
  // A click on text gives two events in a fixed order: Clicked first, then Changed with the new
  // cursor.
  EXPECT_TRUE(send(e, frame, press({x_of(e, t, 3), mid_y()})));
  EXPECT_EQ(ed(e).cursor(), 3u);
  ASSERT_EQ(host().events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<event::Clicked>(host().events[0]));
  EXPECT_EQ(std::get<event::Changed>(host().events[1]).cursor, 3u);
  EXPECT_FALSE(send(e, frame, press({500, mid_y()}))) << "a press outside is not ours";

  // The drag goes on from the press at 3, which stays as the anchor; moving to 6 selects 3 to 6,
  // and the release keeps that selection.
  frame = paint(e);
  send(e, frame, core::LeftMouseDragged{{x_of(e, t, 6), mid_y()}, {}});
  frame = paint(e);
  send(e, frame, core::LeftMouseUp{{x_of(e, t, 6), mid_y()}, {}});
  EXPECT_EQ(ed(e).selection(), (std::pair<std::size_t, std::size_t>{3, 6}));

  // The text splits into "foo_bar" 0-7, "-" 7-8, "baz" 8-11, two blanks 11-13 and "x" 13-14. An
  // underscore belongs to the word, a hyphen stands alone and a run of blanks is selected as a
  // whole. Position 99 is cut to 14, the end of the text, and selects the last word.
  struct Word {
    std::size_t at;
    std::size_t start, end;
  } words[] = {{5, 0, 7}, {7, 7, 8}, {11, 11, 13}, {99, 13, 14}};
  for (const auto& w : words) {
    frame = paint(e);
    // One pixel to the right of the boundary puts the click inside the character that starts there
    // and not on the line between two characters.
    send(e, frame, press({x_of(e, t, std::min<std::size_t>(w.at, 14)) + 1, mid_y()}, 2));
    EXPECT_EQ(ed(e).selection(), (std::pair<std::size_t, std::size_t>{w.start, w.end})) << w.at;
  }
  frame = paint(e);
  // A third click takes the whole line, which here is all of the text, 0 to 14.
  send(e, frame, press({x_of(e, t, 2), mid_y()}, 3));
  EXPECT_EQ(ed(e).selection(), (std::pair<std::size_t, std::size_t>{0, 14}));
}

// A double click selects whole clusters, each counted as its first character: a mark goes
// with the character it sits on, a word character or not, and is never a word of its own.
TEST_F(RenderTest, WordSelectionTakesMarksWithTheirCharacter) {
  // The escape takes exactly four hex digits, so the letters after it are text. By character: a 0,
  // - 1, its mark 2, b 3, c 4, blank 5, e 6, its mark 7, f 8.
  const std::string t = "a-\u0301bc e\u0301f";
  auto e = make(kind::TerminalInput{}, t);
  // The hyphen with its mark is selected as 1 to 3 and does not join "bc"; the mark on the e does
  // not split that word, so a click on either e or f gives 6 to 9.
  struct Word {
    std::size_t at;
    std::size_t start, end;
  } words[] = {{3, 3, 5}, {1, 1, 3}, {8, 6, 9}, {6, 6, 9}};
  for (const auto& w : words) {
    auto frame = paint(e);
    send(e, frame, press({x_of(e, t, w.at) + 1, mid_y()}, 2));
    EXPECT_EQ(ed(e).selection(), (std::pair<std::size_t, std::size_t>{w.start, w.end})) << w.at;
  }
}

TEST_F(RenderTest, ChipsSnapClicksToTheirNearerEnd) {
  auto e = make(kind::TerminalInput{}, "ab ");
  // Mentions have to be on before the "@" is typed, because typing it is what opens one. The
  // entries are then handed over for the "@" at character 3, and enter puts the chosen name in its
  // place.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_mentions_enabled(true, cx); });
  type(e, "@");
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    ed.set_mention_entries(3, {{"/x/abcd", 0, "abcd", false}}, cx);
  });
  key(e, "enter");
  ASSERT_EQ(ed(e).text(), "ab abcd");
  const std::string t = ed(e).text();
  // The chip covers 3 to 7 and the cursor cannot rest inside it. Position 4 is nearer the start
  // and 6 nearer the end; 5 is exactly halfway and goes to the start.
  struct Case {
    std::size_t at;
    std::size_t want;
  } cases[] = {{4, 3}, {5, 3}, {6, 7}};
  for (const auto& c : cases) {
    auto frame = paint(e);
    send(e, frame, press({x_of(e, t, c.at), mid_y()}));
    EXPECT_EQ(ed(e).cursor(), c.want) << c.at;
  }
  auto frame = paint(e);
  auto chips = rects_in(*frame.scene, with_alpha(kDarkThemeColors.accent, 30));
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_NEAR(chips[0]->bounds.min.x, x_of(e, t, 3), 0.01);
  EXPECT_NEAR(chips[0]->bounds.max.x, x_of(e, t, 7), 0.01);
}

TEST_F(RenderTest, MentionMenuRowsAndClicks) {
  auto e = make(kind::TerminalInput{}, "cat ");
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_mentions_enabled(true, cx); });
  type(e, "@");
  // The 4 is the position of the "@" in "cat @". The entry with true as its last value is the
  // directory and gets the folder icon.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    ed.set_mention_entries(
        4, {{"/a", 0, "alpha", false}, {"/b", 0, "beta", true}, {"/c", 0, "gamma", false}}, cx);
  });
  // The first row is highlighted when the menu opens, so one step down moves the highlight to
  // "beta".
  key(e, "down");
  paint(e);
  // Both pictures must be ready before the frame that is checked, or the icon count below could
  // fall short.
  wait_for_icon(pembraui_core::elements::IconKind::Folder);
  wait_for_icon(pembraui_core::elements::IconKind::Terminal);
  auto frame = paint(e);
  auto selected = rects_in(*frame.scene, with_alpha(kDarkThemeColors.accent, 30));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_NEAR(selected[0]->bounds.size().x, 240 - 3, 0.01) << "the menu is 240 px wide";
  EXPECT_GE(selected[0]->bounds.min.x, x_of(e, "cat @", 4) - 0.01) << "anchored at the @";
  EXPECT_FALSE(frame.scene->overlay_layers().empty()) << "the menu floats above the pane";
  // A folder icon for the directory, terminal icons for the files, one per row.
  auto icons = icons_in(*frame.scene, with_alpha(kDarkThemeColors.foreground, 153));
  ASSERT_EQ(icons.size(), 3u);
  // Rows one and three are files and share a picture; the directory in row two has another. This
  // also ties the order of the icons to the order of the rows.
  EXPECT_EQ(icons[0]->image, icons[2]->image);
  EXPECT_NE(icons[0]->image, icons[1]->image);
  EXPECT_TRUE(inside(selected[0]->bounds, icons[1]->bounds)) << "the second row's icon";
  EXPECT_NEAR(icons[1]->bounds.min.x, selected[0]->bounds.min.x + 10, 1.0);
  // Rows are equally tall: the third one lies one row below the highlighted second.
  const float row_h = selected[0]->bounds.size().y;
  // The highlighted row runs from 0 to 1 row height below its own top, so 1.5 is the middle of the
  // row after it.
  const core::Vector2F third{selected[0]->bounds.min.x + 20,
                             selected[0]->bounds.min.y + row_h * 1.5f};
  EXPECT_TRUE(send(e, frame, press(third)));
  // A click accepts an entry just as enter does: the "@" gives way to the name, which becomes one
  // decorated chip.
  EXPECT_EQ(ed(e).text(), "cat gamma");
  EXPECT_EQ(ed(e).decorations().size(), 1u);
}

TEST_F(RenderTest, MaskedFieldShowsStars) {
  auto glyph_ids = [](const scene::Scene& s) {
    std::vector<std::uint32_t> ids;
    for (const auto* layer : s.layers()) {
      for (const auto& g : layer->glyphs) ids.push_back(g.glyph_key.glyph_id);
    }
    return ids;
  };
  // An unmasked editor holding real stars supplies the glyphs to compare with, so the test needs
  // no knowledge of the font's glyph numbers.
  auto stars = make(kind::Settings{"plain"}, "***");
  const auto star_ids = glyph_ids(*paint(stars).scene);
  auto e = make(kind::Settings{"token"}, "abc", true);
  auto frame = paint(e);
  ASSERT_EQ(star_ids.size(), 3u);
  EXPECT_EQ(glyph_ids(*frame.scene), star_ids) << "one star per character";
  auto cursors = rects_in(*frame.scene, cursor_colour());
  ASSERT_EQ(cursors.size(), 1u);
  // The caret is measured along the stars and not along "abc", since it must sit where the drawn
  // text ends; the click below maps back through the same stars.
  EXPECT_NEAR(cursors[0]->bounds.min.x, x_of(e, "***", 3), 0.01);
  send(e, frame, press({x_of(e, "***", 1) + 1, mid_y()}));
  EXPECT_EQ(ed(e).cursor(), 1u);
}

// The text has 34 characters and the editor is 12 cells wide, so it needs at least three rows.
TEST_F(RenderTest, WrappingFollowsTheLaidOutWidth) {
  auto e = make(kind::TerminalInput{}, "echo aaaa bbbb cccc dddd eeee ffff");
  const float advance = caret_x(measure(ed(e)), "a", 1);
  const float width = advance * 12;
  auto first = paint(e, kOrigin, {width, 600});
  EXPECT_FLOAT_EQ(ed(e).wrap_width(), 10000.0f) << "unwrapped until an action reads the width";
  // Painting only lays the editor out; the key press is what makes it take over the laid-out
  // width, and the rows are read after that.
  key(e, "end");
  EXPECT_NEAR(ed(e).wrap_width(), width, 0.01);
  // The rows the editor draws and hit-tests with, at the width it recorded.
  const auto lines = [&] {
    // The rows are read inside an app update because they need its context, and they are copied
    // out so that the checks can use them afterwards.
    const InputEditor& editor = ed(e);
    std::vector<VisualLine> out;
    app().update([&](core::AppContext& cx) {
      detail::VisualRows& rows = editor.rows(cx);
      out = rows.lines(0, rows.row_count(), measure(editor));
    });
    return out;
  }();
  ASSERT_GT(lines.size(), 2u);
  // A cursor exactly at a soft-wrap point is drawn at the start of the next line.
  update(e, [&](InputEditor& ed, InputEditor::Cx& cx) { ed.set_cursor(lines[1].start, cx); });
  // The index of a wrap point fits both the end of one row and the start of the next, so the frame
  // has to show which one is drawn: x at the left edge and y below the first row.
  auto frame = paint(e, kOrigin, {width, 600});
  auto cursors = rects_in(*frame.scene, cursor_colour());
  ASSERT_EQ(cursors.size(), 1u);
  EXPECT_NEAR(cursors[0]->bounds.min.x, kOrigin.x, 0.01);
  EXPECT_GT(cursors[0]->bounds.min.y, kOrigin.y + 20);
  // A selection past a line's end reaches the full width of the text area.
  update(e,
         [&](InputEditor& ed, InputEditor::Cx& cx) { ed.select_range(2, lines[1].start + 1, cx); });
  frame = paint(e, kOrigin, {width, 600});
  auto selection = rects_in(*frame.scene, ColorU{61, 133, 224, 102});
  ASSERT_FALSE(selection.empty());
  EXPECT_NEAR(selection[0]->bounds.max.x, kOrigin.x + width, 0.01);
  // Clicking on the third visual line lands there.
  send(e, frame, press({kOrigin.x + 1, kOrigin.y + 2 * 20.8f + 5}));
  // The press is 2 * 20.8 + 5 = 46.6 px down, inside the third row, which spans 41.6 to 62.4, and
  // 1 px in from the left, so it lands on that row's first character.
  EXPECT_EQ(ed(e).cursor(), lines[2].start);
}

// The word under the cursor of a terminal input says what it does in a chip at the
// editor's top-right corner, over the text; other words, other kinds and agent input
// show none.
TEST_F(RenderTest, TheWordUnderTheCursorShowsWhatItDoesInAHintChip) {
  // The text colour is chosen for contrast with the chip's own fill and not with the theme's
  // background, so the fill has to be computed first.
  const auto hint_fill_rgba =
      kelmora::theme::mix(kDarkThemeColors.background, kDarkThemeColors.foreground, 0.10f);
  const auto hint_colour =
      to_color(kelmora::theme::readable_text_on(hint_fill_rgba, kDarkThemeColors.foreground, 178));
  const auto hint_fill = to_color(hint_fill_rgba);
  // The cursor starts at the end of the text, which still counts as being on "-m".
  auto e = make(kind::TerminalInput{}, "git commit -m");
  EXPECT_EQ(ed(e).hint(), "Commit message");
  auto frame = paint(e);
  auto chips = rects_in(*frame.scene, hint_fill);
  ASSERT_EQ(chips.size(), 1u);
  // The chip hangs from the right edge of the area the host gives the editor, not from the text.
  EXPECT_NEAR(chips[0]->bounds.max.x, kOrigin.x + host().max.x, 0.5);
  EXPECT_NEAR(chips[0]->bounds.min.y, kOrigin.y, 0.5);
  // Counted without the blank and as a lower bound, so the check holds whether or not the blank
  // gets a glyph.
  EXPECT_GE(glyphs_in(*frame.scene, hint_colour), std::string("Commitmessage").size());

  // Moving the cursor is enough to change the hint; at the start it stands on "git".
  key(e, "home");
  EXPECT_EQ(ed(e).hint(), "Version control system");
  // After the trailing blank the cursor touches no word, so both the hint and its chip go away.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_text("git commit ", cx); });
  EXPECT_EQ(ed(e).hint(), std::nullopt) << "between words";
  frame = paint(e);
  EXPECT_TRUE(rects_in(*frame.scene, hint_fill).empty());
  EXPECT_EQ(glyphs_in(*frame.scene, hint_colour), 0u);

  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    ed.set_text("git", cx);
    // Turning mentions on marks the input as meant for the agent; the same word "git" would
    // otherwise have a hint, as shown above.
    ed.set_mentions_enabled(true, cx);
  });
  EXPECT_EQ(ed(e).hint(), std::nullopt) << "agent input is not a command";
  EXPECT_EQ(ed(make(kind::Plain{"p"}, "git")).hint(), std::nullopt);
}

TEST_F(RenderTest, PromptModeColoursOnlyAfterABang) {
  // "ls" would be coloured as a command in a plain terminal input; in prompt mode the text is
  // prose until it starts with "!".
  auto e = make(kind::TerminalInput{}, "ls -la");
  update(e, [](InputEditor& ed, InputEditor::Cx&) { ed.set_prompt_mode(true); });
  const auto green = to_color(kDarkThemeColors.normal[2]);
  EXPECT_EQ(glyphs_in(*paint(e).scene, green), 0u);
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_text("!ls -la", cx); });
  // The bang is coloured with the command, so "!ls" gives 3 glyphs and not 2.
  EXPECT_EQ(glyphs_in(*paint(e).scene, green), 3u) << "!ls is the command word";

  auto unknown = make(kind::TerminalInput{}, "ls --frobnicate");
  auto frame = paint(unknown);
  // Only the one flag that is not known gets a mark, a thin red rectangle 2 px tall under the
  // text, while "ls" stays without one.
  auto red = rects_in(*frame.scene, to_color(kDarkThemeColors.normal[1]));
  ASSERT_EQ(red.size(), 1u) << "an unknown flag is underlined";
  EXPECT_FLOAT_EQ(red[0]->bounds.size().y, 2.0f);
  EXPECT_GT(all_glyphs(*frame.scene), 0u);
}

TEST_F(RenderTest, SingleLineScrollKeepsTheCursorInView) {
  std::string long_text(80, 'x');
  auto e = make(kind::Plain{"p"}, long_text);
  const float advance = caret_x(measure(ed(e)), "x", 1);
  // Painted at 20 cells before the key press, so that the editor has a width to scroll by.
  paint(e, kOrigin, {advance * 20, 100});
  key(e, "end");
  // The offset is the part of the text that does not fit plus 8 px of room for the cursor. With
  // cells of 8.4 px that is 60 * 8.4 + 8 = 512.
  EXPECT_NEAR(ed(e).scroll_offset(), advance * 80 - advance * 20 + 8, 0.05);
  auto frame = paint(e, kOrigin, {advance * 20, 100});
  auto cursors = rects_in(*frame.scene, cursor_colour());
  ASSERT_EQ(cursors.size(), 1u);
  // Seen from the window, the cursor stands at the end of the text less the offset: 80 cells - (60
  // cells + 8) = 20 cells - 8, just inside the right edge.
  EXPECT_NEAR(cursors[0]->bounds.min.x, kOrigin.x + advance * 20 - 8, 0.05);
  key(e, "home");
  EXPECT_FLOAT_EQ(ed(e).scroll_offset(), 0.0f);
}

TEST_F(RenderTest, BlinkAlternatesAndRestartsOnEdits) {
  set_cursor_settings(kelmora::settings::CursorStyle::Bar, true);
  auto e = make(kind::Plain{"p"}, "a");
  // Two edits at the same clock time: each starts the blink afresh, so the second must replace the
  // timer of the first.
  type(e, "b");
  type(e, "c");
  EXPECT_TRUE(ed(e).blink_pending());
  EXPECT_TRUE(ed(e).cursor_visible());
  clock.advance(std::chrono::milliseconds(799));
  loop->run_until_idle();
  EXPECT_TRUE(ed(e).cursor_visible());
  // The clock now stands at 801 ms, past the 800 ms period. One timer hides the cursor; two would
  // toggle it twice and leave it visible.
  clock.advance(std::chrono::milliseconds(2));
  loop->run_until_idle();
  EXPECT_FALSE(ed(e).cursor_visible()) << "one chain only: the first edit's timer was cancelled";
  // The task goes on after a toggle, which is why a further 800 ms brings the cursor back.
  EXPECT_TRUE(ed(e).blink_pending());
  clock.advance(std::chrono::milliseconds(800));
  loop->run_until_idle();
  EXPECT_TRUE(ed(e).cursor_visible());
  type(e, "d");
  clock.advance(std::chrono::milliseconds(500));
  loop->run_until_idle();
  EXPECT_TRUE(ed(e).cursor_visible()) << "an edit restarts the period";

  app().update([&](core::AppContext& cx) {
    cx.update_view(*host_, [](Host&, core::ViewContext<Host>& hcx) { hcx.focus_self(); });
  });
  EXPECT_FALSE(ed(e).blink_pending()) << "blur cancels the blink";
  // Cancelling the task is not enough, since a blur in the visible half of the blink would leave
  // the cursor standing.
  EXPECT_FALSE(ed(e).cursor_visible());

  // With blinking off an edit must start no timer either.
  set_cursor_settings(kelmora::settings::CursorStyle::Bar, false);
  auto steady = make(kind::Plain{"q"}, "a");
  type(steady, "b");
  EXPECT_FALSE(ed(steady).blink_pending());
}

TEST_F(RenderTest, FocusStartsOneBlinkAndBlurStopsIt) {
  set_cursor_settings(kelmora::settings::CursorStyle::Bar, true);
  auto e = make(kind::Plain{"p"}, "a");
  EXPECT_TRUE(ed(e).focused());
  EXPECT_TRUE(ed(e).blink_pending());
  // A second focus in a row replaces the task: one toggle per period, not two.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.on_focus(std::nullopt, cx); });
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.on_focus(std::nullopt, cx); });
  clock.advance(std::chrono::milliseconds(801));
  loop->run_until_idle();
  EXPECT_FALSE(ed(e).cursor_visible());
  EXPECT_TRUE(ed(e).blink_pending());

  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.on_blur(std::nullopt, cx); });
  EXPECT_FALSE(ed(e).focused());
  EXPECT_FALSE(ed(e).blink_pending());
  // Two seconds are more than two periods, enough for a leftover task to show the cursor again.
  clock.advance(std::chrono::milliseconds(2000));
  loop->run_until_idle();
  EXPECT_FALSE(ed(e).cursor_visible()) << "no blink after the blur";
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.on_blur(std::nullopt, cx); });
  EXPECT_FALSE(ed(e).blink_pending()) << "a blur without a task is harmless";

  set_cursor_settings(kelmora::settings::CursorStyle::Bar, false);
  // Without blinking nothing would turn the cursor on later, so focus itself has to make it
  // visible.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.on_focus(std::nullopt, cx); });
  EXPECT_TRUE(ed(e).focused());
  EXPECT_FALSE(ed(e).blink_pending()) << "no task while the blink setting is off";
  EXPECT_TRUE(ed(e).cursor_visible());
}

TEST_F(RenderTest, InputMethodCompositionIsDrawnAtTheCaretAndCommittedAsOneStep) {
  auto e = make(kind::Plain{"p"}, "ab");
  auto frame = paint(e);
  // Three letters are being composed with the input method's caret after the first, given as the
  // empty range 1 to 1.
  EXPECT_TRUE(send(e, frame, core::SetMarkedText{"nih", {1, 1}}));
  EXPECT_EQ(ed(e).text(), "ab") << "composed text is not the editor's yet";

  frame = paint(e);
  // Text is drawn with alpha 229, and this name hides the text_colour function within this test.
  // The composition uses the same colour, so one count covers the 2 typed and 3 composed glyphs.
  const ColorU text_colour =
      to_color(kelmora::theme::readable_text(kDarkThemeColors, kDarkThemeColors.foreground, 229));
  EXPECT_EQ(glyphs_in(*frame.scene, text_colour), 2u + 3u);
  // A patch in the background colour lies behind the composition, as wide as its three letters, so
  // that nothing drawn there before shows through.
  auto backs = rects_in(*frame.scene, to_color(kDarkThemeColors.background));
  ASSERT_EQ(backs.size(), 1u);
  EXPECT_NEAR(backs[0]->bounds.min.x, x_of(e, "ab", 2), 0.01) << "drawn at the caret";
  EXPECT_NEAR(backs[0]->bounds.size().x, caret_x(measure(ed(e)), "nih", 3), 0.01);
  auto underline = rects_in(*frame.scene, text_colour);
  ASSERT_EQ(underline.size(), 1u) << "the composition is underlined";
  EXPECT_FLOAT_EQ(underline[0]->bounds.max.y, backs[0]->bounds.max.y);
  auto cursors = rects_in(*frame.scene, cursor_colour());
  ASSERT_EQ(cursors.size(), 1u) << "the input method's caret stands in for the editor's";
  // The caret is measured from the left of the composition, not of the editor: one letter into
  // "nih".
  EXPECT_NEAR(cursors[0]->bounds.min.x, backs[0]->bounds.min.x + caret_x(measure(ed(e)), "nih", 1),
              0.01);

  // The composition ends before the final text arrives, so the letters "nih" never enter the text
  // or the history.
  EXPECT_TRUE(send(e, frame, core::ClearMarkedText{}));
  EXPECT_TRUE(send(e, frame, core::TypedCharacters{"日本"}));
  EXPECT_EQ(ed(e).text(), "ab日本");
  // The cursor counts characters: two letters and two ideographs make 4, though the ideographs
  // take three bytes each.
  EXPECT_EQ(ed(e).cursor(), 4u);
  frame = paint(e);
  EXPECT_EQ(glyphs_in(*frame.scene, text_colour), 4u) << "the composition is drawn no more";
  EXPECT_TRUE(rects_in(*frame.scene, text_colour).empty()) << "nor underlined";
  // Both ideographs came in one event, so one undo removes them together.
  key(e, "ctrl-z");
  EXPECT_EQ(ed(e).text(), "ab") << "one step of the history";
}

TEST_F(RenderTest, TypedTextReachesOnlyAFocusedUngatedEditor) {
  auto e = make(kind::TerminalInput{}, "ls");
  auto frame = paint(e);
  // With the control character dropped nothing is left to insert, so the event is reported as not
  // handled.
  EXPECT_FALSE(send(e, frame, core::TypedCharacters{"\r"})) << "the text of a passed-on enter";
  // The tab is dropped and the blank stays, so " é" is added to "ls".
  EXPECT_TRUE(send(e, frame, core::TypedCharacters{"\t é"}));
  EXPECT_EQ(ed(e).text(), "ls é") << "control characters are dropped";

  // The gate is shared with the test, which can open it later without going through the editor.
  auto gate = std::make_shared<bool>(true);
  update(e, [&](InputEditor& ed, InputEditor::Cx& cx) {
    ed.set_key_gate(gate);
    // Setting the gate does not take the view's context, so the test asks for the redraw itself.
    cx.notify();
  });
  frame = paint(e);
  EXPECT_FALSE(send(e, frame, core::TypedCharacters{"x"})) << "keys go to the running command";
  // Composed text has to be held back as well as finished text, or an input method would get round
  // the gate.
  EXPECT_FALSE(send(e, frame, core::SetMarkedText{"x", {0, 0}}));
  *gate = false;
  app().update([&](core::AppContext& cx) {
    // The gate is open by now, so the refusal below can only come from the missing focus.
    cx.update_view(*host_, [](Host&, core::ViewContext<Host>& hcx) { hcx.focus_self(); });
  });
  frame = paint(e);
  EXPECT_FALSE(send(e, frame, core::TypedCharacters{"x"})) << "not focused";
  EXPECT_EQ(ed(e).text(), "ls é");
}

// References added to the text go after a blank with the cursor at the end, and the
// editor takes the keyboard back so that the user can go on typing.
TEST_F(RenderTest, AppendedTextFollowsABlankAndTakesTheFocus) {
  auto e = make(kind::TerminalInput{}, "read");
  // The editor must lose the focus first, or the last check could not tell that appending brought
  // it back.
  app().update([&](core::AppContext& cx) {
    cx.update_view(*host_, [](Host&, core::ViewContext<Host>& hcx) { hcx.focus_self(); });
  });
  loop->run_until_idle();
  ASSERT_FALSE(ed(e).focused());
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.append_text("'/p/a b'", cx); });
  loop->run_until_idle();
  EXPECT_EQ(ed(e).text(), "read '/p/a b'");
  // 4 for "read", 1 for the added blank and 8 for the quoted path make 13.
  EXPECT_EQ(ed(e).cursor(), 13u);
  EXPECT_TRUE(ed(e).focused());
}

TEST_F(RenderTest, MarkedRangeIsTintedOverItsCharacters) {
  auto e = make(kind::Plain{"p"}, "git status");
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    // The range is given in bytes, which for plain ASCII equal the characters, so 4 to 10 is
    // "status".
    ed.set_marked_range(std::pair<std::size_t, std::size_t>{4, 10}, cx);
  });
  auto marks = rects_in(*paint(e).scene, with_alpha(kDarkThemeColors.accent, 51));
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(marks[0]->bounds.min.x, x_of(e, "git status", 4), 0.01);
  EXPECT_NEAR(marks[0]->bounds.max.x, x_of(e, "git status", 10), 0.01);

  // Byte offsets of a multi-byte text cover whole characters.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) {
    ed.set_text("äö x", cx);
    // The first two letters take two bytes each, so bytes 2 to 4 are the second letter, character
    // 1 to 2. Read as characters, the same numbers would tint the wrong part.
    ed.set_marked_range(std::pair<std::size_t, std::size_t>{2, 4}, cx);
  });
  marks = rects_in(*paint(e).scene, with_alpha(kDarkThemeColors.accent, 51));
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(marks[0]->bounds.min.x, x_of(e, "äö x", 1), 0.01);
  EXPECT_NEAR(marks[0]->bounds.max.x, x_of(e, "äö x", 2), 0.01);
  // An empty optional takes the mark away; the text stays as it is.
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_marked_range(std::nullopt, cx); });
  EXPECT_TRUE(rects_in(*paint(e).scene, with_alpha(kDarkThemeColors.accent, 51)).empty());
}

// A mention waiting to become a chip holds the keys the pane would otherwise act on;
// Escape drops it, tells the owner once, and keeps the typed text.
TEST_F(RenderTest, EscapeDropsThePendingMentionAndSaysSoOnce) {
  auto e = make(kind::TerminalInput{}, "cat ");
  update(e, [](InputEditor& ed, InputEditor::Cx& cx) { ed.set_mentions_enabled(true, cx); });
  EXPECT_FALSE(ed(e).mention_start().has_value());
  type(e, "@");
  EXPECT_TRUE(ed(e).mention_start().has_value());
  // Typing the "@" may have left events behind; they are cleared so that the count is for escape
  // alone.
  host().events.clear();
  key(e, "escape");
  EXPECT_FALSE(ed(e).mention_start().has_value());
  ASSERT_EQ(host().events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::MentionClosed>(host().events[0]));
  key(e, "escape");
  EXPECT_EQ(host().events.size(), 1u) << "nothing pending any more";
  EXPECT_EQ(ed(e).text(), "cat @") << "the text stays";
}

TEST_F(RenderTest, ScriptsAndPathsColourAsCommands) {
  const auto green = to_color(kDarkThemeColors.normal[2]);
  for (const char* line : {"./run.sh fast", "~/bin/tool x", "deploy.py --dry"}) {
    auto e = make(kind::TerminalInput{}, line);
    const std::string text = line;
    // The command word ends at the first blank, and as the lines are ASCII its byte index is also
    // its glyph count: 8 for "./run.sh".
    const std::size_t word = text.find(' ');
    EXPECT_EQ(glyphs_in(*paint(e).scene, green), word) << line;
  }
  // Ordinary words that name no command stay uncoloured, so a sentence does not look like one.
  auto prose = make(kind::TerminalInput{}, "please explain this");
  EXPECT_EQ(glyphs_in(*paint(prose).scene, green), 0u);
}

TEST(KeyRouting, WhichKeysStayInTheEditor) {
  using detail::KeyRouting;
  using detail::route_key;
  // Each state below differs from another in a few fields, so that the same key can be tried with
  // and without them. A state copied from another keeps the values it had at that moment, so the
  // base has to be complete before the copy.
  KeyRouting term;
  term.focused = true;
  term.terminal_input = true;
  term.line_count = 2;
  term.cursor_at_end = true;
  KeyRouting plain;
  plain.focused = true;
  plain.plain = true;
  KeyRouting multi;
  multi.focused = true;
  multi.multiline = true;
  multi.line_count = 3;
  multi.cursor_line = 1;
  KeyRouting settings;
  settings.focused = true;
  settings.has_selection = true;
  KeyRouting normal = term;
  normal.vim_on = true;
  normal.vim_normal = true;
  KeyRouting unfocused = settings;
  unfocused.focused = false;
  KeyRouting gated = settings;
  gated.key_gate = std::make_shared<bool>(true);
  KeyRouting mention = term;
  mention.mention_open = true;

  // Kept means that route_key returns an action for the editor; an empty result leaves the key to
  // whatever surrounds it. Several keys appear twice on purpose: enter leaves a terminal input but
  // stays in vim's normal mode and while a mention is open.
  struct Case {
    const char* name;
    const KeyRouting* routing;
    const char* key;
    bool kept;
  } cases[] = {
      {"typing", &term, "a", true},
      {"tab goes to completion", &term, "tab", false},
      {"enter submits", &term, "enter", false},
      {"shift enter breaks", &term, "shift-enter", true},
      {"right at the end takes the ghost", &term, "right", false},
      {"escape without vim", &term, "escape", false},
      {"up on the first line is history", &term, "up", false},
      {"down above the last line", &term, "down", true},
      {"vim normal keeps enter", &normal, "enter", true},
      {"vim normal keeps tab", &normal, "tab", true},
      {"copy belongs to the terminal", &term, "cmd-c", false},
      {"ctrl-z undo", &term, "ctrl-z", true},
      {"ctrl-k passes", &term, "ctrl-k", false},
      {"ctrl-left passes", &term, "ctrl-left", false},
      {"cmd-c copies in a field", &settings, "cmd-c", true},
      {"ctrl-c never copies", &settings, "ctrl-c", false},
      {"plain enter passes", &plain, "enter", false},
      {"plain escape passes", &plain, "escape", false},
      {"multiline tab passes", &multi, "tab", false},
      {"multiline up inside", &multi, "up", true},
      {"mention keeps enter", &mention, "enter", true},
      {"mention keeps up", &mention, "up", true},
      {"unfocused", &unfocused, "a", false},
      {"gated", &gated, "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_key(*c.routing, keystroke(c.key)).has_value(), c.kept) << c.name;
  }
  // The table only checks that a key is kept; these checks make sure that its modifiers come
  // through in the routed keystroke, so that shift-up does not turn into up.
  auto shifted = route_key(mention, keystroke("shift-up"));
  ASSERT_TRUE(shifted);
  EXPECT_TRUE(shifted->keystroke.shift);
  auto alt_b = route_key(term, keystroke("alt-b"));
  ASSERT_TRUE(alt_b);
  EXPECT_TRUE(alt_b->keystroke.alt);
}

}  // namespace
}  // namespace kelmora::console::input_editor::testing
