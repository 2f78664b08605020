/*
 * Covers logging in three steps: which level a filter gives a target, how a record is laid out as
 * text, and which records reach the sink. The filter and format tests work on local values, while
 * the last test changes the logger's shared filter and sink.
 */
#include "kelmora_common/log.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace kelmora_common {
namespace {

// One row: the directives in `spec`, added on top of the defaults, must give `target` the level
// `expected`.
struct FilterCase {
  const char* spec;
  const char* target;
  LogLevel expected;
};

class LogFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTest, LevelForTarget) {
  const FilterCase& c = GetParam();
  LogFilter filter;
  // Both calls go to one filter in this order, so the case's directives are applied over the
  // defaults.
  filter.add_directives(kDefaultLogFilter);
  filter.add_directives(c.spec);
  EXPECT_EQ(filter.level_for(c.target), c.expected) << "spec=" << c.spec << " target=" << c.target;
}

// The two rows with "kelmora=loud,other=info" belong together: the first shows that the bad
// directive leaves the default for kelmora in place, the second that the directive after it still
// counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilterTest,
    ::testing::Values(
        // The defaults alone.
        FilterCase{"", "kelmora::agent::controller", LogLevel::Info},
        FilterCase{"", "kelmora_persistence::writer", LogLevel::Info},
        FilterCase{"", "pembraui_core::core::app", LogLevel::Info},
        FilterCase{"", "pembraui::windowing", LogLevel::Info},
        FilterCase{"", "hyper::client", LogLevel::Warn},
        // "kelmora" is a plain prefix, so it also covers kelmora_terminal.
        FilterCase{"", "kelmora_terminal::parser", LogLevel::Info},
        // An override for the same target replaces the default one.
        FilterCase{"kelmora=debug", "kelmora::agent", LogLevel::Debug},
        FilterCase{"kelmora=off", "kelmora::agent", LogLevel::Off},
        // The longest matching target wins, whatever the order.
        FilterCase{"kelmora::agent=trace", "kelmora::agent::tools", LogLevel::Trace},
        FilterCase{"kelmora::agent=trace", "kelmora::terminal", LogLevel::Info},
        FilterCase{"kelmora_persistence=error", "kelmora_persistence::writer", LogLevel::Error},
        // A bare level replaces the default level only.
        FilterCase{"debug", "other", LogLevel::Debug},
        FilterCase{"debug", "kelmora::x", LogLevel::Info},
        // A bare target means everything for it.
        FilterCase{"mytarget", "mytarget::sub", LogLevel::Trace},
        // Case and blanks do not matter for levels; bad directives are skipped.
        FilterCase{" kelmora = DEBUG ", "kelmora::x", LogLevel::Debug},
        FilterCase{"kelmora=loud,other=info", "kelmora::x", LogLevel::Info},
        FilterCase{"kelmora=loud,other=info", "other", LogLevel::Info},
        FilterCase{",,", "other", LogLevel::Warn}));

TEST(LogFilter, ReportsDirectivesItCannotParse) {
  LogFilter filter;
  auto rejected = filter.add_directives("kelmora=loud,=info,a=b=c,x=warn");
  // The rejected directives come back as written and in order: an unknown level, a missing target
  // and a second equals sign. The valid `x=warn` beside them still takes effect.
  EXPECT_EQ(rejected, (std::vector<std::string>{"kelmora=loud", "=info", "a=b=c"}));
  EXPECT_EQ(filter.level_for("x"), LogLevel::Warn);
}

TEST(LogFilter, OffDisablesEveryLevel) {
  LogFilter filter;
  filter.add_directives("off");
  EXPECT_FALSE(filter.enabled(LogLevel::Error, "any"));
  // A later bare level replaces the earlier "off", so errors pass again while warnings, being less
  // severe, do not.
  filter.add_directives("error");
  EXPECT_TRUE(filter.enabled(LogLevel::Error, "any"));
  EXPECT_FALSE(filter.enabled(LogLevel::Warn, "any"));
}

TEST(LogRecord, FormatsTimeLevelTargetAndMessage) {
  // The 999 milliseconds check that the time is cut to the second, not rounded up to 10:00:01.
  auto t = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(10) +
           std::chrono::milliseconds(999);
  // The level is padded to five characters, as long as ERROR, so INFO is followed by two blanks
  // and the targets line up.
  EXPECT_EQ(format_log_record(LogLevel::Info, "kelmora::agent::controller", "started", t, false),
            "[2026-12-16T10:00:00Z INFO  kelmora::agent::controller] started");
  EXPECT_EQ(format_log_record(LogLevel::Error, "t", "x", t, false),
            "[2026-12-16T10:00:00Z ERROR t] x");
}

TEST(LogRecord, IndentsContinuationLines) {
  auto t = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2};
  // Continuation lines are set in by four blanks, so they cannot be taken for the head of a new
  // record.
  EXPECT_EQ(format_log_record(LogLevel::Warn, "k", "one\ntwo\nthree", t, false),
            "[2026-01-02T00:00:00Z WARN  k] one\n    two\n    three");
}

TEST(LogRecord, ColoursOnlyTheLevelWhenAsked) {
  auto t = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2};
  // The padding blank lies inside the coloured part, before the reset code.
  EXPECT_EQ(format_log_record(LogLevel::Warn, "k", "m", t, true),
            "[2026-01-02T00:00:00Z \x1b[33mWARN \x1b[0m k] m");
}

TEST(Log, WritesOnlyEnabledRecordsToTheSink) {
  std::mutex mutex;
  std::vector<std::string> records;
  set_log_sink_for_testing([&](std::string_view r) {
    std::lock_guard lock(mutex);
    records.emplace_back(r);
  });
  LogFilter filter;
  // "warn" sets the level for other targets and "kelmora=debug" lowers it for one prefix, so the
  // debug record passes while the info record for "other" is dropped.
  filter.add_directives("warn,kelmora=debug");
  set_log_filter(filter);

  log_debug("kelmora::x", "value {}", 42);
  log_info("other", "hidden");
  log_warn("other", "shown {}", "too");

  // The sink refers to local variables, so it is removed before the assertion below, which may
  // leave the test early.
  set_log_sink_for_testing(nullptr);
  ASSERT_EQ(records.size(), 2u);
  // Only the end is compared, because the record starts with the current time.
  EXPECT_TRUE(records[0].ends_with("DEBUG kelmora::x] value 42")) << records[0];
  EXPECT_TRUE(records[1].ends_with("WARN  other] shown too")) << records[1];
}

}  // namespace
}  // namespace kelmora_common
