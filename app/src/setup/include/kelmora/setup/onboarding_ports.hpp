#pragma once

// The onboarding flow's services as the program provides them: the sign-in manager, the
// clipboard, the browser and the UI settings file.

#include <functional>
#include <string>

#include "kelmora/setup/onboarding_state.hpp"

namespace kelmora::auth {
class AuthManager;
}

namespace kelmora::setup {

// What the window's root hands the flow. Without a sign-in manager "Continue with
// browser" says sign-in is unavailable; without a clipboard, copying does nothing and
// pasting finds it empty.
struct OnboardingServices {
  auth::AuthManager* auth = nullptr;
  std::function<std::string()> read_clipboard;
  std::function<void(std::string)> write_clipboard;
  float terminal_font_size = 0;  // 0: unset
};

class ServiceOnboardingPorts final : public OnboardingPorts {
 public:
  ServiceOnboardingPorts(OnboardingServices services,
                         std::function<void(const std::string&)> open_url)
      : services_(std::move(services)), open_url_(std::move(open_url)) {}

  const OnboardingServices& services() const { return services_; }

  std::string start_browser_sign_in() override;
  void cancel_browser_sign_in() override;
  std::optional<std::string> pending_sign_in_state() const override;
  // Sign-in data the user pasted.
  void complete_sign_in(auth::SignInData data) override;
  void report_sign_in_data_error(const kelmora_common::Error& error) override;
  void open_url(const std::string& url) override;
  void write_clipboard(const std::string& text) override;
  std::string read_clipboard() override;
  kelmora_common::Result<void> save_choice(const std::string& theme_id) override;

 private:
  OnboardingServices services_;
  std::function<void(const std::string&)> open_url_;
};

}  // namespace kelmora::setup
