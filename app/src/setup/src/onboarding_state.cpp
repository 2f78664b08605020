#include "kelmora/setup/onboarding_state.hpp"

#include <fmt/format.h>

#include "kelmora_common/log.hpp"

namespace kelmora::setup {
namespace {

constexpr std::string_view kOnboardingStateLog = "kelmora::setup::onboarding_state";

using Kind = OnboardingAction::Kind;

constexpr OnboardingOutcome kRedraw{true, std::nullopt};

// Saves the choice and ends the flow. A pending browser sign-in is abandoned first: the
// user has left the sign-in page, and nothing would show its outcome any more. A failed
// save is shown once on the page; finishing again goes on without the file, and the next
// start shows onboarding again.
OnboardingOutcome finish(OnboardingState& state, OnboardingPorts& ports) {
  if (state.awaiting_browser || ports.pending_sign_in_state()) {
    ports.cancel_browser_sign_in();
    state.awaiting_browser = false;
  }
  if (auto saved = ports.save_choice(state.selected_theme); !saved) {
    kelmora_common::log_warn(kOnboardingStateLog, "saving the onboarding choice failed: {}",
                             saved.error().message());
    if (!state.save_failure_shown) {
      state.save_failure_shown = true;
      state.error = fmt::format(
          "Could not save your choice ({}). Continue again to open the terminal anyway; "
          "onboarding will show at the next start.",
          saved.error().message());
      return kRedraw;
    }
  }
  return {false, state.selected_theme};
}

void paste_callback(OnboardingState& state, OnboardingPorts& ports) {
  // The clipboard port hands over plain text only, so there is no HTML part to search.
  auto text = auth::clipboard_sign_in_text({ports.read_clipboard(), std::nullopt});
  if (!text) {
    state.error = std::string(kEmptyClipboardMessage);
    return;
  }
  state.error.reset();
  auto data = auth::parse_sign_in_data(*text);
  if (!data) {
    ports.report_sign_in_data_error(data.error());
    return;
  }
  // A callback carries the state of the sign-in it ends; one from another sign-in (an
  // old tab, another machine's link) must not sign this program in.
  if (const auto* callback = std::get_if<auth::CallbackData>(&*data)) {
    const auto pending = ports.pending_sign_in_state();
    if (!pending || callback->state != *pending) {
      state.error = std::string(kForeignCallbackMessage);
      return;
    }
  }
  ports.complete_sign_in(std::move(*data));
}

}  // namespace

OnboardingOutcome apply_onboarding_action(OnboardingState& state, const OnboardingAction& action,
                                          OnboardingPorts& ports) {
  const auto index = static_cast<std::size_t>(state.step);
  switch (action.kind) {
    case Kind::Next:
      if (index + 1 < kOnboardingSteps) {
        state.step = static_cast<OnboardingStep>(index + 1);
        return kRedraw;
      }
      return finish(state, ports);
    case Kind::Back:
      if (state.awaiting_browser) {
        state.awaiting_browser = false;
        ports.cancel_browser_sign_in();
      } else if (index > 0) {
        state.step = static_cast<OnboardingStep>(index - 1);
      }
      return kRedraw;
    case Kind::GoToAccount:
      state.step = OnboardingStep::Account;
      return kRedraw;
    case Kind::SelectTheme:
      state.selected_theme = action.theme_id;
      return kRedraw;
    case Kind::StartBrowserAuth: {
      std::string url = ports.start_browser_sign_in();
      if (url.empty()) {
        state.error = "Browser sign-in is not available right now.";
        return kRedraw;
      }
      ports.open_url(url);
      state.sign_in_url = std::move(url);
      state.awaiting_browser = true;
      state.error.reset();
      return kRedraw;
    }
    case Kind::SkipAccount:
      return finish(state, ports);
    case Kind::CancelBrowserAuth:
      ports.cancel_browser_sign_in();
      state.awaiting_browser = false;
      state.error.reset();
      return kRedraw;
    case Kind::CopySignInLink:
      if (state.sign_in_url) ports.write_clipboard(*state.sign_in_url);
      return kRedraw;
    case Kind::PasteAuthCallback:
      paste_callback(state, ports);
      return kRedraw;
  }
  return kRedraw;
}

OnboardingOutcome apply_auth_event(OnboardingState& state, const auth::AuthEvent& event,
                                   OnboardingPorts& ports) {
  using EventKind = auth::AuthEvent::Kind;
  switch (event.kind) {
    case EventKind::SignedIn:
      state.awaiting_browser = false;
      state.error.reset();
      if (state.step == OnboardingStep::Account) return finish(state, ports);
      return kRedraw;
    case EventKind::Error:
      state.error = event.message;
      return kRedraw;
    case EventKind::SessionExpired:
      state.awaiting_browser = false;
      state.error = std::string(kSessionExpiredMessage);
      return kRedraw;
    case EventKind::SessionRestored:
    case EventKind::SignedOut:
      return {};
  }
  return {};
}

}  // namespace kelmora::setup
