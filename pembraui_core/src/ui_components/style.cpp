/*
 * Keeps one process-wide line height ratio as raw float bits in an atomic, so threads can set and
 * read it without a lock, and blends two colours channel by channel.
 */
#include "pembraui_core/ui_components/style.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

namespace pembraui_core::ui_components {

namespace {
constexpr float kUnsetRatio = 1.2f;
constexpr float kMinimumRatio = 0.8f;
// The bit pattern of the stored ratio; 0 means never set (the setter never stores 0).
std::atomic<std::uint32_t> g_ratio_bits{0};
}  // namespace

float line_height_ratio() {
  const std::uint32_t bits = g_ratio_bits.load(std::memory_order_relaxed);
  return bits == 0 ? kUnsetRatio : std::bit_cast<float>(bits);
}

void set_line_height_ratio(float ratio) {
  // std::max(NaN, 0.8f) would return NaN, so NaN is caught first; 0.5 is stored as 0.8.
  const float stored = std::isnan(ratio) ? kMinimumRatio : std::max(ratio, kMinimumRatio);
  g_ratio_bits.store(std::bit_cast<std::uint32_t>(stored), std::memory_order_relaxed);
}

ColorU tint(ColorU background, ColorU foreground, float fraction) {
  auto channel = [fraction](std::uint8_t from, std::uint8_t to) {
    // From 100 to 200 at 0.25 gives 125; a fraction outside 0 to 1 may overshoot, which the clamp
    // catches before the cast.
    const float mixed = std::round(static_cast<float>(from) +
                                   (static_cast<float>(to) - static_cast<float>(from)) * fraction);
    return static_cast<std::uint8_t>(std::clamp(mixed, 0.0f, 255.0f));
  };
  return {channel(background.r, foreground.r), channel(background.g, foreground.g),
          channel(background.b, foreground.b), 255};
}

}  // namespace pembraui_core::ui_components
