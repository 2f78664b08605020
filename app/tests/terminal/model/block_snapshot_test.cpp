// A command block carried out of its session and made live again in another: its state,
// times and lines survive, and it always comes back finished.

#include "kelmora/terminal/model/block_snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::terminal::model {
namespace {

using namespace std::chrono_literals;

// The wall clock is a fixed number, so the expected start times can be worked out exactly; only
// the steady clock is read for real.
constexpr std::int64_t kNowMs = 1'800'000'000'000;

// A line of one span with both optional fields unset, enough for tests that compare only text.
OutputLine line(std::string text) {
  OutputLine l;
  l.spans.push_back({std::move(text), std::nullopt, std::nullopt});
  return l;
}

std::vector<OutputLine> lines(int count) {
  std::vector<OutputLine> out;
  for (int i = 0; i < count; ++i) out.push_back(line("line " + std::to_string(i)));
  return out;
}

// The status and the start instant vary between tests; the remaining values are fixed, and the
// copy test looks for them literally. The id 7 differs from every id the tests restore under, so
// an id carried over by mistake would show.
Block finished_block(BlockStatus status, Instant created) {
  Block b;
  b.id = 7;
  b.command = "make test";
  b.cwd = "/work/repo";
  b.status = status;
  b.created_at = created;
  b.duration_ms = 1500;
  b.expanded = false;
  b.bookmarked = true;
  b.output = std::make_shared<const std::vector<OutputLine>>(lines(3));
  return b;
}

TEST(BlockSnapshot, ExitStateTravelsAndComesBackEnded) {
  struct Case {
    const char* name;
    BlockStatus live;
    SnapshotStatus status;
    std::optional<std::int32_t> code;
    BlockStatus restored;
  };
  // Each row gives the live status, what is stored for it, and what comes back. Running, pending
  // and stopped all fold into a stored Running without a code, and that comes back as stopped. A
  // finish without a code is stored as Success but keeps its missing code, so it doesn't turn into
  // exit 0.
  const Case cases[] = {
      {"finished without a code", BlockStatus::finished(std::nullopt), SnapshotStatus::Success,
       std::nullopt, BlockStatus::finished(std::nullopt)},
      {"exit 0", BlockStatus::finished(0), SnapshotStatus::Success, 0, BlockStatus::finished(0)},
      {"exit 2", BlockStatus::finished(2), SnapshotStatus::Error, 2, BlockStatus::finished(2)},
      {"running", BlockStatus::running(), SnapshotStatus::Running, std::nullopt,
       BlockStatus::stopped()},
      {"pending", BlockStatus{}, SnapshotStatus::Running, std::nullopt, BlockStatus::stopped()},
      {"stopped", BlockStatus::stopped(), SnapshotStatus::Running, std::nullopt,
       BlockStatus::stopped()},
  };
  // One steady reading is paired with kNowMs in both directions, so the block's age is zero and
  // time plays no part in these cases.
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto snap = BlockSnapshot::of_block(finished_block(c.live, now), now, kNowMs);
    EXPECT_EQ(snap.status, c.status);
    EXPECT_EQ(snap.exit_code, c.code);
    EXPECT_FALSE(snap.row);
    const auto back = block_from_snapshot(snap, 40, now, kNowMs);
    EXPECT_EQ(back.status, c.restored);
    // A block restored from a running one runs no more, and is stored as it came.
    EXPECT_TRUE(back.status.is_finished());
    // The second trip matters for the last three rows: a stopped block counts as finished, yet it
    // must be stored as Running again and not as Success.
    EXPECT_EQ(BlockSnapshot::of_block(back, now, kNowMs).status, c.status);
  }
}

// A failure must not turn into a success because its code is missing: 1 stands in for it, and the
// status and the context have to agree on that.
TEST(BlockSnapshot, AnErrorWithoutACodeRestoresWithExitCodeOne) {
  BlockSnapshot snap;
  snap.status = SnapshotStatus::Error;
  const auto back = block_from_snapshot(snap, 1, std::chrono::steady_clock::now(), kNowMs);
  EXPECT_EQ(back.status, BlockStatus::finished(1));
  ASSERT_TRUE(back.context);
  EXPECT_EQ(back.context->exit_code, 1);
}

TEST(BlockSnapshot, TextsFlagsAndLinesAreCopiesOfTheBlock) {
  const auto now = std::chrono::steady_clock::now();
  const auto block = finished_block(BlockStatus::finished(0), now);
  auto snap = BlockSnapshot::of_block(block, now, kNowMs);
  EXPECT_EQ(snap.command, "make test");
  EXPECT_EQ(snap.cwd, "/work/repo");
  EXPECT_EQ(snap.duration_ms, 1500u);
  EXPECT_FALSE(snap.expanded);
  EXPECT_TRUE(snap.bookmarked);
  ASSERT_EQ(snap.output.size(), 3u);
  // Editing the snapshot must leave the source block's own line alone. The new text also marks the
  // snapshot as the source of whatever the restored blocks show below.
  snap.output[0] = line("changed");
  EXPECT_EQ(block.output->line(0).text(), "line 0");

  // The same snapshot joins two sessions under different ids with the same content.
  const auto a = block_from_snapshot(snap, 3, now, kNowMs);
  const auto b = block_from_snapshot(snap, 90, now, kNowMs);
  EXPECT_EQ(a.id, 3u);
  EXPECT_EQ(b.id, 90u);
  for (const auto* restored : {&a, &b}) {
    EXPECT_EQ(restored->command, "make test");
    EXPECT_EQ(restored->cwd, "/work/repo");
    EXPECT_EQ(restored->duration_ms, 1500u);
    EXPECT_FALSE(restored->expanded);
    EXPECT_TRUE(restored->bookmarked);
    ASSERT_EQ(restored->output->size(), 3u);
    EXPECT_EQ(restored->output->line(0).text(), "changed");
    // A restored block has its stored lines and no terminal behind them.
    EXPECT_FALSE(restored->terminal);
    ASSERT_TRUE(restored->context);
    // The context is built for the new id, 3 or 90, and its text is joined from the restored lines
    // with no newline after the last.
    EXPECT_EQ(restored->context->block_id, restored->id);
    EXPECT_EQ(restored->context->output_text, "changed\nline 1\nline 2");
  }
}

TEST(BlockSnapshot, OnlyTheLastThousandLinesAreKept) {
  const auto now = std::chrono::steady_clock::now();
  // 1000 is the longest output that loses nothing, and 2500 has to lose its start.
  for (int count : {1000, 2500}) {
    BlockSnapshot snap;
    snap.output = lines(count);
    const auto back = block_from_snapshot(snap, 1, now, kNowMs);
    ASSERT_EQ(back.output->size(), 1000u) << count;
    EXPECT_EQ(back.output->line(0).text(), "line " + std::to_string(count - 1000));
    EXPECT_EQ(back.output->line(999).text(), "line " + std::to_string(count - 1));
  }
}

// A restored block shorter than the kept length is whole; one at the limit or beyond is
// shown as cut, since the stored lines cannot tell a cut block from one exactly that long.
TEST(BlockSnapshot, ARestoredBlockAtTheLimitIsShownAsCut) {
  const auto now = std::chrono::steady_clock::now();
  // The pairs 999 and 1000 sit on either side of the limit, so a comparison that is off by one
  // fails here.
  for (const auto& [count, cut] :
       {std::pair{3, false}, std::pair{999, false}, std::pair{1000, true}, std::pair{2500, true}}) {
    BlockSnapshot snap;
    snap.output = lines(count);
    EXPECT_EQ(block_from_snapshot(snap, 1, now, kNowMs).output->start_cut(), cut) << count;
  }
}

// A steady clock instant has no meaning in another process, so the snapshot stores the start as
// Unix milliseconds, worked out from the block's age. Restoring turns that back into an age and
// subtracts it from the reader's steady clock.
TEST(BlockSnapshot, StartTimeIsWallClockBothWays) {
  const auto now = std::chrono::steady_clock::now();
  const auto snap =
      BlockSnapshot::of_block(finished_block(BlockStatus::finished(0), now - 90s), now, kNowMs);
  EXPECT_EQ(snap.started_at_unix_ms, kNowMs - 90'000);

  // Restored a minute later by the wall clock: the block began 150 s before.
  const auto later = now + 60s;
  // The age is (kNowMs + 60,000) - (kNowMs - 90,000) = 150,000 ms. Since later is now + 60 s, the
  // result is now - 90 s, the very instant the block was created with.
  EXPECT_EQ(block_from_snapshot(snap, 1, later, kNowMs + 60'000).created_at, later - 150s);

  struct Case {
    const char* name;
    std::int64_t started_at;
  };
  // None of these start times gives a usable age, so the block counts as created at the moment of
  // restoring. Taken literally, zero would make it decades old, and a future start would put its
  // creation after now.
  for (const Case& c :
       {Case{"in the future", kNowMs + 5'000}, Case{"zero", 0}, Case{"negative", -20}}) {
    SCOPED_TRACE(c.name);
    BlockSnapshot s;
    s.started_at_unix_ms = c.started_at;
    EXPECT_EQ(block_from_snapshot(s, 1, now, kNowMs).created_at, now);
  }
}

}  // namespace
}  // namespace kelmora::terminal::model
