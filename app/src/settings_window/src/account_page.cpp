// The Account page: who is signed in with the plan's badge, the allowances and purchased
// credits the backend last reported, the preference that lets requests spend credits,
// and signing in, billing and signing out. It is drawn from the sign-in state and the
// account store's last data at each render and keeps nothing itself.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kelmora/agent/controller/routines.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/ui_components/builders.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window {
namespace {

namespace pe = pembraui_core::elements;
using pe::CrossAxisAlignment;
using pe::Flex;
using pe::MainAxisAlignment;

// Stands in for the plan key while there is no backend data, and decides in render_account_page
// whether the plan allowance has a row.
constexpr std::string_view kFreePlan = "free";

// Used share of an allowance, held to 0..1. A cap of 0 or less is raised to 1 so that the division
// is defined. 1200 of 1000 gives 1, and a negative use gives 0.
float usage_fraction(std::int64_t used, std::int64_t cap) {
  const float fraction =
      static_cast<float>(used) / static_cast<float>(std::max<std::int64_t>(cap, 1));
  return std::clamp(fraction, 0.0f, 1.0f);
}

// The title with the refresh button at the other end. `refreshing` changes the button's words and
// nothing else: its id and its action stay the same while a refresh runs.
ElementPtr usage_header(const SettingsView& view, const SettingsLook& look, bool refreshing) {
  return settings_boxed(
      pe::boxed(Flex::row()
                    .with_main_axis_size_max(true)
                    .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                    .with_cross_axis_alignment(CrossAxisAlignment::Center)
                    .with_child(settings_section_title(look, "Usage"))
                    .with_child(settings_element_at(
                        "refresh_account",
                        settings_secondary_button(look, view.mouse_state("refresh_account"),
                                                  refreshing ? "Refreshing…" : "Refresh",
                                                  settings_action::RefreshAccount{})))),
      {0, 0, 4, 0});
}

}  // namespace

std::string plan_display_name(std::string_view plan_key) {
  // Only the free plan's key is known here; every other key is shown by the free
  // plan's name, as the backend's unknown keys are.
  static constexpr std::pair<std::string_view, std::string_view> kPlans[] = {{kFreePlan, "Free"}};
  for (const auto& [key, name] : kPlans) {
    if (key == plan_key) return std::string(name);
  }
  return std::string(kPlans[0].second);
}

std::uint32_t usage_percent(std::int64_t used, std::int64_t cap) {
  // In single precision on purpose: 895 of 1000 is 89.5 % there and shows as 90.
  const float percent = usage_fraction(used, cap) * 100.0f;
  // usage_fraction has already clamped the value, so the rounded result lies in 0..100 and the
  // conversion to unsigned cannot wrap.
  return static_cast<std::uint32_t>(std::lround(percent));
}

std::uint64_t whole_credits(std::int64_t deposit_balance_mc) {
  // The division drops any part of a credit, rounding towards zero. A negative balance is then
  // shown as 0 instead of wrapping to a huge unsigned number.
  const std::int64_t credits = deposit_balance_mc / api::kUnitsPerCredit;
  return credits < 0 ? 0u : static_cast<std::uint64_t>(credits);
}

// Draws one allowance as a label and percentage above a two-part bar. The text and its colour use
// the rounded percentage, the bar the exact fraction: 895 of 1000 reads "90%" in the colour for 90
// and above, while the bar is filled to 0.895.
ElementPtr account_usage_row(const SettingsLook& look, std::string label, std::int64_t used,
                             std::int64_t cap) {
  const float fraction = usage_fraction(used, cap);
  const std::uint32_t percent = usage_percent(used, cap);
  const ColorU percent_color = percent >= 90 ? color_of(look.palette.normal[1]) : look.muted();
  auto header = Flex::row()
                    .with_main_axis_size_max(true)
                    .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                    .with_cross_axis_alignment(CrossAxisAlignment::Center)
                    .with_child(pe::Flexible::loose(
                        1, settings_text(look, std::move(label), look.scaled(13), look.strong())))
                    .with_child(settings_text(look, std::to_string(percent) + "%", look.scaled(12),
                                              percent_color));
  // A bar segment has a height of 6 and no width of its own; the weight of the Flexible around it
  // decides how wide it becomes. Without a fill the track behind it shows through.
  const auto part = [](std::optional<ColorU> fill) {
    return pe::boxed(pembraui_core::ui_components::SizedBox({0, 6}, settings_decoration(fill)));
  };
  // Even an empty allowance keeps a sliver of the filled part, so the bar reads as a bar.
  auto bar = Flex::row().with_child(
      pe::Flexible::tight(std::max(fraction, 0.001f), part(color_of(look.palette.accent))));
  // A full allowance would give the empty segment a weight of 0, so it is left out. At a fraction
  // of 0.25 the two weights are 0.25 and 0.75.
  if (fraction < 1.0f) {
    bar = decltype(bar)(std::move(bar).with_child(pe::Flexible::tight(1.0f - fraction, part({}))));
  }
  auto track = settings_boxed(pe::boxed(std::move(bar)), {}, settings_decoration(look.tint(15), 3));
  return settings_boxed(pe::boxed(Flex::column()
                                      .with_spacing(8)
                                      .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                                      .with_child(pe::boxed(std::move(header)))
                                      .with_child(std::move(track))),
                        {14, 16, 14, 16});
}

// Assembles the page from top to bottom in the order of the `add` calls. The account services are
// optional callables, so they are tested before use, and default values take their place; the page
// therefore renders when neither user nor data can be had.
ElementPtr render_account_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  const auto& account = view.services().account;
  const AccountUser user = account.user ? account.user() : AccountUser{};
  const AccountSnapshot snapshot = account.snapshot ? account.snapshot() : AccountSnapshot{};
  // Points into `snapshot`, which has to stay alive for the rest of the function. Null means that
  // the backend has reported nothing yet.
  const auto* data = snapshot.data ? &*snapshot.data : nullptr;
  const std::string plan_key = data ? data->user.tier : std::string(kFreePlan);
  const api::UsageInfo usage = data ? data->usage : api::UsageInfo{};

  auto page = Flex::column().with_spacing(4).with_cross_axis_alignment(CrossAxisAlignment::Stretch);
  // with_child consumes the column it is called on, so the result is moved back into `page` before
  // the next child is added.
  const auto add = [&](ElementPtr child) {
    page = decltype(page)(std::move(page).with_child(std::move(child)));
  };
  add(settings_page_header(look, "Account", "Manage your Kelmora profile, plan, and usage."));
  add(account_user_card(look, user, plan_display_name(plan_key)));
  add(usage_header(view, look, snapshot.refreshing));

  std::vector<ElementPtr> usage_rows;
  // Adds one allowance row. Without data it passes a reset time of 0, a use of 0 and a cap of 1,
  // which draws 0%. With data, a cap below 2 becomes 1, so a use of 1 or more fills the bar.
  const auto allowance = [&](std::string_view label, std::int64_t used, std::int64_t cap,
                             std::int64_t resets_at) {
    usage_rows.push_back(account_usage_row(
        look, agent::controller::allowance_reset_line(label, data ? resets_at : 0), data ? used : 0,
        data && cap >= 2 ? cap : 1));
  };
  // A free account sees the free allowance alone; with another key the plan's own allowance comes
  // first.
  if (plan_key != kFreePlan) {
    allowance("Plan allowance", usage.paid.used_mc, usage.paid.cap_mc, usage.paid.resets_at);
  }
  allowance("Free allowance", usage.free.used_mc, usage.free.cap_mc, usage.free.resets_at);
  if (user.signed_in) {
    const std::int64_t balance = usage.deposit_balance_mc;
    // The colour tests the raw balance and the text shows whole credits. A balance worth less than
    // one credit thus reads "0 credits" but keeps the strong colour, unlike an empty one.
    usage_rows.push_back(settings_row(
        look, "Top-up credits", "Purchased credits never expire and are separate from your plan.",
        settings_text(look, std::to_string(whole_credits(balance)) + " credits", look.scaled(12.5f),
                      balance > 0 ? look.strong() : look.muted())));
    // The switch shows the value from the last snapshot, so its position follows a click once a
    // later snapshot carries the new setting.
    usage_rows.push_back(settings_element_at(
        "credit_usage",
        settings_toggle_row(
            look, view.mouse_state("credit_usage"), "Use my credits when limits are reached",
            "Turns on automatically when you buy credits. When off, requests are refused once "
            "your monthly allowance is used up, instead of spending credits. Your monthly "
            "allowance is always used before purchased credits.",
            usage.allow_credit_usage, settings_action::ToggleCreditUsage{})));
  }
  add(settings_row_group(look, std::move(usage_rows)));

  add(settings_section_title(look, "Session"));
  std::vector<ElementPtr> session;
  // Billing and signing out need an account, so a signed-out user gets the sign-in row in their
  // place.
  if (user.signed_in) {
    session.push_back(settings_row(
        look, "Billing", "Manage your subscription and payment method.",
        settings_element_at(
            "billing", accent_outline_button(look, view.mouse_state("billing"), "Manage billing",
                                             settings_action::OpenBilling{}))));
    session.push_back(settings_row(
        look, "Sign out", "Sign out of your Kelmora account on this device.",
        settings_element_at(
            "signout", settings_destructive_button(look, view.mouse_state("signout"), "Sign out",
                                                   settings_action::SignOut{}))));
  } else {
    session.push_back(settings_row(
        look, "Sign in", "Connect your Kelmora account to unlock AI features.",
        settings_element_at(
            "signin", settings_primary_button(look, view.mouse_state("signin"),
                                              "Sign in with browser", settings_action::SignIn{}))));
  }
  add(settings_row_group(look, std::move(session)));

  if (view.account_status())
    add(settings_boxed(settings_notice(look, *view.account_status()), {16, 0, 0, 0}));
  return pe::boxed(std::move(page));
}

}  // namespace kelmora::settings_window
