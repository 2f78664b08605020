/*
 * Tests the model that keeps a repository's status up to date through background loads. The model
 * hands its spawner a load and a completion, and the completion publishes the result to
 * subscribers and observers. Most tests use a spawner that runs tasks only on request, which lets
 * them act while a load is in flight; the last two use real threads and real repositories, one of
 * them together with the watcher. Spawners and recorders are declared before the model, because
 * its callbacks refer to them.
 */
#include "kelmora/git_status/status_model.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "git_fixture.hpp"
#include "kelmora/git_status/watcher.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora::git_status {
namespace {

// Holds spawned tasks until the test runs them, so a load can be kept "in flight".
class QueuedSpawner final : public TaskSpawner {
 public:
  void spawn(std::move_only_function<void()> work,
             std::move_only_function<void()> complete) override {
    tasks_.push_back({std::move(work), std::move(complete)});
  }
  std::size_t pending() const { return tasks_.size(); }
  // Runs the oldest task, load first and completion second, on the calling thread. The queue must
  // not be empty. The task is taken off before it runs because its completion may spawn the next
  // load, which must be what pending() then counts.
  void run_next() {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task.first();
    task.second();
  }

 private:
  std::deque<std::pair<std::move_only_function<void()>, std::move_only_function<void()>>> tasks_;
};

// Runs work on a real thread and posts the completion to a channel that the test
// thread drains, the way the UI's executor does.
class ThreadSpawner final : public TaskSpawner {
 public:
  ThreadSpawner() { std::tie(tx_, rx_) = kelmora_common::make_channel<Completion>(); }
  // A std::thread destroyed while still joinable ends the program, so each one is joined here.
  ~ThreadSpawner() override {
    for (auto& t : threads_) t.join();
  }
  void spawn(std::move_only_function<void()> work,
             std::move_only_function<void()> complete) override {
    threads_.emplace_back(
        [tx = tx_, work = std::move(work), complete = std::move(complete)]() mutable {
          // The completion is sent only after the work has returned, so whoever receives it finds
          // the load finished.
          work();
          tx.send(std::move(complete));
        });
  }
  // Waits for one completion and runs it on the caller's thread, which keeps the model's changes
  // there. False means that none arrived before the deadline.
  bool run_one(std::chrono::seconds deadline) {
    auto done = rx_.recv_for(deadline);
    if (!done) return false;
    (*done)();
    return true;
  }

 private:
  using Completion = std::move_only_function<void()>;
  kelmora_common::Sender<Completion> tx_;
  kelmora_common::Receiver<Completion> rx_;
  std::vector<std::thread> threads_;
};

// What a test saw: the loader callback fills loads, subscribe() feeds events and observe() counts
// notifications.
struct Recorder {
  std::vector<std::filesystem::path> loads;
  std::vector<GitRepoStatusModel::StatusEvent> events;
  int notifications = 0;
};

GitRepoStatus status_on(const std::string& branch) {
  GitRepoStatus s;
  s.branch = branch;
  // The repeated "a" tells the list from the set: staged_path_set() must give just "a" and "b".
  s.staged_paths = {"a", "b", "a"};
  return s;
}

TEST(GitRepoStatusModel, LoadsOnCreationAndReportsTheResult) {
  QueuedSpawner spawner;
  Recorder rec;
  GitRepoStatusModel model("/repo/a", spawner, [&](const std::filesystem::path& dir) {
    rec.loads.push_back(dir);
    return std::optional(status_on("main"));
  });
  model.subscribe([&](const auto& e) { rec.events.push_back(e); });
  model.observe([&] { ++rec.notifications; });
  // The constructor has already spawned the load, but the queue holds it. That is also why
  // callbacks registered after construction still see the first result.
  EXPECT_TRUE(model.loading());
  EXPECT_FALSE(model.git_branch_name());
  EXPECT_TRUE(model.staged_path_set().empty());

  spawner.run_next();
  EXPECT_FALSE(model.loading());
  EXPECT_EQ(rec.loads, (std::vector<std::filesystem::path>{"/repo/a"}));
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].path, "/repo/a");
  EXPECT_EQ(rec.events[0].status, status_on("main"));
  EXPECT_EQ(rec.notifications, 1);
  EXPECT_EQ(model.git_branch_name(), "main");
  EXPECT_EQ(model.staged_path_set(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(spawner.pending(), 0u);
}

// Ten refreshes arrive while the first load is in flight. They only mark a refresh as pending, and
// when the load completes a single reload follows: two loads and two notifications in all.
TEST(GitRepoStatusModel, RefreshesDuringALoadCollapseIntoOneReloadOfTheSameDirectory) {
  QueuedSpawner spawner;
  Recorder rec;
  GitRepoStatusModel model("/repo/a", spawner, [&](const std::filesystem::path& dir) {
    rec.loads.push_back(dir);
    return std::optional(status_on("main"));
  });
  model.observe([&] { ++rec.notifications; });
  model.refresh("/repo/b");
  for (int i = 0; i < 9; ++i) model.refresh("/repo/a");
  EXPECT_TRUE(model.refresh_pending());
  EXPECT_EQ(spawner.pending(), 1u);

  spawner.run_next();
  // The reload started at once, for the directory that was loading.
  EXPECT_TRUE(model.loading());
  EXPECT_FALSE(model.refresh_pending());
  ASSERT_EQ(spawner.pending(), 1u);
  spawner.run_next();
  EXPECT_EQ(rec.loads, (std::vector<std::filesystem::path>{"/repo/a", "/repo/a"}));
  EXPECT_EQ(rec.notifications, 2);
  EXPECT_EQ(spawner.pending(), 0u);

  // With no load in flight, a refresh starts at once and the model moves to the new directory.
  model.refresh("/repo/b");
  spawner.run_next();
  EXPECT_EQ(rec.loads.back(), "/repo/b");
  EXPECT_EQ(model.git_repo_root(), "/repo/b");
}

TEST(GitRepoStatusModel, LoadsWaitForTheOperationsOnTheRepositoryAndNoneReadsAcrossOne) {
  QueuedSpawner spawner;
  Recorder rec;
  // Held by pointer so that the test can destroy the model while an operation's handle is still
  // alive.
  auto model = std::make_unique<GitRepoStatusModel>("/repo/a", spawner,
                                                    [&](const std::filesystem::path& dir) {
                                                      rec.loads.push_back(dir);
                                                      return std::optional(status_on("main"));
                                                    });
  model->subscribe([&](const auto& e) { rec.events.push_back(e); });
  // An operation begins while the first load runs: that load may have read the index
  // halfway through the change, so it is set aside.
  auto stage = model->begin_operation();
  spawner.run_next();
  EXPECT_TRUE(rec.events.empty());
  // The load that overlapped the operation leaves no trace: no event, no count and no snapshot. No
  // replacement is queued yet either, since the operation is still running.
  EXPECT_EQ(model->loads_taken(), 0u);
  EXPECT_FALSE(model->git_status_snapshot());
  EXPECT_EQ(spawner.pending(), 0u);
  // The watcher's refreshes while operations run start nothing, however many come.
  model->refresh("/repo/a");
  auto commit = model->begin_operation();
  model->refresh("/repo/a/sub");
  // Resetting a handle ends its operation. The second one is still running, so the waiting refresh
  // stays put.
  stage.reset();
  EXPECT_EQ(spawner.pending(), 0u);
  EXPECT_EQ(model->operations_running(), 1u);
  // The last one to end starts one load, of the directory asked for last.
  commit.reset();
  ASSERT_EQ(spawner.pending(), 1u);
  spawner.run_next();
  EXPECT_EQ(rec.loads.back(), "/repo/a/sub");
  ASSERT_EQ(rec.events.size(), 1u);
  // Two loads ran, but only the one that no operation overlapped counts as taken.
  EXPECT_EQ(model->loads_taken(), 1u);
  EXPECT_EQ(spawner.pending(), 0u);
  // An operation without refreshes meanwhile leaves no load behind, and one that outlives
  // the model ends without touching it.
  model->begin_operation().reset();
  EXPECT_EQ(spawner.pending(), 0u);
  auto late = model->begin_operation();
  model.reset();
  late.reset();
}

// The loader reads fail by reference, so the first load succeeds and the second returns nothing.
// Subscribers still get an event, with an empty status, and the earlier "main" snapshot is dropped
// instead of being kept as stale data.
TEST(GitRepoStatusModel, FailedLoadClearsTheStatusAndStillReports) {
  QueuedSpawner spawner;
  bool fail = false;
  Recorder rec;
  GitRepoStatusModel model("/r", spawner, [&](const std::filesystem::path&) {
    return fail ? std::nullopt : std::optional(status_on("main"));
  });
  model.subscribe([&](const auto& e) { rec.events.push_back(e); });
  spawner.run_next();
  fail = true;
  model.refresh("/r");
  spawner.run_next();
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_FALSE(rec.events[1].status);
  EXPECT_FALSE(model.git_status_snapshot());
}

// The model leaves its block with the first load still queued. Running that task afterwards calls
// both its work and its completion, and neither may use the destroyed model. loads is declared
// outside the block because it is read after the model has gone.
TEST(GitRepoStatusModel, CompletionAfterTheModelIsGoneChangesNothing) {
  QueuedSpawner spawner;
  int loads = 0;
  {
    GitRepoStatusModel model("/r", spawner, [&](const std::filesystem::path&) {
      ++loads;
      return std::optional(status_on("main"));
    });
  }
  spawner.run_next();
  EXPECT_EQ(loads, 0);  // the abandoned task skips its load
}

using GitRepoStatusModelWithGit = testing::GitFixture;

TEST_F(GitRepoStatusModelWithGit, LoadsARealRepositoryOffTheCallingThread) {
  auto repo = make_repo("r");
  write(repo / "f.txt", "1\n");
  commit_all(repo, "base");
  write(repo / "f.txt", "1\n2\n");

  ThreadSpawner spawner;
  const auto caller = std::this_thread::get_id();
  std::thread::id loader_thread;
  GitRepoStatusModel model(repo, spawner, [&](const std::filesystem::path& dir) {
    loader_thread = std::this_thread::get_id();
    return load_repo_status(dir);
  });
  // The model changes only when this call runs the completion. Receiving it also orders the
  // worker's write to loader_thread before the read below.
  ASSERT_TRUE(spawner.run_one(std::chrono::seconds(30)));
  EXPECT_NE(loader_thread, caller);
  ASSERT_TRUE(model.git_status_snapshot());
  EXPECT_EQ(model.git_branch_name(), "main");
  EXPECT_EQ(model.git_status_snapshot()->added, 1u);
}

TEST_F(GitRepoStatusModelWithGit, WatcherSignalsRefreshTheStatusAfterRealChanges) {
  auto repo = make_repo("r");
  write(repo / "f.txt", "1\n");
  commit_all(repo, "base");
  ThreadSpawner spawner;
  GitRepoStatusModel model(repo, spawner);
  // Takes in the load from construction first, so that the later result can only come from the
  // refresh.
  ASSERT_TRUE(spawner.run_one(std::chrono::seconds(30)));
  ASSERT_EQ(model.git_status_snapshot()->changed, 0u);

  kelmora_common::testing::LogCapture log;
  auto [tx, signals] = kelmora_common::make_channel<GitChangeSignal>();
  auto stop = std::make_shared<WatchStop>();
  kelmora_common::ManualClock clock;  // no fetch during the test
  // The thread refers to repo, stop and clock on this stack frame, so it has to be joined before
  // they go out of scope. The sender is moved in and belongs to the thread.
  std::thread watcher(
      [&, tx = std::move(tx)]() mutable { watch_repo(repo.string(), stop, std::move(tx), clock); });
  // The file must not change before the watch is in place, or the change could go unnoticed and no
  // signal would come.
  ASSERT_TRUE(log.wait_for("[git-watch] watching "));

  // What the terminal view does with each signal: refresh for its directory.
  write(repo / "f.txt", "1\n2\n3\n");
  // The signal itself does not touch the model; the refresh and the completion that follow bring
  // in the new status.
  ASSERT_TRUE(signals.recv_for(std::chrono::seconds(20)));
  model.refresh(repo);
  ASSERT_TRUE(spawner.run_one(std::chrono::seconds(30)));
  ASSERT_TRUE(model.git_status_snapshot());
  EXPECT_EQ(model.git_status_snapshot()->unstaged, 1u);
  // The file went from one line to three, so two lines were added to the committed version.
  EXPECT_EQ(model.git_status_snapshot()->added, 2u);

  // The stop request has to come before the join, which would otherwise wait for a watcher that is
  // still running.
  stop->request();
  watcher.join();
}

}  // namespace
}  // namespace kelmora::git_status
