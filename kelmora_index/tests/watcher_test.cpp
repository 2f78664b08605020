/*
 * Runs DebouncedWatcher on real temporary folders and checks which events come out. The callback
 * handed to create sends each WatchResult into a channel, and the test thread takes results out
 * with timed receives until the expected path turns up or 30 seconds pass. Events are gathered
 * across batches, so the checks don't depend on how the watcher groups them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_index/watcher.hpp"
#include "support/fixture.hpp"

namespace kelmora_index {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = WatchEvent::Kind;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "w";
    // Made before the watch starts, so `sub` tests the initial recursion, while `new/deeper` in
    // the test below tests folders that appear later.
    fs::create_directories(dir_ / "sub");
    auto [tx, rx] = kelmora_common::make_channel<WatchResult>();
    rx_ = std::move(rx);
    auto w =
        DebouncedWatcher::create(100ms, [tx](WatchResult r) mutable { tx.send(std::move(r)); });
    ASSERT_TRUE(w);
    watcher_ = std::move(*w);
    ASSERT_TRUE(watcher_->watch_recursive(dir_));
  }

  // Events until one matches `kind` at `path`.
  bool saw(Kind kind, const fs::path& path) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Earlier events are searched first, because one batch may hold events that a later call
      // asks for. Nothing is taken out of seen_, so each expectation in a test needs a pair of
      // kind and path that hasn't occurred before.
      for (const auto& e : seen_) {
        if (e.kind == kind && e.path == path) return true;
      }
      auto r = rx_.recv_for(1s);
      // A second without a result isn't a failure; only the deadline ends the wait.
      if (!r) continue;
      if (auto* events = std::get_if<std::vector<WatchEvent>>(&*r)) {
        seen_.insert(seen_.end(), events->begin(), events->end());
      }
    }
    return false;
  }

  // Members are destroyed in reverse order, so the watcher goes before the receiver and the folder
  // it watches.
  kelmora_common::testing::TempHome home_;
  fs::path dir_;
  kelmora_common::Receiver<WatchResult> rx_;
  std::unique_ptr<DebouncedWatcher> watcher_;
  std::vector<WatchEvent> seen_;
};

TEST_F(WatcherTest, ReportsFileOperationsRecursively) {
  testing::write(dir_ / "sub/a.rs", "x\n");
  EXPECT_TRUE(saw(Kind::Create, dir_ / "sub/a.rs"));
  testing::write(dir_ / "sub/a.rs", "y\n");
  EXPECT_TRUE(saw(Kind::Modify, dir_ / "sub/a.rs"));
  fs::rename(dir_ / "sub/a.rs", dir_ / "b.rs");
  EXPECT_TRUE(saw(Kind::Remove, dir_ / "sub/a.rs"));
  EXPECT_TRUE(saw(Kind::Create, dir_ / "b.rs"));
  fs::remove(dir_ / "b.rs");
  EXPECT_TRUE(saw(Kind::Remove, dir_ / "b.rs"));
  // A folder created later is watched too.
  fs::create_directories(dir_ / "new/deeper");
  testing::write(dir_ / "new/deeper/c.rs", "z\n");
  EXPECT_TRUE(saw(Kind::Create, dir_ / "new/deeper/c.rs"));
}

TEST(Watcher, PrunedFoldersAreNotWatchedAndNewFoldersAre) {
  kelmora_common::testing::TempHome home;
  const auto root = home.root() / "tree";
  fs::create_directories(root / "node_modules/pkg");
  auto [tx, rx] = kelmora_common::make_channel<WatchResult>();
  WatchOptions options;
  // Looks at the last path component only, so a folder of this name is refused at any depth.
  options.descend = [](const fs::path& dir) { return dir.filename() != "node_modules"; };
  auto w = DebouncedWatcher::create(
      100ms, [tx](WatchResult r) mutable { tx.send(std::move(r)); }, std::move(options));
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch_recursive(root));

  fs::create_directories(root / "new/deeper");
  // The file in the pruned folder is written first, which gives a wrongly reported event its
  // chance to arrive before late.txt ends the loop.
  testing::write(root / "node_modules/pkg/index.js", "x\n");
  testing::write(root / "new/deeper/late.txt", "x\n");
  std::vector<fs::path> seen;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  auto has = [&](const fs::path& p) {
    return std::find(seen.begin(), seen.end(), p) != seen.end();
  };
  while (!has(root / "new/deeper/late.txt") && std::chrono::steady_clock::now() < deadline) {
    auto r = rx.recv_for(1s);
    if (!r) continue;
    if (auto* events = std::get_if<std::vector<WatchEvent>>(&*r)) {
      for (const auto& e : *events) seen.push_back(e.path);
    }
  }
  EXPECT_TRUE(has(root / "new/deeper/late.txt"));
  EXPECT_FALSE(has(root / "node_modules/pkg/index.js"));
}

TEST(Watcher, UnwatchableFolderFails) {
  auto w = DebouncedWatcher::create(100ms, [](WatchResult) {});
  ASSERT_TRUE(w);
  auto r = (*w)->watch_recursive("/nonexistent/kelmora/folder");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("PathNotFound"), std::string::npos);
}

}  // namespace
}  // namespace kelmora_index
