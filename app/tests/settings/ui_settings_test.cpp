/*
 * Checks how the stored onboarding flag and theme are parsed, written, loaded and deleted, and how
 * an environment variable changes what a load reports. The parsing test works on strings alone.
 * The other two hold a TempHome for their whole body, since saving, loading and deleting meet in
 * one file on disk.
 */
#include "settings/ui_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "settings/testing/hooks.hpp"

namespace kelmora::settings {
namespace {

using kelmora_common::testing::TempHome;

// Extra object keys are ignored, but the array form is positional, flag then theme, and must hold
// exactly two items. Nothing is converted: the string "true" is no flag and null is no theme.
TEST(UiSettings, BothKeysAreRequired) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"onboarding_completed": true, "theme_id": "light"})", true},
      {R"({"theme_id": "light", "onboarding_completed": false, "extra": 1})", true},
      {R"([true, "solarized"])", true},
      {R"({"theme_id": "light"})", false},
      {R"({"onboarding_completed": true})", false},
      {R"({"onboarding_completed": "true", "theme_id": "x"})", false},
      {R"({"onboarding_completed": true, "theme_id": null})", false},
      {R"([true])", false},
      {R"([true, "a", 1])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ui_settings(c.text).has_value(), c.ok) << c.text;
}

// The saved flag is true, so a false can only come from the variable. "on" does not count as a
// yes, nor does an empty value.
TEST(UiSettings, ShowOnboardingVariableOnlyEverClearsCompletion) {
  TempHome home;
  ASSERT_TRUE(UiSettings::complete_onboarding("light"));
  EXPECT_EQ(kelmora_common::read_file(ui_settings_path()).value(),
            "{\n  \"onboarding_completed\": true,\n  \"theme_id\": \"light\"\n}");
  struct Case {
    const char* value;
    bool completed;
  } cases[] = {{"TRUE", false}, {"Yes", false},  {"1", false}, {"0", true},
               {"no", true},    {"false", true}, {"on", true}, {"", true}};
  for (const auto& c : cases) {
    ::setenv("KELMORA_SHOW_ONBOARDING", c.value, 1);
    // The override is not written back: "0" reads true again right after "1" read false.
    UiSettings s = UiSettings::load();
    EXPECT_EQ(s.onboarding_completed, c.completed) << c.value;
    EXPECT_EQ(s.theme_id, "light");
  }
  ::unsetenv("KELMORA_SHOW_ONBOARDING");
}

TEST(UiSettings, DeletingForgetsOnboardingAndTheme) {
  TempHome home;
  // A missing file loads as the defaults instead of failing.
  EXPECT_EQ(UiSettings::load(), UiSettings{});
  ASSERT_TRUE(UiSettings::complete_onboarding("solarized"));
  EXPECT_EQ(UiSettings::load(), (UiSettings{true, "solarized"}));
  ASSERT_TRUE(UiSettings::delete_file());
  EXPECT_EQ(UiSettings::load(), (UiSettings{false, "dark"}));
}

}  // namespace
}  // namespace kelmora::settings
