/*
 * Saves layouts and blocks through write requests, then checks what load_session makes of the
 * rows. Requests and loads go through the fixture's `db_`, while states that no request produces
 * are made with direct SQL on the file at `path_`. Tests that count warnings start their log
 * capture after the damage and before the load. The rule under test is that a bad row costs as
 * little as possible and is usually logged, while a failing query makes the whole load an error.
 */
#include <gtest/gtest.h>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "test_support.hpp"

namespace kelmora_persistence {
namespace {

using namespace testing;

class RestoreTest : public DatabaseTest {
 protected:
  // The sort order serves three purposes here: it is the row's position, its created time and the
  // suffix of its kind text. A block saved at 3 therefore comes back as "k3", and a test can tell
  // from the text alone which rows survived.
  void save_agent(const Uuid& pane, std::int64_t sort_order, std::uint8_t conversation) {
    apply(SaveAgentBlock{
        PersistedAgentBlock{"k" + std::to_string(sort_order), uuid_of(conversation), sort_order},
        pane, sort_order});
  }
  // A failed load also ends up as nullopt, but the expectation has by then marked the test as
  // failed, so callers may read nullopt as "nothing stored".
  std::optional<RestoredSession> load() {
    auto s = load_session(*db_);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : std::nullopt;
  }
  void sql(const std::string& text) { raw(path_).exec(text); }
};

TEST_F(RestoreTest, AnEmptyDatabaseRestoresNothing) {
  EXPECT_EQ(load(), std::nullopt);
}

TEST_F(RestoreTest, ASplitLayoutComesBackWithEveryTabAndItsBlocks) {
  SessionLayout layout = two_tab_layout();
  layout.right_panel_open = true;
  // A quarter is exact in binary, so the width can be compared for equality after its trip through
  // the database.
  layout.right_panel_width = 333.25f;
  std::get<TerminalPaneLayout>(layout.tabs[0].root.node).shell_title = "bash";
  layout.tabs[1].custom_label = "mine";
  layout.tabs[1].color = "#ff0000";
  apply(SaveLayout{layout});
  // Saved in reverse, so "zero" coming back first shows that blocks are ordered by sort order and
  // not by arrival.
  apply(SaveBlock{block("one", 2), uuid_of(20), 2});
  apply(SaveBlock{block("zero", 1), uuid_of(20), 1});
  apply(SaveBlock{block("elsewhere"), uuid_of(99), 1});  // a pane in no tab

  auto s = load();
  ASSERT_TRUE(s);
  // Tab one has no agent conversation and is restored all the same.
  EXPECT_EQ(s->layout, layout);
  ASSERT_EQ(s->blocks[uuid_of(20)].size(), 2u);
  EXPECT_EQ(s->blocks[uuid_of(20)][0].command, "zero");
  // Blocks are restored by pane uuid alone, even when no tab in the layout holds that pane.
  EXPECT_EQ(s->blocks[uuid_of(99)].size(), 1u);
  // Where each pane's next block goes: after its newest stored one, not after its count.
  EXPECT_EQ(s->next_block_sort_order,
            (std::map<Uuid, std::int64_t>{{uuid_of(20), 3}, {uuid_of(99), 2}}));
  EXPECT_TRUE(s->agent_blocks.empty());
  EXPECT_EQ(pane_uuids(s->layout.tabs[1].root), (std::vector<Uuid>{uuid_of(20), uuid_of(30)}));
}

TEST_F(RestoreTest, EachPaneBringsBackItsLatestConversationInOrder) {
  apply(SaveLayout{two_tab_layout()});
  for (int i = 1; i <= 3; ++i) save_agent(uuid_of(10), i, 1);
  for (int i = 4; i <= 5; ++i) save_agent(uuid_of(10), i, 2);
  // Conversation 1 gets the highest position again after conversation 2 held 4 and 5. It is
  // therefore the latest one, and all four of its blocks return, including those from before the
  // interruption.
  save_agent(uuid_of(10), 6, 1);
  auto s = load();
  ASSERT_TRUE(s);
  std::vector<std::string> kinds;
  std::vector<std::int64_t> keys;
  for (const auto& b : s->agent_blocks[uuid_of(10)]) {
    kinds.push_back(b.kind_json);
    keys.push_back(b.sort_order);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"k1", "k2", "k3", "k6"}));
  // Each row keeps its own key, so a restored block is saved back onto it.
  EXPECT_EQ(keys, (std::vector<std::int64_t>{1, 2, 3, 6}));
}

TEST_F(RestoreTest, AnActiveTabThatIsGoneFallsBackToTheFirst) {
  apply(SaveLayout{two_tab_layout()});
  // The saved active tab is 2, so the expected 1 can only come from the fallback to the first tab.
  sql("UPDATE app SET active_tab_id = 77");
  EXPECT_EQ(load()->layout.active_tab_id, 1u);
}

TEST_F(RestoreTest, SplitSizeAndDirectionDefaults) {
  apply(SaveLayout{two_tab_layout()});
  // Layout saves store the direction in lower case. The upper-case word is not recognized, so the
  // split becomes horizontal, and a missing size becomes 350.
  sql("UPDATE pane_nodes SET flex_size = NULL; UPDATE pane_nodes SET split_direction = 'VERTICAL' "
      "WHERE is_leaf = 0");
  auto s = load();
  ASSERT_TRUE(s);
  const auto& split_node = std::get<SplitLayout>(s->layout.tabs[1].root.node);
  EXPECT_EQ(split_node.size, 350.0f);
  EXPECT_EQ(split_node.direction, SplitDirection::Horizontal);
}

TEST_F(RestoreTest, AMalformedTabIsSkippedWithAWarningAndTheOthersRestored) {
  struct Case {
    const char* name;
    const char* damage;  // applied to the split tab (logical id 2)
    const char* warning;
  };
  // Each statement breaks only the split tab. The first adds a leaf under the split node, giving 2
  // + 1 = 3 children; the last makes the split its own parent, so that tab has no node with a null
  // parent.
  const Case cases[] = {
      {"three children",
       "INSERT INTO pane_nodes (tab_id, parent_id, is_leaf) SELECT tab_id, id, 1 FROM pane_nodes "
       "WHERE is_leaf = 0",
       "expected 2 children, got 3"},
      {"short pane uuid",
       "UPDATE terminal_panes SET uuid = x'000102030405060708090a0b0c0d0e' WHERE cwd = '/b'",
       "invalid uuid bytes length 15"},
      {"leaf without pane", "DELETE FROM terminal_panes WHERE cwd = '/a'", "read terminal pane"},
      {"no root node",
       "UPDATE pane_nodes SET parent_id = id WHERE parent_id IS NULL AND is_leaf = 0",
       "has no root pane node"},
  };
  for (const Case& c : cases) {
    // Saving the layout replaces all its rows, which clears the damage of the previous case.
    apply(SaveLayout{two_tab_layout()});
    sql("PRAGMA foreign_keys = OFF; " + std::string(c.damage));
    // A new capture per case keeps the count at one instead of adding up over the loop.
    LogCapture logs;
    auto s = load();
    ASSERT_TRUE(s) << c.name;
    ASSERT_EQ(s->layout.tabs.size(), 1u) << c.name;
    EXPECT_EQ(s->layout.tabs[0].title, "one") << c.name;
    EXPECT_EQ(s->layout.active_tab_id, 1u) << c.name;
    EXPECT_EQ(logs.count(c.warning), 1) << c.name;
  }
}

TEST_F(RestoreTest, AMalformedBlockRowIsSkippedOrKeptWithAWarning) {
  apply(SaveLayout{two_tab_layout()});
  apply(SaveBlock{block("good"), uuid_of(10), 1});
  apply(SaveBlock{block("short uuid"), uuid_of(10), 2});
  apply(SaveBlock{block("odd status"), uuid_of(10), 3});
  apply(SaveBlock{block("bad output"), uuid_of(10), 4});
  apply(SaveBlock{block("running"), uuid_of(10), 5});
  save_agent(uuid_of(10), 1, 1);
  save_agent(uuid_of(10), 2, 1);
  sql("UPDATE blocks SET pane_uuid = x'0102' WHERE command = 'short uuid';"
      "UPDATE blocks SET status = 'paused' WHERE command = 'odd status';"
      "UPDATE blocks SET output_json = '[{\"spans\":[{\"text\":\"x\",\"color\":[1,2,3]}]}]' "
      "WHERE command = 'bad output';"
      "UPDATE blocks SET status = 'running' WHERE command = 'running';"
      "UPDATE agent_blocks SET conversation_id = x'03' WHERE sort_order = 1");
  LogCapture logs;
  auto s = load();
  ASSERT_TRUE(s);
  const auto& blocks = s->blocks[uuid_of(10)];
  // The row with the two-byte pane uuid belongs to no pane and is dropped, so indexes 0 to 3 are
  // "good", "odd status", "bad output" and "running".
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].command, "good");
  EXPECT_EQ(blocks[0].output.size(), 1u);
  // An unknown status keeps the block, as a finished one.
  EXPECT_EQ(blocks[1].command, "odd status");
  EXPECT_EQ(blocks[1].status, BlockStatus::Success);
  EXPECT_EQ(blocks[1].output.size(), 1u);
  EXPECT_EQ(blocks[2].command, "bad output");
  // A color takes four components and the stored one has three. The whole output is given up, but
  // the block stays.
  EXPECT_TRUE(blocks[2].output.empty());
  EXPECT_EQ(blocks[3].status, BlockStatus::Running);
  ASSERT_EQ(s->agent_blocks[uuid_of(10)].size(), 1u);
  EXPECT_EQ(logs.count("invalid uuid bytes length 2"), 1);
  EXPECT_EQ(logs.count("unknown status \"paused\", restored as finished"), 1);
  EXPECT_EQ(logs.count("output"), 0);  // unreadable output is not reported
  EXPECT_EQ(logs.count("invalid uuid bytes length 1"), 1);
  // Nothing is rewritten by reading.
  EXPECT_EQ(count_rows(path_, "SELECT COUNT(*) FROM blocks"), 5);
}

TEST_F(RestoreTest, AMissingAppRowRestoresTheTabsWithDefaultPanels) {
  apply(SaveLayout{two_tab_layout()});
  sql("DELETE FROM app");
  LogCapture logs;
  auto s = load();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->layout.tabs.size(), 2u);
  // The saved active tab was 2. That choice went with the app row, so the first tab is used.
  EXPECT_EQ(s->layout.active_tab_id, 1u);
  EXPECT_TRUE(s->layout.left_panel_open);
  EXPECT_EQ(s->layout.active_pane_uuid, std::nullopt);
  EXPECT_EQ(logs.count("the stored app state is missing"), 1);
}

TEST_F(RestoreTest, AFailingDatabaseIsAnErrorNotAnEmptySession) {
  apply(SaveLayout{two_tab_layout()});
  sql("DROP TABLE blocks");
  // Calls load_session directly because the load() helper would record the expected error as a
  // test failure.
  auto s = load_session(*db_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "load blocks: no such table: blocks");
  sql("DROP TABLE tabs");
  s = load_session(*db_);
  ASSERT_FALSE(s);
  // The blocks table is still gone as well, so this message shows that tabs are counted before
  // blocks are read. A match of rfind at position 0 means "starts with".
  EXPECT_EQ(s.error().message().rfind("count tabs: ", 0), 0u);
}

}  // namespace
}  // namespace kelmora_persistence
