/*
 * Turns raw window input into the events the application dispatches, with positions in logical
 * pixels. WindowInputState carries what one report can't tell: held modifiers, cursor position,
 * click counts and the current touch gesture. Keys, buttons and the wheel each map to at most one
 * event. A touch starts undecided and becomes a selection, a window move or a scroll once it
 * passes the slop distance. A scroll can go on after the finger lifts: begin_momentum decides
 * whether it does, and momentum_step then gives the distance for each tick until the speed has
 * died down.
 */
#include "pembraui/windowing/input_conversion.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"

namespace pembraui::windowing {

namespace {

using core::KeyCode;

// Double clicks: presses of one button no further apart than this.
constexpr auto kMultiClickInterval = std::chrono::milliseconds(400);

// Callers divide by the scale, so a bad one stops the program here instead of spreading infinite
// or NaN positions. The negated comparison also catches NaN.
void check_scale(float scale) {
  if (!(scale > 0.0f) || !std::isfinite(scale)) {
    kelmora_common::fatal("the window's scale factor must be positive and finite");
  }
}

// The bits carry no function key, so func is false in every result.
core::ModifiersState modifiers_of(std::uint32_t bits) {
  return {.alt = (bits & kModAlt) != 0,
          .cmd = (bits & kModSuper) != 0,
          .shift = (bits & kModShift) != 0,
          .ctrl = (bits & kModControl) != 0,
          .func = false};
}

// Picks out the keys that convert_key reports as ModifierKeyItem, on press and on release, when
// they come without text.
bool is_modifier_key(KeyCode code) {
  switch (code) {
    case KeyCode::AltLeft:
    case KeyCode::AltRight:
    case KeyCode::ControlLeft:
    case KeyCode::ControlRight:
    case KeyCode::SuperLeft:
    case KeyCode::SuperRight:
    case KeyCode::ShiftLeft:
    case KeyCode::ShiftRight:
    case KeyCode::Fn:
      return true;
    default:
      return false;
  }
}

// The character a United States layout prints on a physical key, with and without
// shift, so shortcuts reach their bindings on layouts whose letters are not ASCII.
std::optional<std::string> us_layout_character(KeyCode code, bool shift) {
  auto pick = [shift](char plain, char shifted) { return std::string(1, shift ? shifted : plain); };
  // Relies on the letter codes being consecutive: KeyC lies 2 after KeyA and gives 'c'. Shift is
  // ignored for letters, since build_key_down sets the case afterwards.
  if (code >= KeyCode::KeyA && code <= KeyCode::KeyZ) {
    return std::string(
        1, static_cast<char>('a' + (static_cast<int>(code) - static_cast<int>(KeyCode::KeyA))));
  }
  if (code >= KeyCode::Digit0 && code <= KeyCode::Digit9) {
    // Ordered by digit, starting with Digit0: Digit0 gives ')' and Digit2 gives '@'.
    constexpr std::string_view kShifted = ")!@#$%^&*(";
    auto index =
        static_cast<std::size_t>(static_cast<int>(code) - static_cast<int>(KeyCode::Digit0));
    return pick(static_cast<char>('0' + index), kShifted[index]);
  }
  switch (code) {
    case KeyCode::Backquote:
      return pick('`', '~');
    case KeyCode::Backslash:
      return pick('\\', '|');
    case KeyCode::BracketLeft:
      return pick('[', '{');
    case KeyCode::BracketRight:
      return pick(']', '}');
    case KeyCode::Comma:
      return pick(',', '<');
    case KeyCode::Equal:
      return pick('=', '+');
    case KeyCode::Minus:
      return pick('-', '_');
    case KeyCode::Period:
      return pick('.', '>');
    case KeyCode::Quote:
      return pick('\'', '"');
    case KeyCode::Semicolon:
      return pick(';', ':');
    case KeyCode::Slash:
      return pick('/', '?');
    default:
      return std::nullopt;
  }
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// comparison. Empty text counts as ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Unicode case mapping of every code point; ill-formed bytes are kept as they are.
std::string map_case(std::string_view text, bool upper) {
  std::string out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t at = 0;
  auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (at < size) {
    utf8proc_int32_t cp = 0;
    auto used = utf8proc_iterate(bytes + at, size - at, &cp);
    // The decoder returns a negative number for an ill-formed sequence. Copying one byte and
    // moving on keeps the loop advancing and lets it pick up at the next valid character.
    if (used <= 0) {
      out.push_back(text[static_cast<std::size_t>(at)]);
      ++at;
      continue;
    }
    cp = upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp);
    // Four bytes hold any code point in UTF-8. The mapped character may take a different number of
    // bytes than the original, so the input advances by used and the output grows by n.
    utf8proc_uint8_t encoded[4];
    auto n = utf8proc_encode_char(cp, encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    at += used;
  }
  return out;
}

// Only real presses become key-down events; releases and synthetic reports give nothing, and
// neither does a key that key_name can't name.
std::optional<core::KeyDown> build_key_down(const WindowInputState& state,
                                            const KeyReport& report) {
  if (!report.pressed || report.synthetic) return std::nullopt;
  bool shift = (state.modifiers & kModShift) != 0;
  bool ctrl = (state.modifiers & kModControl) != 0;
  bool super = (state.modifiers & kModSuper) != 0;

  std::optional<std::string> without = key_name(report.without_modifiers);
  // A character is lowered so that the name without modifiers doesn't depend on case; names such
  // as "enter" are left as they are.
  if (without && report.without_modifiers.kind == LogicalKey::Kind::Character) {
    without = map_case(*without, false);
  }

  LogicalKey chosen = report.logical;
  // With Control or Super held, a character outside ASCII is replaced by the one a US keyboard has
  // on that key: Ctrl with the Cyrillic letter on KeyC gives "c". Right Alt often serves as AltGr
  // for typing characters, so what it produces is kept.
  if (chosen.kind == LogicalKey::Kind::Character && (ctrl || super) && !state.right_alt_down &&
      !is_ascii(chosen.value) && report.physical) {
    if (auto us = us_layout_character(*report.physical, false)) chosen.value = *us;
  }
  // The case follows Shift alone. With Caps Lock on and Shift up, "A" becomes "a", so a binding
  // doesn't change with Caps Lock; its state is passed on separately.
  if (chosen.kind == LogicalKey::Kind::Character) chosen.value = map_case(chosen.value, shift);
  auto name = key_name(chosen);
  if (!name) return std::nullopt;

  core::KeyDown down;
  down.keystroke = core::Keystroke{.ctrl = ctrl,
                                   .alt = (state.modifiers & kModAlt) != 0,
                                   .shift = shift,
                                   .cmd = super,
                                   .meta = false,
                                   .caps_lock = report.caps_lock,
                                   .key = std::move(*name)};
  down.chars = report.text_with_all_modifiers.value_or("");
  down.details = core::KeyEventDetails{.left_alt = state.left_alt_down,
                                       .right_alt = state.right_alt_down,
                                       .key_without_modifiers = std::move(without)};
  down.is_composing = report.composing;
  return down;
}

}  // namespace

// Gives the name key bindings use. Characters stand for themselves, named keys go through the
// table, and dead, unidentified or unknown keys have no name.
std::optional<std::string> key_name(const LogicalKey& key) {
  switch (key.kind) {
    case LogicalKey::Kind::Character:
      if (key.value.empty()) return std::nullopt;
      return key.value;
    case LogicalKey::Kind::Unidentified:
    case LogicalKey::Kind::Dead:
      return std::nullopt;
    case LogicalKey::Kind::Named:
      break;
  }
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"Enter", "enter"},       {"Tab", "tab"},        {"Space", " "},
      {"ArrowDown", "down"},    {"ArrowLeft", "left"}, {"ArrowRight", "right"},
      {"ArrowUp", "up"},        {"End", "end"},        {"Home", "home"},
      {"PageDown", "pagedown"}, {"PageUp", "pageup"},  {"Backspace", "backspace"},
      {"Delete", "delete"},     {"Insert", "insert"},  {"Escape", "escape"},
  };
  for (const auto& [named, name] : kNames) {
    if (key.value == named) return std::string(name);
  }
  // F1 to F35.
  const std::string& v = key.value;
  // The length limit leaves at most two digits, so stoi can't overflow. "F12" becomes "f12", while
  // "F05" fails the leading zero test and "F36" the range test.
  if (v.size() >= 2 && v.size() <= 3 && v[0] == 'F' &&
      std::all_of(v.begin() + 1, v.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      v[1] != '0') {
    int n = std::stoi(v.substr(1));
    if (n >= 1 && n <= 35) return "f" + v.substr(1);
  }
  return std::nullopt;
}

// Tries the outcomes in a fixed order: a modifier key without text, then a named key press, then
// bare text from an unidentified key. Whatever is left, such as the release of a letter key,
// yields no event.
DispatchItem convert_key(WindowInputState& state, const KeyReport& report) {
  // The Alt sides are updated first, so the key-down built further on already sees the new state.
  if (report.physical == KeyCode::AltLeft) state.left_alt_down = report.pressed;
  if (report.physical == KeyCode::AltRight) state.right_alt_down = report.pressed;
  std::optional<std::string> typed;
  if (!report.text) {
    if (report.physical && is_modifier_key(*report.physical)) {
      return ModifierKeyItem{report.pressed ? core::KeyState::Pressed : core::KeyState::Released,
                             *report.physical};
    }
  } else {
    typed = *report.text;
  }
  if (auto down = build_key_down(state, report)) {
    return KeyDownItem{std::move(*down), std::move(typed)};
  }
  // Text can arrive with no key to name. It is then passed on as typed characters, so the input
  // isn't lost.
  if (report.logical.kind == LogicalKey::Kind::Unidentified && report.pressed &&
      !report.synthetic && typed) {
    return DispatchEvent{core::TypedCharacters{std::move(*typed)}};
  }
  return std::monostate{};
}

DispatchItem convert_modifiers(WindowInputState& state, std::uint32_t bits) {
  state.modifiers = bits;
  // The bits don't tell left Alt from right. When they say that Alt is up, both sides are cleared,
  // so a release that was never reported can't leave one stuck.
  if ((bits & kModAlt) == 0) {
    state.left_alt_down = false;
    state.right_alt_down = false;
  }
  return DispatchEvent{core::ModifierStateChanged{.mouse_position = state.cursor_position,
                                                  .modifiers = modifiers_of(bits),
                                                  .key_code = std::nullopt}};
}

DispatchItem convert_cursor_moved(WindowInputState& state, core::Vector2F physical, float scale) {
  check_scale(scale);
  // Converts to logical pixels: 300 physical pixels at a scale of 1.5 become 200. Later button and
  // wheel events take their position from here.
  state.cursor_position = {static_cast<float>(static_cast<double>(physical.x) / scale),
                           static_cast<float>(static_cast<double>(physical.y) / scale)};
  auto mods = modifiers_of(state.modifiers);
  // Only a held left button turns motion into a drag; with another button down it is still
  // reported as a plain move.
  if (state.pressed_button == static_cast<std::uint16_t>(MouseButton::Left)) {
    return DispatchEvent{core::LeftMouseDragged{state.cursor_position, mods}};
  }
  return DispatchEvent{core::MouseMoved{.position = state.cursor_position,
                                        .cmd = mods.cmd,
                                        .shift = mods.shift,
                                        .is_synthetic = false}};
}

DispatchItem convert_wheel(WindowInputState& state, core::Vector2F delta, bool pixels,
                           float scale) {
  check_scale(scale);
  // Only pixel deltas depend on the scale: 30 pixels at a scale of 2 become 15. Other deltas pass
  // through unchanged, and precise tells the receiver which sort it got.
  if (pixels) delta = {delta.x / scale, delta.y / scale};
  return DispatchEvent{core::ScrollWheel{.position = state.cursor_position,
                                         .delta = delta,
                                         .precise = pixels,
                                         .modifiers = modifiers_of(state.modifiers)}};
}

DispatchItem convert_button(WindowInputState& state, MouseButton button, std::uint16_t other_id,
                            bool pressed, std::chrono::steady_clock::time_point now) {
  auto mods = modifiers_of(state.modifiers);
  auto b = static_cast<std::uint16_t>(button);
  if (!pressed) {
    state.pressed_button = kNoButton;
    switch (button) {
      case MouseButton::Left:
        return DispatchEvent{core::LeftMouseUp{state.cursor_position, mods}};
      case MouseButton::Right:
        return DispatchEvent{core::RightMouseUp{{state.cursor_position, mods}}};
      case MouseButton::Middle:
        return DispatchEvent{core::MiddleMouseUp{{state.cursor_position, mods}}};
      default:
        return std::monostate{};
    }
  }
  state.pressed_button = b;
  state.pressed_other_id = other_id;
  // The interval runs from the previous press, not from the first. Presses at 0, 300 and 600 ms
  // count 1, 2 and 3, and one at 1100 ms starts again at 1 because 500 ms is over the limit. The
  // count itself has no upper bound.
  std::uint32_t count = 1;
  if (state.last_click_at && state.last_click_button == b) {
    // Buttons of the Other sort share one enum value, so other_id has to tell them apart. A
    // different id starts a new count and, like any press of such a button, gives no event.
    if (button == MouseButton::Other && other_id != state.last_click_other_id) {
      state.last_click_at = now;
      state.last_click_other_id = other_id;
      state.click_count = 1;
      return std::monostate{};
    }
    if (now - *state.last_click_at <= kMultiClickInterval) count = state.click_count + 1;
  }
  // Recorded for buttons that produce no event too, so pressing one between two left clicks breaks
  // the double click.
  state.last_click_at = now;
  state.last_click_button = b;
  state.last_click_other_id = other_id;
  state.click_count = count;
  core::OtherMouseDown other{.position = state.cursor_position,
                             .cmd = mods.cmd,
                             .shift = mods.shift,
                             .click_count = count};
  switch (button) {
    case MouseButton::Left:
      return DispatchEvent{core::LeftMouseDown{.position = state.cursor_position,
                                               .modifiers = mods,
                                               .click_count = count,
                                               .is_first_mouse = false}};
    case MouseButton::Right:
      return DispatchEvent{core::RightMouseDown{other}};
    case MouseButton::Middle:
      return DispatchEvent{core::MiddleMouseDown{other}};
    default:
      return std::monostate{};
  }
}

namespace {

using Clock = std::chrono::steady_clock;

float seconds_between(Clock::time_point from, Clock::time_point to) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return static_cast<float>(ns) / 1e9f;
}

float length(core::Vector2F v) {
  return std::sqrt(v.x * v.x + v.y * v.y);
}

core::Vector2F logical(core::Vector2F location, float scale) {
  check_scale(scale);
  return {location.x / scale, location.y / scale};
}

// Velocity from a movement over `seconds`, never over less than 4 ms.
core::Vector2F velocity(core::Vector2F delta, float seconds) {
  // The floor keeps reports that arrive close together from producing huge speeds, or a division
  // by zero: 8 pixels in 1 ms count as 2000 per second, not 8000.
  float base = std::max(seconds, 0.004f);
  return {delta.x / base, delta.y / base};
}

}  // namespace

bool touch_active(const WindowInputState& state) {
  return !std::holds_alternative<touch::Idle>(state.touch);
}

// Sets the shared flag for whoever runs the ticker and then lets go of it. Clearing
// momentum_tick_at makes a momentum_step that still arrives return nothing. Calling it with no
// momentum running is harmless.
void stop_momentum(WindowInputState& state) {
  if (state.momentum_ticker) state.momentum_ticker->store(true);
  state.momentum_ticker.reset();
  state.momentum_tick_at.reset();
}

// A touch acts as a left press straight away, before its gesture is known. Further fingers are
// ignored while one gesture is active. A new touch also halts any running momentum, and it shares
// the click count with the left mouse button, so two quick taps count as 2.
DispatchItem touch_started(WindowInputState& state, core::Vector2F location, float scale,
                           Clock::time_point now) {
  if (touch_active(state)) return std::monostate{};
  auto p = logical(location, scale);
  stop_momentum(state);
  state.cursor_position = p;
  constexpr auto left = static_cast<std::uint16_t>(MouseButton::Left);
  std::uint32_t count = 1;
  if (state.last_click_at && state.last_click_button == left &&
      now - *state.last_click_at <= kMultiClickInterval) {
    count = state.click_count + 1;
  }
  state.last_click_at = now;
  state.last_click_button = left;
  state.click_count = count;
  // No mouse button is marked as held, so cursor motion reported during the touch isn't taken for
  // a left drag.
  state.pressed_button = kNoButton;
  // The start is kept in physical pixels; touch_moved converts it with the scale that applies by
  // then.
  state.touch = touch::Undecided{location};
  state.touch_started_at = now;
  state.touch_click_count = count;
  return DispatchEvent{core::LeftMouseDown{.position = p,
                                           .modifiers = modifiers_of(state.modifiers),
                                           .click_count = count,
                                           .is_first_mouse = false}};
}

// Decides an undecided gesture once and then follows that choice until the touch ends or is
// cancelled. Until the finger leaves the slop area nothing is sent.
DispatchItem touch_moved(WindowInputState& state, core::Vector2F location, float scale,
                         float title_bar_height, Clock::time_point now) {
  auto mods = modifiers_of(state.modifiers);
  auto p = logical(location, scale);
  auto scroll = [&](core::Vector2F delta) -> DispatchItem {
    // This stamp is what later lets begin_momentum know that the touch scrolled. The time since
    // the previous stamp has to be read before this runs.
    state.momentum_tick_at = now;
    return DispatchEvent{core::ScrollWheel{p, delta, true, mods}};
  };
  if (auto* undecided = std::get_if<touch::Undecided>(&state.touch)) {
    auto s = logical(undecided->start, scale);
    core::Vector2F d{p.x - s.x, p.y - s.y};
    // Tested per axis in logical pixels, so the finger may move within a square around its
    // starting point.
    if (std::abs(d.x) <= kTouchSlop && std::abs(d.y) <= kTouchSlop) return std::monostate{};
    state.cursor_position = p;
    // A repeated tap that moves selects, even in the title bar, because this test comes before the
    // window move.
    if (state.touch_click_count > 1) {
      state.touch = touch::Selecting{};
      return DispatchEvent{core::LeftMouseDragged{p, mods}};
    }
    if (title_bar_height > s.y) {
      // Copied out first: undecided points into state.touch, and the assignment below destroys
      // what it points to.
      auto start = undecided->start;
      state.touch = touch::MovingWindow{start};
      return MoveWindowByItem{location, start};
    }
    state.touch = touch::Scrolling{location};
    // The first scroll covers the whole way from the starting point, slop included, so the content
    // catches up with the finger. Its speed is averaged over the time since the touch began.
    state.scroll_velocity = velocity(d, seconds_between(state.touch_started_at, now));
    return scroll(d);
  }
  if (auto* scrolling = std::get_if<touch::Scrolling>(&state.touch)) {
    // Has to be read before state.touch is replaced, since scrolling points into the old value.
    auto q = logical(scrolling->last, scale);
    state.touch = touch::Scrolling{location};
    state.cursor_position = p;
    core::Vector2F d{p.x - q.x, p.y - q.y};
    float dt = state.momentum_tick_at ? seconds_between(*state.momentum_tick_at, now) : 0.008f;
    state.scroll_velocity = velocity(d, dt);
    return scroll(d);
  }
  if (std::holds_alternative<touch::Selecting>(state.touch)) {
    state.cursor_position = p;
    return DispatchEvent{core::LeftMouseDragged{p, mods}};
  }
  if (auto* moving = std::get_if<touch::MovingWindow>(&state.touch)) {
    return MoveWindowByItem{location, moving->start};
  }
  return std::monostate{};
}

// Ends the gesture according to what it had become. A window move finishes without an event, and a
// scroll, a selection or a short tap ends in a left release.
DispatchItem touch_ended(WindowInputState& state, core::Vector2F location, float scale,
                         Clock::time_point now) {
  auto p = logical(location, scale);
  auto mods = modifiers_of(state.modifiers);
  state.cursor_position = p;
  state.pressed_button = kNoButton;
  if (std::holds_alternative<touch::MovingWindow>(state.touch)) {
    state.touch = touch::Idle{};
    return std::monostate{};
  }
  // A finger held still for the long-press time is a right click.
  if (std::holds_alternative<touch::Undecided>(state.touch) &&
      now - state.touch_started_at >= kLongPress) {
    // Only a finger that stayed within the slop is still undecided here, so a slow scroll or
    // selection doesn't turn into a right click.
    state.touch = touch::Idle{};
    return DispatchEvent{core::RightMouseDown{
        {.position = p, .cmd = mods.cmd, .shift = mods.shift, .click_count = 1}}};
  }
  // The loop sets the gesture idle once the release is delivered.
  return DispatchEvent{core::LeftMouseUp{p, mods}};
}

// Drops the gesture without sending an event, but still records where the finger was.
DispatchItem touch_cancelled(WindowInputState& state, core::Vector2F location, float scale) {
  state.touch = touch::Idle{};
  state.cursor_position = logical(location, scale);
  state.pressed_button = kNoButton;
  return std::monostate{};
}

// Called after a touch to decide whether scrolling continues. True only if the touch scrolled and
// the limited speed still reaches the starting threshold.
bool begin_momentum(WindowInputState& state) {
  // The next touch starts a fresh click count.
  state.last_click_at.reset();
  // touch_started clears the stamp and only a scroll sets it again, so a tap or a selection ends
  // here.
  if (!state.momentum_tick_at) return false;
  auto& v = state.scroll_velocity;
  // Each axis is limited on its own, so a fast diagonal flick can keep a combined speed above the
  // limit.
  v.x = std::clamp(v.x, -kMaxTouchVelocity, kMaxTouchVelocity);
  v.y = std::clamp(v.y, -kMaxTouchVelocity, kMaxTouchVelocity);
  return length(v) >= kMomentumStartSpeed;
}

// Returns the distance to scroll since the last tick, or nothing once momentum has ended, which
// tells the caller to stop ticking.
std::optional<core::Vector2F> momentum_step(WindowInputState& state, Clock::time_point now) {
  if (!state.momentum_tick_at) return std::nullopt;
  float dt = seconds_between(*state.momentum_tick_at, now);
  constexpr float tick = std::chrono::duration<float>(kMomentumTick).count();
  // The decay depends on elapsed time alone: late ticks scroll as far.
  float r = std::pow(kMomentumDecay, dt / tick);
  // With dt at two ticks, r is the decay factor squared, the same slowdown that two punctual ticks
  // would give.
  core::Vector2F v{state.scroll_velocity.x * r, state.scroll_velocity.y * r};
  if (length(v) < kMomentumStopSpeed) {
    stop_momentum(state);
    return std::nullopt;
  }
  // The slowed speed and the new time become the starting point for the next tick. With dt at 0.01
  // s and a speed of 500 after the decay, this tick scrolls 5 pixels.
  state.scroll_velocity = v;
  state.momentum_tick_at = now;
  return core::Vector2F{dt * v.x, dt * v.y};
}

}  // namespace pembraui::windowing
