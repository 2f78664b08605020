#include "kelmora/setup/onboarding_ports.hpp"

#include "kelmora/auth/manager.hpp"
#include "settings/ui_settings.hpp"

namespace kelmora::setup {

std::string ServiceOnboardingPorts::start_browser_sign_in() {
  return services_.auth ? services_.auth->start_browser_sign_in() : std::string();
}

void ServiceOnboardingPorts::cancel_browser_sign_in() {
  if (services_.auth) services_.auth->cancel_browser_sign_in();
}

std::optional<std::string> ServiceOnboardingPorts::pending_sign_in_state() const {
  return services_.auth ? services_.auth->pending_state() : std::nullopt;
}

void ServiceOnboardingPorts::complete_sign_in(auth::SignInData data) {
  if (services_.auth) services_.auth->complete_sign_in(std::move(data), /*pasted=*/true);
}

void ServiceOnboardingPorts::report_sign_in_data_error(const kelmora_common::Error& error) {
  if (services_.auth) services_.auth->report_sign_in_data_error(error);
}

void ServiceOnboardingPorts::open_url(const std::string& url) {
  if (open_url_) open_url_(url);
}

void ServiceOnboardingPorts::write_clipboard(const std::string& text) {
  if (services_.write_clipboard) services_.write_clipboard(text);
}

std::string ServiceOnboardingPorts::read_clipboard() {
  return services_.read_clipboard ? services_.read_clipboard() : std::string();
}

kelmora_common::Result<void> ServiceOnboardingPorts::save_choice(const std::string& theme_id) {
  return settings::UiSettings::complete_onboarding(theme_id);
}

}  // namespace kelmora::setup
