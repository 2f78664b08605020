/*
 * Checks the scan of tool output for problems: first how a single line is classified as error,
 * warning or neither, then how a log collects such lines without repeats and up to a fixed limit.
 */
#include <gtest/gtest.h>

#include "kelmora/agent/pipeline/issue_scan.hpp"

namespace kelmora::agent::pipeline {
namespace {

// Matching ignores ASCII case, and a line with both signs is an error even when the warning comes
// first. "errors: 3" is no error sign, so that line falls through to its warning.
TEST(IssueScanTest, ClassifiesLines) {
  struct Case {
    const char* line;
    std::optional<IssueSeverity> severity;
  } cases[] = {
      {"  ERROR: disk full  ", IssueSeverity::Error},
      {"error[E0308]: mismatched types", IssueSeverity::Error},
      {"Error something broke", IssueSeverity::Error},
      {"errors were found", std::nullopt},
      {"errors: 3, warning: see above", IssueSeverity::Warning},
      {"npm WARN deprecated", std::nullopt},
      {"warn: old api", IssueSeverity::Warning},
      {"(node:1) ExperimentalWarning: fetch", IssueSeverity::Warning},
      {"warning: unused; error: fatal", IssueSeverity::Error},
      {"Traceback (most recent call last):", IssueSeverity::Error},
      {"thread 'main' panicked at src/main.rs", std::nullopt},
      {"goroutine 1 panic: oops", IssueSeverity::Error},
      {" e: ", std::nullopt},
      {"ÉRROR: accented capitals are lowered too", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_output_line(c.line), c.severity) << c.line;
}

TEST(IssueScanTest, RecordsEachLineOnceUpToTwenty) {
  IssueLog log;
  // Times are built by hand, so the five seconds between the calls are exact.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(1);
  std::vector<std::string> first{"  Error: A  ", "fine", "warning: B"};
  EXPECT_TRUE(record_output_issues(log, first, t0));
  ASSERT_EQ(log.issues.size(), 2u);
  EXPECT_EQ(log.issues[0].text, "Error: A");
  EXPECT_EQ(log.issues[1].severity, IssueSeverity::Warning);

  const auto t1 = t0 + std::chrono::seconds(5);
  // Padded with other white space (no-break space, ideographic space) it is the same line.
  std::vector<std::string> again{
      "\xC2\xA0"
      "Error: A\xE3\x80\x80"};
  EXPECT_FALSE(record_output_issues(log, again, t1));
  // A repeat returns false, adds nothing and keeps the time of the first sighting.
  EXPECT_EQ(log.seen_issue_lines.at("Error: A"), t0);

  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("error: " + std::to_string(i));
  EXPECT_TRUE(record_output_issues(log, many, t1));
  ASSERT_EQ(log.issues.size(), 20u);
  // Two issues are already stored, so 18 of the 25 fit, "error: 0" to "error: 17". After that even
  // a new line is turned away and the call returns false.
  EXPECT_EQ(log.issues.back().text, "error: 17");
  std::vector<std::string> later{"error: new"};
  EXPECT_FALSE(record_output_issues(log, later, t1));
  std::vector<std::string> nothing{"all good"};
  EXPECT_FALSE(record_output_issues(log, nothing, t1));
}

}  // namespace
}  // namespace kelmora::agent::pipeline
