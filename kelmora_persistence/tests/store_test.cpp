// Each write request against a real database file, read back through the read
// operations or straight from the tables.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include <fmt/core.h>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/session_reader.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "sql.hpp"
#include "test_support.hpp"

namespace kelmora_persistence {
namespace {

using namespace testing;

class StoreTest : public DatabaseTest {
 protected:
  // Created time and sort order are separate here, so a test can show which of the two a rule goes
  // by.
  void save_agent(const Uuid& pane, std::int64_t sort_order, std::uint8_t conversation,
                  std::int64_t created = 0, std::string kind = "{}") {
    apply(SaveAgentBlock{PersistedAgentBlock{std::move(kind), uuid_of(conversation), created}, pane,
                         sort_order});
  }
  std::vector<std::int64_t> created_times(const Uuid& pane) {
    std::vector<std::int64_t> out;
    // Kept in a named variable because the loop walks a reference into it; a temporary would be
    // gone before the first step.
    RestoredSession session = restore();
    for (const auto& b : session.blocks[pane]) out.push_back(b.created_at_unix_ms);
    return out;
  }
};

TEST_F(StoreTest, LayoutSaveWritesTabsNodesPanesAndAppState) {
  apply(SaveLayout{two_tab_layout()});
  // The inner ORDER BY fixes the order in which group_concat sees the rows; the same form is used
  // in the queries below.
  EXPECT_EQ(text("SELECT group_concat(logical_id || ':' || sort_index || ':' || title, ',') FROM "
                 "(SELECT * FROM tabs ORDER BY id)"),
            "1:0:one,2:1:two");
  // One entry per node: the lone leaf of tab one, the split, then its two leaves with parent 2.
  // The size of a split is stored on its first child, here 240.5, and the second child has none.
  EXPECT_EQ(text("SELECT group_concat(is_leaf || ':' || ifnull(split_direction, '-') || ':' || "
                 "ifnull(flex_size, '-') || ':' || ifnull(parent_id, '-'), ',') FROM (SELECT * "
                 "FROM pane_nodes ORDER BY id)"),
            "1:-:-:-,0:vertical:-:-,1:-:240.5:2,1:-:-:2");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM terminal_panes"), 3);
  EXPECT_EQ(text("SELECT group_concat(cwd, ',') FROM (SELECT * FROM terminal_panes ORDER BY "
                 "pane_node_id)"),
            "/work,/a,/b");
  // The hex text is the active pane's sixteen bytes. They count up from 1E, which is 30, so this
  // is uuid_of(30), the second half of the split.
  EXPECT_EQ(text("SELECT active_tab_id || ':' || hex(active_pane_uuid) || ':' || left_panel_open "
                 "|| ':' || left_panel_width || ':' || right_panel_open || ':' || "
                 "ifnull(right_panel_width, '-') FROM app"),
            "2:1E1F202122232425262728292A2B2C2D:1:280.0:0:-");
  // Checks only the century, so the result does not depend on the clock.
  EXPECT_EQ(text("SELECT substr(updated_at, 1, 2) FROM app"), "20");

  // A second save replaces every row with new ones and leaves blocks alone.
  apply(SaveBlock{block("ls"), uuid_of(10), 1});
  apply(SaveLayout{two_tab_layout()});
  // Ids 3 and 4 show that the old tabs were deleted and new rows inserted. Blocks refer to a pane
  // by its uuid and not by a row id, so they outlive the replacement.
  EXPECT_EQ(text("SELECT group_concat(id, ',') FROM tabs"), "3,4");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM pane_nodes"), 4);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), 1);
}

TEST_F(StoreTest, ValuesAreBoundNeverPartOfTheStatement) {
  SessionLayout layout = two_tab_layout();
  // Pasted into a statement, this title would end the string and drop the table. The label "?"
  // would likewise be taken for a parameter.
  layout.tabs[0].title = "it's `a` \"tab\"? '); DROP TABLE tabs; --";
  layout.tabs[0].custom_label = "?";
  apply(SaveLayout{layout});
  EXPECT_EQ(restore().layout.tabs[0].title, layout.tabs[0].title);
  EXPECT_EQ(restore().layout.tabs[0].custom_label, "?");
  // An unset color is stored as NULL and not as empty text.
  EXPECT_EQ(text("SELECT ifnull(color, 'NULL') FROM tabs WHERE logical_id = 1"), "NULL");
}

TEST_F(StoreTest, TabIdsKeepAllSixtyFourBits) {
  SessionLayout layout;
  // This is 4294967301. Cut to 32 bits it becomes 5 and would clash with the first tab.
  const std::uint64_t big = (std::uint64_t{1} << 32) + 5;
  // Larger than SQLite's signed 64-bit integers can hold: its bits read as -2 there and have to be
  // turned back on load.
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max() - 1;
  layout.tabs.push_back(tab(5, terminal(1)));
  layout.tabs.push_back(tab(big, terminal(2)));  // the same low 32 bits as 5
  layout.tabs.push_back(tab(top, terminal(3)));
  layout.active_tab_id = big;
  apply(SaveLayout{layout});
  RestoredSession s = restore();
  ASSERT_EQ(s.layout.tabs.size(), 3u);
  EXPECT_EQ(s.layout.tabs[1].logical_id, big);
  EXPECT_EQ(s.layout.tabs[2].logical_id, top);
  EXPECT_EQ(s.layout.active_tab_id, big);
}

TEST_F(StoreTest, ThirtyTwoBitIdsOfOlderFilesStillLoad) {
  apply(SaveLayout{two_tab_layout()});
  raw(path_).exec(
      "UPDATE tabs SET logical_id = -2147483648 WHERE logical_id = 2; "
      "UPDATE app SET active_tab_id = -2147483648");
  RestoredSession s = restore();
  ASSERT_EQ(s.layout.tabs.size(), 2u);
  // Tab and app row hold the same negative number and must be converted alike. Otherwise the
  // active id would match no tab and fall back to the first.
  EXPECT_EQ(s.layout.active_tab_id, s.layout.tabs[1].logical_id);
}

// The nearest float to 0.1 is slightly above it, and widening to double keeps that difference.
// Narrowing the stored value gives exactly the same float again.
TEST_F(StoreTest, FlexSizesAreStoredAsWidenedFloats) {
  SessionLayout layout;
  layout.tabs.push_back(tab(1, split(terminal(1), terminal(2), 0.1f)));
  apply(SaveLayout{layout});
  auto conn = raw(path_);
  EXPECT_EQ(
      conn.execAndGet("SELECT flex_size FROM pane_nodes WHERE flex_size IS NOT NULL").getDouble(),
      0.10000000149011612);
}

TEST_F(StoreTest, AFailedLayoutSaveLeavesThePreviousLayout) {
  apply(SaveLayout{two_tab_layout()});
  SessionLayout clash;
  clash.tabs.push_back(tab(9, terminal(50)));
  // The repeated id is rejected only after the first tab 9 was inserted, so the old layout
  // survives only if the whole save is one transaction.
  clash.tabs.push_back(tab(9, terminal(51)));
  auto r = apply_write_request(*db_, SaveLayout{clash});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "UNIQUE constraint failed: tabs.logical_id");
  EXPECT_EQ(restore().layout, two_tab_layout());

  SessionLayout same_pane;
  // The ids differ here, but both halves of the split carry the same pane uuid, which is refused
  // too.
  same_pane.tabs.push_back(tab(1, split(terminal(60), terminal(60), 1.0f)));
  EXPECT_FALSE(apply_write_request(*db_, SaveLayout{same_pane}));
  EXPECT_EQ(restore().layout, two_tab_layout());
}

TEST_F(StoreTest, ALayoutSaveOnAFullDatabaseReportsThatItIsFull) {
  apply(SaveLayout{two_tab_layout()});
  // The file may not grow past what it holds now: the next write that needs a page fails
  // exactly as on a full disk, and SQLite ends the transaction itself.
  const auto pages = db_->impl().db.execAndGet("PRAGMA page_count").getInt64();
  // SQLite keeps this limit per connection, so it has to be set on the one that performs the save.
  db_->impl().db.exec(fmt::format("PRAGMA max_page_count = {}", pages));
  SessionLayout big;
  // 200 tabs with 2000 characters each need about 400000 bytes, far beyond the pages in use. The
  // ids also have to fit in the byte that makes the pane uuid; past 255 they would repeat and fail
  // for another reason.
  for (std::uint64_t id = 1; id <= 200; ++id) {
    big.tabs.push_back(tab(id, terminal(static_cast<std::uint8_t>(id), std::string(2000, 'd'))));
  }
  auto r = apply_write_request(*db_, SaveLayout{big});
  ASSERT_FALSE(r);
  // The caller must get the cause, not an error from trying to end a transaction that SQLite has
  // already closed.
  EXPECT_EQ(r.error().message(), "database or disk is full");
  EXPECT_EQ(restore().layout, two_tab_layout());
}

TEST_F(StoreTest, SaveBlockStoresEveryFieldAndEverySaveIsARowOfItsOwn) {
  apply(SaveLayout{two_tab_layout()});
  PersistedBlock b = block("make \"all\"", 3);
  b.started_at_unix_ms = 1700000000000;
  b.duration_ms = 42;
  b.exit_code = -1;
  b.status = BlockStatus::Error;
  b.bookmarked = true;
  b.expanded = false;
  // Index 1 exists because the block was made with three lines. Only this span is given a color
  // here, so the comparison also covers the four components.
  b.output[1].spans[0].color = std::array<std::uint8_t, 4>{9, 8, 7, 153};
  apply(SaveBlock{b, uuid_of(10), 4});
  EXPECT_EQ(text("SELECT status FROM blocks"), "error");
  EXPECT_EQ(restore().blocks[uuid_of(10)], std::vector<PersistedBlock>{b});

  // A second save at the same sort order adds a row; the first one is not overwritten.
  PersistedBlock again = b;
  again.status = BlockStatus::Success;
  again.exit_code = 0;
  again.output.push_back(PersistedColoredLine{{PersistedTextSpan{"done", std::nullopt}}});
  apply(SaveBlock{again, uuid_of(10), 4});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks WHERE sort_order = 4"), 2);
  // Ordered by row id, so the result shows the first save unchanged and the second after it.
  EXPECT_EQ(text("SELECT group_concat(status, ',') FROM (SELECT status FROM blocks ORDER BY id)"),
            "error,success");

  PersistedBlock bare = block("true", 0);
  bare.exit_code.reset();
  apply(SaveBlock{bare, uuid_of(10), 5});
  // Missing numbers are stored as NULL, and joining text with NULL gives NULL, hence the ifnull
  // calls. A block without output stores an empty array.
  EXPECT_EQ(text("SELECT output_json || ifnull(exit_code, '-') || ifnull(duration_ms, '-') FROM "
                 "blocks WHERE sort_order = 5"),
            "[]--");
}

TEST_F(StoreTest, EveryLineIsStoredAndTheLastThousandComeBack) {
  apply(SaveLayout{two_tab_layout()});
  apply(SaveBlock{block("yes", 1500), uuid_of(10), 1});
  // The cut happens on load and not on save: all 1500 lines are in the row.
  EXPECT_EQ(rows("SELECT json_array_length(output_json) FROM blocks"), 1500);
  auto restored = restore();
  const auto& output = restored.blocks[uuid_of(10)][0].output;
  ASSERT_EQ(output.size(), 1000u);
  EXPECT_EQ(output.front().spans[0].text, "line 500");
  EXPECT_EQ(output.back().spans[0].text, "line 1499");

  // Another stored output of more than a thousand lines comes back cut the same way.
  std::vector<PersistedColoredLine> long_output = block("old", 1200).output;
  auto conn = raw(path_);
  SQLite::Statement update(conn, "UPDATE blocks SET output_json = ?");
  update.bind(1, serialize_block_output(long_output));
  update.exec();
  const auto old = restore().blocks[uuid_of(10)][0].output;
  ASSERT_EQ(old.size(), 1000u);
  EXPECT_EQ(old.front().spans[0].text, "line 200");
}

TEST_F(StoreTest, EachPaneKeepsItsNewestHundredBlocks) {
  apply(SaveLayout{two_tab_layout()});
  for (int i = 1; i <= 101; ++i) {
    PersistedBlock b = block("cmd");
    // The created time numbers the blocks by arrival, which lets the test name the one that was
    // pruned.
    b.created_at_unix_ms = i;
    // Sent out of order: pruning goes by sort order, not by arrival.
    apply(SaveBlock{b, uuid_of(10), i == 101 ? 0 : i});
  }
  apply(SaveBlock{block("other"), uuid_of(20), 1});
  auto kept = created_times(uuid_of(10));
  ASSERT_EQ(kept.size(), 100u);
  // The block that arrived last has the lowest position, so the save that brings the pane to 101
  // rows removes the very row it added.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 101), 0);  // sort order 0 went
  EXPECT_EQ(restore().blocks[uuid_of(20)].size(), 1u);
}

TEST_F(StoreTest, AgentBlockAtAStoredPositionReplacesConversationAndKind) {
  apply(SaveLayout{two_tab_layout()});
  save_agent(uuid_of(10), 3, 1, 111, R"({"UserQuery":{"text":"hi"}})");
  // Unlike terminal blocks, an agent block at a stored position replaces the row. The created time
  // stays at 111, although the second save brings 999.
  save_agent(uuid_of(10), 3, 2, 999, R"({"AgentMessage":{}})");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_blocks"), 1);
  RestoredSession session = restore();
  auto blocks = session.agent_blocks[uuid_of(10)];
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (ConversationBlock{R"({"AgentMessage":{}})", uuid_of(2), 111, 3}));
}

TEST_F(StoreTest, EachPaneKeepsItsTwentyMostRecentConversations) {
  const Uuid pane = uuid_of(10);
  // Conversation 100 starts first and is active again before the 21st arrives: an old
  // block and a recent one make it recent.
  save_agent(pane, 0, 100);
  // Created times are all 0 here, so they cannot decide which conversation is recent.
  for (int c = 0; c < 19; ++c) save_agent(pane, 1 + c, static_cast<std::uint8_t>(c));
  save_agent(pane, 20, 100);
  save_agent(uuid_of(20), 0, 0);  // another pane is never touched
  // Conversation 100 has two rows, the other nineteen have one each, and the other pane has one: 2
  // + 19 + 1 = 22.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_blocks"), 22);
  // The 21st conversation pushes out conversation 0, whose latest position, 1, is the lowest. One
  // row comes and one goes, so the total stays at 22.
  save_agent(pane, 21, 19);

  // The limit of 100 is above 20, so the size below reflects pruning and not the limit of the
  // query.
  auto summaries = load_conversation_summaries(*db_, pane, 100);
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 20u);
  for (const auto& s : *summaries) EXPECT_NE(s.conversation_id, uuid_of(0)) << "the oldest went";
  EXPECT_EQ(load_conversation(*db_, pane, uuid_of(100))->size(), 2u);
  // The same conversation id under another pane is a separate conversation and stays.
  EXPECT_EQ(load_conversation(*db_, uuid_of(20), uuid_of(0))->size(), 1u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_blocks"), 22);
}

TEST_F(StoreTest, CommandHistoryTrimsCountsAndMatchesExactly) {
  apply(SaveCommand{"  git  status \t", 10});
  // A hex escape takes in every hex digit that follows it. It ends here because "g" is not one; a
  // command starting with a letter from a to f would need a split literal.
  apply(SaveCommand{"\xC2\xA0git  status\xE3\x80\x80", 20});  // no-break and ideographic spaces
  apply(SaveCommand{"Git  status", 30});
  apply(SaveCommand{" \t\n ", 40});
  // Four saves give two rows. The first two are equal once trimmed, "Git" differs by case, and the
  // blank command is not stored. The double space inside the command is kept.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 2);
  EXPECT_EQ(text("SELECT use_count || ':' || last_used_at_unix_ms FROM command_history WHERE "
                 "command = 'git  status'"),
            "2:20");
  auto recent = load_recent_commands(*db_, 200);
  ASSERT_TRUE(recent);
  EXPECT_EQ(*recent, (std::vector<RecentCommand>{{"Git  status", 30}, {"git  status", 20}}));
}

TEST_F(StoreTest, RecentCommandsAreTheNewestUpToTheCount) {
  for (int i = 0; i < 250; ++i) apply(SaveCommand{"cmd " + std::to_string(i), 1000 + i});
  auto recent = load_recent_commands(*db_, 200);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 200u);
  EXPECT_EQ(recent->front(), (RecentCommand{"cmd 249", 1249}));
  // Newest first from 249, so the 200th entry is 249 - 199 = 50.
  EXPECT_EQ(recent->back(), (RecentCommand{"cmd 50", 1050}));
  EXPECT_TRUE(load_recent_commands(*db_, 0)->empty());
  // SQLite reads a negative LIMIT as no limit, so -1 returns everything.
  EXPECT_EQ(load_recent_commands(*db_, -1)->size(), 250u);
}

// No layout is saved first: blocks are accepted for panes that no tab holds. Each clear is
// followed by counts of the tables it could reach, so removing too much shows as well as removing
// too little.
TEST_F(StoreTest, ClearsReachOnlyWhatTheyName) {
  apply(SaveBlock{block("a"), uuid_of(10), 1});
  apply(SaveBlock{block("b"), uuid_of(20), 1});
  save_agent(uuid_of(10), 1, 1);
  save_agent(uuid_of(20), 1, 1);
  apply(SaveCommand{"a", 1});

  apply(ClearPaneBlocks{uuid_of(10)});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_blocks"), 2);
  apply(ClearPaneAgentBlocks{uuid_of(10)});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_blocks"), 1);
  apply(ClearAllBlocks{});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_blocks"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 1);
}

TEST_F(StoreTest, ClearGapUpdatesAStoredPaneOnly) {
  apply(SaveLayout{two_tab_layout()});
  apply(SaveClearGap{uuid_of(20), 48.5f, std::int64_t{7}, false});
  apply(SaveClearGap{uuid_of(30), 12.0f, std::nullopt, true});
  apply(SaveClearGap{uuid_of(99), 1.0f, std::nullopt, true});  // not stored: nothing happens
  // Held in a variable because the references below point into it.
  auto restored = restore();
  const auto& split_node = std::get<SplitLayout>(restored.layout.tabs[1].root.node);
  const auto& first = std::get<TerminalPaneLayout>(split_node.first->node);
  const auto& second = std::get<TerminalPaneLayout>(split_node.second->node);
  EXPECT_EQ(first.clear_gap_height_px, 48.5f);
  EXPECT_EQ(first.clear_gap_before_block_id, 7);
  EXPECT_FALSE(first.clear_gap_after_all);
  EXPECT_EQ(second.clear_gap_before_block_id, std::nullopt);
  EXPECT_TRUE(second.clear_gap_after_all);
  // Still the three panes of the layout: the gap for the unknown pane did not insert a row.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM terminal_panes"), 3);
}

TEST_F(StoreTest, ConversationReadsGroupAndOrderByPane) {
  const Uuid pane = uuid_of(10);
  // Conversations A (1) and B (2) interleaved: A, B, A, B, B with times 10 to 50.
  const std::uint8_t order[] = {1, 2, 1, 2, 2};
  for (int i = 0; i < 5; ++i) {
    save_agent(pane, i, order[i], 10 * (i + 1), "k" + std::to_string(i));
  }
  save_agent(uuid_of(20), 0, 1, 5);  // conversation A under another pane
  auto summaries = load_conversation_summaries(*db_, pane, 20);
  ASSERT_TRUE(summaries);
  // Conversation 2 has the rows at 1, 3 and 4, so its summary takes the kind and time of the first
  // (k1, 20), the time of the last (50) and the count 3. It comes first because it was active
  // last. The row under the other pane is not counted.
  EXPECT_EQ(*summaries, (std::vector<ConversationSummary>{{"k1", uuid_of(2), 20, 50, 3},
                                                          {"k0", uuid_of(1), 10, 30, 2}}));
  EXPECT_TRUE(load_conversation_summaries(*db_, pane, 0)->empty());
  EXPECT_EQ(load_conversation_summaries(*db_, pane, 1)->size(), 1u);

  auto a = load_conversation(*db_, pane, uuid_of(1));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a,
            (std::vector<ConversationBlock>{{"k0", uuid_of(1), 10, 0}, {"k2", uuid_of(1), 30, 2}}));
  // Conversation 2 exists, but only under pane 10. Asking for it under another pane gives an empty
  // list and no error.
  EXPECT_TRUE(load_conversation(*db_, uuid_of(20), uuid_of(2))->empty());

  // Leaves positions 5 and 6 unused, so the answer 7 must be the highest position and not a row
  // count.
  save_agent(pane, 7, 1);
  EXPECT_EQ(*max_block_sort_order(*db_, pane), 7);
  // The star unwraps the result only. A pane without blocks gives nullopt, which stays distinct
  // from a highest position of 0.
  EXPECT_EQ(*max_block_sort_order(*db_, uuid_of(99)), std::nullopt);
}

TEST_F(StoreTest, SummariesSkipAMalformedConversationId) {
  save_agent(uuid_of(10), 0, 1, 10);
  save_agent(uuid_of(10), 1, 2, 20);
  // Only one of the two rows is damaged, so the test shows that the intact conversation is still
  // listed.
  raw(path_).exec("UPDATE agent_blocks SET conversation_id = x'0102' WHERE sort_order = 0");
  LogCapture logs;
  auto summaries = load_conversation_summaries(*db_, uuid_of(10), 20);
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 1u);
  EXPECT_EQ((*summaries)[0].conversation_id, uuid_of(2));
  EXPECT_EQ(logs.count("invalid uuid bytes length 2"), 1);
}

TEST_F(StoreTest, AReaderKeepsItsConnectionAndRecoversFromAFailedOpen) {
  auto folder = home_.root() / "later";
  std::filesystem::create_directories(folder / "kelmora.sqlite");  // cannot be opened yet
  // Constructing the reader reports nothing; the problem shows as an error from the first read.
  SessionReader reader(folder / "kelmora.sqlite");
  auto failed = reader.recent_commands(200);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("connect to sqlite at ", 0), 0u);

  std::filesystem::remove_all(folder / "kelmora.sqlite");
  // The failed open is not remembered: the next read tries again and succeeds.
  ASSERT_TRUE(reader.recent_commands(200));
  {
    auto writer_db = open_db(folder / "kelmora.sqlite");
    ASSERT_TRUE(writer_db);
    // Saved after the reader has already opened its connection, so the checks below cover rows
    // that were not there at that time.
    ASSERT_TRUE(apply_write_request(*writer_db, SaveCommand{"ls", 3}));
    ASSERT_TRUE(apply_write_request(
        *writer_db, SaveAgentBlock{PersistedAgentBlock{"{}", uuid_of(2), 9}, uuid_of(1), 4}));
  }
  // Writes from another connection are seen on the kept one.
  EXPECT_EQ(*reader.recent_commands(200), (std::vector<RecentCommand>{{"ls", 3}}));
  EXPECT_EQ(*reader.max_block_sort_order(uuid_of(1)), 4);
  EXPECT_EQ(reader.conversation(uuid_of(1), uuid_of(2))->size(), 1u);
  EXPECT_EQ(reader.conversation_summaries(uuid_of(1), 20)->size(), 1u);
}

// A session read while another connection keeps saving the layout is one saved layout or
// the other, never a torn mix of the two (tabs of one save, panes of the next).
TEST_F(StoreTest, ASessionReadWhileTheLayoutIsSavedIsOneWholeLayout) {
  apply(SaveLayout{two_tab_layout()});
  std::atomic<bool> reading{true};
  std::thread saver([&] {
    // The saver uses a connection of its own; the loads on `db_` must be kept apart from it by
    // transactions.
    auto writer_db = open_db(path_);
    ASSERT_TRUE(writer_db);
    while (reading.load()) {
      ASSERT_TRUE(apply_write_request(*writer_db, SaveLayout{two_tab_layout()}));
    }
  });
  int torn = 0;
  for (int i = 0; i < 300; ++i) {
    // All the queries of one load have to see the same state. Each save gives the tabs new row
    // ids, so nodes read after a save would not belong to tabs read before it.
    auto session = load_session(*db_);
    ASSERT_TRUE(session) << session.error().message();
    // Tabs with missing parts are skipped on load, so a mixed read shows up as an empty session or
    // fewer than two tabs. Every saved layout has exactly two.
    if (!*session || (*session)->layout.tabs.size() != 2) ++torn;
  }
  // Has to come before the join, since the saver loops until it sees the flag cleared.
  reading = false;
  saver.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace kelmora_persistence
