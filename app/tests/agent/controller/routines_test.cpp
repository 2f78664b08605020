// The stateless routines other parts of the program call.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "kelmora/agent/controller/routines.hpp"

namespace kelmora::agent::controller {
namespace {

// Local time is UTC for the duration of a test.
class UtcZone {
 public:
  UtcZone() {
    // A copy is needed because setenv below may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty means TZ was not set at all. The destructor then removes it, since an empty value would
  // be a different setting.
  std::optional<std::string> saved_;
};

TEST(AllowanceResetLine, FormatsTheResetTimeInLocalTime) {
  UtcZone utc;
  struct Case {
    std::int64_t at;
    const char* line;
  };
  // Zero and negative times give the label alone. 45,000 s is 12.5 hours after midnight, hence
  // 12:30 PM, and 1,735,689,540 is one minute before a new year begins.
  const Case cases[] = {
      {0, "Weekly"},
      {-5, "Weekly"},
      {1, "Weekly  \u00b7  resets Jan 1, 12:00 AM"},
      {45'000, "Weekly  \u00b7  resets Jan 1, 12:30 PM"},
      {1'741'100'700, "Weekly  \u00b7  resets Mar 4, 3:05 PM"},
      {1'735'689'540, "Weekly  \u00b7  resets Dec 31, 11:59 PM"},
      // No calendar date that far out: the time text is empty.
      {std::numeric_limits<std::int64_t>::max(), "Weekly  \u00b7  resets "},
  };
  for (const auto& c : cases) EXPECT_EQ(allowance_reset_line("Weekly", c.at), c.line) << c.at;
}

TEST(StagedFileSummaries, NamesAndCountsOfTheFirstFiles) {
  std::vector<StagedFile> files = {
      {"src/app/main.rs", 12, 3}, {"README.md", 0, 0}, {"docs/", 1, 1}, {"a/..", 2, 0}, {"/", 0, 4},
      {"x/\xff.txt", 5, 5},       {"seven.txt", 7, 7}};
  // The limit of 6 drops the seventh file. Each path is cut to its last component, ignoring a
  // trailing slash; "a/.." and "/" have no usable name and stay whole, and the invalid byte
  // becomes U+FFFD.
  EXPECT_EQ(staged_file_summaries(files, 6),
            (std::vector<std::string>{"main.rs (+12/-3)", "README.md (+0/-0)", "docs (+1/-1)",
                                      "a/.. (+2/-0)", "/ (+0/-4)", "\ufffd.txt (+5/-5)"}));
  EXPECT_EQ(staged_file_summaries(files, 0).size(), 0u);
  EXPECT_EQ(staged_file_summaries({{"one", 1, 2}}, 6), (std::vector<std::string>{"one (+1/-2)"}));
}

}  // namespace
}  // namespace kelmora::agent::controller
