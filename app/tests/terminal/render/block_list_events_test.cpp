// The pointer over the block list: which link, listing entry or toggle a point hits, the
// actions a press sends, the hover the view keeps and the cursor asked for; and the text a
// selection copies across blocks, with its word and line boundaries.

#include <gtest/gtest.h>

#include "../view/app_fixture.hpp"
#include "block_list_fixture.hpp"
#include "kelmora/terminal/render/links.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/hoverable.hpp"

namespace kelmora::terminal::render {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
using core::Vector2F;
using testing::basic_state;
using testing::plain_line;
using testing::set_items;
using testing::shared;
using Kind = BlockListAction::Kind;

// Hit testing is checked at two levels. The plain helpers get hand-made input in case tables,
// while the two fixtures build a whole BlockListElement, lay it out and paint it before asking
// about points, because an element without a frame hits nothing. The events fixture sends presses
// and moves through a core::EventContext and collects what on_action receives in sent_; its hover
// record is shared by the elements it builds. The selection fixture turns text cells into points
// and compares the text copied between them.
TEST(LinkAtColumn, FindsTheLinkUnderAColumnAsItIsPainted) {
  struct Case {
    std::string line;
    std::size_t column;
    // A hit carries the URL, the block key passed in and a half-open range of columns. In the
    // first line the URL starts at column 4 and has 14 characters, so the range is 4 to 18: column
    // 17 hits, 18 does not.
    std::optional<LinkHit> expected;
  };
  // The markdown form takes 6 columns for the bracketed label and 1 + 14 + 1 for the address in
  // parentheses, 22 in all. Five more for " and " put the second link at 27, and its 12 characters
  // end at 39. Ranges count painted columns, not bytes, so the wide character with its blank moves
  // a link to 3.
  const Case cases[] = {
      {"see https://a.io/x. ok", 4, LinkHit{"https://a.io/x", 7, 4, 18}},
      {"see https://a.io/x. ok", 17, LinkHit{"https://a.io/x", 7, 4, 18}},
      // The trailing full stop is not underlined, so it is not hit either.
      {"see https://a.io/x. ok", 18, std::nullopt},
      {"see https://a.io/x. ok", 3, std::nullopt},
      // A markdown link: its whole bracketed form counts, its address is the URL.
      {"[docs](https://d.io/p) and https://b.io", 1, LinkHit{"https://d.io/p", 7, 0, 22}},
      {"[docs](https://d.io/p) and https://b.io", 21, LinkHit{"https://d.io/p", 7, 0, 22}},
      {"[docs](https://d.io/p) and https://b.io", 27, LinkHit{"https://b.io", 7, 27, 39}},
      {"(https://a.io/x)", 14, LinkHit{"https://a.io/x", 7, 1, 15}},
      {"(https://a.io/x)", 15, std::nullopt},
      // Followed by a blank, the markdown link still counts as a whole, as it is painted.
      {"[docs](https://d.io/p) next", 2, LinkHit{"https://d.io/p", 7, 0, 22}},
      // A wide character before the link moves it two columns, a control character one.
      {"\u6f22 https://a.io", 3, LinkHit{"https://a.io", 7, 3, 15}},
      {"\x01 https://a.io", 2, LinkHit{"https://a.io", 7, 2, 14}},
      {"https://a.io", 40, std::nullopt},
      {"ftp://a.io/x", 2, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_at_column(plain_line(c.line), 7, c.column), c.expected)
        << c.line << " @" << c.column;
  }
}

TEST(ListingTargets, TogglesComeFirstAndEdgesAreHalfOpen) {
  DirListingLayout layout;
  layout.sort_name_toggle = {0, 0, 10, 10};
  layout.sort_size_toggle = {10, 0, 20, 10};
  layout.view_grid_toggle = {20, 0, 30, 10};
  layout.view_list_toggle = {30, 0, 40, 10};
  // The first entry lies under the name toggle: the toggle wins.
  layout.entries = {{{0, 5, 50, 30}, 0, true}, {{0, 30, 50, 50}, 1, false}};
  struct Case {
    Vector2F point;
    // The flag depends on the kind: for a sort toggle true means size, for a view toggle true
    // means list, and for an entry it is the entry's own flag. The last number is the entry's
    // index.
    ListingTarget expected;
  };
  using T = ListingTargetKind;
  // x = 10 ends the name toggle and starts the size toggle, which takes it. Likewise y = 30
  // belongs to the second entry, while x = 50 and y = 50 lie on outer edges and give the empty
  // target.
  const Case cases[] = {
      {{5, 5}, {0, T::SortToggle, false, 0}},
      {{10, 5}, {0, T::SortToggle, true, 0}},
      {{25, 5}, {0, T::ViewToggle, false, 0}},
      {{39.9f, 9.9f}, {0, T::ViewToggle, true, 0}},
      {{45, 20}, {0, T::Entry, true, 0}},
      {{45, 30}, {0, T::Entry, false, 1}},
      {{50, 20}, {}},
      {{45, 50}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout.target_at(c.point.x, c.point.y), c.expected) << c.point.x << "," << c.point.y;
  }
}

// A fixed-size child that takes every press over it.
class PressBox final : public el::ElementBase {
 public:
  // The counter is borrowed, since the box is moved into the list's state and the test reads the
  // count from outside. It must outlive the box.
  PressBox(Vector2F size, int* presses) : fixed_(size), presses_(presses) {}
  Vector2F layout(Vector2F, Vector2F, el::LayoutContext&, core::AppContext&) override {
    size_ = fixed_;
    return fixed_;
  }
  void after_layout(el::AfterLayoutContext&, core::AppContext&) override {}
  void paint(Vector2F origin, el::PaintContext& ctx, core::AppContext&) override {
    // Keeps the painted position, which dispatch_event subtracts from the pointer's. A box not yet
    // painted has no origin and lets the press pass.
    record_origin(origin, ctx);
  }
  bool dispatch_event(const core::Event& event, core::EventContext&, core::AppContext&) override {
    const auto* down = std::get_if<core::LeftMouseDown>(&event);
    if (!down || !origin_ || !size_) return false;
    const Vector2F p{down->position.x - origin_->position.x,
                     down->position.y - origin_->position.y};
    if (p.x < 0 || p.y < 0 || p.x >= size_->x || p.y >= size_->y) return false;
    ++*presses_;
    // Claims the press, and the list then sends no action for the text position beneath.
    return true;
  }

 private:
  Vector2F fixed_;
  int* presses_;
};

// Block 7 at 0..152: header 70, two lines of links (rows at 90 and 106), a 30 px trailer
// at 122. Block 9 at 152: header 70 and a listing of "src/" and "a b.txt". The prompt last.
// The list is 400 px wide and overfills its 100 px viewport, so it starts at the top.
class BlockListEventsTest : public ::testing::Test {
 protected:
  // Replaces the element in the view tree with a new one. Each gets the same hover_ record, so
  // hover survives a rebuild, while the selected link holds for this element alone.
  void build(std::optional<SelectedLink> selected = std::nullopt) {
    BlockListState state = basic_state(100);
    const auto lines =
        shared({"see https://a.io/x. ok", "[docs](https://d.io/p) and https://b.io"});
    state.outputs[7] = {lines, 1, std::nullopt};
    state.shared_lines[7] = lines;
    state.trailer_elements[7] = std::make_unique<PressBox>(Vector2F{400, 30}, &trailer_presses_);
    DirListing listing;
    listing.cwd = "/home/u";
    listing.entries = {{"src", false, std::nullopt, std::nullopt},
                       {"a b.txt", true, 12, std::nullopt}};
    // Gives the tests the rectangles to aim at, so it has to match the element's own layout: 339
    // is the 400 px width less 61, the subtraction the golden test also makes. It runs before
    // set_items, which needs the height.
    listing_ = layout_dir_listing(listing.entries, false, 339);
    state.dir_listings[9] = listing;
    state.outputs[9] = {shared({"src/", "a b.txt"}), 1, std::nullopt};
    // 152 is the 70 px header, 20 px above the text, two 16 px rows and the 30 px trailer. The
    // heights must agree with what is painted, or the points would land on other rows.
    set_items(state, {{0, 7, 152}, {0, 9, 70 + listing_.height}, {5, 0, 40}});
    state.selected_link = std::move(selected);
    state.hover = hover_;
    state.on_action = [this](core::EventContext&, BlockListAction action) {
      sent_.push_back(std::move(action));
    };
    auto element = std::make_unique<BlockListElement>(std::move(state));
    // Taken before the owner moves into trees_. The move leaves the element itself in place, so
    // the pointer holds until the next build.
    element_ = element.get();
    app_.layout_and_paint(*element_, {400, 100});
    trees_.clear();
    trees_[kView] = std::move(element);
  }

  struct Outcome {
    bool handled = false;
    bool notified = false;
    core::CursorRequest cursor;
  };
  Outcome send(const core::Event& event) {
    sent_.clear();
    core::EventContext cx(trees_);
    Outcome out;
    app_.loop().app().borrow_mut(
        [&](core::AppContext& app) { out.handled = cx.dispatch_to_view(kView, event, app); });
    // Notifications and cursor requests gather in the context during the dispatch, so they are
    // taken out after it.
    core::DispatchOutcome result = cx.take_outcome();
    out.notified = !result.views_to_notify.empty();
    out.cursor = result.cursor;
    return out;
  }
  static core::Event press(Vector2F p, core::ModifiersState modifiers = {}) {
    core::LeftMouseDown down;
    down.position = p;
    down.modifiers = modifiers;
    return down;
  }
  static core::Event move(Vector2F p) {
    core::MouseMoved moved;
    moved.position = p;
    return moved;
  }
  // The middle of a listing rectangle in window points.
  static Vector2F in_listing(const ListingRect& r) {
    // The content starts 14 px from the left; block 7 with 152 px and a 70 px header put the
    // listing's top at 222.
    return {14 + (r.left + r.right) / 2, 152 + 70 + (r.top + r.bottom) / 2};
  }
  static Vector2F cell(std::size_t column, float row_top) {
    // The added 1 and 5 keep the point off the cell's edges. Column 4 of the row at 90 gives (47,
    // 95), in a cell spanning 46 to 54 and 90 to 106.
    return {14 + 8 * static_cast<float>(column) + 1, row_top + 5};
  }

  static constexpr core::EntityId kView = 1;
  view::testing::HeadlessApp app_;
  std::unordered_map<core::EntityId, core::ElementBox> trees_;
  BlockListElement* element_ = nullptr;
  std::shared_ptr<BlockListHover> hover_ = std::make_shared<BlockListHover>();
  std::vector<BlockListAction> sent_;
  DirListingLayout listing_;
  int trailer_presses_ = 0;
};

TEST_F(BlockListEventsTest, PressesBecomeLinkAndListingActions) {
  build();
  // The flags are positional: alt, cmd, shift, ctrl, and a fifth that stays false here.
  const core::ModifiersState ctrl{false, false, false, true, false};
  const core::ModifiersState cmd{false, true, false, false, false};
  const core::ModifiersState shift{false, false, true, false, false};
  const core::ModifiersState alt{true, false, false, false, false};
  struct Case {
    const char* what;
    core::Event event;
    bool handled;
    // An action is a kind, a block key, a text and a flag. The key is 0 for OpenLink and for the
    // toggles. The flag is true for a folder, for sorting by size and for the list view.
    std::vector<BlockListAction> expected;
  };
  const Case cases[] = {
      {"plain click on a URL",
       press(cell(4, 90)),
       true,
       {{Kind::SelectLink, 7, "https://a.io/x", false}}},
      {"ctrl click on its last letter",
       press(cell(17, 90), ctrl),
       true,
       {{Kind::OpenLink, 0, "https://a.io/x", false}}},
      // Not underlined, so beside the link.
      {"ctrl click on its full stop", press(cell(18, 90), ctrl), false, {}},
      {"cmd click on a markdown label",
       press(cell(1, 106), cmd),
       true,
       {{Kind::OpenLink, 0, "https://d.io/p", false}}},
      {"shift counts as plain",
       press(cell(27, 106), shift),
       true,
       {{Kind::SelectLink, 7, "https://b.io", false}}},
      {"alt counts as plain",
       press(cell(27, 106), alt),
       true,
       {{Kind::SelectLink, 7, "https://b.io", false}}},
      {"beside the links", press(cell(20, 90)), false, {}},
      // The rows of the trailer card lie over the last line's link in text positions.
      {"over the trailer", press(cell(4, 130)), true, {}},
      {"a folder",
       press(in_listing(listing_.entries[0].rect)),
       true,
       {{Kind::SelectDirEntry, 9, "src", true}}},
      {"ctrl on a file",
       press(in_listing(listing_.entries[1].rect), ctrl),
       true,
       {{Kind::OpenDirEntry, 9, "a b.txt", false}}},
      {"the size toggle",
       press(in_listing(listing_.sort_size_toggle)),
       true,
       {{Kind::SetDirSort, 0, "", true}}},
      {"the name toggle",
       press(in_listing(listing_.sort_name_toggle)),
       true,
       {{Kind::SetDirSort, 0, "", false}}},
      {"the list toggle",
       press(in_listing(listing_.view_list_toggle)),
       true,
       {{Kind::SetDirView, 0, "", true}}},
  };
  for (const Case& c : cases) {
    const int before = trailer_presses_;
    const Outcome out = send(c.event);
    EXPECT_EQ(out.handled, c.handled) << c.what;
    EXPECT_EQ(sent_, c.expected) << c.what;
    EXPECT_EQ(trailer_presses_ - before, std::string(c.what) == "over the trailer" ? 1 : 0)
        << c.what;
  }
}

TEST_F(BlockListEventsTest, APressBesideASelectedLinkClearsTheHintsAndGoesOn) {
  // The test records actions without applying them, so the link stays selected through all three
  // presses. That is why the second press sends ClearHints again, and before its own action.
  build(SelectedLink{"https://a.io/x", 7});
  // Clearing the hints does not claim the press, which still comes back unhandled.
  EXPECT_FALSE(send(press(cell(20, 90))).handled);
  EXPECT_EQ(sent_, (std::vector<BlockListAction>{{Kind::ClearHints, 0, "", false}}));
  EXPECT_TRUE(send(press(in_listing(listing_.entries[0].rect))).handled);
  EXPECT_EQ(sent_, (std::vector<BlockListAction>{{Kind::ClearHints, 0, "", false},
                                                 {Kind::SelectDirEntry, 9, "src", true}}));
  // On the link itself the press selects it again, without clearing first.
  send(press(cell(5, 90)));
  EXPECT_EQ(sent_, (std::vector<BlockListAction>{{Kind::SelectLink, 7, "https://a.io/x", false}}));
}

TEST_F(BlockListEventsTest, HoverIsKeptInTheViewsRecordAndNotifiesOnlyOnChange) {
  build();
  const auto pointing = [](const core::CursorRequest& r) {
    return std::holds_alternative<core::CursorSet>(r) &&
           std::get<core::CursorSet>(r).style ==
               static_cast<std::uint8_t>(el::Cursor::PointingHand);
  };
  struct Step {
    const char* what;
    Vector2F at;
    bool handled;
    bool notified;
    bool hand;
    bool reset;
  };
  // Each step starts from the hover the one before it left, so the order counts. A move within one
  // target asks for the hand again without notifying; leaving a target resets the cursor once, and
  // the next move over empty space asks for nothing.
  const Step steps[] = {
      {"onto a link", cell(5, 90), true, true, true, false},
      {"within it", cell(9, 90), true, false, true, false},
      {"to the next link on a line", cell(1, 106), true, true, true, false},
      {"off to empty space", cell(30, 90), false, true, false, true},
      {"within empty space", cell(31, 90), false, false, false, false},
      {"onto the size toggle", in_listing(listing_.sort_size_toggle), true, true, true, false},
      {"again", in_listing(listing_.sort_size_toggle), true, false, true, false},
      {"onto an entry", in_listing(listing_.entries[1].rect), true, true, true, false},
  };
  for (const Step& s : steps) {
    const Outcome out = send(move(s.at));
    EXPECT_EQ(out.handled, s.handled) << s.what;
    EXPECT_EQ(out.notified, s.notified) << s.what;
    EXPECT_EQ(pointing(out.cursor), s.hand) << s.what;
    EXPECT_EQ(std::holds_alternative<core::CursorReset>(out.cursor), s.reset) << s.what;
    if (std::string(s.what) == "to the next link on a line") {
      EXPECT_EQ(hover_->link, (std::pair<BlockTextKey, std::string>{7, "https://d.io/p"}));
    }
    if (std::string(s.what) == "onto the size toggle") {
      EXPECT_EQ(hover_->sort_toggle, true);
      EXPECT_FALSE(hover_->link);
    }
  }
  // Entry 1 of block 9 is "a b.txt". The toggle hovered just before must be gone, as the pointer
  // has one target at a time.
  EXPECT_EQ(hover_->listing_entry, (std::pair<std::uint64_t, std::uint64_t>{9, 1}));
  EXPECT_FALSE(hover_->sort_toggle);
  // A new frame's element paints the hover the pointer left in the view's record.
  build();
  EXPECT_EQ(hover_->listing_entry, (std::pair<std::uint64_t, std::uint64_t>{9, 1}));
}

TEST(BlockListEvents, BeforeItsFirstPaintNothingIsHit) {
  BlockListState state = basic_state(100);
  state.outputs[7] = {shared({"https://a.io"}), 1, std::nullopt};
  state.shared_lines[7] = state.outputs[7].lines;
  set_items(state, {{0, 7, 106}});
  const BlockListElement element(std::move(state));
  // Once painted, this point would lie in the link's first cell: 14 + 1 across and 70 + 20 + 5
  // down. Without a frame all three queries must come back empty.
  EXPECT_FALSE(element.link_at({15, 95}));
  EXPECT_EQ(element.listing_target_at({15, 95}).kind, ListingTargetKind::None);
  EXPECT_FALSE(element.is_over_trailer({15, 95}));
}

TEST(LinkHint, NamesTheSelectedEntryBeforeTheSelectedLink) {
  struct Case {
    std::optional<SelectedListingEntry> entry;
    std::optional<SelectedLink> link;
    std::optional<std::string> expected;
  };
  // The entry wins where both are set, as in the third row. Its flag picks the verb: true, a
  // folder, gives "enter", false gives "open".
  const Case cases[] = {
      {SelectedListingEntry{"src", 9, true}, std::nullopt, "Press Ctrl+Click to enter src"},
      {SelectedListingEntry{"a b.txt", 9, false}, std::nullopt, "Press Ctrl+Click to open a b.txt"},
      {SelectedListingEntry{"src", 9, true}, SelectedLink{"https://a.io", 7},
       "Press Ctrl+Click to enter src"},
      {std::nullopt, SelectedLink{"https://a.io", 7}, "Press Ctrl+Click to open in browser"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    BlockListState state;
    state.selected_listing_entry = c.entry;
    state.selected_link = c.link;
    EXPECT_EQ(link_hint_text(state), c.expected);
    EXPECT_EQ(link_hint_tooltip(state) != nullptr, c.expected.has_value());
  }
}

// Block 1 "one two" / "three", block 2 "four" / "five six", block 3 hidden, block 4
// "seven eight" / "漢字x", then the prompt "$ ls".
class BlockListSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BlockListState state = basic_state(100);
    state.outputs[1] = {shared({"one two", "three"}), 1, std::nullopt};
    state.outputs[2] = {shared({"four", "five six"}), 1, std::nullopt};
    // The 0 hides this output, where the other blocks have 1. Its height below is the 70 px header
    // alone, against 70 + 20 + 2 * 16 = 122 for the others.
    state.outputs[3] = {shared({"hidden"}), 0, std::nullopt};
    state.outputs[4] = {shared({"seven eight", "\u6f22\u5b57x"}), 1, std::nullopt};
    state.prompt = PromptSnapshot{*shared({"$ ls"}), 0, 4, true};
    set_items(state, {{0, 1, 122}, {0, 2, 122}, {0, 3, 70}, {0, 4, 122}, {5, 0, 40}});
    element_ = std::make_unique<BlockListElement>(std::move(state));
    app_.layout_and_paint(*element_, {400, 100});
  }
  Vector2F at(BlockTextKey key, std::size_t line, std::size_t column) {
    const auto p = element_->text_cell_center({key, line, column});
    // EXPECT, because ASSERT returns without a value and does not compile in a function with a
    // result. A missing cell is reported with its place and the test goes on with (0, 0).
    EXPECT_TRUE(p) << key << ":" << line << ":" << column;
    return p.value_or(Vector2F{0, 0});
  }
  std::optional<std::string> copied(Vector2F a, Vector2F b,
                                    el::SelectionMode mode = el::SelectionMode::Linear) {
    // An empty selection gives nothing. Otherwise the text of all blocks is expected in one
    // fragment, with its newlines already in it.
    const auto fragments = element_->get_selection(a, b, mode);
    if (!fragments) return std::nullopt;
    EXPECT_EQ(fragments->size(), 1u);
    return fragments->front().text;
  }
  // What a selection between two points copies.
  struct Case {
    const char* what;
    Vector2F from;
    Vector2F to;
    std::optional<std::string> expected;
  };
  view::testing::HeadlessApp app_;
  std::unique_ptr<BlockListElement> element_;
};

TEST_F(BlockListSelectionTest, CopiesLogicalLinesAcrossBlocks) {
  // The end column is left out: column 4 of "one two" to column 2 of "three" copies "two", a
  // newline and "th". In the wide case columns 1 and 2 are the second half of one character and
  // the first half of the next, and both are copied whole.
  const Case cases[] = {
      {"within a block", at(1, 0, 4), at(1, 1, 2), "two\nth"},
      {"into the next block", at(1, 0, 4), at(2, 0, 2), "two\nthree\nfo"},
      {"backwards", at(2, 0, 2), at(1, 0, 4), "two\nthree\nfo"},
      {"over a hidden block", at(1, 1, 0), at(4, 0, 5), "three\nfour\nfive six\nseven"},
      {"into the prompt", at(2, 1, 5), at(-2, 0, 2), "six\nseven eight\n\u6f22\u5b57x\n"},
      {"a wide character cut by both ends", at(4, 1, 1), at(4, 1, 3), "\u6f22\u5b57"},
      {"inside the prompt", at(-2, 0, 2), at(-2, 0, 4), "ls"},
      {"equal points", at(1, 0, 4), at(1, 0, 4), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(copied(c.from, c.to), c.expected) << c.what;
}

TEST_F(BlockListSelectionTest, ARectangleCopiesTheSameColumnsOfEveryRowItSpans) {
  // The x of one cell and the y of another: a corner the rows do not share.
  const auto corner = [&](Vector2F x_of, Vector2F y_of) { return Vector2F{x_of.x, y_of.y}; };
  // Columns 1 to 3 of "one two" give "ne " with its blank kept. A drag from the lower right to the
  // upper left must copy the same rows. "three" ends before column 5, so it adds an empty row
  // after "wo". Equal columns have no width and copy nothing, even across several rows.
  const Case cases[] = {
      {"over two blocks", at(1, 0, 1), at(2, 1, 4), "ne \nhre\nour\nive"},
      {"from the other two corners", corner(at(1, 0, 4), at(2, 1, 0)),
       corner(at(1, 0, 1), at(1, 0, 0)), "ne \nhre\nour\nive"},
      {"a row too short for the columns", at(1, 0, 5), at(1, 1, 7), "wo\n"},
      {"wide characters cut by both edges", at(4, 0, 1), at(4, 1, 3), "ev\n\u6f22\u5b57"},
      {"a hidden block adds no row", at(2, 1, 0), at(4, 0, 4), "five\nseve"},
      {"into the prompt, whose text sits further in", at(4, 1, 0), at(-2, 0, 2), "\u6f22\n$ "},
      {"no width", at(1, 0, 2), at(2, 1, 2), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copied(c.from, c.to, el::SelectionMode::Rectangular), c.expected) << c.what;
  }
}

TEST_F(BlockListSelectionTest, WordsAndLinesSnapToTheirEdges) {
  el::WordBoundaryRules rules;
  const Vector2F in_two = at(1, 0, 5);
  // "two" fills columns 4 to 6. The flag true asks for the start, the centre of column 4; false
  // asks for the end, the centre of column 7, one past the word, because a selection leaves its
  // end column out.
  EXPECT_EQ(element_->snap_point(in_two, true, el::SelectionUnit::Word, rules), at(1, 0, 4));
  EXPECT_EQ(element_->snap_point(in_two, false, el::SelectionUnit::Word, rules), at(1, 0, 7));
  // On a word's first letter the start stays there.
  EXPECT_EQ(element_->snap_point(at(1, 0, 4), true, el::SelectionUnit::Word, rules), at(1, 0, 4));
  EXPECT_EQ(element_->snap_point(in_two, true, el::SelectionUnit::Line, rules), at(1, 0, 0));
  EXPECT_EQ(element_->snap_point(in_two, false, el::SelectionUnit::Line, rules), at(1, 0, 7));
  EXPECT_EQ(element_->snap_point(in_two, true, el::SelectionUnit::Character, rules), in_two);
  // A double click's range as the selection copies it.
  const auto from = element_->snap_point(at(2, 1, 6), true, el::SelectionUnit::Word, rules);
  // Column 6 is the "i" of "six", so the ends snap to columns 5 and 8 and copy just the word.
  const auto to = element_->snap_point(at(2, 1, 6), false, el::SelectionUnit::Word, rules);
  ASSERT_TRUE(from && to);
  EXPECT_EQ(copied(*from, *to), "six");
}

}  // namespace
}  // namespace kelmora::terminal::render
