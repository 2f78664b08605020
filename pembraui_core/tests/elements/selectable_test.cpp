// Mouse selection through a window's presenter: drags over real text, the text
// reported to the owner, word and line snapping with a drag that crosses its
// anchor, context clicks on the selection, and what painting publishes.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/selectable.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"

namespace pembraui_core::elements {
namespace {

using core::AddWindowOptions;
using core::LeftMouseDown;
using core::LeftMouseDragged;
using core::LeftMouseUp;
using core::ViewContext;
using core::ViewContextBase;
using core::ViewHandle;
using core::WindowBounds;
using core::WindowId;

// JetBrains Mono at 14 pixels: every character is 8.4 wide, a line 16.8 high.
constexpr float kCell = 8.4f;
constexpr float kLine = 16.8f;

// Root view that gets its element tree from a stored builder. render calls the builder again each
// time, so a builder that captures by reference can show something else in the next frame;
// whatever it captures must outlive the window's last render.
class SelectionTreeView : public core::View {
 public:
  using Builder = std::function<ElementPtr()>;
  explicit SelectionTreeView(Builder build) : build_(std::move(build)) {}
  std::string_view ui_name() const override { return "TreeView"; }
  core::ElementBox render(ViewContextBase&) override { return build_(); }
  Builder build_;
};

// A line of one-character cells, `kCell` wide, whose words are the runs of letters.
// Word and line snapping move to word and line ends; a double click with rules
// selects from the first to the last letter of the line.
class Cells : public ElementBase, public SelectableElement {
 public:
  explicit Cells(std::string text) : text_(std::move(text)) {}
  // Ignores the constraints, so "abcdef" measures 6 * 8.4 = 50.4 by 16.8 in any parent and the
  // tests can work out points from cell counts.
  Vector2F layout(Vector2F, Vector2F, LayoutContext&, AppContext&) override {
    size_ = Vector2F{kCell * static_cast<float>(text_.size()), kLine};
    return *size_;
  }
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  // Needs layout first, since size_ is dereferenced here. The context's selection is copied at
  // paint time, so painted_selection shows what the last paint saw and not the current state.
  void paint(Vector2F origin, PaintContext& ctx, AppContext&) override {
    record_origin(origin, ctx);
    painted_selection = ctx.current_selection;
    ctx.scene().push_hit_tested_rect(RectF::from_origin_size(origin, *size_));
  }
  SelectableElement* as_selectable() override { return this; }

  // Gives the nearest boundary between cells, not the cell under the point. With the origin at x
  // 0, x 9.4 is 1.12 cells and gives 1, while x 13 is 1.55 and gives 2. The clamp takes points
  // left of the text to 0 and points right of it to its length; y plays no part.
  std::size_t index(Vector2F p) const {
    const float x = (p.x - origin_->position.x) / kCell;
    return static_cast<std::size_t>(std::clamp(std::round(x), 0.0f, float(text_.size())));
  }
  // Turns a boundary back into a point, one pixel below the top so that it falls inside the line
  // and not on its edge.
  Vector2F at(std::size_t i) const {
    return {origin_->position.x + kCell * static_cast<float>(i), origin_->position.y + 1};
  }
  std::optional<std::vector<SelectionFragment>> get_selection(Vector2F a, Vector2F b,
                                                              SelectionMode) override {
    // The braces pick the overload of minmax that returns values. The one taking two references
    // would leave from and to referring to temporaries that are already gone.
    auto [from, to] = std::minmax({index(a), index(b)});
    // Two points that round to the same boundary enclose no character, so there is no selection
    // rather than an empty fragment.
    if (from == to) return std::nullopt;
    return std::vector<SelectionFragment>{{*origin_, text_.substr(from, to - from)}};
  }
  PointOrder compare_points(Vector2F a, Vector2F b) override {
    return index(a) < index(b) ? PointOrder::Before : PointOrder::NotBefore;
  }
  // Returns one rect even when both points round to the same boundary; it then has no width.
  std::vector<RectF> selection_rects(Vector2F a, Vector2F b, SelectionMode) override {
    auto [from, to] = std::minmax({index(a), index(b)});
    return {RectF{{at(from).x, origin_->position.y}, {at(to).x, origin_->position.y + kLine}}};
  }
  std::optional<Vector2F> snap_point(Vector2F p, bool is_start, SelectionUnit unit,
                                     const WordBoundaryRules&) override {
    std::size_t i = std::min(index(p), text_.size());
    // A line snap depends only on which end is asked for, not on where the point is.
    if (unit == SelectionUnit::Line) return at(is_start ? 0 : text_.size());
    if (unit != SelectionUnit::Word) return std::nullopt;
    // isalpha is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed; the cast prevents that.
    auto letter = [&](std::size_t k) { return std::isalpha(static_cast<unsigned char>(text_[k])); };
    // A start walks left over letters and an end walks right. In "one two three" boundary 5 lies
    // inside "two", so the start becomes 4 and the end 7. The bounds are tested before letter is
    // called, which keeps i - 1 from wrapping at 0.
    if (is_start) {
      while (i > 0 && letter(i - 1)) --i;
    } else {
      while (i < text_.size() && letter(i)) ++i;
    }
    return at(i);
  }
  std::optional<std::pair<Vector2F, Vector2F>> smart_select(Vector2F,
                                                            const SmartSelectRules&) override {
    // The point and the rules are ignored. In "  one two  " the first letter is at 2 and the last
    // at 8, so the range runs from boundary 2 to 9.
    const auto first = text_.find_first_not_of(' '), last = text_.find_last_not_of(' ');
    return std::pair{at(first), at(last + 1)};
  }

  std::optional<SelectionSnapshot> painted_selection;

 private:
  std::string text_;
};

// Runs a headless window whose selectable area reports into the fixture's vectors. Each render
// builds a new area, but all of them are handed the same selection object, which is how a
// selection outlives the tree it was made in.
class SelectableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = core::HeadlessLoop::create(clock, 1);
    ASSERT_TRUE(created) << created.error().message();
    loop = std::make_unique<core::HeadlessLoop>(std::move(*created));
    auto fonts = fonts::FontStore::create();
    ASSERT_TRUE(fonts) << fonts.error().message();
    store = std::shared_ptr<fonts::FontStore>(std::move(*fonts));
    auto family_id = store->load_system_family("JetBrains Mono");
    ASSERT_TRUE(family_id) << family_id.error().message();
    family = *family_id;
    // Registered before any window opens, so the singleton is in place for the first layout.
    loop->app().update([&](AppContext& cx) { cx.register_singleton(fonts::FontCache{store}); });
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, and the loop may not exist by
    // then.
    if (loop) loop->shut_down();
  }

  void open(SelectionTreeView::Builder build) {
    auto opened = loop->app().update([&](AppContext& cx) {
      AddWindowOptions options;
      options.bounds = WindowBounds::exact_size({400, 300});
      return cx.add_window<SelectionTreeView>(
          std::move(options),
          [&](ViewContext<SelectionTreeView>&) { return SelectionTreeView(std::move(build)); });
    });
    ASSERT_TRUE(opened);
    window = opened->first;
    // Lets the first layout and paint finish, because hit tests and text positions need painted
    // origins.
    loop->run_until_idle();
  }
  bool send(const core::Event& event) {
    bool handled = loop->send_event(window, event);
    // Draining the loop after each event means the next event or check sees the tree as redrawn,
    // not the one before it.
    loop->run_until_idle();
    return handled;
  }
  // Returns whether the release was handled; the answers to the press and the move are dropped.
  // The move is a single jump, with no points in between.
  bool drag(Vector2F from, Vector2F to, std::uint32_t clicks = 1) {
    send(LeftMouseDown{from, {}, clicks});
    send(LeftMouseDragged{to, {}});
    return send(LeftMouseUp{to, {}});
  }
  ElementPtr text(std::string s) {
    text_layout::LineStyle style;
    // Has to stay at 14, the size kCell and kLine were measured for.
    style.font_size = 14;
    style.family = family;
    return std::make_unique<Text>(std::move(s), style, scene::ColorU{255, 255, 255, 255});
  }
  // The area over `child`, reporting into `reported`; `extra` adds options.
  ElementPtr area(ElementPtr child, std::function<SelectableArea(SelectableArea)> extra = nullptr) {
    // The callbacks capture the fixture, so they write to the same vectors whichever rebuilt area
    // calls them.
    SelectableArea base = SelectableArea(selection, std::move(child),
                                         [this](std::optional<std::string> text, EventContext&,
                                                AppContext&) { reported.push_back(text); })
                              .on_selection_changed([this](EventContext&, AppContext&, Vector2F p) {
                                // Outside the selection lock: the owner may look at the state.
                                changed_while_selecting.push_back(selection->is_selecting());
                                changed_at.push_back(p);
                              });
    if (extra) return boxed(extra(std::move(base)));
    return boxed(std::move(base));
  }
  // Empty both when nothing was ever reported and when the last report was an empty selection, so
  // a check against nullopt cannot tell the two apart.
  std::optional<std::string> last_reported() const {
    return reported.empty() ? std::nullopt : reported.back();
  }

  kelmora_common::ManualClock clock;
  std::unique_ptr<core::HeadlessLoop> loop;
  std::shared_ptr<fonts::FontStore> store;
  fonts::FamilyId family = 0;
  WindowId window{};
  SharedSelection selection = std::make_shared<SelectionState>();
  std::vector<std::optional<std::string>> reported;
  std::vector<bool> changed_while_selecting;
  std::vector<Vector2F> changed_at;
};

TEST_F(SelectableTest, DraggingOverTextReportsTheCharactersBetweenPressAndRelease) {
  open([&] { return area(text("hello world")); });
  const float y = kLine / 2;
  // Outside the area (below its one line) the release is not handled.
  EXPECT_FALSE(drag({1 * kCell + 1, y}, {4 * kCell + 1, 200}));
  // Below the last line the release counts as the end of the text, whatever its x. The range is
  // therefore 1 to 11 and not 1 to 4, and it is reported although the event was not handled.
  EXPECT_EQ(last_reported(), "ello world");
  EXPECT_FALSE(selection->is_selecting());

  EXPECT_TRUE(drag({1 * kCell + 1, y}, {4 * kCell + 1, y}));
  EXPECT_EQ(last_reported(), "ell");
  ASSERT_FALSE(changed_at.empty());
  EXPECT_EQ(changed_at.back(), (Vector2F{4 * kCell + 1, y}));
  // The last change was announced while the drag was still going on, before the release ended it.
  EXPECT_TRUE(changed_while_selecting.back());

  // Backwards over the same characters.
  drag({4 * kCell + 1, y}, {1 * kCell + 1, y});
  EXPECT_EQ(last_reported(), "ell");
}

TEST_F(SelectableTest, WordsAndLinesOfRealTextAndTheirHighlight) {
  open([&] {
    Flex column = Flex::column();
    column.add_child(text("alpha beta_gamma, delta"));
    column.add_child(text("second line"));
    return area(std::make_unique<Flex>(std::move(column)));
  });
  const float y = kLine / 2;
  // A double click inside "beta_gamma" (the underscore joins the word).
  send(LeftMouseDown{{8 * kCell, y}, {}, 2});
  send(LeftMouseUp{{8 * kCell, y}, {}});
  // Unlike a single click, a double click selects without any drag.
  EXPECT_EQ(last_reported(), "beta_gamma");
  // Dragging back into "alpha" extends to its start and keeps the word.
  send(LeftMouseDown{{8 * kCell, y}, {}, 2});
  send(LeftMouseDragged{{2 * kCell, y}, {}});
  send(LeftMouseUp{{2 * kCell, y}, {}});
  EXPECT_EQ(last_reported(), "alpha beta_gamma");
  // The selected part is filled behind the glyphs of the first line only.
  const auto& rects = loop->windowing().window(window)->scene()->ordinary_layers()[0].rects;
  // One rect is enough: the range ends inside the first text, so the second adds none. It spans
  // boundaries 0 to 16, the end of "beta_gamma", or 134.4 pixels.
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NEAR(rects[0].bounds.min.x, 0, 0.01f);
  EXPECT_NEAR(rects[0].bounds.max.x, 16 * kCell, 0.01f);

  // A triple click selects whole lines; dragging down takes the next one too.
  send(LeftMouseDown{{3 * kCell, y}, {}, 3});
  send(LeftMouseUp{{3 * kCell, y}, {}});
  EXPECT_EQ(last_reported(), "alpha beta_gamma, delta");
  send(LeftMouseDown{{3 * kCell, y}, {}, 3});
  // The move lands in a second text element. Line snapping applies there too, so all of "second
  // line" is taken although the pointer is only one cell in.
  send(LeftMouseDragged{{1 * kCell, kLine + y}, {}});
  send(LeftMouseUp{{1 * kCell, kLine + y}, {}});
  EXPECT_EQ(last_reported(), "alpha beta_gamma, delta\nsecond line");
}

// A single press opens a selection that has no range yet: is_selecting holds between press and
// release, but no change is announced.
TEST_F(SelectableTest, AClickWithoutDragSelectsNothing) {
  open([&] { return area(text("hello")); });
  const std::size_t changes = changed_at.size();
  EXPECT_TRUE(send(LeftMouseDown{{2 * kCell, 5}, {}, 1}));
  EXPECT_TRUE(selection->is_selecting());
  EXPECT_TRUE(send(LeftMouseUp{{2 * kCell, 5}, {}}));
  EXPECT_EQ(changed_at.size(), changes);
  EXPECT_EQ(last_reported(), std::nullopt);
}

TEST_F(SelectableTest, TextsOfAColumnJoinWithNewlinesAndOfARowWithSpaces) {
  struct Case {
    bool column;
    Vector2F to;
    std::string expected;
  };
  // From boundary 2 of "hello" to boundary 2 of "world" in both cases. In the row "world" starts
  // right at cell 5, so cell 7 is its boundary 2, and the space in the result comes from joining
  // the texts, not from a gap between them.
  for (const Case& c : {Case{true, {2 * kCell + 1, kLine + 5}, "llo\nwo"},
                        Case{false, {7 * kCell + 1, 5}, "llo wo"}}) {
    SCOPED_TRACE(c.expected);
    // Gives each case a new loop and window. The fixture's members outlive this, so the earlier
    // reports are cleared by hand.
    TearDown();
    SetUp();
    reported.clear();
    open([&] {
      Flex flex = c.column ? Flex::column() : Flex::row();
      flex.add_child(text("hello"));
      flex.add_child(text("world"));
      return area(std::make_unique<Flex>(std::move(flex)));
    });
    drag({2 * kCell + 1, 5}, c.to);
    EXPECT_EQ(last_reported(), c.expected);
  }
}

TEST_F(SelectableTest, DoubleClickKeepsItsRangeWhileTheDragExtendsIt) {
  open([&] { return area(std::make_unique<Cells>("one two three")); });
  // A double click in "two" selects the smart range (the whole line here) with
  // rules, else the word.
  send(LeftMouseDown{{5 * kCell + 1, 5}, {}, 2});
  send(LeftMouseUp{{5 * kCell + 1, 5}, {}});
  EXPECT_EQ(last_reported(), "two");
  // The double click announces its range once, even without a drag.
  EXPECT_EQ(changed_at.size(), 1u);

  // Dragging left of the word extends to the start of "one" and keeps "two".
  send(LeftMouseDown{{5 * kCell + 1, 5}, {}, 2});
  send(LeftMouseDragged{{1 * kCell + 1, 5}, {}});
  EXPECT_EQ(last_reported(), "two");  // not reported during the drag inside the window
  send(LeftMouseUp{{1 * kCell + 1, 5}, {}});
  EXPECT_EQ(last_reported(), "one two");

  // Crossing the anchor re-snaps it to the other end of its word.
  send(LeftMouseDown{{5 * kCell + 1, 5}, {}, 2});
  send(LeftMouseDragged{{1 * kCell + 1, 5}, {}});
  // The first move left the anchor at 7, the end of "two", with the selection reaching back to 0.
  // This one passes to the other side, so the anchor must become 4, the word's start, while the
  // moving end snaps to 13. An anchor left at 7 would give " three".
  send(LeftMouseDragged{{10 * kCell + 1, 5}, {}});
  send(LeftMouseUp{{10 * kCell + 1, 5}, {}});
  EXPECT_EQ(last_reported(), "two three");
}

TEST_F(SelectableTest, TripleClickSelectsLinesAndSmartRulesWidenADoubleClick) {
  open([&] {
    return area(std::make_unique<Cells>("  one two  "), [](SelectableArea a) {
      // Empty rules are enough, since Cells does not read them: setting them is what makes the
      // area ask smart_select on a double click.
      return SelectableArea(std::move(a).with_smart_select_rules(SmartSelectRules{}));
    });
  });
  // A triple click still takes the line when rules are set, so the outer spaces stay in; the
  // double click after it leaves them out.
  send(LeftMouseDown{{4 * kCell, 5}, {}, 3});
  send(LeftMouseUp{{4 * kCell, 5}, {}});
  EXPECT_EQ(last_reported(), "  one two  ");
  send(LeftMouseDown{{4 * kCell, 5}, {}, 2});
  send(LeftMouseUp{{4 * kCell, 5}, {}});
  EXPECT_EQ(last_reported(), "one two");
}

// A stack is how tool tips and overlays hold their text: a double click there snaps
// to the word and a triple click to the line, as on plain text.
TEST_F(SelectableTest, ClicksOnTextInsideAStackSnapToItsWordOrLine) {
  struct Case {
    std::uint32_t clicks;
    std::string expected;
  };
  open([&] {
    auto stack = std::make_unique<Stack>();
    stack->add_child(text("alpha beta_gamma, delta"));
    return area(std::move(stack));
  });
  // Both cases share one window, so the triple click must also replace the selection left by the
  // double click.
  for (const Case& c : {Case{2, "beta_gamma"}, Case{3, "alpha beta_gamma, delta"}}) {
    SCOPED_TRACE(c.expected);
    send(LeftMouseDown{{8 * kCell, kLine / 2}, {}, c.clicks});
    send(LeftMouseUp{{8 * kCell, kLine / 2}, {}});
    EXPECT_EQ(last_reported(), c.expected);
  }
}

TEST_F(SelectableTest, PaintPublishesTheSelectionRelativeToTheAreaOnlyInsideIt) {
  // The builder sets both pointers again on each rebuild. A copy taken before a redraw could point
  // into a tree that has been replaced, so they are read afresh after each one.
  Cells* inside = nullptr;
  Cells* outside = nullptr;
  int top = 0;
  open([&] {
    Flex column = Flex::column();
    // The loop includes top itself: one line above the area at 0, two at 1.
    for (int line = 0; line <= top; ++line) column.add_child(std::make_unique<Cells>(" "));
    auto cells = std::make_unique<Cells>("abcdef");
    inside = cells.get();
    column.add_child(area(std::move(cells)));
    auto after = std::make_unique<Cells>("after");
    outside = after.get();
    column.add_child(std::move(after));
    return std::make_unique<Flex>(std::move(column));
  });
  drag({1 * kCell + 1, kLine + 5}, {3 * kCell + 1, kLine + 5});
  EXPECT_EQ(last_reported(), "bc");
  ASSERT_TRUE(inside->painted_selection);
  EXPECT_FALSE(outside->painted_selection);
  // Copied by value, because the element holding it does not survive the rebuild below.
  const SelectionSnapshot before = *inside->painted_selection;
  EXPECT_TRUE(before.flow);
  // The published start is in window coordinates: it has the y of the press, one line plus 5 down.
  EXPECT_NEAR(before.start.y, kLine + 5, 0.01f);

  // The area moves down by a line (as when its content scrolls): the selection
  // moves with it.
  top = 1;
  // Forces a render that picks up the new value of top. The area is built anew one line lower, and
  // its selection follows by 16.8 with x unchanged, although no mouse event was sent.
  loop->app().update([&](AppContext& cx) { cx.invalidate_all_windows(); });
  loop->run_until_idle();
  ASSERT_TRUE(inside->painted_selection);
  EXPECT_NEAR(inside->painted_selection->start.y - before.start.y, kLine, 0.01f);
  EXPECT_NEAR(inside->painted_selection->start.x, before.start.x, 0.01f);

  selection->clear();
  // painted_selection changes only when an element paints, so the cleared state shows after a
  // redraw.
  loop->app().update([&](AppContext& cx) { cx.invalidate_all_windows(); });
  loop->run_until_idle();
  EXPECT_FALSE(inside->painted_selection);
}

TEST_F(SelectableTest, RightClickInsideTheSelectionReachesTheOwner) {
  std::vector<std::pair<Vector2F, RectF>> clicks;
  open([&] {
    return area(std::make_unique<Cells>("abcdef"), [&](SelectableArea a) {
      return SelectableArea(std::move(a).on_context_click(
          [&](EventContext&, Vector2F p, RectF rect) { clicks.emplace_back(p, rect); }));
    });
  });
  drag({1 * kCell + 1, 5}, {3 * kCell + 1, 5});
  // Boundary 5 is outside the selected 1 to 3, so the press is left unhandled and the owner is not
  // called.
  EXPECT_FALSE(send(core::RightMouseDown{{{5 * kCell, 5}}}));
  EXPECT_TRUE(clicks.empty());
  EXPECT_TRUE(send(core::RightMouseDown{{{2 * kCell, 5}}}));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].first, (Vector2F{2 * kCell, 5}));
  // Besides the point, the owner gets the box of the selection, here x 8.4 to 25.2, and not that
  // of the whole text.
  EXPECT_NEAR(clicks[0].second.min.x, kCell, 0.01f);
  EXPECT_NEAR(clicks[0].second.max.x, 3 * kCell, 0.01f);
}

TEST_F(SelectableTest, HitTestBeforePaintLogsAndAnswersOutside) {
  // Must exist before is_mouse_in is called, or the message would be missed.
  kelmora_common::testing::LogCapture logs;
  SelectableArea unpainted(selection, std::make_unique<Cells>("x"), nullptr);
  std::unordered_map<core::EntityId, core::ElementBox> trees;
  EventContext cx(trees);
  // An area that was never painted has no origin to measure from, so it answers false and logs
  // instead of failing, and it has no snapshot to give either.
  EXPECT_FALSE(unpainted.is_mouse_in({0, 0}, cx));
  EXPECT_TRUE(logs.contains("self.origin was None in `SelectableArea::is_mouse_in`"));
  EXPECT_FALSE(unpainted.selection_snapshot());
}

}  // namespace
}  // namespace pembraui_core::elements
