// The onboarding flow's state machine: every button and sign-in event on the pages where
// it matters, as a table of starting state, input, resulting state, outcome and the
// calls it made on its services.
#include "kelmora/setup/onboarding_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelmora::setup {
namespace {

using Kind = OnboardingAction::Kind;
using Event = auth::AuthEvent::Kind;
using Step = OnboardingStep;

// Records what the flow asked of its services; answers as configured.
class RecordingOnboardingPorts final : public OnboardingPorts {
 public:
  // One entry per request, a verb and usually its argument, in the order made. The tests compare
  // the whole list, so an extra, missing or reordered call fails the case. Reading the clipboard
  // or the pending state leaves no entry.
  std::vector<std::string> calls;
  std::string clipboard;
  // Set by a case before its inputs run, then changed by starting or cancelling a sign-in, so
  // later inputs see the effect of earlier ones.
  std::optional<std::string> pending_state;
  bool save_fails = false;
  int sign_ins = 0;

  // The counter gives each sign-in its own address: the first ends in state-1, the second in
  // state-2. A case can thus tell which of them was opened or copied.
  std::string start_browser_sign_in() override {
    ++sign_ins;
    pending_state = "state-" + std::to_string(sign_ins);
    calls.push_back("start");
    return "https://example.test/login?state=" + *pending_state;
  }
  void cancel_browser_sign_in() override {
    calls.push_back("cancel");
    pending_state.reset();
  }
  std::optional<std::string> pending_sign_in_state() const override { return pending_state; }
  // The entry says which kind of data arrived. For a callback only its token is recorded, so the
  // state it carried does not show in the expected calls.
  void complete_sign_in(auth::SignInData data) override {
    if (auto* token = std::get_if<auth::RefreshTokenData>(&data)) {
      calls.push_back("complete token " + token->token);
    } else {
      calls.push_back("complete callback " + std::get<auth::CallbackData>(data).refresh_token);
    }
  }
  void report_sign_in_data_error(const kelmora_common::Error& error) override {
    calls.push_back("report " + error.message());
  }
  void open_url(const std::string& url) override { calls.push_back("open " + url); }
  void write_clipboard(const std::string& text) override { calls.push_back("copy " + text); }
  std::string read_clipboard() override { return clipboard; }
  kelmora_common::Result<void> save_choice(const std::string& theme_id) override {
    // Recorded before the failure is decided, so a save that fails still appears among the calls.
    calls.push_back("save " + theme_id);
    if (save_fails) return std::unexpected(kelmora_common::Error("write ui settings", "disk full"));
    return {};
  }
};

using Input = std::variant<OnboardingAction, auth::AuthEvent>;

// The rows fill these members by position, so a new member belongs at the end with a default, or
// each row has to change. The last three members set up the ports, not the expectations.
struct OnboardingCase {
  const char* name;
  OnboardingState start;
  std::vector<Input> inputs;
  // Expected after the last input.
  Step step;
  bool awaiting;
  std::optional<std::string> error;  // "" means any text
  // The outcome of the last input only; those of earlier inputs are overwritten.
  OnboardingOutcome outcome;
  std::vector<std::string> calls;
  std::string clipboard = "";
  std::optional<std::string> pending = std::nullopt;
  bool save_fails = false;
};

OnboardingState at(Step step, std::string theme = "dark") {
  OnboardingState s;
  s.step = step;
  s.selected_theme = std::move(theme);
  return s;
}

// Builds the waiting state directly, without a start call, so the expected calls hold only what
// the inputs cause. Its address uses state-0, which the recording ports never hand out, as they
// count from 1. The ports know of a pending sign-in only if the row also sets `pending`.
OnboardingState awaiting(std::optional<std::string> error = std::nullopt) {
  OnboardingState s = at(Step::Account);
  s.awaiting_browser = true;
  s.sign_in_url = "https://example.test/login?state=state-0";
  s.error = std::move(error);
  return s;
}

// The theme matters for SelectTheme; the rows leave it empty for the other kinds.
OnboardingAction act(Kind kind, std::string theme = "") {
  return {kind, std::move(theme)};
}
auth::AuthEvent event(Event kind, std::string message = "") {
  return {kind, std::move(message)};
}

// The first value tells whether the page is to be drawn again, the second names the theme once the
// flow has finished.
const OnboardingOutcome kRedrawn{true, std::nullopt};
const OnboardingOutcome kQuiet{false, std::nullopt};
// Finishing asks for no redraw, unlike a failed save, which stays on the page and has a message to
// show.
OnboardingOutcome finished(std::string theme) {
  return {false, std::move(theme)};
}

// What the recording ports return for the first sign-in of a case. It holds only because each case
// gets new ports, whose counter starts at zero.
const std::string kLink = "https://example.test/login?state=state-1";

TEST(OnboardingState, ActionsAndEventsMoveThroughThePages) {
  // In the last row the save fails both times. The first attempt sets the error and does not
  // finish; the second, made with that error showing, tries to save again and finishes with "nord"
  // all the same, leaving the error set. Hence two "save nord" calls, an error and a finished
  // outcome together.
  const OnboardingCase cases[] = {
      {"next walks the pages",
       at(Step::Welcome),
       {act(Kind::Next), act(Kind::Next), act(Kind::Next)},
       Step::Account,
       false,
       std::nullopt,
       kRedrawn,
       {}},
      {"back on the welcome page stays and redraws",
       at(Step::Welcome),
       {act(Kind::Back)},
       Step::Welcome,
       false,
       std::nullopt,
       kRedrawn,
       {}},
      {"log in jumps to the account page; back returns to the theme page",
       at(Step::Welcome),
       {act(Kind::GoToAccount), act(Kind::Back)},
       Step::Theme,
       false,
       std::nullopt,
       kRedrawn,
       {}},
      {"next on the account page finishes with the selected theme",
       at(Step::Account, "nord"),
       {act(Kind::Next)},
       Step::Account,
       false,
       std::nullopt,
       finished("nord"),
       {"save nord"}},
      {"skip finishes like next",
       at(Step::Account, "light"),
       {act(Kind::SkipAccount)},
       Step::Account,
       false,
       std::nullopt,
       finished("light"),
       {"save light"}},
      {"a selection survives going back and forth",
       at(Step::Theme),
       {act(Kind::SelectTheme, "dracula"), act(Kind::Back), act(Kind::Next), act(Kind::Next),
        act(Kind::SkipAccount)},
       Step::Account,
       false,
       std::nullopt,
       finished("dracula"),
       {"save dracula"}},
      {"continue with browser opens the sign-in page and waits",
       at(Step::Account),
       {act(Kind::StartBrowserAuth)},
       Step::Account,
       true,
       std::nullopt,
       kRedrawn,
       {"start", "open " + kLink}},
      {"starting twice keeps the second address",
       at(Step::Account),
       {act(Kind::StartBrowserAuth), act(Kind::StartBrowserAuth), act(Kind::CopySignInLink)},
       Step::Account,
       true,
       std::nullopt,
       kRedrawn,
       {"start", "open " + kLink, "start", "open https://example.test/login?state=state-2",
        "copy https://example.test/login?state=state-2"}},
      {"copy before any sign-in copies nothing",
       at(Step::Account),
       {act(Kind::CopySignInLink)},
       Step::Account,
       false,
       std::nullopt,
       kRedrawn,
       {}},
      {"back while waiting cancels, stays and keeps the message",
       awaiting("shown"),
       {act(Kind::Back)},
       Step::Account,
       false,
       "shown",
       kRedrawn,
       {"cancel"}},
      {"back to options cancels and clears the message",
       awaiting("shown"),
       {act(Kind::CancelBrowserAuth)},
       Step::Account,
       false,
       std::nullopt,
       kRedrawn,
       {"cancel"}},
      {"leaving the sign-in page by skip cancels the pending sign-in",
       at(Step::Account),
       {act(Kind::StartBrowserAuth), act(Kind::SkipAccount)},
       Step::Account,
       false,
       std::nullopt,
       finished("dark"),
       {"start", "open " + kLink, "cancel", "save dark"}},
      {"an empty clipboard shows its message and keeps waiting",
       awaiting(),
       {act(Kind::PasteAuthCallback)},
       Step::Account,
       true,
       std::string(kEmptyClipboardMessage),
       kRedrawn,
       {}},
      {"unreadable sign-in text goes to the manager as a failure",
       awaiting(),
       {act(Kind::PasteAuthCallback)},
       Step::Account,
       true,
       std::nullopt,
       kRedrawn,
       {"report unrecognized sign-in URL"},
       "kelmora://somewhere/else"},
      {"a pasted callback of this sign-in is handed over",
       awaiting(),
       {act(Kind::PasteAuthCallback)},
       Step::Account,
       true,
       std::nullopt,
       kRedrawn,
       {"complete callback tok-1"},
       "kelmora://auth/callback?refresh_token=tok-1&state=state-0",
       "state-0"},
      {"a pasted callback of another sign-in is refused",
       awaiting(),
       {act(Kind::PasteAuthCallback)},
       Step::Account,
       true,
       std::string(kForeignCallbackMessage),
       kRedrawn,
       {},
       "kelmora://auth/callback?refresh_token=tok-1&state=old-state",
       "state-0"},
      {"a pasted refresh token is handed over",
       awaiting(),
       {act(Kind::PasteAuthCallback)},
       Step::Account,
       true,
       std::nullopt,
       kRedrawn,
       {"complete token rt_0123456789abcdef0123456789abcdef"},
       "rt_0123456789abcdef0123456789abcdef",
       "state-0"},
      {"signed in on the account page finishes",
       awaiting("old"),
       {event(Event::SignedIn)},
       Step::Account,
       false,
       std::nullopt,
       finished("dark"),
       {"save dark"}},
      {"signed in on the theme page only ends the waiting",
       [] {
         // awaiting() starts on the account page, so the step is moved here. Off that page a
         // sign-in clears the waiting and the old message but neither saves nor finishes.
         auto s = awaiting("old");
         s.step = Step::Theme;
         return s;
       }(),
       {event(Event::SignedIn)},
       Step::Theme,
       false,
       std::nullopt,
       kRedrawn,
       {}},
      {"a failure event shows its message and keeps waiting",
       awaiting(),
       {event(Event::Error, "Sign-in link expired. Try again.")},
       Step::Account,
       true,
       "Sign-in link expired. Try again.",
       kRedrawn,
       {}},
      {"an expired session ends the waiting with its message",
       awaiting(),
       {event(Event::SessionExpired)},
       Step::Account,
       false,
       std::string(kSessionExpiredMessage),
       kRedrawn,
       {}},
      {"restored and signed-out sessions change nothing and draw nothing",
       awaiting(),
       {event(Event::SessionRestored), event(Event::SignedOut)},
       Step::Account,
       true,
       std::nullopt,
       kQuiet,
       {}},
      {"a failed save is shown and does not finish",
       at(Step::Account, "nord"),
       {act(Kind::SkipAccount)},
       Step::Account,
       false,
       "",
       kRedrawn,
       {"save nord"},
       "",
       std::nullopt,
       true},
      {"finishing again after the shown failure goes on",
       at(Step::Account, "nord"),
       {act(Kind::SkipAccount), act(Kind::Next)},
       Step::Account,
       false,
       "",
       finished("nord"),
       {"save nord", "save nord"},
       "",
       std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    // Names the row in each failure message. The checks below do not stop the test, so one run can
    // report several rows.
    SCOPED_TRACE(c.name);
    RecordingOnboardingPorts ports;
    // The ports must be set up before the first input, since pasting reads the clipboard and the
    // pending state at once.
    ports.clipboard = c.clipboard;
    ports.pending_state = c.pending;
    ports.save_fails = c.save_fails;
    OnboardingState state = c.start;
    OnboardingOutcome outcome;
    for (const auto& input : c.inputs) {
      if (const auto* action = std::get_if<OnboardingAction>(&input)) {
        outcome = apply_onboarding_action(state, *action, ports);
      } else {
        outcome = apply_auth_event(state, std::get<auth::AuthEvent>(input), ports);
      }
    }
    EXPECT_EQ(state.step, c.step);
    EXPECT_EQ(state.awaiting_browser, c.awaiting);
    // An expected "" asks only that some message is there. No value at all asks for no error, and
    // other text must match exactly.
    if (c.error && c.error->empty()) {
      EXPECT_TRUE(state.error.has_value());
    } else {
      EXPECT_EQ(state.error, c.error);
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(ports.calls, c.calls);
  }
}

// The table accepts any text for a failed save; this test checks what the text tells the user. It
// looks for two fragments, so the wording around them may change. "disk full" comes from the error
// the recording ports return, which shows that the cause is passed on and not replaced by a
// general message.
TEST(OnboardingState, AFailedSaveSaysWhyAndThatOnboardingReturns) {
  RecordingOnboardingPorts ports;
  ports.save_fails = true;
  OnboardingState state = at(Step::Account);
  apply_onboarding_action(state, act(Kind::SkipAccount), ports);
  // Must stop the test when there is no message, because the next lines dereference it.
  ASSERT_TRUE(state.error);
  EXPECT_NE(state.error->find("disk full"), std::string::npos) << *state.error;
  EXPECT_NE(state.error->find("next start"), std::string::npos) << *state.error;
}

}  // namespace
}  // namespace kelmora::setup
