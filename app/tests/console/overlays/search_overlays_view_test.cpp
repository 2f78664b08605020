/*
 * Renders the workflow and history search panels in a headless window and checks the scene they
 * paint: glyph counts, colours, positions and filled rectangles. A test changes the host view
 * through set(), calls paint() to let the loop settle and fetch the scene, then sorts its glyphs
 * into text lines with painted_lines(). Mouse events go in through send() or click(); a click on a
 * row comes back as a typed action that the host stores. Positions for the mouse are taken from a
 * painted scene, so painting has to come first. The loaded font is shared by the suite, while the
 * loop, window and host are new for each test.
 */
#include "console_overlays/search_overlays_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>

#include "input_editor/input_bar_text.hpp"
#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::console::overlays {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace scene = pembraui_core::scene;
using input_editor::to_color;
using input_editor::with_alpha;
using kelmora::theme::kDarkThemeColors;

// Being non-zero and different on each axis, this offset makes a panel that ignores its paint
// origin or swaps the axes fail the position checks.
constexpr core::Vector2F kOrigin{20, 30};
constexpr float kWidth = 600;

using Click = std::variant<WorkflowSearchClick, HistorySearchClick>;

// Lays the panel out loosely under a fixed width and paints it at kOrigin.
class Placed final : public el::ElementBase {
 public:
  explicit Placed(el::ElementPtr child) : child_(std::move(child)) {}
  core::Vector2F layout(core::Vector2F, core::Vector2F max, el::LayoutContext& ctx,
                        core::AppContext& app) override {
    // The height limit is far beyond the 700 px window, so the 282 px frame measured for long
    // lists is the panel's own limit. The child's size is dropped, and this element takes all the
    // room it is offered.
    child_->layout({0, 0}, {kWidth, 10000}, ctx, app);
    size_ = max;
    return max;
  }
  void after_layout(el::AfterLayoutContext& ctx, core::AppContext& app) override {
    child_->after_layout(ctx, app);
  }
  void paint(core::Vector2F origin, el::PaintContext& ctx, core::AppContext& app) override {
    record_origin(origin, ctx);
    child_->paint({origin.x + kOrigin.x, origin.y + kOrigin.y}, ctx, app);
  }
  bool dispatch_event(const core::Event& event, core::EventContext& cx,
                      core::AppContext& app) override {
    // The event keeps its window coordinates, so tests aim the mouse at painted positions, with
    // kOrigin already included.
    return child_->dispatch_event(event, cx, app);
  }

 private:
  el::ElementPtr child_;
};

// Stands in for the terminal view: owns what the panels show and records the
// clicks they report.
class Host final : public core::View {
 public:
  using Action = Click;
  std::string_view ui_name() const override { return "Host"; }
  core::ElementBox render(core::ViewContextBase&) override {
    const OverlayLook look{kDarkThemeColors, family, font_size};
    el::ElementPtr panel;
    // An engaged optional selects the history panel even when its vector is empty, which is how
    // the "No matches" state is reached. A test that wants workflows again must reset it.
    if (history) {
      panel = render_input_overlays(*history, selected, query, look,
                                    [](HistorySearchClick c, core::EventContext& cx) {
                                      // The callback has no reference to the host, so the click
                                      // travels as an action and arrives in handle_action once the
                                      // loop has run.
                                      cx.dispatch_typed_action_to_top_view(Click{c});
                                    });
    } else {
      panel = render_workflows_overlay(workflows, selected, query, look, hovers,
                                       [](WorkflowSearchClick c, core::EventContext& cx) {
                                         cx.dispatch_typed_action_to_top_view(Click{c});
                                       });
    }
    return std::make_unique<Placed>(std::move(panel));
  }
  void handle_action(const Click& click, core::ViewContext<Host>&) { clicks.push_back(click); }

  pembraui_core::fonts::FamilyId family = 0;
  // Zero makes the panels use their default sizes: 14 for names, 13 for descriptions and 11 for
  // counts.
  float font_size = 0;
  std::vector<std::pair<Workflow, float>> workflows;
  std::optional<std::vector<HistoryMatch>> history;
  // Not checked against the list: an index past the end leaves every row unmarked, which one
  // history test uses on purpose.
  std::size_t selected = 0;
  std::string query;
  // Kept here because render() builds a new panel each time; hover state held in the panel's
  // elements would be lost with them.
  WorkflowRowStates hovers;
  std::vector<Click> clicks;
};

// One painted line of text: the glyphs sharing a baseline, left to right.
struct PaintedLine {
  // The y of the topmost glyph in the line, since the glyphs are grouped in ascending y.
  float y = 0;
  std::vector<scene::Glyph> glyphs;
  std::size_t count(scene::ColorU c) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(glyphs, [&](const scene::Glyph& g) { return g.color == c; }));
  }
};

// Glyphs within a few pixels of one baseline belong to one line: texts of different
// sizes in one row sit on slightly different baselines. Glyphs outside the clip of their
// layer are not seen.
std::vector<PaintedLine> painted_lines(const scene::Scene& s) {
  std::vector<scene::Glyph> all;
  for (const auto* layer : s.layers()) {
    for (const auto& g : layer->glyphs) {
      const auto& clip = layer->clip_bounds;
      // The clip is tested by height alone; a glyph cut off to the left or right still counts.
      if (!clip || (g.position.y >= clip->min.y && g.position.y <= clip->max.y)) {
        all.push_back(g);
      }
    }
  }
  // The grouping below looks at the last line only, so it needs the glyphs in ascending y.
  std::ranges::sort(all, {}, [](const scene::Glyph& g) { return g.position.y; });
  std::vector<PaintedLine> out;
  for (const auto& g : all) {
    // The distance is measured from the line's first glyph, not from the previous one. With glyphs
    // at y 50, 53 and 57, the first two share a line and 57 starts another, as 57 - 50 is more
    // than 6.
    if (out.empty() || g.position.y - out.back().y > 6) out.push_back({g.position.y, {}});
    out.back().glyphs.push_back(g);
  }
  // Sorting by y left the x order arbitrary. Tests rely on glyphs[0] being the leftmost glyph and
  // glyphs.back() the rightmost.
  for (auto& line : out) {
    std::ranges::sort(line.glyphs, {}, [](const scene::Glyph& g) { return g.position.x; });
  }
  return out;
}

// Finds rectangles by exact solid fill, in layer order and without regard to clips, so a rectangle
// found here may still be out of view.
std::vector<scene::Rect> rects_filled(const scene::Scene& s, scene::ColorU c) {
  std::vector<scene::Rect> out;
  for (const auto* layer : s.layers()) {
    for (const auto& r : layer->rects) {
      if (r.background == scene::Fill::solid(c)) out.push_back(r);
    }
  }
  return out;
}

// The UI library's tint of the dark palette, so the overlay's fills are checked
// against the component library's colours rather than the theme's own mix.
scene::ColorU tint(float percent) {
  return pembraui_core::ui_components::tint(to_color(kDarkThemeColors.background),
                                            to_color(kDarkThemeColors.foreground),
                                            percent / 100.0f);
}

// The fill lookups in the overlay tests use the library's tint, so they find the panel's
// rectangles only while the theme's tints equal it exactly.
TEST(PaletteTint, MatchesTheComponentLibrarysTints) {
  namespace ui = pembraui_core::ui_components;
  // The copy keeps the dark theme's id, so a failure message with that id can mean either of the
  // two palettes.
  kelmora::theme::ThemeColors pictured = kDarkThemeColors;
  pictured.background = {0x0c, 0x28, 0x31, 96};
  pictured.foreground = kelmora::theme::rgb(0xfeffff);
  for (const auto& theme : {kDarkThemeColors, kelmora::theme::kLightThemeColors, pictured}) {
    const auto bg = to_color(theme.background);
    const auto fg = to_color(theme.foreground);
    EXPECT_EQ(to_color(theme.tint_5()), ui::tint_5(bg, fg)) << theme.id;
    EXPECT_EQ(to_color(theme.tint_10()), ui::tint_10(bg, fg)) << theme.id;
    EXPECT_EQ(to_color(theme.tint_15()), ui::tint_15(bg, fg)) << theme.id;
    EXPECT_EQ(to_color(theme.tint_16()), ui::tint_16(bg, fg)) << theme.id;
  }
}
// Strong and soft text share the foreground colour and differ in alpha alone, 229 of 255 (about 90
// %) against 153 (60 %), so counting glyphs by colour depends on alpha being compared.
const scene::ColorU kStrong = with_alpha(kDarkThemeColors.foreground, 229);
const scene::ColorU kSoft = with_alpha(kDarkThemeColors.foreground, 153);
const scene::ColorU kFaint = input_editor::text_colour(kDarkThemeColors, 102);
const scene::ColorU kAccent = to_color(kDarkThemeColors.accent);

// An empty description gives a row of one text line instead of two, which shifts the line indices
// the tests use.
Workflow workflow(std::string name, std::string description) {
  Workflow w;
  w.name = std::move(name);
  w.description = std::move(description);
  w.command = "true";
  return w;
}

class OverlayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite set-up can run more than once in a process, for example with --gtest_repeat; the
    // statics outlive a run, so the font is loaded once.
    if (store_) return;
    auto created = pembraui_core::fonts::FontStore::create();
    ASSERT_TRUE(created) << created.error().message();
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*created));
    // The font must be installed on the machine. The glyph counts also rest on it giving one glyph
    // per character for the strings used here, blanks included.
    auto family = store_->load_system_family("JetBrains Mono");
    ASSERT_TRUE(family) << family.error().message();
    family_ = *family;
  }

  void SetUp() override {
    auto created = core::HeadlessLoop::create(clock_, 1);
    ASSERT_TRUE(created) << created.error().message();
    loop_ = std::make_unique<core::HeadlessLoop>(std::move(*created));
    app().update([&](core::AppContext& cx) {
      // Registered ahead of the window so that the cache is there by the time the host's text is
      // laid out.
      cx.register_singleton(pembraui_core::fonts::FontCache{store_});
      core::AddWindowOptions options;
      // Large enough for the 600 px wide panel at kOrigin, with room below it for mouse positions
      // that miss the panel.
      options.bounds = core::WindowBounds::exact_size({800, 700});
      auto opened =
          cx.add_window<Host>(std::move(options), [](core::ViewContext<Host>&) { return Host(); });
      // A failed ASSERT leaves just this lambda, not SetUp, but it is recorded as fatal, and gtest
      // then skips the test body, so the empty host_ is not used.
      ASSERT_TRUE(opened);
      window_ = opened->first;
      host_ = std::move(opened->second);
    });
  }

  void TearDown() override {
    // The handle belongs to the loop's app, so it is released while that app still exists. The
    // loop itself is null if SetUp failed to create it.
    host_.reset();
    if (loop_) loop_->shut_down();
  }

  core::App& app() { return loop_->app(); }

  // Changes the host inside an app update. The family is filled in before f runs because a new
  // Host starts with family 0, and notify() asks for the render that the next paint() picks up.
  // Fields that f leaves alone keep their values from earlier calls.
  template <typename F>
  void set(F&& f) {
    app().update([&](core::AppContext& cx) {
      cx.update_view(*host_, [&](Host& h, core::ViewContext<Host>& hcx) {
        h.family = family_;
        f(h);
        hcx.notify();
      });
    });
  }

  // Meant for reading, such as the recorded clicks. Changes made through this reference would not
  // ask for a render, as set() does.
  Host& host() {
    Host* h = nullptr;
    app().update([&](core::AppContext& cx) { h = const_cast<Host*>(cx.read_view(*host_)); });
    return *h;
  }

  // Runs pending renders first, so the scene reflects the last set() or event. ASSERT cannot be
  // used in a function that returns a value, hence EXPECT and a null result when the window has no
  // record.
  std::shared_ptr<const scene::Scene> paint() {
    loop_->run_until_idle();
    auto record = loop_->windowing().window(window_);
    EXPECT_TRUE(record && record->scene());
    return record ? record->scene() : nullptr;
  }

  void send(const core::Event& event) {
    loop_->send_event(window_, event);
    loop_->run_until_idle();
  }

  // Sends press and release separately at one point, letting the loop settle after each, so the
  // press is fully handled before the release arrives.
  void click(core::Vector2F at) {
    core::LeftMouseDown down;
    down.position = at;
    send(down);
    core::LeftMouseUp up;
    up.position = at;
    send(up);
  }

  // The panel's frame: tint 10 % with a 1 px border on every side in tint 16 %.
  static std::optional<scene::Rect> frame_of(const scene::Scene& s) {
    for (const auto& r : rects_filled(s, tint(10))) {
      // Checks the fill and the sides only; the border's colour is left to the test of the empty
      // panel.
      if (r.border.sides == scene::kAllSides) return r;
    }
    return std::nullopt;
  }

  static inline std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static inline pembraui_core::fonts::FamilyId family_ = 0;
  // Members are destroyed in reverse order, so the host handle goes before the loop, and the clock
  // outlives the loop that was created with it.
  kelmora_common::ManualClock clock_;
  std::unique_ptr<core::HeadlessLoop> loop_;
  core::WindowId window_{};
  std::optional<core::ViewHandle<Host>> host_;
};

TEST_F(OverlayTest, WorkflowTitleFollowsTheQuery) {
  // The blank counts as a glyph too: "Workflows" is 9 glyphs and "Workflows: git" is 14.
  struct Case {
    std::string query;
    std::size_t glyphs;
  } cases[] = {{"", std::string("Workflows").size()},
               {"git", std::string("Workflows: git").size()}};
  for (const auto& c : cases) {
    set([&](Host& h) {
      h.query = c.query;
      h.workflows = {{workflow("Undo commit", ""), 1.0f}};
    });
    const auto lines = painted_lines(*paint());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].glyphs.size(), c.glyphs) << c.query;
    EXPECT_EQ(lines[0].count(kStrong), c.glyphs) << c.query;
    // 20 + 8 + 1 + 12 puts the first title glyph at x = 41.
    EXPECT_NEAR(lines[0].glyphs[0].position.x, kOrigin.x + 8 + 1 + 12, 0.5)
        << "margin, border and padding";
  }
}

// The new host's workflow list is already empty, so only the query needs setting.
TEST_F(OverlayTest, EmptyWorkflowResultShowsOneFaintLine) {
  set([](Host& h) { h.query = "zzz"; });
  const auto s = paint();
  const auto lines = painted_lines(*s);
  ASSERT_EQ(lines.size(), 2u) << "title and the empty-list line, no rows";
  EXPECT_EQ(lines[1].glyphs.size(), std::string("No workflows found").size());
  EXPECT_EQ(lines[1].count(kFaint), lines[1].glyphs.size());
  EXPECT_TRUE(rects_filled(*s, tint(15)).empty());
  const auto frame = frame_of(*s);
  ASSERT_TRUE(frame);
  // The frame runs from x = 28 to x = 612, with a margin of 8 at each side and none at the top.
  EXPECT_FLOAT_EQ(frame->bounds.min.x, kOrigin.x + 8);
  EXPECT_FLOAT_EQ(frame->bounds.max.x, kOrigin.x + kWidth - 8);
  EXPECT_FLOAT_EQ(frame->bounds.min.y, kOrigin.y);
  ASSERT_TRUE(frame->corner_radius[0]);
  EXPECT_FLOAT_EQ(frame->corner_radius[0]->value, 8);
  EXPECT_EQ(frame->border.fill, scene::Fill::solid(tint(16)));
}

TEST_F(OverlayTest, WorkflowRowsMarkTheSelectionAndKeepNamesAligned) {
  set([](Host& h) {
    h.selected = 1;
    h.workflows = {{workflow("Alpha", "first one"), 3.0f},
                   {workflow("Beta", ""), 2.0f},
                   {workflow("Gamma", "third"), 1.0f}};
  });
  const auto s = paint();
  const auto lines = painted_lines(*s);
  // Title, Alpha and its description, Beta alone, Gamma and its description.
  ASSERT_EQ(lines.size(), 6u);
  const PaintedLine& alpha = lines[1];
  const PaintedLine& alpha_desc = lines[2];
  const PaintedLine& beta = lines[3];
  const PaintedLine& gamma = lines[4];
  // Each row starts with a two-glyph marker, blank unless the row is selected, so "Alpha" takes 7
  // glyphs and the first letter of a name is at index 2.
  EXPECT_EQ(alpha.glyphs.size(), 2u + 5u);
  EXPECT_EQ(beta.glyphs.size(), 2u + 4u);
  EXPECT_EQ(alpha_desc.count(kSoft), std::string("first one").size());
  EXPECT_FLOAT_EQ(alpha_desc.glyphs[0].glyph_key.font_size, 13);
  EXPECT_FLOAT_EQ(alpha.glyphs[0].glyph_key.font_size, 14);
  EXPECT_EQ(beta.count(kStrong), beta.glyphs.size());
  EXPECT_NE(beta.glyphs[0].glyph_key.glyph_id, alpha.glyphs[0].glyph_key.glyph_id)
      << "the selected row starts with the marker";
  EXPECT_EQ(gamma.glyphs[0].glyph_key.glyph_id, alpha.glyphs[0].glyph_key.glyph_id);
  EXPECT_NEAR(beta.glyphs[2].position.x, alpha.glyphs[2].position.x, 0.01) << "names aligned";
  EXPECT_NEAR(gamma.glyphs[2].position.x, alpha.glyphs[2].position.x, 0.01);

  const auto selected = rects_filled(*s, tint(15));
  ASSERT_EQ(selected.size(), 1u);
  // A line's y is its baseline, so a row's background must start above it and end below it.
  EXPECT_LT(selected[0].bounds.min.y, beta.y);
  EXPECT_GT(selected[0].bounds.max.y, beta.y);
  // 600 less two margins of 8 and two borders of 1 leaves 582.
  EXPECT_FLOAT_EQ(selected[0].bounds.size().x, kWidth - 16 - 2) << "rows span the panel";
}

// The selection stays at its default 0, so Alpha is already filled and hovering Beta adds a second
// rectangle of the same colour.
TEST_F(OverlayTest, HoveredWorkflowRowLightensAndKeepsItsStateAcrossRenders) {
  set([](Host& h) { h.workflows = {{workflow("Alpha", ""), 2.0f}, {workflow("Beta", ""), 1.0f}}; });
  auto s = paint();
  auto lines = painted_lines(*s);
  ASSERT_EQ(lines.size(), 3u);
  const float beta_y = lines[2].y;
  core::MouseMoved moved;
  // Four pixels above the baseline lies within the letters of the row.
  moved.position = {kOrigin.x + 100, beta_y - 4};
  send(moved);
  s = paint();
  auto light = rects_filled(*s, tint(15));
  ASSERT_EQ(light.size(), 2u) << "the selected row and the hovered one";
  EXPECT_TRUE(std::ranges::any_of(light, [&](const scene::Rect& r) {
    return r.bounds.min.y < beta_y && r.bounds.max.y > beta_y;
  }));

  set([](Host& h) { h.query = "a"; });
  // The mouse has not moved since, so the second fill can only come from the state kept in the
  // host's hovers.
  EXPECT_EQ(rects_filled(*paint(), tint(15)).size(), 2u) << "hover survives a new render";

  // y = 530 is well below this short panel yet inside the window, so the row sees the pointer
  // leave.
  moved.position = {kOrigin.x + 100, kOrigin.y + 500};
  send(moved);
  EXPECT_EQ(rects_filled(*paint(), tint(15)).size(), 1u);
}

TEST_F(OverlayTest, ClickedWorkflowRowReportsItsOwnIndex) {
  set([](Host& h) {
    h.selected = 0;
    for (const char* name : {"One", "Two", "Three", "Four"}) {
      h.workflows.push_back({workflow(name, "desc"), 1.0f});
    }
  });
  const auto lines = painted_lines(*paint());
  ASSERT_EQ(lines.size(), 9u);
  click({kOrigin.x + 60, lines[5].y});  // the third row's name line
  ASSERT_EQ(host().clicks.size(), 1u);
  EXPECT_EQ(host().clicks[0], Click{WorkflowSearchClick{2}});
}

TEST_F(OverlayTest, TallListsStopAt280Pixels) {
  set([](Host& h) {
    for (int i = 0; i < 12; ++i) {
      h.workflows.push_back({workflow("Workflow " + std::to_string(i), "what it does"), 1.0f});
    }
  });
  auto frame = frame_of(*paint());
  ASSERT_TRUE(frame);
  // The limit of 280 applies to the content; the top and bottom borders add 2.
  EXPECT_FLOAT_EQ(frame->bounds.size().y, 280 + 2);
  // The frame ends at 30 + 282 = 312, so the click lands at y = 342, where later rows would lie if
  // the list were not cut off.
  click({kOrigin.x + 60, frame->bounds.max.y + 30});
  EXPECT_TRUE(host().clicks.empty()) << "rows cut off below the panel take no clicks";

  set([](Host& h) { h.history = std::vector<HistoryMatch>(20, HistoryMatch{"ls", {}, 1, 0, 0}); });
  frame = frame_of(*paint());
  ASSERT_TRUE(frame);
  EXPECT_FLOAT_EQ(frame->bounds.size().y, 280 + 2);
}

// However many commands match, the footer with the keys is drawn inside the panel, and
// the selected row stays in view as the selection moves down the list.
TEST_F(OverlayTest, ALongHistoryKeepsItsFooterAndTheSelectedRowInView) {
  // The first, a middle and the last of 30 rows, so the list is checked unscrolled, part of the
  // way and at its end.
  for (const std::size_t selected : {0u, 12u, 29u}) {
    set([&](Host& h) {
      h.selected = selected;
      h.history = std::vector<HistoryMatch>(30, HistoryMatch{"ls", {}, 1, 0, 0});
    });
    const auto s = paint();
    const auto frame = frame_of(*s);
    ASSERT_TRUE(frame);
    EXPECT_FLOAT_EQ(frame->bounds.size().y, 280 + 2);
    const auto lines = painted_lines(*s);
    ASSERT_FALSE(lines.empty());
    // painted_lines() has dropped the glyphs of rows clipped out of view; otherwise a row laid out
    // below the footer could be the last line.
    const auto& footer = lines.back();
    EXPECT_EQ(footer.count(kFaint), footer.glyphs.size()) << selected;
    EXPECT_FLOAT_EQ(footer.glyphs[0].glyph_key.font_size, 11) << selected;
    EXPECT_LT(footer.y, frame->bounds.max.y) << selected;
    const auto marked = rects_filled(*s, tint(15));
    // The fill is found even for a clipped row, so the count alone does not show that the row is
    // visible; the two bounds that follow do.
    ASSERT_EQ(marked.size(), 1u) << selected;
    EXPECT_GE(marked[0].bounds.min.y, lines.front().y) << selected << ": below the header";
    EXPECT_LT(marked[0].bounds.max.y, footer.y) << selected << ": above the footer";
  }
}

TEST_F(OverlayTest, HistoryHeaderTitleAndFooter) {
  struct Case {
    std::string query;
    std::size_t title_glyphs;
  } cases[] = {{"", std::string("Recent commands").size()},
               {"git", std::string("Search: git").size()}};
  for (const auto& c : cases) {
    set([&](Host& h) {
      h.query = c.query;
      h.history = std::vector<HistoryMatch>{};
    });
    const auto lines = painted_lines(*paint());
    // Header, "No matches", footer.
    ASSERT_EQ(lines.size(), 3u) << c.query;
    // Counted by colour because the header also holds the magnifier, whose softer glyphs would
    // spoil a plain count.
    EXPECT_EQ(lines[0].count(kStrong), c.title_glyphs) << c.query;
    EXPECT_GE(lines[0].count(kSoft), 1u) << "the magnifier and its blank";
    EXPECT_EQ(lines[1].count(kFaint), std::string("No matches").size());
    EXPECT_EQ(lines[2].count(kFaint), lines[2].glyphs.size());
    EXPECT_FLOAT_EQ(lines[2].glyphs[0].glyph_key.font_size, 11);
  }
}

TEST_F(OverlayTest, HistoryRowsPickOutMatchedCharacters) {
  struct Case {
    const char* label;
    std::string command;
    // Half-open byte offsets into the command, not character indices. In "café ls" the é takes
    // bytes 3 and 4: {3, 4} starts on its first byte and colours the whole character, while {4, 5}
    // starts on its second and colours nothing.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t accent_chars;
  } cases[] = {
      {"prefix", "git status", {{0, 3}}, 3},
      {"none", "git status", {}, 0},
      {"scattered", "git status", {{0, 1}, {4, 5}}, 2},
      {"two-byte character", "café ls", {{3, 4}}, 1},
      {"range starting inside a character", "café ls", {{4, 5}}, 0},
  };
  for (const auto& c : cases) {
    set([&](Host& h) {
      h.selected = 5;  // no row selected: the marker is two blanks
      h.history = std::vector<HistoryMatch>{{c.command, c.ranges, 1, 0, 0}};
    });
    const auto lines = painted_lines(*paint());
    ASSERT_EQ(lines.size(), 3u) << c.label;
    const auto& row = lines[1];
    // Decoded because size() counts bytes: "café ls" has 8 bytes but 7 characters.
    const std::size_t chars = pembraui_core::text_layout::decode_utf8(c.command).size();
    const std::size_t marker = 2;
    // The marker's two blanks carry the accent colour as well. For the prefix case that gives 2 +
    // 3 = 5 accent glyphs and leaves 10 - 3 = 7 strong ones.
    EXPECT_EQ(row.count(kAccent), marker + c.accent_chars) << c.label;
    EXPECT_EQ(row.count(kStrong), chars - c.accent_chars) << c.label;
    // The count is painted with ×, which is two bytes in UTF-8 but one glyph; the plain x gives
    // the right length of 2.
    EXPECT_EQ(row.count(kFaint), std::string("x1").size()) << c.label << ": the use count";
  }
}

TEST_F(OverlayTest, HistorySelectionCountsAndClicks) {
  set([](Host& h) {
    h.selected = 1;
    h.history = std::vector<HistoryMatch>{{"make", {}, 1, 0, 0}, {"make test", {}, 42, 0, 0}};
  });
  const auto s = paint();
  const auto lines = painted_lines(*s);
  ASSERT_EQ(lines.size(), 4u);
  const auto& first = lines[1];
  const auto& second = lines[2];
  EXPECT_EQ(first.count(kFaint), 2u) << "×1 is shown too";
  EXPECT_EQ(second.count(kFaint), 3u) << "×42";
  EXPECT_FLOAT_EQ(first.glyphs.back().glyph_key.font_size, 11);
  // The counts differ in length, so only right alignment puts their last digits at the same x.
  EXPECT_NEAR(first.glyphs.back().position.x, second.glyphs.back().position.x, 0.5)
      << "the counts end at the right edge";
  EXPECT_NE(first.glyphs[0].glyph_key.glyph_id, second.glyphs[0].glyph_key.glyph_id);
  const auto selected = rects_filled(*s, tint(15));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_LT(selected[0].bounds.min.y, second.y);
  EXPECT_GT(selected[0].bounds.max.y, second.y);

  click({kOrigin.x + 60, first.y - 4});
  ASSERT_EQ(host().clicks.size(), 1u);
  // Row 1 is selected, so an index of 0 shows that the clicked row is reported and not the
  // selection.
  EXPECT_EQ(host().clicks[0], Click{HistorySearchClick{0}});
}

TEST_F(OverlayTest, TextSizesFollowTheTerminalFontSize) {
  struct Case {
    float terminal_size;
    // At size 20 the description is one smaller, 19, and the count scales by 11/14 to about 15.7.
    float name, description, count;
  } cases[] = {{0, 14, 13, 11}, {20, 20, 19, 20.0f * 11 / 14}};
  for (const auto& c : cases) {
    set([&](Host& h) {
      h.font_size = c.terminal_size;
      // The previous round left a history behind, and the host would go on showing it instead of
      // the workflows.
      h.history.reset();
      h.workflows = {{workflow("Alpha", "about"), 1.0f}};
    });
    auto lines = painted_lines(*paint());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FLOAT_EQ(lines[0].glyphs[0].glyph_key.font_size, c.name);
    EXPECT_FLOAT_EQ(lines[1].glyphs[0].glyph_key.font_size, c.name);
    EXPECT_FLOAT_EQ(lines[2].glyphs[0].glyph_key.font_size, c.description);

    set([&](Host& h) { h.history = std::vector<HistoryMatch>{{"ls", {}, 7, 0, 0}}; });
    lines = painted_lines(*paint());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FLOAT_EQ(lines[1].glyphs[0].glyph_key.font_size, c.name);
    EXPECT_FLOAT_EQ(lines[1].glyphs.back().glyph_key.font_size, c.count);
    EXPECT_FLOAT_EQ(lines[2].glyphs[0].glyph_key.font_size, 11) << "the footer keeps size 11";
  }
}

// The terminal's line height spaces the panels' lines as it does the interface's other
// text: a taller ratio moves each row further down.
TEST_F(OverlayTest, LinesFollowTheInterfacesLineHeight) {
  namespace ui = pembraui_core::ui_components;
  // The ratio is shared by the whole process, so it is put back before the final check. The helper
  // uses EXPECT and returns 0 on a wrong line count, so such a failure does not skip the restore.
  const float saved = ui::line_height_ratio();
  auto row_gap = [&](float ratio) {
    // Set before the host is changed, so the render that follows is laid out with the new ratio.
    ui::set_line_height_ratio(ratio);
    set([](Host& h) {
      h.history.reset();
      h.workflows = {{workflow("Alpha", ""), 2.0f}, {workflow("Beta", ""), 1.0f}};
    });
    const auto lines = painted_lines(*paint());
    EXPECT_EQ(lines.size(), 3u) << ratio;
    return lines.size() == 3 ? lines[2].y - lines[1].y : 0.0f;
  };
  const float normal = row_gap(1.2f);
  const float tall = row_gap(2.0f);
  ui::set_line_height_ratio(saved);
  // Taking the difference of the two gaps cancels the row padding, leaving 0.8 × 14 = 11.2 px,
  // give or take a pixel for rounding.
  EXPECT_NEAR(tall - normal, (2.0f - 1.2f) * 14, 1.0f);
}

}  // namespace
}  // namespace kelmora::console::overlays
