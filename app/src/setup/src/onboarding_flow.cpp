/*
 * Connects the onboarding state to the UI framework. Button actions and queued sign-in events both
 * go through the state functions, which drive the services through the ports, and the outcome is
 * then applied in one place as a redraw or as the finishing event. `app_` is refreshed before each
 * such change, because opening the browser goes through it, and `finished_` closes both paths once
 * the theme id has gone out.
 */
#include "kelmora/setup/onboarding_flow.hpp"

#include <utility>

#include "kelmora/auth/manager.hpp"
#include "kelmora_common/channel.hpp"
#include "onboarding_pages.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "settings/font_families.hpp"
#include "settings/ui_settings.hpp"

namespace kelmora::setup {
namespace {

namespace core = pembraui_core::core;

// Ids the pages look up for their buttons. One missing here would get a fresh handle at every
// render, so its hover state would not last from one drawing to the next.
constexpr std::string_view kButtonIds[] = {"next",      "back",           "login",
                                           "signin",    "skip",           "acct_back",
                                           "copy_link", "paste_callback", "cancel_browser"};

}  // namespace

OnboardingFlow::OnboardingFlow(OnboardingServices services, Context& cx)
    : ports_(std::make_unique<ServiceOnboardingPorts>(std::move(services),
                                                      [this](const std::string& url) {
                                                        if (app_ != nullptr) app_->open_url(url);
                                                      })) {
  state_.selected_theme = settings::UiSettings::load().theme_id;
  auto& app = cx.app();
  if (app.has_singleton<pembraui_core::fonts::FontCache>()) {
    if (auto store = app.singleton<pembraui_core::fonts::FontCache>().store) {
      // The interface families alone, not the family configured for the terminal.
      // Without any of them the texts take the terminal's font: the store has no
      // family 0 to fall back on.
      font_family_ = settings::choose_ui_font_family(*store);
      if (font_family_ == pembraui_core::fonts::kNoFamily) {
        font_family_ = settings::register_terminal_fonts(*store);
      }
    }
  }
  for (std::string_view id : kButtonIds)
    mouse_states_.emplace(id, pembraui_core::elements::MouseStateHandle());
  for (const auto& theme : kOnboardingThemes)
    mouse_states_.emplace(theme.id, pembraui_core::elements::MouseStateHandle());
  view_id_ = cx.view_id();
  if (ports_->services().auth) {
    // Sign-in events arrive while the manager works, maybe inside this view's own update;
    // they are taken up one by one in updates of their own.
    auto [tx, rx] = kelmora_common::make_channel<auth::AuthEvent>();
    // The callback captures the sender alone and not the view, so an event only enters the queue
    // here.
    ports_->services().auth->subscribe(
        [tx](const auth::AuthEvent& event) mutable { tx.send(event); });
    cx.spawn_stream_local(
        std::move(rx),
        [](OnboardingFlow& flow, auth::AuthEvent event, Context& ecx) {
          // Events still queued after the finish are dropped; one of them could otherwise finish
          // the flow again.
          if (flow.finished_) return;
          flow.app_ = &ecx.app();
          flow.apply(apply_auth_event(flow.state_, event, *flow.ports_), ecx);
        },
        [](OnboardingFlow&, Context&) {});
  }
}

OnboardingFlow::~OnboardingFlow() = default;

pembraui_core::elements::MouseStateHandle OnboardingFlow::mouse_state(std::string_view id) const {
  auto it = mouse_states_.find(std::string(id));
  return it != mouse_states_.end() ? it->second : pembraui_core::elements::MouseStateHandle();
}

core::ElementBox OnboardingFlow::render(core::ViewContextBase&) {
  // The palette follows the current selection, so picking a theme card recolours the whole page at
  // the next redraw.
  const OnboardingLook look{theme::theme_colors_for_id(state_.selected_theme), font_family_,
                            ports_->services().terminal_font_size, view_id_};
  return render_onboarding_page(look, state_,
                                [this](std::string_view id) { return mouse_state(id); });
}

void OnboardingFlow::handle_action(const OnboardingAction& action, Context& cx) {
  if (finished_) return;
  app_ = &cx.app();
  apply(apply_onboarding_action(state_, action, *ports_), cx);
}

void OnboardingFlow::apply(const OnboardingOutcome& outcome, Context& cx) {
  if (outcome.finished_theme) {
    // Set before the emit, so an action arriving while the event is handled is already ignored.
    finished_ = true;
    cx.emit(*outcome.finished_theme);
    return;
  }
  if (outcome.redraw) cx.notify();
}

}  // namespace kelmora::setup
