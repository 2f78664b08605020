/*
 * Works out window geometry from plain numbers: the resize edge under a pointer, the monitor a
 * rectangle overlaps most, and the shift that brings a window back on screen. Physical pixels are
 * divided by a monitor's scale to give logical units and multiplied by it to go back. Both monitor
 * lookups get their logical rectangles from the same helper, so their results can be compared
 * directly. Nothing here keeps state or calls the window system.
 */
#include "pembraui/windowing/window_frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace pembraui::windowing {

namespace {

// Rounds half away from zero and clamps to 0..2^32-1.
double whole_pixels(double value) {
  // std::clamp would hand NaN back unchanged, because its comparisons with NaN are false.
  if (std::isnan(value)) return 0;
  return std::clamp(std::round(value), 0.0, 4294967295.0);
}

// Clamps before the cast, since converting an out-of-range double to int is undefined.
int clamp_to_int(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value),
                                     static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

std::optional<ResizeEdge> resize_edge_at(core::Vector2F position, core::Vector2F physical_size,
                                         float scale) {
  // Only the size is scaled, so the position must already be logical: 1000 physical pixels at
  // scale 1.25 give a width of 800 to compare x with.
  double width = whole_pixels(physical_size.x / scale);
  double height = whole_pixels(physical_size.y / scale);
  double x = position.x;
  double y = position.y;
  double b = kResizeBorder;
  // Corners are tested before sides. In a window smaller than two borders, top wins over bottom
  // and left over right.
  if (x < b && y < b) return ResizeEdge::NorthWest;
  if (y < b) return x > width - b ? ResizeEdge::NorthEast : ResizeEdge::North;
  if (y > height - b) {
    if (x < b) return ResizeEdge::SouthWest;
    return x > width - b ? ResizeEdge::SouthEast : ResizeEdge::South;
  }
  if (x < b) return ResizeEdge::West;
  if (x > width - b) return ResizeEdge::East;
  return std::nullopt;
}

float monitor_scale(const Monitor& monitor) {
  // The negated comparison also catches NaN. A usable value such as 144 dpi gives 1.5.
  if (!monitor.dpi || !(*monitor.dpi > 0) || !std::isfinite(*monitor.dpi)) return 1.0f;
  return *monitor.dpi / 96.0f;
}

core::RectF logical_bounds(const Monitor& monitor) {
  float s = monitor_scale(monitor);
  return {{static_cast<float>(monitor.left) / s, static_cast<float>(monitor.top) / s},
          {static_cast<float>(monitor.width) / s, static_cast<float>(monitor.height) / s}};
}

// The rectangle must be in logical units. The result is empty when it overlaps no monitor, which
// includes a rectangle of zero size.
std::optional<std::size_t> choose_monitor(core::RectF rect, std::span<const Monitor> monitors) {
  std::optional<std::size_t> best;
  float best_area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    auto bounds = logical_bounds(monitors[i]);
    float left = std::max(bounds.origin.x, rect.origin.x);
    float top = std::max(bounds.origin.y, rect.origin.y);
    float right = std::min(bounds.origin.x + bounds.size.x, rect.origin.x + rect.size.x);
    float bottom = std::min(bounds.origin.y + bounds.size.y, rect.origin.y + rect.size.y);
    if (!(left < right && top < bottom)) continue;
    float area = (right - left) * (bottom - top);
    // On equal areas the later monitor wins.
    if (!best || area >= best_area) {
      best = i;
      best_area = area;
    }
  }
  return best;
}

std::pair<int, int> physical_position(core::Vector2F logical, float scale) {
  return {clamp_to_int(static_cast<double>(logical.x) * scale),
          clamp_to_int(static_cast<double>(logical.y) * scale)};
}

// With top 0 and monitor height 1080, a window at y 1000 of height 200 ends at 1200, so the shift
// is -120. Sums use long long because y + height can overflow an int.
std::optional<int> offscreen_shift(int y, int height, int top, int monitor_height) {
  long long shift = 0;
  long long bottom = static_cast<long long>(top) + monitor_height;
  if (y < top) {
    shift = static_cast<long long>(top) - y;
  } else if (static_cast<long long>(y) + height > bottom) {
    shift = bottom - (static_cast<long long>(y) + height);
  }
  // A window further off than one monitor height gets no shift. The same limit makes the result
  // fit an int.
  if (shift == 0 || std::llabs(shift) > monitor_height) return std::nullopt;
  return static_cast<int>(shift);
}

// Without an index the primary monitor is meant; an index counts only the others. For monitors A,
// primary, B, index 1 is B. A missing primary is an error even when an index is given.
kelmora_common::Result<core::RectF> display_bounds(std::span<const Monitor> monitors,
                                                   std::optional<std::size_t> index) {
  auto primary =
      std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  if (primary == monitors.end()) {
    return std::unexpected(kelmora_common::Error("No primary monitor found"));
  }
  if (!index) return logical_bounds(*primary);
  std::size_t seen = 0;
  for (auto it = monitors.begin(); it != monitors.end(); ++it) {
    if (it == primary) continue;
    if (seen++ == *index) return logical_bounds(*it);
  }
  return std::unexpected(
      kelmora_common::Error(fmt::format("Could not find monitor handle for {}", *index)));
}

}  // namespace pembraui::windowing
