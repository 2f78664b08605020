#include "kelmora/git_status/watcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "git_fixture.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::git_status {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 20s;

TEST(IsRelevantChange, GitFolderAndIgnoredFolders) {
  struct Case {
    const char* path;
    bool relevant;
  } cases[] = {
      {"/work/repo/src/main.rs", true},
      {"/work/repo/.git/HEAD", true},
      {"/work/repo/.git/index", true},
      {"/work/repo/.git/refs/heads/main", true},
      {"/work/repo/.git/index.lock", false},
      {"/work/repo/.git/FETCH_HEAD", false},
      {"/work/repo/.git/logs/HEAD", false},
      {"/work/repo/.git/objects/ab/cdef", false},
      {"/work/repo/node_modules/x/index.js", false},
      {"/work/repo/target/debug/app", false},
      {"/work/repo/web/.next/cache", false},
      {"/work/repo/Build/out.o", true},
      {"/work/repo/targets/a", true},
      // A checkout below a folder called build never signals work-tree changes...
      {"/home/u/build/repo/src/a.c", false},
      // ...but its git folder still does.
      {"/home/u/build/repo/.git/HEAD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_relevant_change(c.path), c.relevant) << c.path;
}

class RepoWatcher : public testing::GitFixture {
 protected:
  void start(const std::filesystem::path& dir, kelmora_common::Clock& clock) {
    auto [tx, rx] = kelmora_common::make_channel<GitChangeSignal>();
    signals_ = std::move(rx);
    thread_ = std::thread([dir, stop = stop_, tx = std::move(tx), &clock]() mutable {
      watch_repo(dir.string(), stop, std::move(tx), clock);
    });
    ASSERT_TRUE(log_.wait_for("[git-watch] watching "));
  }
  bool next_signal() { return signals_.recv_for(kDeadline).has_value(); }
  void TearDown() override {
    stop_->request();
    if (thread_.joinable()) thread_.join();
  }

  kelmora_common::testing::LogCapture log_;
  std::shared_ptr<WatchStop> stop_ = std::make_shared<WatchStop>();
  kelmora_common::Receiver<GitChangeSignal> signals_;
  std::thread thread_;
  kelmora_common::ManualClock clock_;  // holds fetches back unless a test moves it
};

TEST_F(RepoWatcher, FileChangesAndCommitsSignal) {
  auto repo = make_repo("r");
  write(repo / "f.txt", "1\n");
  commit_all(repo, "base");
  std::filesystem::create_directories(repo / "sub");
  start(repo / "sub", clock_);

  write(repo / "f.txt", "2\n");
  EXPECT_TRUE(next_signal());
  // A commit from another program moves HEAD's branch ref and the index.
  git(repo, {"commit", "-q", "-am", "second"});
  EXPECT_TRUE(next_signal());
}

// Outside a repository files come and go (a home folder, /tmp) without a status to
// show: only a repository made in the directory signals.
TEST_F(RepoWatcher, OutsideARepositoryOnlyANewRepositorySignals) {
  auto dir = root() / "plain";
  std::filesystem::create_directories(dir / "sub");
  // Reached through a link, as a shell's working directory may be.
  std::filesystem::create_directory_symlink(dir, root() / "link");
  start(root() / "link", clock_);
  write(dir / "a.txt", "x");
  ASSERT_TRUE(log_.wait_for(", none relevant"));
  write(dir / "sub" / "b.txt", "x");  // below the directory: not even watched
  git(dir, {"init", "-q"});
  EXPECT_TRUE(next_signal());
  EXPECT_EQ(signals_.try_recv().error(), kelmora_common::TryRecvError::Empty);
}

TEST_F(RepoWatcher, ARepositoryMadeInTheDirectoryIsThenWatchedWhole) {
  auto dir = root() / "plain";
  std::filesystem::create_directories(dir / "sub");
  start(dir, clock_);
  git(dir, {"init", "-q"});
  EXPECT_TRUE(next_signal());
  ASSERT_TRUE(log_.wait_for("[git-watch] watching ", 2, kDeadline))
      << "the new repository was never watched; log:\n"
      << log_.all();
  // Below the directory, which the first watch did not reach.
  write(dir / "sub" / "b.txt", "x");
  EXPECT_TRUE(next_signal());
}

TEST_F(RepoWatcher, FetchesAfterTenSecondsAndEveryFiveMinutes) {
  auto [origin, clone] = make_origin_and_clone();
  start(clone, clock_);
  clock_.advance(kFirstFetchDelay);
  EXPECT_TRUE(next_signal());
  clock_.advance(kFetchInterval);
  EXPECT_TRUE(next_signal());
}

TEST_F(RepoWatcher, StopFlagEndsTheThread) {
  auto repo = make_repo("r");
  start(repo, clock_);
  stop_->request();
  thread_.join();
  // The thread's sender is gone with it.
  EXPECT_FALSE(signals_.recv_for(kDeadline));
  EXPECT_TRUE(signals_.is_closed());
}

TEST_F(RepoWatcher, AStopWakesAWatcherAsleepUntilItsFirstFetch) {
  // On the real clock the first fetch, which signals, is 10 s away: a watcher that did
  // not wake for the stop would sleep until then, fetch and signal before it ended.
  auto [origin, clone] = make_origin_and_clone();
  start(clone, kelmora_common::real_clock());
  stop_->request();
  thread_.join();
  auto next = signals_.try_recv();
  ASSERT_FALSE(next.has_value()) << "the watcher fetched before it ended";
  EXPECT_EQ(next.error(), kelmora_common::TryRecvError::Closed);
}

TEST(RepoWatcherFailure, MissingDirectoryEndsAtOnceWithAWarning) {
  kelmora_common::testing::TempHome home;
  kelmora_common::testing::LogCapture log;
  auto [tx, rx] = kelmora_common::make_channel<GitChangeSignal>();
  auto stop = std::make_shared<WatchStop>();
  watch_repo((home.root() / "gone").string(), stop, std::move(tx));
  EXPECT_TRUE(log.wait_for("[git-watch] watch failed for " + (home.root() / "gone").string()));
  EXPECT_TRUE(rx.is_closed());
}

TEST_F(RepoWatcher, SpawnedWatcherRunsOnItsOwnNamedThread) {
  auto repo = make_repo("r");
  auto [tx, rx] = kelmora_common::make_channel<GitChangeSignal>();
  auto stop = spawn_repo_watcher(repo.string(), std::move(tx));
  ASSERT_TRUE(log_.wait_for("[git-watch] watching "));
  write(repo / "x.txt", "x");
  EXPECT_TRUE(rx.recv_for(kDeadline));
  stop->request();
  // The detached thread drops its sender when it ends.
  while (rx.recv_for(kDeadline)) {
  }
  EXPECT_TRUE(rx.is_closed());
}

}  // namespace
}  // namespace kelmora::git_status
