/*
 * Runs the index manager against a temporary home folder with a fake embedding model, and checks
 * what it logs, stores and returns from queries. In most tests the fixture writes three small
 * files, a manager is started and given a root, and the test waits until that root is watched
 * before it acts. The manager works in the background, so results are polled for through the log
 * waiter, with counts of exact log lines as further evidence. The last two tests need no manager:
 * they check how root paths map to keys and how raw watch events become one batch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_index/walk.hpp"
#include "root.hpp"
#include "support/fake_embedder.hpp"
#include "support/fixture.hpp"
#include "support/log_waiter.hpp"

namespace kelmora_index {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home folder is made canonical because the tests compare root_ with paths and log lines
    // that come back from the manager; a symlink in the temporary path would break those matches.
    // "repo" is appended afterwards, since fs::canonical fails on a path that does not exist yet.
    root_ = fs::canonical(home_.root()) / "repo";
    write(root_ / "src/search.rs",
          "fn search_index(query: &str) -> Vec<Hit> {\n    // vector store query over chunks\n}\n");
    write(root_ / "src/render.rs",
          "fn draw_window(font: Font, color: Color) {\n    // terminal render of glyphs\n}\n");
    write(root_ / "docs/readme.md", "How to build and run the server.\n");
    model_ = std::make_shared<testing::FakeEmbedder>();
  }

  // The manager's log is printed only for a failed test, where it shows how far the background
  // work got.
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : log_.lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    }
  }

  // The index folder lies beside root_, not in it, so the manager's own files raise no events in
  // the watched tree. It lasts as long as home_, so a second manager built from these options
  // finds what the first one left. The short waits keep tests quick; tests that need a particular
  // time override it.
  IndexManagerOptions options() {
    IndexManagerOptions o;
    o.index_dir = home_.root() / "index";
    // A local copy lets the factory hold its own reference to the model. Managers built from these
    // options share that one model, so its call counts run on from one manager to the next.
    auto model = model_;
    o.make_embedder = [model]() -> kelmora_common::Result<std::shared_ptr<Embedder>> {
      return model;
    };
    o.model_poll = 10ms;
    o.embed_pause = 0ms;
    o.debounce = 100ms;
    o.watch_wait = 100ms;
    o.snapshot_interval = 0ms;
    return o;
  }

  std::unique_ptr<IndexManager> start() {
    auto m = std::make_unique<IndexManager>(options());
    m->enable();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one.
    EXPECT_TRUE(log_.wait([&] { return m->is_ready(); }));
    return m;
  }

  // Waits until the given root itself is listed as Watching. The path must match exactly, so a
  // folder that is merely covered by a root does not count.
  bool live(IndexManager& m, const fs::path& root) {
    return log_.wait([&] {
      auto s = m.status();
      return std::any_of(s.begin(), s.end(), [&](const IndexStatus& st) {
        return st.root == root && st.state == IndexState::Watching;
      });
    });
  }

  // The paths are relative to root_. A root without a status gives an empty list, the same as a
  // root with no files.
  std::vector<fs::path> files(IndexManager& m) {
    auto rs = m.root_status(root_);
    return rs ? rs->second : std::vector<fs::path>{};
  }

  bool has_file(IndexManager& m, const fs::path& rel) {
    auto f = files(m);
    return std::find(f.begin(), f.end(), rel) != f.end();
  }

  // Keeps the ranking order of the hits, best first, with absolute paths. There is one entry per
  // hit, so a file with several matching chunks can appear more than once.
  std::vector<fs::path> hit_paths(IndexManager& m, std::string_view text, std::size_t k = 10) {
    std::vector<fs::path> out;
    for (const auto& h : m.query(root_, text, k)) out.push_back(h.path);
    return out;
  }

  testing::LogWaiter log_;
  kelmora_common::testing::TempHome home_;
  fs::path root_;
  std::shared_ptr<testing::FakeEmbedder> model_;
};

TEST_F(ManagerTest, IndexesARootAndRanksQueries) {
  auto m = start();
  EXPECT_TRUE(m->query(root_, "anything", 5).empty());  // no live root yet
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  EXPECT_EQ(log_.count("[index] schema changed — rebuilding index for " + root_.string()), 1u);
  // The three files from SetUp are all new to an empty index, hence 3 to embed and nothing to
  // remove.
  EXPECT_EQ(log_.count("[index] 3 to embed, 0 to remove for " + root_.string()), 1u);

  // The query names a folder inside the root, so the manager has to find the root that covers it.
  auto hits = m->query(root_ / "src", "terminal window font color render", 3);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].path, root_ / "src/render.rs");
  // The file is small enough to be one chunk, which therefore starts at byte 0; the chunk count of
  // 3 for 3 files below agrees.
  EXPECT_EQ(hits[0].byte_start, 0u);
  EXPECT_GT(hits[0].score, hits.back().score);
  EXPECT_EQ(hit_paths(*m, "vector store query chunks", 1),
            std::vector<fs::path>{root_ / "src/search.rs"});
  EXPECT_TRUE(m->query(home_.root(), "render", 3).empty());  // above every root

  auto rs = m->root_status(root_ / "src");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->first, root_);
  EXPECT_EQ(rs->second,
            (std::vector<fs::path>{"docs/readme.md", "src/render.rs", "src/search.rs"}));
  auto status = m->status();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].files, 3u);
  EXPECT_EQ(status[0].chunks, 3u);
  EXPECT_TRUE(status[0].synced_secs_ago.has_value());

  // The same folder spelled differently is covered; a folder inside is too.
  m->add_root(root_.string() + "/");
  m->add_root(root_ / "src");
  EXPECT_EQ(m->status().size(), 1u);
}

TEST_F(ManagerTest, LaterPassEmbedsOnlyWhatChanged) {
  {
    // The inner scope destroys this manager before the files change. The differences must then be
    // found by the next manager's first pass, from what is on disk, and not by a live watcher.
    auto m = start();
    m->add_root(root_);
    ASSERT_TRUE(live(*m, root_));
  }
  write(root_ / "src/render.rs", "fn draw_window() {\n    // changed while closed\n}\n");
  fs::remove(root_ / "docs/readme.md");
  // The model has already counted the calls of the first pass, so only the difference is compared.
  const int calls_before = model_->calls.load();
  auto m = start();
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  // render.rs changed and readme.md went, while search.rs is untouched and must not be embedded
  // again: 1 to embed, 1 to remove, and one call to the model.
  EXPECT_EQ(log_.count("[index] 1 to embed, 1 to remove for " + root_.string()), 1u);
  EXPECT_EQ(model_->calls.load() - calls_before, 1);
  auto paths = hit_paths(*m, "changed while closed build run server");
  EXPECT_EQ(std::count(paths.begin(), paths.end(), root_ / "docs/readme.md"), 0);
  // Two files of one chunk each are left, and the default limit of 10 is high enough to return
  // both.
  EXPECT_EQ(paths.size(), 2u);

  // Without the snapshot the store is cleared and rebuilt.
  m.reset();
  // The temporary manager is never enabled; it only works out the snapshot's path, as m has just
  // been reset. Deleting the file after m is gone means no running manager is using it.
  fs::remove(IndexManager(options()).snapshot_path(root_));
  m = start();
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  EXPECT_EQ(log_.count("[index] no snapshot for " + root_.string() +
                       " — clearing store for full rebuild"),
            1u);
  EXPECT_EQ(m->status()[0].chunks, 2u);
}

TEST_F(ManagerTest, WatcherKeepsTheIndexCurrent) {
  auto m = start();
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));

  write(root_ / "src/cache.rs", "fn cache_memory_lock() {}\n");
  ASSERT_TRUE(log_.wait([&] { return has_file(*m, "src/cache.rs"); }));
  EXPECT_EQ(hit_paths(*m, "cache memory lock", 1), std::vector<fs::path>{root_ / "src/cache.rs"});

  write(root_ / "src/cache.rs", "fn database_table_row() {}\n");
  // The file was already listed before this write, so has_file could not show the change. Polling
  // the query waits for the new text to be embedded.
  ASSERT_TRUE(log_.wait([&] {
    return hit_paths(*m, "database table row", 1) == std::vector{root_ / "src/cache.rs"};
  }));

  // Editors that save by renaming: the old name goes, the new one comes.
  fs::rename(root_ / "src/cache.rs", root_ / "src/db.rs");
  ASSERT_TRUE(
      log_.wait([&] { return has_file(*m, "src/db.rs") && !has_file(*m, "src/cache.rs"); }));
  auto paths = hit_paths(*m, "database table row");
  EXPECT_EQ(std::count(paths.begin(), paths.end(), root_ / "src/cache.rs"), 0);

  fs::remove(root_ / "src/db.rs");
  ASSERT_TRUE(log_.wait([&] { return !has_file(*m, "src/db.rs"); }));
  paths = hit_paths(*m, "database table row");
  EXPECT_EQ(std::count(paths.begin(), paths.end(), root_ / "src/db.rs"), 0);

  // A folder moved in whole brings its files; moved out, it takes them along.
  write(home_.root() / "outside/pkg/lib.rs", "fn moved_in() {}\n");
  // The folder is filled outside the root and then renamed into it, so lib.rs is never written
  // under the watched tree. The index has to find it through the arrival of the folder.
  fs::rename(home_.root() / "outside/pkg", root_ / "pkg");
  ASSERT_TRUE(log_.wait([&] { return has_file(*m, "pkg/lib.rs"); }));
  fs::rename(root_ / "pkg", home_.root() / "outside/pkg");
  ASSERT_TRUE(log_.wait([&] { return !has_file(*m, "pkg/lib.rs"); }));

  // Ignored, hidden and fixed folders never reach the index, as in a walk.
  write(root_ / "node_modules/x.js", "const x = 1;\n");
  write(root_ / ".env", "TOKEN=secret\n");
  write(root_ / "src/.ignore", "gen/\n");
  write(root_ / "src/gen/g.rs", "fn generated() {}\n");
  // late.rs is written last as a marker: when it shows up, the changes before it have had their
  // turn, and the exact list below can show that none of them got in.
  write(root_ / "src/late.rs", "fn late() {}\n");
  ASSERT_TRUE(log_.wait([&] { return has_file(*m, "src/late.rs"); }));
  EXPECT_EQ(files(*m), (std::vector<fs::path>{"docs/readme.md", "src/late.rs", "src/render.rs",
                                              "src/search.rs"}));
}

TEST_F(ManagerTest, IdenticalFilesKeepTheirOwnRows) {
  write(root_ / "a/same.rs", "fn shared_thread_queue() {}\n");
  write(root_ / "b/same.rs", "fn shared_thread_queue() {}\n");
  auto m = start();
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  // Both files have the same text, so with a limit of 2 each must supply a hit. They are compared
  // as a set because equal scores give no order to rely on.
  auto paths = hit_paths(*m, "shared thread queue", 2);
  EXPECT_EQ(std::set(paths.begin(), paths.end()),
            (std::set<fs::path>{root_ / "a/same.rs", root_ / "b/same.rs"}));
  fs::remove(root_ / "a/same.rs");
  ASSERT_TRUE(log_.wait([&] { return !has_file(*m, "a/same.rs"); }));
  // Removing one copy must leave the other's row in place, which would fail if rows were
  // identified by their content alone.
  EXPECT_EQ(hit_paths(*m, "shared thread queue", 1), std::vector<fs::path>{root_ / "b/same.rs"});
}

TEST_F(ManagerTest, ChunksAreEmbeddedEightAtATime) {
  std::string text;
  // 8000 short lines become 20 chunks of 400 lines. At eight per call that makes batches of 8, 8
  // and 4.
  for (int line = 0; line < 20 * 400; ++line) text += "let value_" + std::to_string(line) + ";\n";
  // The fixture's files go first, so that big.rs alone makes up the chunk and batch counts.
  fs::remove_all(root_);
  write(root_ / "big.rs", text);
  auto m = start();
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  EXPECT_EQ(model_->sizes(), (std::vector<std::size_t>{8, 8, 4}));
  EXPECT_EQ(m->status()[0].chunks, 20u);
}

// A gate the fake model waits at, so a test can act while a pass is embedding.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  // Both flags stay true once set. A wait that begins after the matching notification therefore
  // returns at once, and after release() later embeddings pass straight through.
  bool reached = false, open = false;
  void wait_here() {
    std::unique_lock lock(mutex);
    reached = true;
    cv.notify_all();
    // The wait gives up the mutex while it sleeps, which is what lets wait_reached() and release()
    // lock it.
    cv.wait(lock, [&] { return open; });
  }
  void wait_reached() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return reached; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST_F(ManagerTest, RootRemovedDuringItsPassIsDiscarded) {
  auto m = start();
  Gate gate;
  // Set before add_root, so that the hook is in place when the pass first reaches the model.
  model_->before_embed = [&] { gate.wait_here(); };
  m->add_root(root_);
  // From here until release() the pass is held inside the model, so the Indexing state and the
  // removal below cannot race with its end.
  gate.wait_reached();
  ASSERT_EQ(m->status().size(), 1u);
  EXPECT_EQ(m->status()[0].state, IndexState::Indexing);
  m->remove_root(root_);
  gate.release();
  // The pass ends either at registration (discarded) or earlier, when its store file
  // has already gone from under it; nothing of the root remains either way.
  ASSERT_TRUE(log_.wait([&] {
    return log_.count("deleted during initial pass — discarded") + log_.count("setup failed") > 0;
  }));
  EXPECT_TRUE(m->status().empty());
  EXPECT_EQ(log_.count("[index] removed index for " + root_.string()), 1u);
  EXPECT_FALSE(fs::exists(m->store_path(root_)));
  EXPECT_FALSE(fs::exists(m->snapshot_path(root_)));
}

TEST_F(ManagerTest, SwitchedOffDuringAPassComesBackWhenSwitchedOn) {
  auto m = start();
  Gate gate;
  model_->before_embed = [&] { gate.wait_here(); };
  m->add_root(root_);
  gate.wait_reached();
  m->set_enabled(false);
  gate.release();
  ASSERT_TRUE(log_.wait_for_line("deleted during initial pass — discarded"));
  // The hook is cleared after the first pass has logged its end and before indexing is switched on
  // again, so the new pass does not meet the gate.
  model_->before_embed = nullptr;
  m->set_enabled(true);
  // The test does not add the root again; the manager itself must remember it from before the
  // switch-off.
  ASSERT_TRUE(live(*m, root_));
}

TEST_F(ManagerTest, BurstOfFilesTriggersOneRescan) {
  IndexManagerOptions o = options();
  o.debounce = 500ms;  // the real debounce, so a slow machine still sees one burst
  // A slow machine may need longer than the churn budget for the rescan; pausing
  // for churn is tested on its own.
  o.churn_busy = std::chrono::hours(1);
  auto m = std::make_unique<IndexManager>(o);
  m->enable();
  ASSERT_TRUE(log_.wait([&] { return m->is_ready(); }));
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  // Blank files: the burst and its rescan are under test here, not the store's
  // per-row commits (each a disk sync), which would dominate the time.
  constexpr int kBurst = static_cast<int>(kRescanThreshold) + 100;
  for (int i = 0; i < kBurst; ++i) {
    write(root_ / "gen" / ("f" + std::to_string(i) + ".txt"), "\n");
  }
  // The total is the burst plus the three files from SetUp.
  ASSERT_TRUE(
      log_.wait([&] { return files(*m).size() == kBurst + 3u; }, std::chrono::seconds(300)));
  // At least one, since a slow machine may split the writes so that more than one rescan is
  // logged.
  EXPECT_GE(log_.count("pending changes exceeds threshold — full rescan"), 1u);
  // The root's status is counted once the rescan's last batch is stored.
  EXPECT_TRUE(log_.wait([&] { return m->status()[0].files == kBurst + 3u; }))
      << m->status()[0].files;
}

TEST_F(ManagerTest, FailedEmbeddingIsRetriedWithTheNextBatch) {
  auto m = start();
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  // Atomic because the test thread changes it while the manager's embedding work reads it through
  // fail_when. It is put in place after the root is live, so the first pass succeeds.
  std::atomic<bool> broken{true};
  model_->fail_when = [&](std::span<const std::string>) { return broken.load(); };
  write(root_ / "src/queue.rs", "fn thread_queue_lock() {}\n");
  ASSERT_TRUE(log_.wait_for_line("[index] batch embed failed: fake model failure"));
  broken = false;
  // queue.rs is not written again. If it turns up in a query, its failed embedding was kept and
  // retried along with other.rs.
  write(root_ / "src/other.rs", "fn other() {}\n");
  ASSERT_TRUE(log_.wait([&] {
    return hit_paths(*m, "thread queue lock", 1) == std::vector{root_ / "src/queue.rs"};
  }));
}

TEST_F(ManagerTest, SwitchingOffDefersRootsAndSwitchingOnRestoresThem) {
  auto m = start();
  m->add_root(root_, 500);
  ASSERT_TRUE(live(*m, root_));
  m->set_enabled(false);
  EXPECT_EQ(log_.count("[index] indexing disabled — all watchers stopped"), 1u);
  EXPECT_TRUE(m->status().empty());
  // Queries give nothing while indexing is off, even though the store stays on disk, as checked
  // below.
  EXPECT_TRUE(m->query(root_, "render", 3).empty());
  fs::path other = home_.root() / "other";
  write(other / "x.rs", "fn x() {}\n");
  m->add_root(other);
  // Adding a folder twice while indexing is off must be harmless; it is put aside and comes live
  // once indexing is back.
  m->add_root(other);
  EXPECT_TRUE(fs::exists(m->store_path(root_)));  // kept on disk
  m->set_enabled(true);
  EXPECT_EQ(log_.count("[index] indexing enabled"), 1u);
  ASSERT_TRUE(live(*m, root_));
  ASSERT_TRUE(live(*m, other));
  // Switching on when already on does nothing, so the log count stays at 1.
  m->set_enabled(true);
  EXPECT_EQ(log_.count("[index] indexing enabled"), 1u);

  m->remove_root(other);
  EXPECT_EQ(log_.count("[index] removed index for " + other.string()), 1u);
  // The deletion is polled for, since the files may still be there when the log line has been
  // written.
  ASSERT_TRUE(log_.wait(
      [&] { return !fs::exists(m->store_path(other)) && !fs::exists(m->snapshot_path(other)); }));
  EXPECT_EQ(m->status().size(), 1u);
}

TEST_F(ManagerTest, AncestorSubsumesALiveRoot) {
  auto m = start();
  m->add_root(root_ / "src");
  ASSERT_TRUE(live(*m, root_ / "src"));
  m->add_root(root_);
  // The reverse case, a folder added inside a live root, is simply covered. Here the inner root
  // came first, so its watcher has to stop and its snapshot is deleted.
  EXPECT_EQ(log_.count("[index] " + (root_ / "src").string() + " subsumed by ancestor " +
                       root_.string() + " — stopping its watcher"),
            1u);
  ASSERT_TRUE(live(*m, root_));
  EXPECT_EQ(m->status().size(), 1u);
  EXPECT_FALSE(fs::exists(m->snapshot_path(root_ / "src")));
}

TEST_F(ManagerTest, ReindexRebuildsFromScratch) {
  auto m = start();
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  m->reindex_root(root_);
  // This line must be seen before live() is asked again. The root was already Watching, so without
  // it live() could succeed on the state from before the re-index.
  ASSERT_TRUE(log_.wait_for_line("[index] no snapshot for " + root_.string()));
  ASSERT_TRUE(live(*m, root_));
  // Still 3 and not 6: the rebuild replaces the old rows and does not add to them.
  EXPECT_EQ(m->status()[0].chunks, 3u);
}

TEST_F(ManagerTest, UnavailableModelSkipsRoots) {
  IndexManagerOptions o = options();
  o.make_embedder = []() -> kelmora_common::Result<std::shared_ptr<Embedder>> {
    return std::unexpected(kelmora_common::Error("no model here"));
  };
  o.model_wait = 100ms;
  // start() is no use here, because it waits for a readiness that never comes when the model fails
  // to load.
  IndexManager m(o);
  m.enable();
  ASSERT_TRUE(log_.wait_for_line("[index] embedding model unavailable: no model here"));
  EXPECT_FALSE(m.is_ready());
  m.add_root(root_);
  ASSERT_TRUE(log_.wait_for_line("[index] embedder unavailable — skipping " + root_.string()));
  // A skipped root is dropped from the status and does not stay there in a failed state.
  ASSERT_TRUE(log_.wait([&] { return m.status().empty(); }));
  EXPECT_FALSE(fs::exists(m.store_path(root_)));
}

// Offline, a model that cannot be fetched is left alone until the user re-indexes or
// changes the settings: a new folder is no reason to try again.
TEST_F(ManagerTest, AFailedModelIsTriedAgainOnlyWhenTheUserAsks) {
  IndexManagerOptions o = options();
  std::atomic<int> loads{0};
  o.make_embedder = [&]() -> kelmora_common::Result<std::shared_ptr<Embedder>> {
    ++loads;
    return std::unexpected(kelmora_common::Error("no network"));
  };
  o.model_wait = 50ms;
  std::vector<fs::path> folders;
  for (const char* name : {"a", "b", "c", "d"}) {
    write(home_.root() / name / "main.rs", "fn main() {}\n");
    folders.push_back(fs::canonical(home_.root() / name));
  }
  const std::string failed = "[index] embedding model unavailable: no network";
  const auto failures = [&](std::size_t n) {
    // Tests for exactly n failures, so an unexpected extra load makes the wait fail.
    return log_.wait([&] { return log_.count(failed) == n; });
  };
  const auto skipped = [&](const fs::path& root) {
    return log_.wait_for_line("[index] embedder unavailable \u2014 skipping " + root.string());
  };
  IndexManager m(o);
  m.enable();
  ASSERT_TRUE(failures(1));
  // The folders added after the failure do not try again.
  for (std::size_t i = 0; i < 3; ++i) {
    m.add_root(folders[i]);
    // Each skip is awaited before the next folder is added, so when the loads are counted every
    // folder has had its chance to cause one.
    ASSERT_TRUE(skipped(folders[i]));
  }
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(log_.count(failed), 1u);
  // An explicit re-index tries again, and so does the next folder after changed settings.
  m.reindex_root(folders[0]);
  ASSERT_TRUE(failures(2));
  apply_index_settings(m, IndexSettings{});
  m.add_root(folders[3]);
  ASSERT_TRUE(failures(3));
  // One load from enable(), one from the re-index and one from the folder added after the settings
  // were applied.
  EXPECT_EQ(loads.load(), 3);
}

// The process-wide manager is shut down at exit while its threads may still wait for
// the model: the wait ends, and nothing started afterwards runs.
TEST_F(ManagerTest, ShutdownEndsWaitingPassesAndStartsNothingLater) {
  IndexManagerOptions o = options();
  // Declared before the manager because the factory holds it by reference; the manager is
  // destroyed first.
  Gate gate;
  o.make_embedder = [&]() -> kelmora_common::Result<std::shared_ptr<Embedder>> {
    gate.wait_here();
    return std::unexpected(kelmora_common::Error("no model here"));
  };
  // An hour cannot run out within the test, so the pass that waits for the model has to be ended
  // by the failed load or by shutdown.
  o.model_wait = std::chrono::hours(1);
  IndexManager m(o);
  m.enable();
  gate.wait_reached();
  m.add_root(root_);
  ASSERT_TRUE(log_.wait([&] { return !m.status().empty(); }));
  // The loader is blocked inside the factory until the gate opens, so the gate is released before
  // shutdown.
  gate.release();
  m.shutdown();
  // Checked without polling: the waiting pass must have ended by the time shutdown returns.
  EXPECT_EQ(log_.count("[index] embedder unavailable — skipping " + root_.string()), 1u);
  m.add_root(root_ / "src");
  m.shutdown();
  EXPECT_FALSE(fs::exists(m.store_path(root_ / "src")));
  // The text leaves out the root, so a skip of any folder would count. The total staying at 1
  // shows that the later add_root ran no pass.
  EXPECT_EQ(log_.count("[index] embedder unavailable — skipping"), 1u);
}

TEST_F(ManagerTest, SustainedChurnPausesUntilQuiet) {
  IndexManagerOptions o = options();
  o.churn_busy = std::chrono::milliseconds(0);  // any batch counts as churn
  o.churn_quiet = 300ms;
  IndexManager m(o);
  m.enable();
  ASSERT_TRUE(log_.wait([&] { return m.is_ready(); }));
  m.add_root(root_);
  ASSERT_TRUE(live(m, root_));
  write(root_ / "one.rs", "fn one() {}\n");
  // The expected order is pause, then 300 ms without changes, then a full rescan that picks up
  // what was held back.
  ASSERT_TRUE(log_.wait_for_line("[index] sustained churn — indexing paused for " + root_.string() +
                                 " until quiet"));
  ASSERT_TRUE(log_.wait_for_line("[index] reconciling " + root_.string() + " with a full rescan"));
  ASSERT_TRUE(live(m, root_));
  EXPECT_EQ(m.status()[0].pending, 0u);
}

TEST_F(ManagerTest, ChangesWaitWhileAutoIndexIsOff) {
  auto m = start();
  m->add_root(root_);
  ASSERT_TRUE(live(*m, root_));
  m->set_auto_index(false);
  write(root_ / "held.rs", "fn held() {}\n");
  // Waiting for the pending count shows that the watcher has seen the file. Without it, the
  // missing file below could just mean that the event had not arrived yet.
  ASSERT_TRUE(log_.wait([&] { return m->status()[0].pending > 0; }));
  EXPECT_FALSE(has_file(*m, "held.rs"));
  m->set_auto_index(true);
  ASSERT_TRUE(log_.wait_for_line("[index] reconciling " + root_.string()));
  ASSERT_TRUE(log_.wait([&] { return has_file(*m, "held.rs") && m->status()[0].pending == 0; }));
}

TEST_F(ManagerTest, SettingsReachTheManager) {
  IndexManager m(options());
  IndexSettings settings;
  settings.enabled = false;
  settings.auto_index = false;
  settings.respect_gitignore = false;
  apply_index_settings(m, settings);
  EXPECT_FALSE(m.enabled());
  EXPECT_FALSE(m.auto_index());
  // This setting is read through a free function and not from the manager, so it outlives m.
  // Applying the defaults below also puts it back for later tests, and the EXPECT checks let the
  // test get that far after a failure.
  EXPECT_FALSE(respect_gitignore());
  apply_index_settings(m, IndexSettings{});
  EXPECT_TRUE(m.enabled());
  EXPECT_TRUE(respect_gitignore());
  EXPECT_TRUE(m.auto_index());
}

// The model, and the runtime download it may need, wait until indexing is on and a root
// is added.
TEST_F(ManagerTest, ModelLoadsOnlyForARootWhileIndexingIsOn) {
  IndexManagerOptions o = options();
  // Both managers below use copies of this factory, so the shared counter adds up the loads of
  // either one.
  auto loads = std::make_shared<std::atomic<int>>(0);
  o.make_embedder = [loads, model = model_]() -> kelmora_common::Result<std::shared_ptr<Embedder>> {
    ++*loads;
    return model;
  };
  IndexManager m(o);
  IndexSettings off;
  off.enabled = false;
  apply_index_settings(m, off);
  // Indexing is off, so the root is put aside without loading the model, and applying the same
  // settings again does not start it.
  m.add_root(root_);
  apply_index_settings(m, off);
  EXPECT_EQ(loads->load(), 0);
  EXPECT_FALSE(m.is_ready());

  IndexManager idle(o);
  apply_index_settings(idle, IndexSettings{});
  EXPECT_EQ(loads->load(), 0);  // on, but nothing to index

  apply_index_settings(m, IndexSettings{});  // the waiting root is added now
  ASSERT_TRUE(live(m, root_));
  // The folder is already covered by the live root, so it needs no second load.
  m.add_root(root_ / "src");
  EXPECT_EQ(loads->load(), 1);
  EXPECT_EQ(log_.count("[index] loading embedding model"), 1u);
}

TEST_F(ManagerTest, RelativeIndexFolderSwitchesIndexingOff) {
  IndexManagerOptions o = options();
  o.index_dir = "relative/index";
  IndexManager m(o);
  // The constructor alone decides this. With no absolute folder to write to, indexing is off and
  // store paths come out empty.
  EXPECT_FALSE(m.enabled());
  EXPECT_EQ(log_.count("[index] no config folder — indexing is off"), 1u);
  EXPECT_TRUE(m.store_path(root_).empty());
}

TEST(RootPaths, CanonicalFormsShareTheirFiles) {
  kelmora_common::testing::TempHome home;
  fs::path dir = home.root() / "proj";
  fs::create_directories(dir);
  EXPECT_EQ(root_key(canonical_root(dir)), root_key(canonical_root(dir.string() + "/")));
  EXPECT_EQ(root_key(canonical_root(dir)), root_key(canonical_root(dir / ".")));
  fs::path missing = home.root() / "missing";
  // A missing folder cannot be resolved on disk, so its spelling stays as given, and the two forms
  // get different keys.
  EXPECT_NE(root_key(canonical_root(missing)), root_key(canonical_root(missing.string() + "/")));
  // The key's length does not follow the path's: a path of two characters gives 16.
  EXPECT_EQ(root_key("/x").size(), 16u);
}

TEST(CollectWatchEvents, FiltersAndOrders) {
  kelmora_common::testing::TempHome home;
  fs::path root = home.root() / "r";
  write(root / ".kelmoraignore", "*.log\nout/\n");
  // A real folder is needed here, because the paths alone do not tell that the event for
  // existing_dir concerns a folder and not a file.
  fs::create_directories(root / "existing_dir");
  IgnoreMatcher matcher(root);
  // The ignore file has to be written before this, as its rules are loaded here.
  for (const auto& f : index_ignore_files(root)) matcher.add_file(f);
  using K = WatchEvent::Kind;
  std::vector<WatchEvent> events = {
      {K::Create, root / "a.rs"},
      {K::Remove, root / "a.rs"},
      {K::Remove, root / "b.rs"},
      {K::Create, root / "b.rs"},
      {K::Modify, root / "x/target/t.rs"},
      {K::Modify, root / "node_modules/m.js"},
      {K::Modify, root / "Build/keep.rs"},
      {K::Modify, root / "debug.log"},
      {K::Modify, root / "out/deep/o.rs"},
      {K::Create, root / "existing_dir"},
      {K::Metadata, root / "meta.rs"},
      {K::Access, root / "read.rs"},
      {K::Modify, home.root() / "elsewhere.rs"},
  };
  ChangeBatch batch;
  collect_watch_events(WatchResult(events), root, &matcher, batch);
  // The last event for a path wins, so b.rs, removed and then created, is changed. "Build" with a
  // capital is kept, while target and node_modules are dropped, target even below another folder.
  // The ignore rules, the plain folder, the metadata and access events and the path outside the
  // root account for the rest: 13 events leave 3 paths, relative to the root.
  EXPECT_EQ(batch.changed, (std::set<fs::path>{"b.rs", "Build/keep.rs"}));
  // a.rs was created and then removed, so it appears here and not in changed.
  EXPECT_EQ(batch.removed, (std::set<fs::path>{"a.rs"}));
}

}  // namespace
}  // namespace kelmora_index
