/*
 * Checks two helpers behind the onboarding feature list: the text of a row's number badge, and the
 * building of rows into a vector that successive calls share.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/src/onboarding_pages.hpp"

namespace kelmora::setup {
namespace {

TEST(OnboardingFeatureRows, BadgesReadAtLeastTwoDigitsAndNeverCut) {
  const struct {
    std::size_t number;
    const char* label;
  } cases[] = {{1, "01"}, {9, "09"}, {10, "10"}, {100, "100"}};
  for (const auto& c : cases) EXPECT_EQ(feature_badge_label(c.number), c.label) << c.number;
}

TEST(OnboardingFeatureRows, EachEntryAppendsOneRowAfterThoseThereAndNoneAppendsNothing) {
  const OnboardingFeature features[] = {{"One", "first"}, {"Two", "second"}};
  const OnboardingLook look;
  std::vector<pembraui_core::elements::ElementPtr> rows;
  // Each result serves as the next call's second argument: two entries from 0 give 2, and two more
  // from 2 give 4.
  EXPECT_EQ(onboarding_feature_rows({}, 0, look, rows), 0u);
  EXPECT_EQ(onboarding_feature_rows(features, 0, look, rows), 2u);
  EXPECT_EQ(onboarding_feature_rows(features, 2, look, rows), 4u);
  for (const auto& row : rows) EXPECT_NE(row, nullptr);
}

}  // namespace
}  // namespace kelmora::setup
