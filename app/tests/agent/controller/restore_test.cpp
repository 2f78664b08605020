// Bringing stored conversations back from the session database.

#include <gtest/gtest.h>

#include "fake_services.hpp"
#include "kelmora/agent/memory/transcript.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "session_database.hpp"

namespace kelmora::agent::controller::testing {
namespace {

using namespace std::chrono_literals;

// Runs conversations in one controller that saves into a scratch session database, reads the rows
// back and loads them into a second controller, which stands for the program after a restart.
// Other tests build the rows by hand to reach damaged, misdated or missing data. The checks cover
// the restored blocks, their numbering and times, and which database row a later save writes to. A
// controller under test must be attached to the writer before its blocks can reach the database,
// and the database is opened for reading only after those saves were sent.
std::vector<RestoreRow> rows_of(kelmora_persistence::Database& db, const Uuid& pane,
                                const Uuid& conversation) {
  auto loaded = kelmora_persistence::load_conversation(db, pane, conversation);
  EXPECT_TRUE(loaded);
  std::vector<RestoreRow> rows;
  // The last member stays empty, so these rows do not say which sort_order they were stored under.
  // Tests that need that key set it by hand or read the rows through started_rows.
  for (auto& r : *loaded)
    rows.push_back({r.kind_json, r.conversation_id, r.created_at_unix_ms, {}});
  return rows;
}

// The conversation runs in a controller that is gone before the rows are read, so what the second
// one shows can only have come from the database.
TEST(Restore, TheLatestConversationComesBackFromTheSessionDatabase) {
  SessionDatabase db;
  Uuid pane = Uuid::new_v4();
  Uuid conversation;
  std::vector<AgentBlock> original;
  {
    ControllerFixture f;
    f.update([&](AgentController& c, auto&) { c.attach_persistence(pane, db.writer.clone()); });
    f.submit("hello");
    f.services().turn(0).send(task_marker("t"));
    f.services().turn(0).send(tool_call("g", "grep", R"({"pattern":"x"})"));
    f.advance(60ms);
    // Waits until the grep call has posted its result, so the scripted stream reports the end of
    // the tool only after it has run.
    f.services().wait_for_results(1);
    f.services().turn(0).send(tool_end("g", "none", 3));
    f.services().turn(0).send(text("Nothing found."));
    f.services().turn(0).send(done());
    f.advance(60ms);
    // Both are copied out here because the controller goes away at the end of this block.
    conversation = *f.controller().conversation_id();
    original = f.controller().blocks();
  }
  auto read = db.open();
  auto rows = rows_of(read, pane, conversation);
  ASSERT_EQ(rows.size(), original.size());
  auto max = kelmora_persistence::max_block_sort_order(read, pane);
  ASSERT_TRUE(max);
  ASSERT_TRUE(*max);
  // There are two layers to unwrap: the outcome of the query, then an optional number. With one
  // conversation in the pane, the highest sort order is the id of its last block.
  EXPECT_EQ(static_cast<std::uint64_t>(**max), original.back().id);

  ControllerFixture g;
  g.update([&](AgentController& c, auto&) { c.load_persisted_blocks(rows, *max); });
  const auto& restored = g.controller().blocks();
  ASSERT_EQ(restored.size(), original.size());
  for (std::size_t i = 0; i < restored.size(); ++i) {
    // Restored ids are positions counted from 0, not the numbers the blocks were stored under.
    // That is why the stored maximum is handed to the load separately.
    EXPECT_EQ(restored[i].id, i);
    EXPECT_EQ(restored[i].kind, original[i].kind) << i;
    EXPECT_EQ(restored[i].created_at_unix_ms, original[i].created_at_unix_ms);
  }
  EXPECT_EQ(g.controller().conversation_id(), conversation);
  EXPECT_EQ(g.controller().run_state(), RunState::Idle);
  // New blocks are numbered after everything stored for the pane.
  std::uint64_t next = 0;
  g.update([&](AgentController& c, auto&) { next = c.push_block(SystemNote{"n"}, conversation); });
  EXPECT_EQ(next, original.back().id + 1);
}

// The program ended while a turn ran and an approval waited: brought back, the turn shows
// as stopped with nothing still running, and the approval can no longer be answered.
TEST(Restore, ATurnStoredWhileItRanComesBackEnded) {
  // No done message is sent in this test. The first controller is destroyed in the middle of its
  // turn, so the last saved state is that of a running one.
  SessionDatabase db;
  Uuid pane = Uuid::new_v4();
  Uuid conversation;
  {
    ControllerFixture f;
    f.update([&](AgentController& c, auto&) { c.attach_persistence(pane, db.writer.clone()); });
    f.submit("clean up");
    f.services().turn(0).send(task_marker("t"));
    f.services().turn(0).send(thinking("looking"));
    f.services().turn(0).send(tool_call("rm", "run_command", R"({"command":"rm -f NOTES.txt"})"));
    f.advance(60ms);
    // Without this check the test could pass on a turn that never waited, for example if the
    // command had been approved by itself.
    ASSERT_EQ(f.controller().run_state(), RunState::AwaitingApproval);
    conversation = *f.controller().conversation_id();
  }
  auto read = db.open();
  const auto rows = rows_of(read, pane, conversation);
  auto max = kelmora_persistence::max_block_sort_order(read, pane);
  ASSERT_TRUE(max && *max);

  ControllerFixture g;
  g.update([&](AgentController& c, auto&) { c.load_persisted_blocks(rows, *max); });
  std::size_t turns = 0;
  std::size_t approvals = 0;
  for (const auto& b : g.controller().blocks()) {
    if (const auto* turn = std::get_if<TurnGroup>(&b.kind)) {
      ++turns;
      // A turn without a duration counts as still running, so the load has to fill one in for a
      // turn whose end was never stored.
      EXPECT_TRUE(turn->duration_ms.has_value()) << "no longer \"Working\"";
      EXPECT_EQ(turn->status_note, "Stopped");
      for (const auto& child : turn->children) {
        // A loading placeholder or an open thinking step would wait for stream messages that can
        // no longer come, so the load must leave neither behind.
        EXPECT_FALSE(std::holds_alternative<Loading>(child.kind));
        if (const auto* t = std::get_if<ThinkingStep>(&child.kind)) {
          EXPECT_TRUE(t->complete);
        }
      }
    }
    if (const auto* a = std::get_if<ApprovalRequest>(&b.kind)) {
      ++approvals;
      EXPECT_EQ(a->status, ApprovalStatus::Rejected) << "its buttons are gone";
    }
  }
  // The checks above run only for blocks that are found. These counts make sure the loop met the
  // turn and the approval at all.
  EXPECT_EQ(turns, 1u);
  EXPECT_EQ(approvals, 1u);
  EXPECT_EQ(g.controller().run_state(), RunState::Idle);
}

// Five rows go in and three blocks come out: broken JSON and a repeated known member each cost
// their own row and nothing more.
TEST(Restore, UnreadableRowsAreSkippedAndNumberingFollowsTheBlocks) {
  kelmora_common::testing::LogCapture logs;
  ControllerFixture f;
  Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  auto query = *kind_to_json_text(UserQuery{"q", {}, {}, std::nullopt});
  auto message = *kind_to_json_text(AgentMessage{"m", false});
  std::vector<AgentBlock> children;
  // The ids inside the turn run from 40 to 57, far above the turn's own position. The numbering
  // case below uses them to show that nested blocks count too.
  for (std::uint64_t id = 40; id <= 57; ++id) children.push_back({id, a, 0, SystemNote{"c"}, {}});
  auto turn = *kind_to_json_text(TurnGroup{children, true, 0, std::nullopt, std::nullopt});
  std::int64_t now = unix_ms(f.clock().wall_now());
  std::vector<RestoreRow> rows{{"{not json", b, 0, {}},
                               {query, a, now - 90'000, {}},
                               {R"({"AgentMessage":{"text":"a","text":"b"}})", a, 0, {}},
                               {message, a, now + 100'000, {}},
                               // A member no reader knows may repeat: the row still comes back.
                               {R"({"AgentMessage":{"text":"kept","seen":1,"seen":2}})", a, 0, {}}};
  f.update([&](AgentController& c, auto&) { c.load_persisted_blocks(rows, std::nullopt); });
  const auto& blocks = f.controller().blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].id, 0u);
  EXPECT_EQ(blocks[1].id, 1u);
  EXPECT_EQ(std::get<AgentMessage>(blocks[2].kind).text, "kept");
  // The first row names conversation b but cannot be read, so getting a here shows that a skipped
  // row does not choose the conversation.
  EXPECT_EQ(f.controller().conversation_id(), a);
  EXPECT_TRUE(logs.contains("[agent] failed to deserialize persisted block: "));
  // The stored wall time is carried over to the monotonic clock by its age: a row stored as 90 s
  // old gets an instant 90 s before now.
  EXPECT_EQ(f.clock().now() - blocks[0].created_instant, 90s);
  // This row is dated 100 s in the future, as after a clock change. Its instant is held at now
  // rather than lying ahead.
  EXPECT_EQ(blocks[1].created_instant, f.clock().now());

  struct Case {
    std::vector<RestoreRow> rows;
    std::optional<std::int64_t> max;
    std::uint64_t next;
  };
  // New blocks start after the larger of the stored maximum and the highest id loaded. A maximum
  // of 99 gives 100; without one, three blocks with ids 0 to 2 give 3, and the turn with a child
  // 57 gives 58. With no rows, 4 gives 5, while the negative -3 counts for nothing and numbering
  // starts at 0.
  const Case cases[] = {
      {{{query, a, 0, {}}, {query, a, 0, {}}, {message, a, 0, {}}}, 99, 100},
      {{{query, a, 0, {}}, {query, a, 0, {}}, {message, a, 0, {}}}, std::nullopt, 3},
      {{{turn, a, 0, {}}}, std::nullopt, 58},
      {{}, 4, 5},
      {{}, -3, 0},
  };
  // One controller serves all cases, so each load has to replace the numbering of the one before:
  // the second case expects 3 although the first had reached 100.
  for (const auto& c : cases) {
    std::uint64_t next = 0;
    f.update([&](AgentController& ctl, auto&) {
      ctl.load_persisted_blocks(c.rows, c.max);
      next = ctl.push_block(SystemNote{"x"}, a);
    });
    EXPECT_EQ(next, c.next);
  }
}

// The pane lays its blocks out by their monotonic readings: a request and its turn are
// saved within one millisecond, and a stored time can go back when the wall clock was set
// back, yet each block stays where it was stored, never above the one before it.
TEST(Restore, RestoredBlocksAreNeverDatedBeforeTheBlockAboveThem) {
  ControllerFixture f;
  const Uuid a = Uuid::new_v4();
  const auto query = *kind_to_json_text(UserQuery{"q", {}, {}, std::nullopt});
  const auto turn = *kind_to_json_text(TurnGroup{{}, true, 0, std::nullopt, std::nullopt});
  const auto message = *kind_to_json_text(AgentMessage{"m", false});
  const std::int64_t now = unix_ms(f.clock().wall_now());
  // The ages are 5 s, 5 s, 7 s and 1 s. The second row ties with the first, and the third claims
  // to be older than the row above it.
  const std::vector<RestoreRow> rows{{query, a, now - 5'000, {}},
                                     {turn, a, now - 5'000, {}},
                                     {message, a, now - 7'000, {}},
                                     {message, a, now - 1'000, {}}};
  f.update([&](AgentController& c, auto&) { c.load_persisted_blocks(rows, std::nullopt); });
  const auto& blocks = f.controller().blocks();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(f.clock().now() - blocks[0].created_instant, 5s);
  EXPECT_EQ(blocks[1].created_instant, blocks[0].created_instant);
  // Taken alone, the third row would be 7 s old and sit above the second. Its instant is raised to
  // that of its predecessor, 5 s ago.
  EXPECT_EQ(blocks[2].created_instant, blocks[1].created_instant);
  // The limit only moves instants forward. This row is already later than the one above it, so it
  // keeps its own age.
  EXPECT_EQ(f.clock().now() - blocks[3].created_instant, 1s);
  // The stored times themselves are kept as they were.
  EXPECT_EQ(blocks[2].created_at_unix_ms, now - 7'000);
}

TEST(Restore, SavesAfterARestoreNeverLandOnAnotherConversationsRow) {
  SessionDatabase db;
  Uuid pane = Uuid::new_v4();
  Uuid old_conversation = Uuid::new_v4(), latest = Uuid::new_v4();
  // Rows 0..2 of an older conversation, then rows 3..4 of the latest one.
  for (std::int64_t i = 0; i < 5; ++i) {
    // Row 3 is a folded group, so that expanding it later changes its JSON and a save can be
    // recognised in the database.
    auto kind = i == 3 ? *kind_to_json_text(ActivityGroup{{}, false})
                       : *kind_to_json_text(SystemNote{"row " + std::to_string(i)});
    db.writer.send(
        kelmora_persistence::SaveAgentBlock{{kind, i < 3 ? old_conversation : latest, i}, pane, i});
  }
  auto read = db.open();
  auto rows = rows_of(read, pane, latest);
  ASSERT_EQ(rows.size(), 2u);
  auto max = kelmora_persistence::max_block_sort_order(read, pane);

  ControllerFixture f;
  f.update([&](AgentController& c, auto&) {
    c.attach_persistence(pane, db.writer.clone());
    // The rows carry no sort_order here, so the blocks become 0 and 1, numbers under which the
    // older conversation already has rows in this pane.
    c.load_persisted_blocks(rows, *max);
    // Block 0 now: saving it must not write over row 0 of the older conversation.
    c.persist_block(0);
    c.persist_block(1);
    // The stored maximum is 4, so this block gets number 5, and pushing it is enough to save it.
    c.push_block(SystemNote{"new"}, latest);
  });
  auto after = db.open();
  auto older = rows_of(after, pane, old_conversation);
  ASSERT_EQ(older.size(), 3u);
  EXPECT_EQ(older[0].kind_json, R"({"SystemNote":{"text":"row 0"}})");
  auto now_latest = rows_of(after, pane, latest);
  // Two restored rows and the new one: the two persist_block calls above neither overwrote a row
  // nor added a copy.
  ASSERT_EQ(now_latest.size(), 3u);
  EXPECT_EQ(now_latest[2].kind_json, R"({"SystemNote":{"text":"new"}})");

  // With their keys known, restored blocks are saved back onto their own rows.
  std::vector<RestoreRow> keyed = rows;
  // Rows 3 and 4 are where the latest conversation was stored above, so blocks 0 and 1 now know
  // their keys.
  keyed[0].sort_order = 3;
  keyed[1].sort_order = 4;
  ControllerFixture g;
  g.update([&](AgentController& c, auto& cx) {
    c.attach_persistence(pane, db.writer.clone());
    // The maximum is 5 by now, because the block pushed by the first controller took that number.
    c.resume_conversation(latest, keyed, 5, cx);
    EXPECT_TRUE(c.toggle_group_expanded(0, cx));
    c.persist_block(0);
  });
  auto keyed_read = db.open();
  auto saved = rows_of(keyed_read, pane, latest);
  // The count is still three, so the expanded group replaced its row instead of being added as a
  // fourth.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].kind_json, R"({"ActivityGroup":{"blocks":[],"expanded":true}})");
  EXPECT_EQ(rows_of(keyed_read, pane, old_conversation).size(), 3u);
}

// A layout with one tab holding `pane`, so start-up finds the pane's rows.
kelmora_persistence::SessionLayout layout_with(const Uuid& pane) {
  kelmora_persistence::TerminalPaneLayout terminal;
  terminal.uuid = pane;
  terminal.cwd = "/work";
  kelmora_persistence::TabLayout tab;
  tab.title = "one";
  tab.logical_id = 1;
  tab.root.node = terminal;
  kelmora_persistence::SessionLayout layout;
  layout.tabs.push_back(std::move(tab));
  // This refers to the tab by its logical_id, so the two values have to match.
  layout.active_tab_id = 1;
  return layout;
}

// Reads the pane's rows through load_session, the way start-up does, rather than by conversation.
// When the load fails or finds no session, it records a failed expectation and returns an empty
// list, so the caller goes on to its own size checks.
std::vector<kelmora_persistence::ConversationBlock> started_rows(SessionDatabase& db,
                                                                 const Uuid& pane) {
  auto read = db.open();
  auto session = kelmora_persistence::load_session(read);
  EXPECT_TRUE(session && *session);
  if (!session || !*session) return {};
  return (**session).agent_blocks[pane];
}

TEST(Restore, RestoredBlocksAreSavedBackOntoTheirOwnRows) {
  SessionDatabase db;
  Uuid pane = Uuid::new_v4();
  // The layout has to be stored as well, since load_session finds the pane's blocks by way of it.
  db.writer.send(kelmora_persistence::SaveLayout{layout_with(pane)});
  // The turn index counts the turns of one fixture. It therefore starts at 0 again for the
  // controller after the restart.
  auto run_turn = [](ControllerFixture& f, std::size_t turn, const std::string& request) {
    f.submit(request);
    f.services().turn(turn).send(text("answer to " + request));
    f.services().turn(turn).send(done());
    f.advance(60ms);
  };
  std::size_t stored = 0;
  {
    ControllerFixture f;
    f.update([&](AgentController& c, auto&) { c.attach_persistence(pane, db.writer.clone()); });
    run_turn(f, 0, "first");
    stored = f.controller().blocks().size();
  }
  auto first_start = started_rows(db, pane);
  ASSERT_EQ(first_start.size(), stored);

  // Restart: restore, change a restored block, add a turn.
  {
    ControllerFixture g;
    auto read = db.open();
    auto max = kelmora_persistence::max_block_sort_order(read, pane);
    ASSERT_TRUE(max);
    std::optional<std::uint64_t> turn_id;
    g.update([&](AgentController& c, auto& cx) {
      c.attach_persistence(pane, db.writer.clone());
      // These rows come from started_rows and keep their sort_order, which is what lets
      // persist_block below find the old row.
      c.load_persisted_blocks(restore_rows(first_start), *max);
      for (const auto& b : c.blocks()) {
        if (std::holds_alternative<TurnGroup>(b.kind)) turn_id = b.id;
      }
      ASSERT_TRUE(turn_id);
      EXPECT_TRUE(c.toggle_group_expanded(*turn_id, cx));
      c.persist_block(*turn_id);
    });
    run_turn(g, 0, "second");
  }

  // Restart again: the changed row was rewritten in place, the new turn added after it.
  auto second_start = started_rows(db, pane);
  // A turn adds its request, its turn group and its answer. Had the changed turn been saved as a
  // new row, there would be one more.
  ASSERT_EQ(second_start.size(), stored + 3);
  for (std::size_t i = 0; i < stored; ++i) {
    EXPECT_EQ(second_start[i].sort_order, first_start[i].sort_order);
    // Saving a restored block must also leave its creation time alone, not stamp it with the time
    // of the save.
    EXPECT_EQ(second_start[i].created_at_unix_ms, first_start[i].created_at_unix_ms);
  }
  ControllerFixture h;
  h.update([&](AgentController& c, auto&) {
    c.load_persisted_blocks(restore_rows(second_start), std::nullopt);
  });
  const auto& blocks = h.controller().blocks();
  ASSERT_EQ(blocks.size(), stored + 3);
  auto turns = std::count_if(blocks.begin(), blocks.end(), [](const AgentBlock& b) {
    return std::holds_alternative<TurnGroup>(b.kind);
  });
  EXPECT_EQ(turns, 2);
  const auto& restored_turn = std::get<TurnGroup>(blocks[1].kind);
  // The finished turn was stored expanded, so the single toggle folded it. Reading false here
  // shows that the change survived in the rewritten row.
  EXPECT_FALSE(restored_turn.expanded);  // folded before the second restart
  EXPECT_EQ(std::get<UserQuery>(blocks[stored].kind).text, "second");
  EXPECT_EQ(std::get<AgentMessage>(blocks.back().kind).text, "answer to second");
}

// With no rows to take an id from, the conversation must come from the argument, so that later
// blocks join the one that was asked for.
TEST(Restore, AResumedConversationKeepsItsIdEvenWithoutRows) {
  ControllerFixture f;
  Uuid wanted = Uuid::new_v4();
  f.update(
      [&](AgentController& c, auto& cx) { c.resume_conversation(wanted, {}, std::nullopt, cx); });
  EXPECT_TRUE(f.controller().blocks().empty());
  EXPECT_EQ(f.controller().conversation_id(), wanted);
}

}  // namespace
}  // namespace kelmora::agent::controller::testing
