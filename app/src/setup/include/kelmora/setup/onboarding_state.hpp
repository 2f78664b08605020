#pragma once

// What the onboarding flow does, apart from drawing: its pages, the theme chosen so far,
// the browser sign-in it waits for and the message it shows, and how each button and
// each sign-in event changes them. The services it drives (sign-in, clipboard, browser,
// the settings file) come through `OnboardingPorts`, so the whole flow runs in tests
// without a window.

#include <cstdint>
#include <optional>
#include <string>

#include "kelmora/auth/manager.hpp"
#include "kelmora/auth/sign_in_data.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::setup {

// The pages, in order; the step footer's dots show the index among kOnboardingSteps.
enum class OnboardingStep : std::uint8_t { Welcome = 0, Features = 1, Theme = 2, Account = 3 };
inline constexpr std::size_t kOnboardingSteps = 4;

struct OnboardingAction {
  // The name dispatch logs give the type.
  static constexpr std::string_view kTypeName = "kelmora::setup::onboarding_flow::OnboardingAction";
  enum class Kind : std::uint8_t {
    Next,
    Back,
    GoToAccount,
    SelectTheme,
    StartBrowserAuth,
    SkipAccount,
    CancelBrowserAuth,
    CopySignInLink,
    PasteAuthCallback,
  };
  Kind kind = Kind::Next;
  std::string theme_id;  // SelectTheme only
  friend bool operator==(const OnboardingAction&, const OnboardingAction&) = default;
};

// The six themes the theme page offers, in order.
struct OnboardingTheme {
  const char* id;
  const char* label;
};
inline constexpr OnboardingTheme kOnboardingThemes[] = {
    {"dark", "Dark"},
    {"light", "Light"},
    {"dracula", "Dracula"},
    {"solarized_dark", "Solarized Dark"},
    {"monokai_pro_classic", "Monokai"},
    {"nord", "Nord"},
};

class OnboardingPorts {
 public:
  virtual ~OnboardingPorts() = default;
  // Sign-in: the address to open, abandoning a pending one, the state of the pending
  // one, handing back sign-in data, and reporting unreadable data (as a failure event).
  virtual std::string start_browser_sign_in() = 0;
  virtual void cancel_browser_sign_in() = 0;
  virtual std::optional<std::string> pending_sign_in_state() const = 0;
  virtual void complete_sign_in(auth::SignInData data) = 0;
  virtual void report_sign_in_data_error(const kelmora_common::Error& error) = 0;
  virtual void open_url(const std::string& url) = 0;
  virtual void write_clipboard(const std::string& text) = 0;
  virtual std::string read_clipboard() = 0;
  // Finishing: records the completion and the theme in the UI settings file.
  virtual kelmora_common::Result<void> save_choice(const std::string& theme_id) = 0;
};

inline constexpr std::string_view kEmptyClipboardMessage =
    "Clipboard is empty or does not contain a sign-in link or token. Copy the callback URL "
    "from your browser, then try again.";
inline constexpr std::string_view kSessionExpiredMessage =
    "Your session expired. Please sign in again.";
inline constexpr std::string_view kForeignCallbackMessage =
    "This callback URL is not from the sign-in started here. Copy the callback URL of this "
    "sign-in from your browser, or start again.";

struct OnboardingState {
  OnboardingStep step = OnboardingStep::Welcome;
  std::string selected_theme = "dark";
  std::optional<std::string> sign_in_url;
  std::optional<std::string> error;
  bool awaiting_browser = false;
  // The settings file could not be written once and the user was told; the next finish
  // goes on without it.
  bool save_failure_shown = false;
};

// What the view does after a change: draw again, and whether the flow has finished
// with the theme id it emits.
struct OnboardingOutcome {
  bool redraw = false;
  std::optional<std::string> finished_theme;
  friend bool operator==(const OnboardingOutcome&, const OnboardingOutcome&) = default;
};

OnboardingOutcome apply_onboarding_action(OnboardingState& state, const OnboardingAction& action,
                                          OnboardingPorts& ports);
OnboardingOutcome apply_auth_event(OnboardingState& state, const auth::AuthEvent& event,
                                   OnboardingPorts& ports);

}  // namespace kelmora::setup
