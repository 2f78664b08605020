// The pages the settings window links to (the account dashboard, the privacy policy, the
// documentation) with the services start-up hands the window: they open on the site the
// settings name, with nothing but the page's path in the address, and the web origin's
// environment variable does not move them.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kelmora/api/backend.hpp"
#include "settings_view_fixture.hpp"
#include "workspace/startup.hpp"

namespace kelmora::settings_window::testing {
namespace {

namespace sa = settings_action;

constexpr const char* kElsewhere = "http://127.0.0.1:9";

class WebLinksTest : public SettingsViewTest {
 protected:
  void SetUp() override {
    SettingsViewTest::SetUp();
    ::setenv(api::kWebOriginVariable, kElsewhere, 1);
  }
  void TearDown() override {
    ::unsetenv(api::kWebOriginVariable);
    SettingsViewTest::TearDown();
  }
  // Opens the window with the program's services and clicks each link.
  std::vector<std::string> opened_by(std::initializer_list<SettingsAction> actions) {
    services = std::make_shared<SettingsServices>(workspace::program_settings_services());
    auto opened = std::make_shared<std::vector<std::string>>();
    services->desktop.open_url = [opened](const std::string& url) { opened->push_back(url); };
    open();
    for (const auto& action : actions) act(action);
    return *opened;
  }
};

TEST_F(WebLinksTest, BillingOpensTheDashboardOfTheBuildsOriginWhateverTheEnvironmentSays) {
  ASSERT_TRUE(settings::AppSettings::save(settings::AppSettings{}));
  const auto opened = opened_by({sa::OpenBilling{}});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], api::settings_web_origin(std::nullopt) + "/dashboard");
  EXPECT_FALSE(opened[0].starts_with(kElsewhere)) << opened[0];
}

TEST_F(WebLinksTest, TheWebOriginSettingMovesEveryLink) {
  settings::AppSettings settings;
  settings.web_origin = "https://site.example.com/";
  ASSERT_TRUE(settings::AppSettings::save(settings));
  EXPECT_EQ(opened_by({sa::OpenBilling{}, sa::OpenPrivacyPolicy{}, sa::OpenDocumentation{}}),
            (std::vector<std::string>{"https://site.example.com/dashboard",
                                      "https://site.example.com/privacy",
                                      "https://site.example.com/docs"}));
}

}  // namespace
}  // namespace kelmora::settings_window::testing
