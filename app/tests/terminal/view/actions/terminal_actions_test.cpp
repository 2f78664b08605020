// The terminal pane's action type: its fixed order, which actions keep the block hints,
// the debug text that logs show, and the labels of the pane's completion rows.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_fixture.hpp"
#include "kelmora/terminal/render/block_list_element.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/actions/pane_callbacks.hpp"
#include "kelmora/terminal/view/input/mouse_forwarding.hpp"
#include "kelmora/terminal/view/input/paste_guard.hpp"
#include "kelmora/terminal/view/input/shell_input.hpp"
#include "kelmora/terminal/view/input/slash_commands.hpp"
#include "kelmora/terminal/view/popups/close_confirmation.hpp"
#include "kelmora/terminal/view/popups/confirm_dialog.hpp"
#include "kelmora/terminal/view/popups/pane_menus.hpp"
#include "pembraui_core/core/presenter.hpp"

namespace kelmora::terminal::view {
namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;

// The list under the release area: a fixed size that takes no pointer event.
class ListBox final : public el::ElementBase {
 public:
  // The offered limits are ignored. The size equals the area that the test lays out and paints, so
  // a release at (50, 50) falls inside the list.
  core::Vector2F layout(core::Vector2F, core::Vector2F, el::LayoutContext&,
                        core::AppContext&) override {
    size_ = core::Vector2F{200, 100};
    return *size_;
  }
  void after_layout(el::AfterLayoutContext&, core::AppContext&) override {}
  // Nothing is drawn; recording the origin is what gives the element its place on screen.
  void paint(core::Vector2F origin, el::PaintContext& ctx, core::AppContext&) override {
    record_origin(origin, ctx);
  }
  // Returning false leaves the event to the area around the list, so what the test sees handled
  // was handled there.
  bool dispatch_event(const core::Event&, core::EventContext&, core::AppContext&) override {
    return false;
  }
};

// A left release over the block list takes the event and tells first of the user's
// scrolling, then drops the hints; the release of the press that set a hint keeps it.
TEST(BlockListGestureArea, AReleaseTellsOfScrollingThenDropsTheHints) {
  testing::HeadlessApp app;
  // Shared by the test and the area, so the flag set further down reaches the area that was built
  // earlier.
  auto hover = std::make_shared<render::BlockListHover>();
  constexpr core::EntityId kView = 3;
  std::unordered_map<core::EntityId, core::ElementBox> trees;
  auto area = block_list_gesture_area(std::make_unique<ListBox>(), hover, true);
  // The area is laid out and painted while the test still owns it. After the move into trees the
  // local pointer is empty, and the event is sent to it by the view's id.
  const auto scene =
      std::make_shared<const pembraui_core::scene::Scene>(app.layout_and_paint(*area, {200, 100}));
  trees[kView] = std::move(area);
  // Every release gets a context of its own, so the outcome holds the actions of that release and
  // none from the one before.
  const auto release = [&] {
    core::LeftMouseUp up;
    up.position = {50, 50};
    core::EventContext cx(trees, scene);
    bool handled = false;
    app.loop().app().borrow_mut(
        [&](core::AppContext& a) { handled = cx.dispatch_to_view(kView, up, a); });
    std::vector<std::string> run_order;
    auto outcome = cx.take_outcome();
    // The outcome holds the action to run first at its end, so it is read backwards to get the
    // order in which the actions run.
    for (auto it = outcome.actions.rbegin(); it != outcome.actions.rend(); ++it) {
      const auto* any = std::get_if<core::AnyAction>(&it->action);
      run_order.push_back(any != nullptr ? any->debug_text() : "named");
    }
    return std::pair{handled, run_order};
  };
  auto [handled, run_order] = release();
  EXPECT_TRUE(handled);
  EXPECT_EQ(run_order, (std::vector<std::string>{"UserScrollInteraction", "ClearBlockHints"}));

  // Set as the press that selected a hint would. The release is still taken, but it sends neither
  // action, and it resets the flag, so the next release clears hints again.
  hover->hint_pressed = true;
  std::tie(handled, run_order) = release();
  EXPECT_TRUE(handled);
  // The message is built only when the check fails, and then the list has a first element to show.
  EXPECT_TRUE(run_order.empty()) << run_order.front();
  EXPECT_FALSE(hover->hint_pressed) << "only that one release keeps the hint";
}

TEST(TerminalActions, TheOrderAndTheHintRuleFollowTheTable) {
  // A pinned count: adding or removing an action fails here. The numbers start at 0, so the last
  // probe has 153.
  ASSERT_EQ(kTerminalActionCount, 154u);
  struct Probe {
    TerminalAction action;
    std::size_t number;
    bool clears_hints;
  };
  // The probes sit mostly where the hint rule changes from one number to the next: 16 clears the
  // hints, 17 does not, 18 does again. An action put in or taken out in the middle shifts the
  // later numbers and shows up here.
  const Probe probes[] = {
      {actions::FocusOutput{}, 0, false},
      {actions::FocusInput{}, 1, false},
      {actions::RemovePendingAttachment{}, 2, true},
      {actions::ImageViewerNav{}, 16, true},
      {actions::ClearBlockHints{}, 17, false},
      {actions::HistoryUp{}, 18, true},
      {actions::OpenFilePicker{}, 51, true},
      {actions::SelectDirEntry{}, 52, false},
      {actions::ToggleToolStep{}, 58, false},
      {actions::ToggleDiffExpand{}, 59, true},
      {actions::SetDirView{}, 63, false},
      {actions::SendPty{}, 64, true},
      {actions::UserScrollInteraction{}, 75, true},
      {actions::ToggleInputTypeLock{}, 76, true},
      {actions::ToggleModeMenu{}, 77, false},
      {actions::RejectAgentAction{}, 88, false},
      {actions::SubmitAgentQuestionText{}, 91, true},
      {actions::AcceptAllAgentChanges{}, 93, false},
      {actions::ApprovePlan{}, 94, true},
      {actions::ClearAgentConversation{}, 96, false},
      {actions::ContinueAgent{}, 98, true},
      {actions::OpenInAgent{}, 105, true},
      {actions::DetachBlock{}, 106, true},
      {actions::ApplyCorrection{}, 107, false},
      {actions::ResolveConfirm{}, 138, false},
      {actions::RevertLastAgentTurnConfirmed{}, 139, true},
      {actions::RestoreToMessageConfirmed{}, 140, true},
      {actions::ConfirmCloseWindow{}, 141, false},
      {actions::CancelCloseWindow{}, 142, false},
      {actions::ToggleBlockMenu{}, 143, true},
      {actions::ToggleBlockFilterRegex{}, 152, true},
      {actions::ConfirmDialogKey{}, 153, false},
  };
  for (const auto& probe : probes) {
    SCOPED_TRACE(std::string(probe.action.name()));
    EXPECT_EQ(probe.action.discriminant(), probe.number);
    // The probes carry default field values, so the answer depends on which action it is and not
    // on what it holds.
    EXPECT_EQ(probe.action.clears_block_hints(), probe.clears_hints);
  }
}

TEST(TerminalActions, DebugTextNamesTheVariantAndItsFields) {
  // The cases cover the forms of the text: a bare name without fields, parentheses for a lone
  // value, braces for named fields, a whole float with \".0\", an empty optional as None, and
  // quotes and line breaks escaped. A boxed action is written out inside the one that carries it.
  const struct {
    TerminalAction action;
    std::string text;
  } cases[] = {
      {actions::SwitchBranch{"main", true}, R"(SwitchBranch { name: "main", force: true })"},
      {actions::SetDirSort{actions::DirSort::Size}, "SetDirSort(Size)"},
      {actions::Submit{}, "Submit"},
      {actions::CmdHistResizeBy{50.0f}, "CmdHistResizeBy { dy: 50.0 }"},
      {actions::RejectAgentAction{{}, std::nullopt},
       "RejectAgentAction { action_id: 00000000-0000-0000-0000-000000000000, feedback: None }"},
      {actions::CopyText{"a\"b\n"}, R"(CopyText { text: "a\"b\n" })"},
      {actions::ResolveConfirm{true, actions::box_action(actions::SelectLink{7, "x"})},
       R"(ResolveConfirm { confirm: true, action: SelectLink { block_id: 7, url: "x" } })"},
      // Bytes for the program (a typed password, say) never reach a log.
      {actions::SendPty{"hunter2"}, "SendPty(<7 bytes>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.action.debug_text(), c.text);
}

TEST(TerminalActions, AConfirmationsCarriedActionComparesByWhatItHolds) {
  // Each call makes its own box, so this action and the next hold equal content in separate boxes.
  // The pane runs a confirmed action when it equals the one asked about; comparing the boxes by
  // address would never find such a match.
  const TerminalAction a = actions::ResolveConfirm{
      true, actions::box_action(actions::DiscardBranchFileConfirmed{"src/a.cpp"})};
  const TerminalAction same = actions::ResolveConfirm{
      true, actions::box_action(actions::DiscardBranchFileConfirmed{"src/a.cpp"})};
  // Differs from the first in the path alone, two levels down, so the comparison has to reach the
  // innermost field.
  const TerminalAction other = actions::ResolveConfirm{
      true, actions::box_action(actions::DiscardBranchFileConfirmed{"src/b.cpp"})};
  EXPECT_EQ(a, same);
  EXPECT_NE(a, other);
}

TEST(SlashCommands, ThePaletteMatchesTypedPrefixesExactlyByCase) {
  const auto names = [](std::string_view text) {
    std::vector<std::string_view> out;
    for (const auto* c : slash_command_matches(text)) out.push_back(c->name);
    return out;
  };
  // A lone slash matches all eight commands, and they come in the table's own order, not sorted by
  // name.
  EXPECT_EQ(names("/"), (std::vector<std::string_view>{"/agent", "/shell", "/clear", "/plan",
                                                       "/debug", "/multitask", "/ask", "/model"}));
  // These two matches are what the palette's wrapping steps move between.
  EXPECT_EQ(names("/a"), (std::vector<std::string_view>{"/agent", "/ask"}));
  EXPECT_EQ(names("/m"), (std::vector<std::string_view>{"/multitask", "/model"}));
  // White space before the slash is skipped; the next line does the same with an ideographic space
  // and a tab.
  EXPECT_EQ(names("  /sh"), (std::vector<std::string_view>{"/shell"}));
  EXPECT_EQ(names("\u3000\t/p"), (std::vector<std::string_view>{"/plan"}));
  // A finished word (any white space after it, Unicode's included), a longer word, another
  // case or another first character shows no palette.
  for (std::string_view none : {"/plan now", "  /sh ", "/sh\u00a0", "/ask\v", "/agentx", "/A",
                                "plan", "", "   ", "x/plan"}) {
    EXPECT_TRUE(names(none).empty()) << none;
  }
  // The lookup by full name is as strict about case as the palette, so \"/Plan\" gives a null
  // pointer and not the command.
  EXPECT_EQ(find_slash_command("/Plan"), nullptr);
  // Asserted, since the next line reads through the pointer.
  ASSERT_NE(find_slash_command("/ask"), nullptr);
  EXPECT_EQ(find_slash_command("/ask")->argument, 4);
}

TEST(SlashCommands, RestoreConfirmationCountsFilesAndLaterMessages) {
  // The noun and the last pronoun follow the count, \"message\" with \"it\" and \"messages\" with
  // \"them\", while \"their state\" stays the same for one file.
  EXPECT_EQ(
      checkpoint_restore_confirm_text(1, 1),
      (std::vector<std::string>{"Revert 1 file to their state before this message",
                                "Remove 1 later message and everything the agent did after it"}));
  // Without later messages the second line is left out.
  EXPECT_EQ(checkpoint_restore_confirm_text(3, 0),
            (std::vector<std::string>{"Revert 3 files to their state before this message"}));
  // The line about files stays even at zero, unlike the one about messages.
  EXPECT_EQ(checkpoint_restore_confirm_text(0, 12),
            (std::vector<std::string>{
                "Revert 0 files to their state before this message",
                "Remove 12 later messages and everything the agent did after them"}));
}

TEST(SlashCommands, TheRevertConfirmationNamesEachFileAndTheLaterRequests) {
  struct Case {
    const char* name;
    // The changed files come first, then the number of later messages. A file holds its path, the
    // lines added and removed, and whether it was changed since the agent's edit.
    CheckpointChanges changes;
    // No value means that there is nothing to ask; the first case gives that for an empty file
    // list even though two later messages exist.
    std::optional<std::string> body;
  };
  // {\"/p/a.txt\", 0, 3} reads \"a.txt (+0/-3)\". A file changed since is left out of the revert
  // count and gets a line of its own, so two files with one kept give \"Revert 1 file\". At most
  // six files are named: seven end in \"+1 more\", while the count above still says 7.
  const Case cases[] = {
      {"nothing would change", {{}, 2}, std::nullopt},
      {"the last request",
       {{{"/p/a.txt", 0, 3}}, 0},
       "\u2022 Revert 1 file to their state before this message\n\na.txt (+0/-3)\n\n"
       "Files the agent created are deleted. This cannot be undone."},
      {"two files and later requests",
       {{{"/p/a.txt", 2, 1}, {"/p/new.txt", 4, 0}}, 2},
       "\u2022 Revert 2 files to their state before this message\n"
       "\u2022 Remove 2 later messages and everything the agent did after them\n\n"
       "a.txt (+2/-1), new.txt (+4/-0)\n\n"
       "Files the agent created are deleted. This cannot be undone."},
      {"a file changed by hand after the agent is named and kept",
       {{{"/p/a.txt", 1, 0, true}, {"/p/b.txt", 2, 0, false}}, 0},
       "\u2022 Revert 1 file to their state before this message\n"
       "\u2022 Keep 1 file changed since the agent's edit as it is\n\n"
       "a.txt (+1/-0, changed since: kept), b.txt (+2/-0)\n\n"
       "Files the agent created are deleted. This cannot be undone."},
      {"seven files, six named; a path without a file name shown whole",
       {{{"/p/1", 1, 0},
         {"/p/2", 1, 0},
         {"/p/", 1, 0},
         {"/p/4", 1, 0},
         {"/p/5", 1, 0},
         {"/p/6", 1, 0},
         {"/p/7", 1, 0}},
        0},
       "\u2022 Revert 7 files to their state before this message\n\n"
       "1 (+1/-0), 2 (+1/-0), /p/ (+1/-0), 4 (+1/-0), 5 (+1/-0), 6 (+1/-0), +1 more\n\n"
       "Files the agent created are deleted. This cannot be undone."},
  };
  for (const Case& c : cases) EXPECT_EQ(checkpoint_revert_body(c.changes), c.body) << c.name;
}

TEST(PasteGuard, ControlsAreStrippedAndLineBreaksAskWithoutBracketedPaste) {
  // ESC and other C0 controls go before the markers are added, so a paste cannot end the
  // bracketed paste early or send sequences of its own.
  EXPECT_EQ(encode_paste("a\x1b[201~rm -rf ~\x03\x07", kBracketedPasteMode),
            "\x1b[200~a[201~rm -rf ~\x1b[201~");
  // A carriage return with a line feed counts as one break and a lone line feed as another, so
  // each becomes a single carriage return. With no mode set, no markers are put round the text.
  EXPECT_EQ(encode_paste("ls\r\npwd\n", 0), "ls\rpwd\r");
  // A tab is a control character too, but it is kept.
  EXPECT_EQ(encode_paste("a\tb", 0), "a\tb");
  // A break asks when bracketed paste is off, even a lone return at the end, since that would
  // already submit the line. With bracketed paste on, the same two lines do not ask.
  const struct {
    std::string_view text;
    std::uint32_t modes;
    bool asks;
  } cases[] = {
      {"one line", 0, false},
      {"two\nlines", 0, true},
      {"trailing return\r", 0, true},
      {"two\nlines", kBracketedPasteMode, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paste_needs_confirmation(c.text, c.modes), c.asks) << c.text;
  }
}

TEST(MouseForwarding, PositionsBecomeCellsHeldToTheGrid) {
  // The first cell starts at the origin plus the padding: x = 100 + 16 = 116 and y = 50 + 8 = 58.
  GridPlacement grid;
  grid.origin = {100, 50};
  grid.padding_left = 16;
  grid.padding_top = 8;
  grid.cell_width = 10;
  grid.cell_height = 20;
  grid.cols = 80;
  grid.rows = 24;
  EXPECT_EQ(cell_at(grid, {116, 58}), (GridCell{0, 0}));
  // (145.5 - 116) / 10 = 2.95 and (99 - 58) / 20 = 2.05. Both are cut down to 2, not rounded.
  EXPECT_EQ(cell_at(grid, {145.5f, 99}), (GridCell{2, 2}));
  // Left of and above the grid gives the first cell, and past the other end the last one, column
  // 79 and row 23, counted from 0.
  EXPECT_EQ(cell_at(grid, {0, 0}), (GridCell{0, 0}));
  EXPECT_EQ(cell_at(grid, {5000, 5000}), (GridCell{79, 23}));
  // Far past the grid, beyond what a cell index holds, and not a number.
  EXPECT_EQ(cell_at(grid, {3e38f, std::numeric_limits<float>::infinity()}), (GridCell{79, 23}));
  // Not a number becomes column 0. Turning such a value, or one too large for the type, into an
  // integer is undefined in C++, so the range has to be settled before the conversion.
  EXPECT_EQ(cell_at(grid, {std::numeric_limits<float>::quiet_NaN(), -3e38f}), (GridCell{0, 0}));
}

TEST(MouseForwarding, WheelPixelsBecomeWholeLinesOnceWithTheRestKept) {
  // One object takes the whole sequence, because each call starts from the fraction of a line that
  // the one before left over.
  WheelLines wheel;
  EXPECT_EQ(wheel.take(30, 20), 1);  // 1.5 lines: one now
  EXPECT_EQ(wheel.take(10, 20), 1);  // the kept half and this half
  // -45 / 20 = -2.25, cut towards zero to -2, with -0.25 kept for the next call.
  EXPECT_EQ(wheel.take(-45, 20), -2);
  EXPECT_EQ(wheel.take(-5, 20), 0);  // -0.25 - 0.25: still under a line
  // The kept -0.5 and this -0.5 make one whole line up, and nothing is left over.
  EXPECT_EQ(wheel.take(-10, 20), -1);
  // Not a number scrolls nothing.
  EXPECT_EQ(wheel.take(std::numeric_limits<float>::quiet_NaN(), 20), 0);
}

TEST(CloseConfirmation, IsKeptPerWindowAndUsedUpByTheClose) {
  using namespace close_confirmation;
  // The state is kept behind the namespace's functions by window id and not in an object of the
  // test, so the two ids stand for two windows side by side.
  const pembraui_core::core::WindowId first{9001}, second{9002};
  mark_pending(first);
  EXPECT_TRUE(pending(first));
  EXPECT_FALSE(pending(second));
  // Confirming ends the question and leaves a permission to close, which take_confirmed hands out
  // below.
  confirm(first);
  EXPECT_FALSE(pending(first));
  // Confirming one window lets no other through.
  EXPECT_FALSE(take_confirmed(second));
  EXPECT_TRUE(take_confirmed(first));
  // The confirmation was for one close only.
  EXPECT_FALSE(take_confirmed(first));
  mark_pending(second);
  // Cancelling ends the question as confirming does, but leaves no permission behind.
  cancel(second);
  EXPECT_FALSE(pending(second));
  EXPECT_FALSE(take_confirmed(second));
  // A quit asked in one window; the pane standing in for the window goes with the answer.
  mark_pending(second, true);
  // The quit flag belongs to the window it was asked in; the first window has no question open and
  // reports none.
  EXPECT_TRUE(pending_quit(second));
  EXPECT_FALSE(pending_quit(first));
  set_stand_in(second, "pane-a");
  EXPECT_TRUE(stands_in(second, "pane-a"));
  EXPECT_FALSE(stands_in(second, "pane-b"));
  cancel(second);
  EXPECT_FALSE(stands_in(second, "pane-a"));
  mark_pending(second);
  EXPECT_FALSE(stands_in(second, "pane-a")) << "a new question starts without a stand-in";
  // The state outlives the test's own variables, so the last question is taken back.
  cancel(second);
}

TEST(CloseConfirmation, TheQuestionNamesHowManyProcessesRun) {
  // Exactly one process gets \"process is\" and \"it\"; zero is worded like two, with the plural.
  const struct {
    std::size_t running;
    std::string_view body;
  } cases[] = {
      {1,
       "1 process is still running (agent tasks or terminal commands like a dev server). Closing "
       "now will terminate it. Terminate and close, or keep working?"},
      {2,
       "2 processes are still running (agent tasks or terminal commands like a dev server). "
       "Closing now will terminate them. Terminate and close, or keep working?"},
      // The work ended while the question was up.
      {0,
       "0 processes are still running (agent tasks or terminal commands like a dev server). "
       "Closing now will terminate them. Terminate and close, or keep working?"},
  };
  for (const auto& c : cases) EXPECT_EQ(close_window_body(c.running), c.body) << c.running;
}

}  // namespace
}  // namespace kelmora::terminal::view

namespace kelmora::terminal::view {
namespace {

TEST(PaneMenus, ACompletionRowIsLabelledByItsOwnLabelElseByItsKind) {
  struct Case {
    bool is_dir;
    // An empty text counts like no value: both fall back to the label for the kind. A label of its
    // own wins even for a folder, as \"Symlink\" shows.
    std::optional<std::string> description;
    std::string_view label;
  };
  const Case cases[] = {
      {true, std::nullopt, "Directory"},
      {false, std::nullopt, "File"},
      {true, "Symlink", "Symlink"},
      {false, "", "File"},
  };
  for (const Case& c : cases) {
    console::CompletionItem item;
    item.text = "name";
    item.is_dir = c.is_dir;
    item.description = c.description;
    // On a failure the message shows the folder flag and the description, with \"-\" for a missing
    // one.
    EXPECT_EQ(path_candidate_label(item), c.label) << c.is_dir << c.description.value_or("-");
  }
}

// Rows of 14 px names are 32.8 px: eight fit the list's 280 px. A longer list shows eight,
// the selected one always among them.
TEST(PathCompletionList, ShowsTheRowsThatFitWithTheSelectedOne) {
  struct Case {
    // The shown rows run from first up to but not including end, so {493, 501} is eight rows.
    std::size_t count, selected, first, end;
  };
  // 280 / 32.8 is about 8.5, so eight whole rows fit. The window moves just far enough to hold the
  // selection: of 9 rows, selecting 7 still gives 0 to 8, and selecting 8 gives 1 to 9. Selecting
  // 500 puts it last, 500 - 7 = 493. A selection of 5000 among 1000 is held to the last row.
  const Case cases[] = {
      {3, 2, 0, 3}, {8, 7, 0, 8},          {9, 0, 0, 8},           {9, 7, 0, 8},
      {9, 8, 1, 9}, {1000, 500, 493, 501}, {1000, 999, 992, 1000}, {1000, 5000, 992, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_path_rows(c.count, c.selected, 14), std::make_pair(c.first, c.end))
        << c.count << " rows, selected " << c.selected;
  }
  // With names of 400 px not one whole row fits, so the count is raised from zero to one.
  EXPECT_EQ(visible_path_rows(50, 0, 400), std::make_pair(std::size_t{0}, std::size_t{1}))
      << "a row taller than the list still shows";
}

}  // namespace
}  // namespace kelmora::terminal::view
