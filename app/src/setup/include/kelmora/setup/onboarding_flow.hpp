#pragma once

// The view a first start shows instead of the workspace: welcome, features, theme choice
// with a live preview, and browser sign-in or skip. When it finishes it has saved the
// chosen theme and the completion to the UI settings and emits the theme id; the window's
// root then builds the workspace in that theme.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelmora/setup/onboarding_ports.hpp"
#include "kelmora/setup/onboarding_state.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::setup {

inline constexpr std::string_view kOnboardingFlowName = "OnboardingFlow";

class OnboardingFlow final : public pembraui_core::core::View {
 public:
  using Context = pembraui_core::core::ViewContext<OnboardingFlow>;
  using Action = OnboardingAction;
  // Emitted once, when the flow has finished: the chosen theme id.
  using Event = std::string;

  OnboardingFlow(OnboardingServices services, Context& cx);
  ~OnboardingFlow() override;

  std::string_view ui_name() const override { return kOnboardingFlowName; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;
  void handle_action(const OnboardingAction& action, Context& cx);

  const OnboardingState& state() const { return state_; }
  // The hover state of a button or theme card; an unknown id gets a fresh, unshared one.
  pembraui_core::elements::MouseStateHandle mouse_state(std::string_view id) const;

 private:
  void apply(const OnboardingOutcome& outcome, Context& cx);

  std::unique_ptr<ServiceOnboardingPorts> ports_;
  // The application of the change in progress, for opening the browser.
  pembraui_core::core::AppContext* app_ = nullptr;
  OnboardingState state_;
  std::unordered_map<std::string, pembraui_core::elements::MouseStateHandle> mouse_states_;
  pembraui_core::fonts::FamilyId font_family_ = 0;
  pembraui_core::core::EntityId view_id_ = 0;
  bool finished_ = false;
};

}  // namespace kelmora::setup
