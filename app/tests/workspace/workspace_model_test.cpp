// The workspace's actions over its tabs and split group, headless: each case runs a
// sequence of actions from one fresh terminal tab and checks where the tabs, the active
// tab, the split group and the close confirmation end up; after every single action the
// tab and split invariants must hold.

#include "workspace/workspace_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "workspace/workspace_bindings.hpp"

namespace kelmora::workspace {
namespace {

namespace ac = action;
using pembraui_core::core::EntityId;

// Stands in for the window around the model and records what the model asks of it, so that a test
// can compare the calls afterwards. It also feeds the model: an entry in `running` makes the tab
// with that view count as busy, and a close then asks first.
class ModelTestHost final : public WorkspaceHost {
 public:
  EntityId open_terminal_pane(const std::optional<std::string>&, bool) override {
    // Views are numbered from 100 in the order they are opened, which lets a test mark a pane as
    // busy before it exists.
    return next_view++;
  }
  EntityId settings_view() override { return kSettingsView; }
  // A set keeps no order and hides repeats; `forgotten` is a vector and shows both.
  void release_tab(const WorkspaceTab& tab) override { released.insert(tab.view); }
  std::optional<std::string> running_command(const WorkspaceTab& tab) override {
    auto it = running.find(tab.view);
    if (it == running.end()) return std::nullopt;
    return it->second;
  }
  void forget_pane(const WorkspaceTab& tab) override {
    forgotten.push_back(tab.view);
    // A forgotten pane is no longer busy, so a later question about the same view finds no
    // command.
    running.erase(tab.view);
  }
  // An empty value means that no pane has the keyboard, which is the state the close question
  // needs.
  void focus(std::optional<EntityId> view) override { focused = view; }
  void settings_opened() override { ++settings_openings; }
  void active_tab_changed() override {}
  void refresh_tab_titles() override {}
  void palette_changed(std::size_t) override { ++palette_changes; }
  void window_request(WindowRequest request) override { requests.push_back(request); }
  void copy_text(std::string text) override { clipboard = std::move(text); }
  std::string tab_cwd_text(const WorkspaceTab&) override { return "/work"; }
  void run_in_pane(const WorkspaceTab& tab, const action::RunActivePaneCommand& run) override {
    ran.emplace_back(tab.view, run.command);
  }
  void save_layout() override { ++saves; }
  void notify() override {}

  // Kept well above the numbers `next_view` reaches, so that the settings view cannot be taken for
  // a terminal pane.
  static constexpr EntityId kSettingsView = 999;
  EntityId next_view = 100;
  std::map<EntityId, std::string> running;
  std::set<EntityId> released;
  std::vector<EntityId> forgotten;
  std::optional<EntityId> focused;
  std::vector<WindowRequest> requests;
  std::vector<std::pair<EntityId, std::string>> ran;
  std::string clipboard;
  int saves = 0;
  int palette_changes = 0;
  int settings_openings = 0;
};

// The invariants every action keeps.
void expect_invariants(const WorkspaceModel& m, const std::string& where) {
  SCOPED_TRACE(where);
  // A fatal failure here leaves only this helper; the calling test goes on with its next action.
  ASSERT_FALSE(m.tabs.empty()) << "a close never leaves the window without tabs";
  std::set<std::uint64_t> ids;
  for (const auto& tab : m.tabs) {
    EXPECT_TRUE(ids.insert(tab.id).second) << "duplicate tab id " << tab.id;
    // An id at or above `next_tab_id` would be handed out a second time by a later new tab.
    EXPECT_LT(tab.id, m.next_tab_id) << "ids are handed out from next_tab_id";
  }
  EXPECT_NE(m.active_tab(), nullptr) << "the active tab exists";
  // Opening the settings again has to reuse their tab, so there is never more than one.
  EXPECT_LE(std::ranges::count(m.tabs, TabContent::Settings, &WorkspaceTab::content), 1);
  if (m.split) {
    // A group of one is not a split: when a close or a removal leaves a single member, the model
    // has to drop the group.
    EXPECT_GE(m.split->tab_ids.size(), 2u);
    EXPECT_EQ(m.split->dividers.size(), m.split->tab_ids.size() - 1);
    std::set<std::uint64_t> members(m.split->tab_ids.begin(), m.split->tab_ids.end());
    EXPECT_EQ(members.size(), m.split->tab_ids.size()) << "members are distinct";
    for (auto id : m.split->tab_ids) EXPECT_NE(m.find(id), nullptr) << "member " << id;
  }
}

// One row of the table below, filled by position, so a new field belongs at the end with a default
// value or the existing rows shift. `side_by_side` is compared only when `split` is not empty, and
// an empty `pending` means that no question may be open at the end.
struct ModelCase {
  const char* name;
  std::vector<WorkspaceAction> actions;
  std::vector<std::uint64_t> tabs;
  std::uint64_t active = 0;
  std::vector<std::uint64_t> split;  // empty: no split group
  bool side_by_side = true;
  std::optional<std::string> pending;
  // Panes (by the order they were opened, 0 = the first tab's) that run a command.
  std::map<std::size_t, std::string> running = {};
};

class WorkspaceModelCaseTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(WorkspaceModelCaseTest, EndsWhereTheRulesSay) {
  const ModelCase& c = GetParam();
  ModelTestHost host;
  for (const auto& [pane, command] : c.running) {
    // Pane 0 is view 100, pane 1 is view 101 and so on. The entries are made before any pane is
    // opened, so a pane is busy from its start.
    host.running[100 + static_cast<EntityId>(pane)] = command;
  }
  WorkspaceModel m;
  // The first tab is added directly and not through `handle`, so each case starts from tab 0 with
  // view 100 and no action behind it.
  m.tabs.push_back(m.new_terminal_tab(host, std::nullopt, std::nullopt, false));
  m.active_tab_id = m.tabs.back().id;
  for (std::size_t i = 0; i < c.actions.size(); ++i) {
    m.handle(c.actions[i], host);
    // Checking after each step names the action that broke a rule, where a check at the end would
    // show only the result.
    expect_invariants(m, std::to_string(i) + ": " + c.actions[i].debug_text());
  }
  std::vector<std::uint64_t> ids;
  for (const auto& tab : m.tabs) ids.push_back(tab.id);
  EXPECT_EQ(ids, c.tabs);
  EXPECT_EQ(m.active_tab_id, c.active);
  if (c.split.empty()) {
    EXPECT_FALSE(m.split.has_value());
  } else {
    ASSERT_TRUE(m.split.has_value());
    EXPECT_EQ(m.split->tab_ids, c.split);
    EXPECT_EQ(m.split->side_by_side, c.side_by_side);
  }
  EXPECT_EQ(m.pending_close_command, c.pending);
  // While a question is open the keyboard belongs to it, so the focus is compared only when none
  // is pending.
  if (!c.pending) {
    EXPECT_EQ(m.focused_pane, m.active_tab()->view);
    EXPECT_EQ(host.focused, m.active_tab()->view) << "the keyboard is on the active tab";
  }
}

// Tab ids count up from 0 and are not used again: closing the only tab 0 leaves tab 1. For
// `SplitOfMiddleMemberInsertsAfterItKeepingOrientation`, two splits give the group 0, 1, 2;
// splitting tab 1 adds tab 3 behind it, so the group reads 0, 1, 3, 2 while the tab list stays 0,
// 1, 2, 3. The group remains side by side although the last split asked for a stacked one.
const ModelCase kModelCases[] = {
    {"CloseMiddleActiveSelectsRightNeighbour",
     {ac::NewTab{}, ac::NewTab{}, ac::SelectTab{1}, ac::CloseActive{}},
     {0, 2},
     2},
    {"CloseLastActiveSelectsNewLast", {ac::NewTab{}, ac::NewTab{}, ac::CloseActive{}}, {0, 1}, 1},
    {"CloseInactiveKeepsActive", {ac::NewTab{}, ac::NewTab{}, ac::CloseTab{0}}, {1, 2}, 2},
    {"CloseOnlyTabOpensFreshOne", {ac::CloseActive{}}, {1}, 1},
    {"NextWrapsToFirst", {ac::NewTab{}, ac::NewTab{}, ac::SwitchTabNext{}}, {0, 1, 2}, 0},
    {"PrevWrapsToLast",
     {ac::NewTab{}, ac::NewTab{}, ac::SelectTab{0}, ac::SwitchTabPrev{}},
     {0, 1, 2},
     2},
    {"SingleTabSwitchReselectsIt", {ac::SwitchTabNext{}, ac::SwitchTabPrev{}}, {0}, 0},
    {"UnknownTabSelectsNothing", {ac::NewTab{}, ac::SelectTab{42}}, {0, 1}, 1},
    // A press that focuses no input of its own gives the keyboard back to the active tab.
    {"BlurAllFocusesTheActiveTab", {ac::NewTab{}, ac::SelectTab{0}, ac::BlurAll{}}, {0, 1}, 0},
    {"SplitVerticalMakesSideBySidePair", {ac::SplitActiveTabVertical{}}, {0, 1}, 1, {0, 1}, true},
    {"SplitHorizontalStacks", {ac::SplitActiveTabHorizontal{}}, {0, 1}, 1, {0, 1}, false},
    {"SplitOfMiddleMemberInsertsAfterItKeepingOrientation",
     {ac::SplitActiveTabVertical{}, ac::SplitActiveTabVertical{}, ac::SelectTab{1},
      ac::SplitActiveTabHorizontal{}},
     {0, 1, 2, 3},
     3,
     {0, 1, 3, 2},
     true},
    {"SelectingOutsideDissolvesSplit",
     {ac::NewTab{}, ac::SelectTab{0}, ac::SplitActiveTabVertical{}, ac::SelectTab{1}},
     {0, 1, 2},
     1},
    {"SelectingMemberKeepsSplit",
     {ac::SplitActiveTabVertical{}, ac::SelectTab{0}},
     {0, 1},
     0,
     {0, 1}},
    {"NewTabDissolvesSplit", {ac::SplitActiveTabVertical{}, ac::NewTab{}}, {0, 1, 2}, 2},
    {"DropRightWithoutSplitPutsSourceAfter",
     {ac::NewTab{}, ac::DropTabIntoSplit{1, 0, ac::DropSide::Right}},
     {0, 1},
     1,
     {0, 1},
     true},
    {"DropTopWithoutSplitStacksSourceFirst",
     {ac::NewTab{}, ac::DropTabIntoSplit{1, 0, ac::DropSide::Top}},
     {0, 1},
     1,
     {1, 0},
     false},
    {"DropLeftIntoSplitInsertsBeforeTarget",
     {ac::SplitActiveTabVertical{}, ac::NewTab{}, ac::SplitActiveTabVertical{},
      ac::DropTabIntoSplit{2, 3, ac::DropSide::Left}},
     {0, 1, 2, 3},
     2,
     {2, 3},
     true},
    {"DropOntoItselfChangesNothing",
     {ac::NewTab{}, ac::BeginTabDrag{}, ac::DropTabIntoSplit{1, 1, ac::DropSide::Left}},
     {0, 1},
     1},
    {"RemovingFromPairDissolvesAndSelectsOther",
     {ac::SplitActiveTabVertical{}, ac::RemoveTabFromSplit{1}},
     {0, 1},
     0},
    {"ClosingSplitMemberShrinksGroup",
     {ac::SplitActiveTabVertical{}, ac::SplitActiveTabVertical{}, ac::CloseTab{1}},
     {0, 2},
     2,
     {0, 2}},
    {"CloseWithRunningCommandAsksFirst",
     {ac::NewTab{}, ac::SelectTab{0}, ac::CloseTab{0}},
     {0, 1},
     0,
     {},
     true,
     "sleep 100",
     {{0, "sleep 100"}}},
    {"CancelKeepsTab",
     {ac::CloseTab{0}, ac::CancelCloseTab{}},
     {0},
     0,
     {},
     true,
     std::nullopt,
     {{0, "top"}}},
    {"ConfirmClosesTab",
     {ac::NewTab{}, ac::CloseTab{0}, ac::CloseTabConfirmed{0}},
     {1},
     1,
     {},
     true,
     std::nullopt,
     {{0, "top"}}},
    {"CloseOtherTabsAsksAboutEachBusyTab",
     {ac::NewTab{}, ac::NewTab{}, ac::NewTab{}, ac::CloseOtherTabs{3}},
     {1, 2, 3},
     3,
     {},
     true,
     "make",
     {{1, "make"}, {2, "vim"}}},
    {"CloseOtherTabsGoesOnAfterEachConfirmation",
     {ac::NewTab{}, ac::NewTab{}, ac::NewTab{}, ac::CloseOtherTabs{3}, ac::CloseTabConfirmed{1}},
     {2, 3},
     3,
     {},
     true,
     "vim",
     {{1, "make"}, {2, "vim"}}},
    {"CloseOtherTabsUpdatesSplit",
     {ac::SplitActiveTabVertical{}, ac::SplitActiveTabVertical{}, ac::CloseOtherTabs{2}},
     {2},
     2},
    {"CloseOtherTabsOfUnknownTabDoesNothing", {ac::NewTab{}, ac::CloseOtherTabs{9}}, {0, 1}, 1},
    {"SettingsOpensOnce", {ac::OpenSettings{}, ac::SelectTab{0}, ac::OpenSettings{}}, {0, 1}, 1},
    {"SettingsToggleClosesIt", {ac::OpenSettings{}, ac::OpenSettings{}}, {0}, 0},
    {"ClosingOnlySettingsTabOpensTerminal",
     {ac::OpenSettings{}, ac::CloseTab{0}, ac::CloseSettings{}},
     {2},
     2},
    {"SettingsEndsSplitItIsNotIn",
     {ac::SplitActiveTabVertical{}, ac::OpenSettings{}},
     {0, 1, 2},
     2},
    {"MoveFirstUpAndLastDownChangeNothing",
     {ac::NewTab{}, ac::MoveTabUp{0}, ac::MoveTabDown{1}},
     {0, 1},
     1},
    {"MoveSwapsNeighbours", {ac::NewTab{}, ac::MoveTabUp{1}}, {1, 0}, 1},
};

// gtest builds test names from these strings, so each has to be unique and made of letters, digits
// and underscores, without spaces.
INSTANTIATE_TEST_SUITE_P(Actions, WorkspaceModelCaseTest, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts each test with one idle terminal tab, id 0 and view 100, for checks on the host's records
// that the table of cases does not cover.
class WorkspaceModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.tabs.push_back(m.new_terminal_tab(host, std::nullopt, std::nullopt, false));
    m.active_tab_id = 0;
  }
  ModelTestHost host;
  WorkspaceModel m;
};

// Opening the settings tells the settings view (it refreshes the account page); coming back
// to the tab through the tab list does not.
TEST_F(WorkspaceModelTest, OnlyOpeningTheSettingsTellsTheSettingsView) {
  m.handle(ac::OpenSettings{}, host);
  EXPECT_EQ(host.settings_openings, 1);
  // The id is read back from the model because opening the settings makes their tab the active
  // one.
  const std::uint64_t settings = m.active_tab_id;
  m.handle(ac::SelectTab{0}, host);
  m.handle(ac::SelectTab{settings}, host);
  // With two tabs, the first step wraps from the settings to tab 0 and the second returns to the
  // settings. Neither counts as opening them.
  m.handle(ac::SwitchTabNext{}, host);
  m.handle(ac::SwitchTabNext{}, host);
  EXPECT_EQ(host.settings_openings, 1);
  // Tab 0 has to be active first: opening the settings while their own tab is active closes it.
  m.handle(ac::SelectTab{0}, host);
  m.handle(ac::OpenSettings{}, host);
  EXPECT_EQ(host.settings_openings, 2) << "opening it again while it is a tab";
}

TEST_F(WorkspaceModelTest, ClosedTabsLoseTheirStoredBlocksAndPanes) {
  // View 100 is the fixture's tab 0. The two tabs opened next get views 101 and 102 and are idle.
  host.running[100] = "make";
  m.handle(ac::NewTab{}, host);
  m.handle(ac::NewTab{}, host);
  m.handle(ac::CloseOtherTabs{2}, host);
  // The busy tab is asked about; the idle one went like a confirmed close.
  EXPECT_EQ(host.forgotten, (std::vector<EntityId>{101}));
  EXPECT_EQ(host.released, (std::set<EntityId>{101}));
  // The pending id is 0, the busy tab. Confirming forgets its pane as well, after the idle one,
  // which gives the order 101, 100.
  m.handle(ac::CloseTabConfirmed{m.pending_close_tab}, host);
  EXPECT_EQ(host.forgotten, (std::vector<EntityId>{101, 100}));
  // Nothing in the test clears this entry; it is gone because the model called `forget_pane` for
  // view 100.
  EXPECT_TRUE(host.running.empty());
}

TEST_F(WorkspaceModelTest, ConfirmationDoesNotSaveButEveryOtherActionDoes) {
  host.running[100] = "top";
  // The tab is busy, so this only opens the question. No tab has changed yet and the layout is not
  // saved.
  m.handle(ac::CloseTab{0}, host);
  EXPECT_EQ(host.saves, 0);
  m.handle(ac::OpenSearch{}, host);
  m.handle(ac::SidebarSearchInput{"x"}, host);
  EXPECT_EQ(host.saves, 2);
  // A nested action saves too: CloseActive hands over to CloseTab and CloseTabConfirmed.
  host.running.clear();
  host.saves = 0;
  m.handle(ac::CloseActive{}, host);
  // One save for each of the three actions; the fresh tab that replaces the closed last one adds
  // no save of its own.
  EXPECT_EQ(host.saves, 3);
}

// The close-tab question takes the keyboard from the pane under it and answers from it:
// Escape keeps the tab, Tab and the arrows move the ring between the two buttons, Enter and
// Space press the ringed one (first "Keep running"); other keys do nothing.
TEST(WorkspaceModelCloseQuestion, TakesTheKeyboardAndAnswersFromIt) {
  // With both flags false, the tab is kept and the question is gone, which is what Escape or a
  // press on "Keep running" leads to.
  struct KeyCase {
    std::vector<std::string> keys;
    bool closed = false;
    bool still_asking = false;
  };
  // The ring starts on "Keep running", so Enter alone keeps the tab, and one move before Enter or
  // Space closes it. With two buttons a second move returns to the start: left, left, Enter keeps
  // the tab again.
  const KeyCase cases[] = {
      {{"escape"}},
      {{"enter"}},
      {{"space"}},
      {{"tab", "enter"}, true},
      {{"right", "space"}, true},
      {{"left", "left", "enter"}},
      {{"tab", "escape"}},
      {{"x", "a"}, false, true},
      {{"tab"}, false, true},
  };
  for (const KeyCase& c : cases) {
    std::string keys;
    for (const auto& key : c.keys) keys += key + " ";
    SCOPED_TRACE(keys);
    ModelTestHost host;
    host.running[100] = "cat";
    WorkspaceModel m;
    m.tabs.push_back(m.new_terminal_tab(host, std::nullopt, std::nullopt, false));
    // With a second tab open, closing tab 0 does not bring up a replacement, and there is a tab
    // left to take the keyboard.
    m.handle(ac::NewTab{}, host);
    // The new tab became active, so tab 0 is selected again; the question then opens over the pane
    // that had the keyboard.
    m.handle(ac::SelectTab{0}, host);
    m.handle(ac::CloseTab{0}, host);
    ASSERT_TRUE(m.pending_close_command);
    EXPECT_EQ(host.focused, std::nullopt) << "the question has the keyboard";
    // A press anywhere (the scrim, a button) leaves the keyboard with the question.
    m.handle(ac::BlurAll{}, host);
    EXPECT_EQ(host.focused, std::nullopt);
    for (const auto& key : c.keys) m.handle(ac::CloseTabDialogKey{key}, host);
    EXPECT_EQ(m.pending_close_command.has_value(), c.still_asking);
    // Looks for the tab itself, since a question that has gone away could mean either answer.
    EXPECT_EQ(m.find(0) == nullptr, c.closed);
    if (c.still_asking) {
      EXPECT_EQ(host.focused, std::nullopt);
    } else {
      EXPECT_EQ(host.focused, m.active_tab()->view) << "the keyboard is back on the active tab";
    }
  }
}

// Closing the other tabs asks about each busy one in turn, each question with the keyboard.
TEST(WorkspaceModelCloseQuestion, EachQueuedQuestionTakesTheKeyboard) {
  ModelTestHost host;
  // Views 101 and 102 belong to the two tabs opened below; view 100, the tab that stays, is idle.
  host.running[101] = "make";
  host.running[102] = "vim";
  WorkspaceModel m;
  m.tabs.push_back(m.new_terminal_tab(host, std::nullopt, std::nullopt, false));
  m.handle(ac::NewTab{}, host);
  m.handle(ac::NewTab{}, host);
  m.handle(ac::CloseOtherTabs{0}, host);
  EXPECT_EQ(m.pending_close_command, "make");
  EXPECT_EQ(host.focused, std::nullopt);
  // Tab moves the ring to the other button and Enter presses it, which closes the tab running
  // `make` and brings up the question for `vim`.
  m.handle(ac::CloseTabDialogKey{"tab"}, host);
  m.handle(ac::CloseTabDialogKey{"enter"}, host);
  EXPECT_EQ(m.pending_close_command, "vim");
  // If the ring stayed where the first answer left it, a second Enter would close the next tab
  // without the user having moved to that button.
  EXPECT_FALSE(m.close_stop_focused) << "each question starts on \"Keep running\"";
  EXPECT_EQ(host.focused, std::nullopt);
  // Escape keeps this tab, and as no other busy tab is waiting, the keyboard goes back to a pane.
  m.handle(ac::CloseTabDialogKey{"escape"}, host);
  EXPECT_FALSE(m.pending_close_command);
  EXPECT_EQ(host.focused, m.active_tab()->view);
}

TEST_F(WorkspaceModelTest, RenameTrimsAndBlankRenameRestoresTheTitle) {
  m.handle(ac::StartRenameTab{0}, host);
  // Fatal, because the lines below read through `rename`.
  ASSERT_TRUE(m.rename.has_value());
  EXPECT_EQ(m.rename->text, "New session");
  // The text is written straight into the rename state, as no input view exists here; the commit
  // reads it from there.
  m.rename->text = "  build  ";
  m.handle(ac::CommitRenameTab{0}, host);
  EXPECT_EQ(m.tabs[0].custom_label, "build");
  EXPECT_EQ(m.tabs[0].label(), "build");
  m.handle(ac::StartRenameTab{0}, host);
  m.rename->text = "   ";
  m.handle(ac::CommitRenameTab{0}, host);
  // A blank name clears the label instead of storing an empty one, which is why `label()` falls
  // back to the title.
  EXPECT_EQ(m.tabs[0].custom_label, std::nullopt);
  EXPECT_EQ(m.tabs[0].label(), "New session");
  // Unicode white space is trimmed too (ideographic space, no-break space).
  m.handle(ac::StartRenameTab{0}, host);
  // In UTF-8 these two spaces take three bytes and two bytes, so trimming ASCII blanks byte by
  // byte would leave them in place.
  m.rename->text = "\u3000logs\u00a0";
  m.handle(ac::CommitRenameTab{0}, host);
  EXPECT_EQ(m.tabs[0].custom_label, "logs");
}

TEST_F(WorkspaceModelTest, ColourCopiesAndPaneCommandsReachTheHost) {
  // The action carries four channels, but a tab stores only red, green and blue; the alpha of 255
  // is dropped.
  m.handle(ac::SetTabColor{0, std::array<std::uint8_t, 4>{255, 8, 0, 255}}, host);
  EXPECT_EQ(m.tabs[0].color, (Rgb{255, 8, 0}));
  EXPECT_EQ(host.palette_changes, 1);
  m.handle(ac::SetTabColor{0, std::nullopt}, host);
  EXPECT_EQ(m.tabs[0].color, std::nullopt);
  m.handle(ac::CopyTabCwd{0}, host);
  // The text is what the host returns from `tab_cwd_text`, which shows that the model asks the
  // host for the folder.
  EXPECT_EQ(host.clipboard, "/work");
  m.handle(ac::CopyTabTitle{0}, host);
  EXPECT_EQ(host.clipboard, "New session");
  m.handle(ac::RunActivePaneCommand{"ls"}, host);
  // The command goes to the active tab's view, 100, and not to its tab id, 0.
  EXPECT_EQ(host.ran, (std::vector<std::pair<EntityId, std::string>>{{100, "ls"}}));
}

// Fixes the text form: a variant without fields is its bare name, an enum value appears by name,
// and a string is in quotes. The table test above uses this text to name a failing step.
TEST(WorkspaceActionText, NamesTheVariantAndItsPayload) {
  EXPECT_EQ(WorkspaceAction(ac::NewTab{}).debug_text(), "NewTab");
  EXPECT_EQ(WorkspaceAction(ac::SelectTab{3}).debug_text(), "SelectTab { tab_id: 3 }");
  EXPECT_EQ(WorkspaceAction(ac::DropTabIntoSplit{1, 2, ac::DropSide::Bottom}).debug_text(),
            "DropTabIntoSplit { src_tab_id: 1, target_tab_id: 2, side: Bottom }");
  EXPECT_EQ(WorkspaceAction(ac::RunActivePaneCommand{"ls"}).debug_text(),
            "RunActivePaneCommand { command: \"ls\" }");
}

// One key press and the kind of action it should give. `settings_active` matters for Escape, which
// closes the settings only while they are the active tab.
struct WindowKeyCase {
  pembraui_core::core::Keystroke key;
  bool settings_active = false;
  std::optional<std::size_t> action;  // the variant index, none: the key goes on
};

std::size_t window_key_index(WorkspaceAction a) {
  // Compares kinds of action only: the index says which variant is held and nothing about its
  // fields.
  return a.value.index();
}

TEST(WorkspaceWindowKeys, TakesTheWorkspaceKeysAndLetsTheRestGoOn) {
  using pembraui_core::core::Keystroke;
  // Modifiers have to match exactly: Ctrl+T opens a tab, while Ctrl+Shift+T and Ctrl+Alt+W go on
  // to the pane. The tab switch needs Shift, and both the shifted character `{` and the plain `]`
  // are taken with it. Ctrl+C has to pass through, since programs in a terminal rely on it.
  const WindowKeyCase cases[] = {
      {Keystroke{.ctrl = true, .key = "t"}, false, window_key_index(ac::NewTab{})},
      {Keystroke{.cmd = true, .key = "t"}, false, window_key_index(ac::NewTab{})},
      {Keystroke{.ctrl = true, .shift = true, .key = "t"}, false, std::nullopt},
      {Keystroke{.ctrl = true, .alt = true, .key = "w"}, false, std::nullopt},
      {Keystroke{.ctrl = true, .key = "w"}, false, window_key_index(ac::CloseActive{})},
      {Keystroke{.ctrl = true, .key = ","}, false, window_key_index(ac::OpenSettings{})},
      {Keystroke{.ctrl = true, .key = "d"}, false, window_key_index(ac::SplitActiveTabVertical{})},
      {Keystroke{.ctrl = true, .shift = true, .key = "D"}, false,
       window_key_index(ac::SplitActiveTabHorizontal{})},
      {Keystroke{.ctrl = true, .shift = true, .key = "{"}, false,
       window_key_index(ac::SwitchTabPrev{})},
      {Keystroke{.ctrl = true, .shift = true, .key = "]"}, false,
       window_key_index(ac::SwitchTabNext{})},
      {Keystroke{.ctrl = true, .key = "]"}, false, std::nullopt},
      {Keystroke{.ctrl = true, .key = "c"}, false, std::nullopt},
      {Keystroke{.key = "escape"}, true, window_key_index(ac::CloseSettings{})},
      {Keystroke{.key = "escape"}, false, std::nullopt},
      {Keystroke{.key = "d"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = window_key_action(c.key, c.settings_active);
    SCOPED_TRACE(c.key.key);
    if (!c.action) {
      // The message is built only when the check fails, and then `got` holds a value, so reading
      // it is valid.
      EXPECT_FALSE(got.has_value()) << got->debug_text();
    } else {
      // Fatal, because the next line reads the action inside `got`.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->value.index(), *c.action) << got->debug_text();
    }
  }
}

TEST(WorkspaceWindowKeys, HintNamesTheBoundSplitKeys) {
  // `cmdorctrl` is shown to the user as Ctrl, and the parts are joined with plus signs.
  EXPECT_EQ(key_label("cmdorctrl-shift-D"), "Ctrl+Shift+D");
  EXPECT_EQ(binding_label(ac::NewTab{}), "Ctrl+T");
  EXPECT_EQ(split_hint(), "Ctrl+D split right  \u00b7  Ctrl+Shift+D split down");
  // Ties the hint to the binding table: when the keys for the side by side split change there, the
  // hint has to show the new ones.
  for (const auto& b : workspace_bindings()) {
    if (b.action.value.index() == window_key_index(ac::SplitActiveTabVertical{})) {
      EXPECT_NE(split_hint().find(key_label(b.keys)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kelmora::workspace
