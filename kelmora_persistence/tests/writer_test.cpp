#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "test_support.hpp"
#include "writer_batch.hpp"

namespace kelmora_persistence {
namespace {

using namespace testing;

class WriterTest : public DatabaseTest {
 protected:
  PersistenceWriter start() {
    auto writer = start_writer(path_);
    EXPECT_TRUE(writer) << writer.error().message();
    return writer ? std::move(*writer) : PersistenceWriter{};
  }
};

SessionLayout layout_with_tab_ids(std::initializer_list<std::uint64_t> ids) {
  SessionLayout layout;
  for (std::uint64_t id : ids) {
    layout.tabs.push_back(tab(id, split(terminal(static_cast<std::uint8_t>(2 * id)),
                                        terminal(static_cast<std::uint8_t>(2 * id + 1)), 0.5f)));
  }
  return layout;
}

TEST_F(WriterTest, ShutdownExecutesEveryQueuedRequestFirst) {
  PersistenceWriter writer = start();
  PersistenceWriter sender = writer.clone();
  for (int i = 0; i < 300; ++i) sender.send(SaveCommand{"cmd " + std::to_string(i), i});
  sender.send_layout(two_tab_layout());
  sender.send(SaveBlock{block("ls"), uuid_of(10), 1});
  writer.shutdown();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 300);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tabs"), 2);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), 1);

  // Later sends reach no database: they are counted and said so once.
  LogCapture logs;
  sender.send(SaveCommand{"late", 1});
  sender.clear_pane_blocks(uuid_of(10));
  EXPECT_EQ(sender.dropped_requests(), 2u);
  EXPECT_EQ(logs.count("the persistence writer has stopped"), 1);
  EXPECT_FALSE(sender.flush());
}

TEST_F(WriterTest, DroppingTheOwningHandleFlushesToo) {
  PersistenceWriter sender;
  {
    PersistenceWriter writer = start();
    sender = writer.clone();
    for (int i = 0; i < 50; ++i) sender.send(SaveCommand{"c" + std::to_string(i), i});
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 50);
}

TEST_F(WriterTest, SendersOnManyThreadsAreAllExecuted) {
  PersistenceWriter writer = start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t, sender = writer.clone()] {
      for (int i = 0; i < 100; ++i) {
        sender.send(SaveCommand{"t" + std::to_string(t) + "-" + std::to_string(i), i});
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 400);
}

TEST(WriterBatch, OnlyTheLastLayoutKeepsItsPlace) {
  auto tabs_of = [](const WriteRequest& r) { return std::get<SaveLayout>(r).layout.tabs.size(); };
  detail::Batch batch;
  batch.push_back(SaveLayout{layout_with_tab_ids({1})});
  batch.push_back(SaveCommand{"a", 1});
  batch.push_back(SaveLayout{layout_with_tab_ids({1, 2})});
  batch.push_back(SaveBlock{block("b"), uuid_of(1), 1});
  batch.push_back(SaveLayout{layout_with_tab_ids({1, 2, 3})});
  batch.push_back(SaveCommand{"c", 2});
  detail::Batch kept = detail::drop_superseded_layouts(std::move(batch));
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<SaveCommand>(kept[0]));
  EXPECT_TRUE(std::holds_alternative<SaveBlock>(kept[1]));
  EXPECT_EQ(tabs_of(kept[2]), 3u);
  EXPECT_TRUE(std::holds_alternative<SaveCommand>(kept[3]));
}

TEST_F(WriterTest, LayoutsQueuedBehindABusyRequestCostOneSave) {
  PersistenceWriter writer = start();
  // Another connection holds the write lock, so the writer waits inside its first
  // request while the rest queue up behind it.
  auto blocker = raw(path_);
  blocker.exec("BEGIN IMMEDIATE");
  writer.send(SaveCommand{"first", 1});
  writer.send_layout(layout_with_tab_ids({100, 101, 102}));
  writer.send(SaveBlock{block("between"), uuid_of(10), 1});
  writer.send_layout(layout_with_tab_ids({200, 201, 202}));
  writer.send_layout(layout_with_tab_ids({1, 2}));
  blocker.exec("COMMIT");
  ASSERT_TRUE(writer.flush());

  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), 1);
  EXPECT_EQ(text("SELECT group_concat(logical_id) FROM tabs"), "1,2");
  // AUTOINCREMENT remembers every id ever given. Besides the last layout, at most the
  // one that ended the writer's first batch (taken with "first" before it began to
  // wait) can have been written: three layouts cost at most two saves.
  std::int64_t tab_ids = rows("SELECT seq FROM sqlite_sequence WHERE name = 'tabs'");
  EXPECT_TRUE(tab_ids == 2 || tab_ids == 5) << tab_ids;
}

TEST_F(WriterTest, AFailedRequestIsLoggedAndTheNextOneRuns) {
  PersistenceWriter writer = start();
  writer.send_layout(two_tab_layout());
  ASSERT_TRUE(writer.flush());
  LogCapture logs;
  std::atomic<int> changes{0};
  writer.observe_save_problem([&changes] { ++changes; });
  writer.send_layout(layout_with_tab_ids({7, 7}));
  // The flush says that not everything since the last one was saved, and the writer
  // tells why until a write lands again.
  EXPECT_FALSE(writer.flush());
  const auto problem = writer.save_problem();
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("UNIQUE constraint failed"), std::string::npos) << *problem;
  writer.send(SaveCommand{"after", 1});
  EXPECT_TRUE(writer.flush());
  EXPECT_FALSE(writer.save_problem().has_value());
  EXPECT_EQ(changes.load(), 2);  // it came, and it went
  EXPECT_EQ(logs.count("kelmora_persistence::writer] persistence write error: UNIQUE constraint "
                       "failed: tabs.logical_id"),
            1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tabs"), 2);  // the earlier layout stayed
}

// A writer that cannot keep up makes senders wait once 1024 requests are queued, rather
// than letting its queue grow without end; nothing queued is lost.
TEST_F(WriterTest, SendersWaitWhileTheQueueHoldsItsLimit) {
  PersistenceWriter writer = start();
  std::mutex mutex;
  std::condition_variable changed;
  bool writer_held = false;
  bool release = false;
  // The save-problem observer runs on the writer's thread: holding it there stalls the
  // writer with an empty queue.
  writer.observe_save_problem([&] {
    std::unique_lock lock(mutex);
    if (writer_held) return;
    writer_held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  writer.send_layout(layout_with_tab_ids({7, 7}));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return writer_held; }))
        << "the failed layout never reached the writer";
  }
  constexpr int kLimit = 1024;
  std::atomic<int> sent{0};
  std::thread sender([&, handle = writer.clone()] {
    for (int i = 0; i < kLimit + 100; ++i) {
      handle.send(SaveCommand{fmt::format("cmd {}", i), i});
      sent.fetch_add(1);
    }
  });
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       sent.load() < kLimit && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  EXPECT_EQ(sent.load(), kLimit) << "sends that got through while the writer was held";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  sender.join();
  EXPECT_FALSE(writer.flush());  // the held layout was not saved
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), kLimit + 100);
  writer.shutdown();  // before the observer's state goes
}

TEST_F(WriterTest, TheNoopWriterCountsAndReportsWhatItDiscards) {
  LogCapture logs;
  PersistenceWriter writer = start_noop_writer("no database");
  EXPECT_EQ(logs.count("persistence is unavailable for this run"), 1);
  writer.send_layout(two_tab_layout());
  writer.send(SaveCommand{"x", 1});
  writer.clear_pane_agent_blocks(uuid_of(1));
  // Nothing was saved, and the flush must not say otherwise.
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(writer.dropped_requests(), 3u);
  EXPECT_EQ(writer.save_problem(), "no database");
  writer.shutdown();
  EXPECT_EQ(logs.count("3 write requests were not saved"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tabs"), 0);
}

TEST_F(WriterTest, AWriterKilledMidBatchLeavesAConsistentDatabase) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto writer = start_writer(path_);
    if (!writer) ::_exit(2);
    for (int i = 0; i < 400; ++i) {
      writer->send_layout(layout_with_tab_ids({1, 2, 3}));
      writer->send(SaveBlock{block("b", 20), uuid_of(static_cast<std::uint8_t>(i % 4)), i});
      writer->send(SaveAgentBlock{
          PersistedAgentBlock{"{}", uuid_of(static_cast<std::uint8_t>(i % 25)), i}, uuid_of(2), i});
    }
    [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(sqlite3_cli(path_, "PRAGMA integrity_check;"), "ok\n");
  auto db = open_db(path_);
  ASSERT_TRUE(db) << db.error().message();
  // A layout is there as a whole or not at all.
  std::int64_t tabs = rows("SELECT COUNT(*) FROM tabs");
  EXPECT_TRUE(tabs == 0 || tabs == 3) << tabs;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM pane_nodes"), 3 * tabs);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM terminal_panes"), 2 * tabs);
  EXPECT_LE(rows("SELECT MAX(n) FROM (SELECT COUNT(*) AS n FROM blocks GROUP BY pane_uuid)"), 100);
  auto session = load_session(*db);
  ASSERT_TRUE(session) << session.error().message();
}

}  // namespace
}  // namespace kelmora_persistence
