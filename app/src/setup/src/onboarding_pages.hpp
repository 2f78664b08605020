#pragma once

// The onboarding pages as element trees: plain functions of the palette being previewed,
// the UI font, the flow's state and the hover states of its buttons. Every button
// dispatches its `OnboardingAction` to the flow's view.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/setup/onboarding_state.hpp"
#include "kelmora/theme/colors.hpp"
#include "kelmora_assets/assets.hpp"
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
  // Whether the build embeds a preview picture; without it a page draws its preview.
  bool (*picture_embedded)(std::string_view path) = kelmora_assets::asset_exists;
};

// The hover state of a button id or a theme id, kept by the view across renders.
using OnboardingMouseStates =
    std::function<pembraui_core::elements::MouseStateHandle(std::string_view id)>;

// One entry of the features step's numbered list.
struct OnboardingFeature {
  std::string_view title;
  std::string_view description;
};

// A feature's number as its badge reads it: at least two digits ("01", "10", "100").
std::string feature_badge_label(std::size_t number);

// Appends one row per entry to `rows` (badge, title and description), numbering on from
// `numbered` rows already numbered; answers the new length of `rows`.
std::size_t onboarding_feature_rows(std::span<const OnboardingFeature> entries,
                                    std::size_t numbered, const OnboardingLook& look,
                                    std::vector<pembraui_core::elements::ElementPtr>& rows);

// The page of the flow's current step in its full-window frame.
pembraui_core::elements::ElementPtr render_onboarding_page(const OnboardingLook& look,
                                                           const OnboardingState& state,
                                                           const OnboardingMouseStates& mouse);

}  // namespace kelmora::setup
