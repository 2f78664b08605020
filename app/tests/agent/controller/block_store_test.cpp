// The controller's block store: ids, folding into groups, the turn group, and what goes
// to the session database.

#include <gtest/gtest.h>

#include "fake_services.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"

namespace kelmora::agent::controller::testing {
namespace {

// A running step with nothing but its id chosen by the test. The optional result, duration and
// diff are absent.
ToolStep step(std::string id) {
  return ToolStep{std::move(id), "Grep",       "",    "",          ToolStepStatus::Running,
                  std::nullopt,  std::nullopt, false, std::nullopt};
}

// A real session database with its writer thread.
struct StoredPane {
  // Members are initialised before this body runs, so the path already holds its final value when
  // the writer opens it.
  StoredPane() {
    auto w = kelmora_persistence::start_writer(path);
    EXPECT_TRUE(w) << w.error().message();
    writer = std::move(*w);
  }
  // Waits until the writer has stored what was queued, then reads through a second connection, so
  // the result is what is really in the file and not what the controller holds in memory.
  std::vector<kelmora_persistence::ConversationBlock> rows(const Uuid& conversation) {
    writer.flush();
    auto db = kelmora_persistence::open_db(path);
    EXPECT_TRUE(db);
    auto loaded = kelmora_persistence::load_conversation(*db, pane, conversation);
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::vector<kelmora_persistence::ConversationBlock>{};
  }
  // The random part of the name keeps tests that run at the same time from sharing a file.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("kelmora-controller-" + Uuid::new_v4().to_string() + ".sqlite");
  Uuid pane = Uuid::new_v4();
  kelmora_persistence::PersistenceWriter writer;
  // The writer is stopped before the files go, so it cannot write to them again. SQLite may leave
  // -wal and -shm files beside the database, and the error code makes a missing one no problem.
  ~StoredPane() {
    writer.shutdown();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(path.string() + suffix, ec);
    }
  }
};

TEST(BlockStore, IdsAndFoldingOfSteps) {
  ControllerFixture f;
  Uuid conv = Uuid::new_v4();
  // Ids are handed out in sequence, and a group created for a block takes the id after it.
  // push_block returns the block's own id, not that of the group it landed in.
  f.update([&](AgentController& c, auto&) {
    EXPECT_EQ(c.push_block(SystemNote{"a"}, conv), 0u);
    EXPECT_EQ(c.push_block(step("s1"), conv), 1u);  // its group takes 2
    EXPECT_EQ(c.push_block(step("s2"), conv), 3u);  // folds into group 2
    EXPECT_EQ(c.push_block(SystemNote{"b"}, conv), 4u);
    EXPECT_EQ(c.push_block(step("s3"), conv), 5u);  // a new group 6 after the note
    EXPECT_EQ(c.push_block(ApprovalRequest{Uuid::new_v4(), "", "", ApprovalStatus::Pending}, conv),
              7u);
    EXPECT_EQ(c.push_block(ApprovalRequest{Uuid::new_v4(), "", "", ApprovalStatus::Rejected}, conv),
              8u);
  });
  const auto& blocks = f.controller().blocks();
  // At top level are note 0, group 2, note 4, group 6, pending request 7 and group 9. The three
  // steps and the decided request lie inside groups.
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[1].id, 2u);
  EXPECT_EQ(std::get<ActivityGroup>(blocks[1].kind).blocks.size(), 2u);
  EXPECT_FALSE(std::get<ActivityGroup>(blocks[1].kind).expanded);
  EXPECT_EQ(blocks[3].id, 6u);
  EXPECT_TRUE(std::holds_alternative<ApprovalRequest>(blocks[4].kind));  // pending: top level
  EXPECT_EQ(blocks[5].id, 9u);  // the decided one folds into a group after it
  EXPECT_EQ(std::get<ActivityGroup>(blocks[5].kind).blocks[0].id, 8u);
}

TEST(BlockStore, StoresWholeTopLevelBlocksAndNeverProgressLines) {
  ControllerFixture f;
  StoredPane pane;
  Uuid conv = Uuid::new_v4();
  f.update([&](AgentController& c, auto&) {
    // Pushed before there is a database, so it takes id 0 but never gets a row.
    c.push_block(SystemNote{"before attach"}, conv);
    c.attach_persistence(pane.pane, pane.writer.clone());
    EXPECT_EQ(c.session_id(), pane.pane);
    c.push_block(SystemNote{"after"}, conv);
    c.push_block(TurnGroup{{}, true, 1, std::nullopt, std::nullopt}, conv);  // id 2
    c.push_block(Loading{"Working…"}, conv);                                 // inside the turn
    // The step is placed in a group, and that group in the open turn, two levels below the block
    // that has a row.
    auto inner = c.insert_step(step("deep"), false, conv);  // in a group in the turn
    // Saving by the id of a nested block makes no row for it. The turn that contains it is what
    // gets stored.
    c.persist_block(inner);
    // Returns the id of the turn it closed: the notes took 0 and 1, so the turn is 2. The second
    // call finds no open turn and returns nothing.
    EXPECT_EQ(c.close_turn_group("done"), 2u);
    EXPECT_EQ(c.close_turn_group(std::nullopt), std::nullopt);
    c.push_block(Loading{"top"}, conv);
  });
  auto rows = pane.rows(conv);
  // One row for the note after attaching and one for the whole turn. The progress line pushed at
  // top level after the turn has none.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind_json, R"({"SystemNote":{"text":"after"}})");
  auto turn = kind_from_json_text(rows[1].kind_json);
  ASSERT_TRUE(turn);
  const auto& group = std::get<TurnGroup>(*turn);
  EXPECT_EQ(group.status_note, "done");
  // A progress line inside a turn travels with the turn's row.
  ASSERT_EQ(group.children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Loading>(group.children[0].kind));
  const auto& folded = std::get<ActivityGroup>(group.children[1].kind);
  EXPECT_EQ(std::get<ToolStep>(folded.blocks[0].kind).tool_id, "deep");
}

}  // namespace
}  // namespace kelmora::agent::controller::testing
