#pragma once

// Turning the window system's keyboard, mouse and wheel reports into framework
// events. The conversion is pure: it reads and updates one window's input state,
// so it is tested without any display.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/input.hpp"

namespace pembraui::windowing {

namespace core = pembraui_core::core;

// Modifier bits as the loop keeps them.
inline constexpr std::uint32_t kModShift = 0x4;
inline constexpr std::uint32_t kModControl = 0x20;
inline constexpr std::uint32_t kModAlt = 0x100;
inline constexpr std::uint32_t kModSuper = 0x800;

// Mouse buttons; kNoButton while none is held.
enum class MouseButton : std::uint16_t {
  Left = 0,
  Right = 1,
  Middle = 2,
  Back = 3,
  Forward = 4,
  Other = 5
};
inline constexpr std::uint16_t kNoButton = 6;

// A logical key: a named key ("Enter", "ArrowUp", "F5", ...), a character string,
// or a key without identity (unidentified or dead).
struct LogicalKey {
  enum class Kind : std::uint8_t { Named, Character, Unidentified, Dead };
  Kind kind = Kind::Unidentified;
  std::string value;
  static LogicalKey named(std::string name) { return {Kind::Named, std::move(name)}; }
  static LogicalKey character(std::string text) { return {Kind::Character, std::move(text)}; }
};

struct KeyReport {
  LogicalKey logical;
  LogicalKey without_modifiers;
  // The text the key types, if any, and the same with every modifier applied.
  std::optional<std::string> text;
  std::optional<std::string> text_with_all_modifiers;
  std::optional<core::KeyCode> physical;
  bool pressed = true;
  bool synthetic = false;
  // Whether Caps Lock is on right now (read from the window system, not the report).
  bool caps_lock = false;
  // Whether an input method is composing text as the key goes down. SDL's key events
  // do not say; the window's marked text does.
  bool composing = false;
};

// One finger's gesture. A finger that goes down is undecided until it moves past
// the tap slop; it then selects (after a double tap), moves the window (from the
// title-bar strip) or scrolls. Locations are physical pixels.
namespace touch {
struct Idle {};
struct Undecided {
  core::Vector2F start;
};
struct Selecting {};
struct Scrolling {
  core::Vector2F last;
};
struct MovingWindow {
  core::Vector2F start;
};
}  // namespace touch
using TouchPhase = std::variant<touch::Idle, touch::Undecided, touch::Selecting, touch::Scrolling,
                                touch::MovingWindow>;

// Touch gestures and momentum.
inline constexpr float kTouchSlop = 18.0f;
inline constexpr auto kLongPress = std::chrono::milliseconds(500);
inline constexpr float kMaxTouchVelocity = 2000.0f;
inline constexpr float kMomentumStartSpeed = 50.0f;
inline constexpr auto kMomentumTick = std::chrono::milliseconds(8);
inline constexpr float kMomentumDecay = 0.968f;  // per tick
inline constexpr float kMomentumStopSpeed = 1.0f;

struct WindowInputState {
  core::WindowId window_id{};
  TouchPhase touch;
  std::chrono::steady_clock::time_point touch_started_at{};
  std::uint32_t touch_click_count = 0;
  // Logical pixels per second.
  core::Vector2F scroll_velocity;
  std::optional<std::chrono::steady_clock::time_point> momentum_tick_at;
  // Set to stop the running momentum ticker.
  std::shared_ptr<std::atomic<bool>> momentum_ticker;
  core::Vector2F cursor_position;
  std::uint32_t modifiers = 0;
  bool left_alt_down = false;
  bool right_alt_down = false;
  std::uint16_t pressed_button = kNoButton;
  std::uint16_t pressed_other_id = 0;
  std::optional<std::chrono::steady_clock::time_point> last_click_at;
  std::uint16_t last_click_button = 0;
  std::uint16_t last_click_other_id = 0;
  std::uint32_t click_count = 0;
  std::vector<std::string> dropped_paths;
  bool drop_flush_scheduled = false;
};

struct DispatchEvent {
  core::Event event;
};
struct KeyDownItem {
  core::KeyDown key_down;
  std::optional<std::string> typed;
};
struct ModifierKeyItem {
  core::KeyState state = core::KeyState::Pressed;
  core::KeyCode key_code = core::KeyCode::ShiftLeft;
};
// Moves the window by current - start (physical pixels).
struct MoveWindowByItem {
  core::Vector2F current;
  core::Vector2F start;
};
using DispatchItem =
    std::variant<std::monostate, DispatchEvent, KeyDownItem, ModifierKeyItem, MoveWindowByItem>;

// The keystroke name of a key ("enter", "f5", " ", a character), none for keys
// that have no name (modifiers, locks, media keys, unidentified and dead keys).
std::optional<std::string> key_name(const LogicalKey& key);

DispatchItem convert_key(WindowInputState& state, const KeyReport& report);
DispatchItem convert_modifiers(WindowInputState& state, std::uint32_t bits);
DispatchItem convert_cursor_moved(WindowInputState& state, core::Vector2F physical, float scale);
// Line deltas are passed unscaled; pixel deltas are divided by the scale factor.
DispatchItem convert_wheel(WindowInputState& state, core::Vector2F delta, bool pixels, float scale);
DispatchItem convert_button(WindowInputState& state, MouseButton button, std::uint16_t other_id,
                            bool pressed, std::chrono::steady_clock::time_point now);

// One finger turned into mouse and wheel events; `location` is physical. A second
// finger while one is tracked is ignored.
DispatchItem touch_started(WindowInputState& state, core::Vector2F location, float scale,
                           std::chrono::steady_clock::time_point now);
DispatchItem touch_moved(WindowInputState& state, core::Vector2F location, float scale,
                         float title_bar_height, std::chrono::steady_clock::time_point now);
DispatchItem touch_ended(WindowInputState& state, core::Vector2F location, float scale,
                         std::chrono::steady_clock::time_point now);
DispatchItem touch_cancelled(WindowInputState& state, core::Vector2F location, float scale);
bool touch_active(const WindowInputState& state);

// After the release that ends a touch scroll: whether momentum should start, with
// the velocity clamped. The caller starts the ticker.
bool begin_momentum(WindowInputState& state);
// One momentum tick: the scroll delta to deliver, or none when the speed has
// decayed below the stop speed (momentum is then stopped).
std::optional<core::Vector2F> momentum_step(WindowInputState& state,
                                            std::chrono::steady_clock::time_point now);
void stop_momentum(WindowInputState& state);

}  // namespace pembraui::windowing
