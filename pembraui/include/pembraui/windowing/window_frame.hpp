#pragma once

// The geometry of windows without a system frame and of a desktop of several
// monitors: the resize border, monitor choice and logical bounds, and the correction
// of a window that starts partly off its monitor. Pure, so it is tested without a
// display.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kelmora_common/error.hpp"
#include "pembraui_core/core/input.hpp"

namespace pembraui::windowing {

namespace core = pembraui_core::core;

// The edge a drag resizes the window from.
enum class ResizeEdge : std::uint8_t {
  East = 0,
  North = 1,
  NorthEast = 2,
  NorthWest = 3,
  South = 4,
  SouthEast = 5,
  SouthWest = 6,
  West = 7
};

// Logical pixels of resize border inside each side of the client area.
inline constexpr float kResizeBorder = 4;
// Logical pixels of the title-bar strip until the application sets its own.
inline constexpr float kDefaultTitleBarHeight = 35;
// Smallest logical window SDL is allowed to shrink to, whatever a window's content asks.
inline constexpr float kMinimumWidth = 480;
inline constexpr float kMinimumHeight = 192;

// The edge under `position` (logical pixels in the client area) of a client area of
// `physical_size` at `scale`; none away from the border.
std::optional<ResizeEdge> resize_edge_at(core::Vector2F position, core::Vector2F physical_size,
                                         float scale);

struct Monitor {
  // Physical pixels of the virtual desktop.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
  // Dots per inch when the system knows them.
  std::optional<float> dpi;
  // Stable while the monitor stays connected.
  std::uint64_t id = 0;
};

// Dots per inch over 96, else 1.
float monitor_scale(const Monitor& monitor);
// Each monitor's own logical coordinates: its physical rectangle over its own scale.
core::RectF logical_bounds(const Monitor& monitor);
// The monitor that `rect` (logical) overlaps most; on equal areas the later one. None
// when it overlaps no monitor (touching edges do not count).
std::optional<std::size_t> choose_monitor(core::RectF rect, std::span<const Monitor> monitors);
// A logical corner in physical pixels at `scale`: rounded half away from zero,
// clamped to the int range, NaN giving 0.
std::pair<int, int> physical_position(core::Vector2F logical, float scale);
// How far to move a window whose frame starts at `y` and is `height` tall so it lies
// within a monitor `top`..`top + monitor_height`; none when it fits or the shift would
// exceed the monitor's height.
std::optional<int> offscreen_shift(int y, int height, int top, int monitor_height);
// The primary monitor's bounds without an index, else the `index`-th of the others.
kelmora_common::Result<core::RectF> display_bounds(std::span<const Monitor> monitors,
                                                   std::optional<std::size_t> index);
// The default window rectangle: 1280 x 800 at the origin.
inline constexpr core::RectF kDefaultWindowRect{{0, 0}, {1280, 800}};

}  // namespace pembraui::windowing
