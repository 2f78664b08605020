#pragma once

// The onboarding pages as element trees: plain functions of the palette being previewed,
// the UI font, the flow's state and the hover states of its buttons. Every button
// dispatches its `OnboardingAction` to the flow's view.

#include <functional>
#include <string_view>

#include "kelmora/setup/onboarding_state.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::setup {

struct OnboardingLook {
  theme::ThemeColors colors;
  pembraui_core::fonts::FamilyId font = 0;
  float terminal_font_size = 0;  // 0: unset, scaled sizes are their plain values
  pembraui_core::core::EntityId view = 0;
};

// The hover state of a button id or a theme id, kept by the view across renders.
using OnboardingMouseStates =
    std::function<pembraui_core::elements::MouseStateHandle(std::string_view id)>;

// The page of the flow's current step in its full-window frame.
pembraui_core::elements::ElementPtr render_onboarding_page(const OnboardingLook& look,
                                                           const OnboardingState& state,
                                                           const OnboardingMouseStates& mouse);

}  // namespace kelmora::setup
