// Keyboard, mouse and wheel reports to framework events.

#include "pembraui/windowing/input_conversion.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace pembraui::windowing {
namespace {

using core::KeyCode;
using Clock = std::chrono::steady_clock;

KeyReport character(std::string logical, std::string without, KeyCode physical,
                    std::optional<std::string> text) {
  KeyReport r;
  r.logical = LogicalKey::character(std::move(logical));
  r.without_modifiers = LogicalKey::character(std::move(without));
  r.physical = physical;
  r.text = text;
  // Both text fields get the same value, so a test does not depend on which of them the conversion
  // reads.
  r.text_with_all_modifiers = text;
  return r;
}

// With control held, a character outside ASCII gives way to the name of the physical key: Cyrillic
// с on KeyC becomes "c", and é on Digit2 becomes "2". Shift still counts, giving "C". AltGr also
// shows up as control plus alt, so there the produced "€" must be kept. Without control, λ stays
// λ.
TEST(KeyConversionTest, NamesKeystrokesOnEveryLayout) {
  struct Case {
    const char* what;
    std::uint32_t modifiers;
    bool right_alt;
    KeyReport report;
    std::string key;
  };
  // The letters in the Russian cases are Cyrillic, though they look the same as the Latin "c" and
  // "C" expected as results.
  const Case cases[] = {
      {"ctrl+c on a Russian layout", kModControl, false, character("с", "с", KeyCode::KeyC, {}),
       "c"},
      {"ctrl+shift+c on a Russian layout", kModControl | kModShift, false,
       character("С", "с", KeyCode::KeyC, {}), "C"},
      {"AltGr+E on a German layout", kModControl | kModAlt, true,
       character("€", "e", KeyCode::KeyE, "€"), "€"},
      {"shift+a", kModShift, false, character("A", "a", KeyCode::KeyA, "A"), "A"},
      {"a", 0, false, character("a", "a", KeyCode::KeyA, "a"), "a"},
      {"ctrl+2 on a French layout", kModControl, false, character("é", "é", KeyCode::Digit2, {}),
       "2"},
      {"ctrl+shift+2 on a French layout", kModControl | kModShift, false,
       character("2", "é", KeyCode::Digit2, {}), "2"},
      {"Greek letter without control keeps its character", 0, false,
       character("λ", "λ", KeyCode::KeyL, "λ"), "λ"},
  };
  for (const auto& c : cases) {
    WindowInputState state;
    state.modifiers = c.modifiers;
    // The modifier mask has a single alt bit, so which alt key is down has to come from the state.
    state.right_alt_down = c.right_alt;
    auto item = convert_key(state, c.report);
    auto* down = std::get_if<KeyDownItem>(&item);
    ASSERT_NE(down, nullptr) << c.what;
    EXPECT_EQ(down->key_down.keystroke.key, c.key) << c.what;
    EXPECT_EQ(down->key_down.keystroke.ctrl, (c.modifiers & kModControl) != 0) << c.what;
    EXPECT_EQ(down->key_down.keystroke.alt, (c.modifiers & kModAlt) != 0) << c.what;
    EXPECT_EQ(down->key_down.details.right_alt, c.right_alt) << c.what;
    // The typed text travels beside the key name: ctrl+c names a key but types nothing, while
    // AltGr+E does both.
    EXPECT_EQ(down->typed, c.report.text) << c.what;
  }
}

// Shift is not held, so the key is named "a" although the report says "A". The typed characters
// keep the capital, so text entry still follows Caps Lock while key bindings do not.
TEST(KeyConversionTest, CapsLockIsReportedButDoesNotChangeTheKey) {
  WindowInputState state;
  auto report = character("A", "a", KeyCode::KeyA, "A");
  report.caps_lock = true;
  auto down = std::get<KeyDownItem>(convert_key(state, report));
  EXPECT_EQ(down.key_down.keystroke.key, "a");
  EXPECT_TRUE(down.key_down.keystroke.caps_lock);
  EXPECT_EQ(down.key_down.chars, "A");
  EXPECT_EQ(down.key_down.details.key_without_modifiers, "a");
}

TEST(KeyConversionTest, ModifierKeysAloneBecomeModifierKeyChanges) {
  WindowInputState state;
  KeyReport shift;
  shift.logical = LogicalKey::named("Shift");
  shift.without_modifiers = shift.logical;
  shift.physical = KeyCode::ShiftLeft;
  auto pressed = std::get<ModifierKeyItem>(convert_key(state, shift));
  EXPECT_EQ(pressed.key_code, KeyCode::ShiftLeft);
  EXPECT_EQ(pressed.state, core::KeyState::Pressed);
  shift.pressed = false;
  EXPECT_EQ(std::get<ModifierKeyItem>(convert_key(state, shift)).state, core::KeyState::Released);

  // The copy still has the logical name "Shift"; only the physical code says AltRight, so the flag
  // must be set from the physical code.
  KeyReport alt = shift;
  alt.physical = KeyCode::AltRight;
  alt.pressed = true;
  convert_key(state, alt);
  EXPECT_TRUE(state.right_alt_down);
  // A modifiers report with nothing held clears the flag even though no release of AltRight was
  // seen. Otherwise a missed release would leave later keys treated as AltGr combinations.
  convert_modifiers(state, 0);
  EXPECT_FALSE(state.right_alt_down);
}

TEST(KeyConversionTest, KeysWithoutNamesAndReleasesProduceNoKeyDown) {
  WindowInputState state;
  KeyReport caps;
  caps.logical = LogicalKey::named("CapsLock");
  caps.physical = KeyCode::CapsLock;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(convert_key(state, caps)));

  // A report with text but no identified key still has to deliver that text, so it becomes typed
  // characters instead of a key press.
  KeyReport unidentified;
  unidentified.text = "ü";
  auto typed = std::get<DispatchEvent>(convert_key(state, unidentified));
  EXPECT_EQ(std::get<core::TypedCharacters>(typed.event).chars, "ü");

  auto release = character("a", "a", KeyCode::KeyA, "a");
  release.pressed = false;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(convert_key(state, release)));
  // Same content as an ordinary press; the synthetic mark alone is enough to drop it.
  auto synthetic = character("a", "a", KeyCode::KeyA, "a");
  synthetic.synthetic = true;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(convert_key(state, synthetic)));
}

TEST(KeyConversionTest, AKeyDuringCompositionSaysSo) {
  WindowInputState state;
  auto plain = character("a", "a", KeyCode::KeyA, "a");
  EXPECT_FALSE(std::get<KeyDownItem>(convert_key(state, plain)).key_down.is_composing);
  plain.composing = true;
  EXPECT_TRUE(std::get<KeyDownItem>(convert_key(state, plain)).key_down.is_composing);
}

TEST(KeyNameTest, NamedKeys) {
  // An empty optional means the key has no name. That differs from Space, whose name is the
  // one-character string " ". Function keys are named from F1 to F35, so F0 and F36 test both
  // ends.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Enter", "enter"}, {"Space", " "},    {"ArrowUp", "up"},    {"PageDown", "pagedown"},
      {"F1", "f1"},       {"F35", "f35"},    {"F36", {}},          {"F0", {}},
      {"Shift", {}},      {"MediaPlay", {}}, {"Escape", "escape"},
  };
  for (const auto& [named, name] : cases) {
    EXPECT_EQ(key_name(LogicalKey::named(named)), name) << named;
  }
  // A dead key has no name even though it carries a character.
  EXPECT_EQ(key_name(LogicalKey{LogicalKey::Kind::Dead, "^"}), std::nullopt);
}

// The gap is measured from the previous click, not the first: clicks at 0, 400 and 800 ms count 1,
// 2, 3. The next comes 401 ms later and starts again at 1, so 400 ms is still inside the interval.
// Changing buttons also restarts the count: the left click at 1400 ms follows a right click, so it
// is 1 although the last left click was only 199 ms earlier.
TEST(MouseConversionTest, ClickCountsFollowTheInterval) {
  WindowInputState state;
  auto t0 = Clock::time_point{} + std::chrono::hours(1);
  auto count = [&](MouseButton b, Clock::time_point t) -> std::uint32_t {
    auto item = std::get<DispatchEvent>(convert_button(state, b, 0, true, t));
    convert_button(state, b, 0, false, t);
    if (auto* left = std::get_if<core::LeftMouseDown>(&item.event)) return left->click_count;
    return std::get<core::RightMouseDown>(item.event).click_count;
  };
  using std::chrono::milliseconds;
  EXPECT_EQ(count(MouseButton::Left, t0), 1u);
  EXPECT_EQ(count(MouseButton::Left, t0 + milliseconds(400)), 2u);
  EXPECT_EQ(count(MouseButton::Left, t0 + milliseconds(800)), 3u);
  EXPECT_EQ(count(MouseButton::Left, t0 + milliseconds(1201)), 1u);
  EXPECT_EQ(count(MouseButton::Right, t0 + milliseconds(1300)), 1u);
  EXPECT_EQ(count(MouseButton::Left, t0 + milliseconds(1400)), 1u);
}

TEST(MouseConversionTest, DragsOnlyWhileTheLeftButtonIsHeld) {
  WindowInputState state;
  auto now = Clock::now();
  // Physical (20, 40) at scale 2 is logical (10, 20).
  convert_cursor_moved(state, {20, 40}, 2.0f);
  EXPECT_EQ(state.cursor_position, (core::Vector2F{10, 20}));
  convert_button(state, MouseButton::Left, 0, true, now);
  auto dragged = std::get<DispatchEvent>(convert_cursor_moved(state, {22, 40}, 2.0f));
  EXPECT_TRUE(std::holds_alternative<core::LeftMouseDragged>(dragged.event));
  // Releasing another button ends the drag as well.
  convert_button(state, MouseButton::Right, 0, true, now);
  // The left button has had no release at this point, yet the next movement must be a plain move.
  convert_button(state, MouseButton::Right, 0, false, now);
  auto moved = std::get<DispatchEvent>(convert_cursor_moved(state, {24, 40}, 2.0f));
  EXPECT_TRUE(std::holds_alternative<core::MouseMoved>(moved.event));
}

// Every button's release is told where the pointer is then; the forward and back buttons'
// are not.
TEST(MouseConversionTest, ReleasesOfTheLeftRightAndMiddleButtonsAreEvents) {
  WindowInputState state;
  const auto now = Clock::now();
  convert_cursor_moved(state, {20, 40}, 2.0f);
  // The pointer moves between press and release, so the two positions differ: (10, 20) at the
  // press and (15, 25) at the release in logical pixels. An event that kept the press position
  // would fail. The last move puts the pointer back for the next button, as all cases share one
  // state.
  const auto released = [&](MouseButton button) {
    convert_button(state, button, 0, true, now);
    convert_cursor_moved(state, {30, 50}, 2.0f);
    auto item = convert_button(state, button, 0, false, now);
    convert_cursor_moved(state, {20, 40}, 2.0f);
    return item;
  };
  const auto position_of = [](const DispatchItem& item) -> std::optional<core::Vector2F> {
    const auto* dispatched = std::get_if<DispatchEvent>(&item);
    if (dispatched == nullptr) return std::nullopt;
    return core::event_position(dispatched->event);
  };
  const struct {
    MouseButton button;
    std::string_view event;
  } cases[] = {{MouseButton::Left, "LeftMouseUp"},
               {MouseButton::Right, "RightMouseUp"},
               {MouseButton::Middle, "MiddleMouseUp"}};
  for (const auto& c : cases) {
    const DispatchItem item = released(c.button);
    ASSERT_TRUE(std::holds_alternative<DispatchEvent>(item)) << c.event;
    EXPECT_EQ(core::event_name(std::get<DispatchEvent>(item).event), c.event);
    EXPECT_EQ(position_of(item), (core::Vector2F{15, 25})) << c.event;
  }
  // A forward button's release yields no item to dispatch at all.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(released(MouseButton::Forward)));
}

// Line counts do not depend on the display, so (0, 1) passes through unchanged. Pixel deltas are
// physical: (6, -8) at scale 2 becomes (3, -4), and precise tells receivers which unit they have.
TEST(MouseConversionTest, WheelLinesAreUnscaledPixelsAreScaled) {
  WindowInputState state;
  state.modifiers = kModShift;
  auto lines = std::get<core::ScrollWheel>(
      std::get<DispatchEvent>(convert_wheel(state, {0, 1}, false, 2.0f)).event);
  EXPECT_EQ(lines.delta, (core::Vector2F{0, 1}));
  EXPECT_FALSE(lines.precise);
  EXPECT_TRUE(lines.modifiers.shift);
  auto pixels = std::get<core::ScrollWheel>(
      std::get<DispatchEvent>(convert_wheel(state, {6, -8}, true, 2.0f)).event);
  EXPECT_EQ(pixels.delta, (core::Vector2F{3, -4}));
  EXPECT_TRUE(pixels.precise);
}

// Positions are divided by the scale factor, so zero must abort with a message naming it before
// any coordinate is computed.
TEST(MouseConversionDeathTest, RejectsAScaleFactorThatIsNotPositive) {
  WindowInputState state;
  EXPECT_DEATH(convert_cursor_moved(state, {1, 1}, 0.0f), "scale factor");
}

namespace touch_gestures {

using namespace std::chrono_literals;

// One finger report of a scripted gesture, at a time after the script's start.
struct Step {
  enum Kind { Down, Move, Up } kind;
  core::Vector2F location;
  Clock::duration at;
};

// There is one item for each step, so items[i] answers steps[i]. Names are added only for
// dispatched events and window moves, so that list can be shorter.
struct Played {
  std::vector<std::string> names;
  std::vector<DispatchItem> items;
};

// Plays the steps as the loop would, including the loop's part of a release: the
// gesture is over once its LeftMouseUp is delivered.
Played play(WindowInputState& state, const std::vector<Step>& steps, float scale = 1.0f,
            float title_bar = 35.0f) {
  const auto start = Clock::time_point{} + 1h;
  Played out;
  for (const auto& step : steps) {
    auto now = start + step.at;
    DispatchItem item;
    switch (step.kind) {
      case Step::Down:
        item = touch_started(state, step.location, scale, now);
        break;
      case Step::Move:
        item = touch_moved(state, step.location, scale, title_bar, now);
        break;
      case Step::Up:
        item = touch_ended(state, step.location, scale, now);
        break;
    }
    if (auto* e = std::get_if<DispatchEvent>(&item)) {
      out.names.emplace_back(core::event_name(e->event));
      // Without this reset the gesture would still count as active, and the second press of a
      // double tap would be ignored like a second finger.
      if (std::holds_alternative<core::LeftMouseUp>(e->event)) state.touch = touch::Idle{};
    } else if (std::holds_alternative<MoveWindowByItem>(item)) {
      out.names.emplace_back("MoveWindowBy");
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

TEST(TouchGestureTest, FingerReportsBecomeMouseAndWheelEvents) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> names;
    float scale = 1.0f;
  };
  // A press sends LeftMouseDown at once, and what follows decides the gesture. Movement of 10
  // logical pixels is still a tap, as is 30 physical pixels at scale 2, which is 15 logical; 40
  // pixels scrolls. The strip is 35 high by default, so a press at y = 20 drags the window and one
  // at y = 40 scrolls. A release after 600 ms sends RightMouseDown in place of LeftMouseUp.
  const Case cases[] = {
      {"a tap within the slop is a click",
       {{Step::Down, {100, 100}, 0ms},
        {Step::Move, {110, 100}, 50ms},
        {Step::Up, {110, 100}, 100ms}},
       {"LeftMouseDown", "LeftMouseUp"}},
      {"a long press is a right click",
       {{Step::Down, {100, 100}, 0ms}, {Step::Up, {100, 100}, 600ms}},
       {"LeftMouseDown", "RightMouseDown"}},
      {"a drag after a double tap selects",
       {{Step::Down, {100, 100}, 0ms},
        {Step::Up, {100, 100}, 50ms},
        {Step::Down, {100, 100}, 200ms},
        {Step::Move, {130, 100}, 250ms},
        {Step::Move, {150, 100}, 270ms},
        {Step::Up, {150, 100}, 300ms}},
       {"LeftMouseDown", "LeftMouseUp", "LeftMouseDown", "LeftMouseDragged", "LeftMouseDragged",
        "LeftMouseUp"}},
      {"a drag from the title-bar strip moves the window",
       {{Step::Down, {100, 20}, 0ms},
        {Step::Move, {160, 20}, 50ms},
        {Step::Move, {170, 30}, 60ms},
        {Step::Up, {170, 30}, 80ms}},
       {"LeftMouseDown", "MoveWindowBy", "MoveWindowBy"}},
      {"a drag below the strip scrolls",
       {{Step::Down, {100, 40}, 0ms}, {Step::Move, {100, 80}, 50ms}, {Step::Up, {100, 80}, 80ms}},
       {"LeftMouseDown", "ScrollWheel", "LeftMouseUp"}},
      {"a second finger is ignored",
       {{Step::Down, {100, 100}, 0ms}, {Step::Down, {300, 300}, 10ms}},
       {"LeftMouseDown"}},
      {"the slop is in logical pixels",
       {{Step::Down, {200, 200}, 0ms},
        {Step::Move, {230, 200}, 20ms},
        {Step::Up, {230, 200}, 40ms}},
       {"LeftMouseDown", "LeftMouseUp"},
       2.0f},
  };
  for (const auto& c : cases) {
    WindowInputState state;
    EXPECT_EQ(play(state, c.steps, c.scale).names, c.names) << c.what;
  }
}

TEST(TouchGestureTest, CountsTheDoubleTapAndCarriesWholeMovements) {
  WindowInputState state;
  auto played = play(state, {{Step::Down, {100, 100}, 0ms},
                             {Step::Up, {100, 100}, 30ms},
                             {Step::Down, {100, 100}, 200ms}});
  // Index 2 is the second press, 170 ms after the first tap was released.
  auto& second = std::get<DispatchEvent>(played.items[2]).event;
  EXPECT_EQ(std::get<core::LeftMouseDown>(second).click_count, 2u);

  WindowInputState scroll;
  played = play(scroll, {{Step::Down, {100, 100}, 0ms},
                         {Step::Move, {100, 140}, 20ms},
                         {Step::Move, {100, 150}, 30ms}});
  // The first scroll carries everything since the finger went down, at its speed.
  auto& first = std::get<core::ScrollWheel>(std::get<DispatchEvent>(played.items[1]).event);
  EXPECT_EQ(first.delta.y, 40.0f);
  EXPECT_TRUE(first.precise);
  auto& next = std::get<core::ScrollWheel>(std::get<DispatchEvent>(played.items[2]).event);
  EXPECT_EQ(next.delta.y, 10.0f);
  // The speed comes from the latest movement alone: 10 pixels in 10 ms is 1000 per second. The
  // earlier 40 pixels in 20 ms, at 2000 per second, are not averaged in.
  EXPECT_NEAR(scroll.scroll_velocity.y, 10.0f / 0.010f, 0.5f);

  WindowInputState moving;
  played = play(moving, {{Step::Down, {100, 20}, 0ms}, {Step::Move, {160, 25}, 10ms}});
  // The start is where the finger went down, so the first window move covers the whole distance,
  // from (100, 20) to (160, 25).
  auto& by = std::get<MoveWindowByItem>(played.items[1]);
  EXPECT_EQ(by.current.x - by.start.x, 60.0f);
  EXPECT_EQ(by.current.y - by.start.y, 5.0f);
}

// The cancel yields no item, so no release is dispatched for the earlier press, but the cursor
// position still follows the finger to y = 170.
TEST(TouchGestureTest, ACancelledTouchEndsTheGestureSilently) {
  WindowInputState state;
  play(state, {{Step::Down, {100, 100}, 0ms}, {Step::Move, {100, 160}, 10ms}});
  EXPECT_TRUE(touch_active(state));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(touch_cancelled(state, {100, 170}, 1.0f)));
  EXPECT_FALSE(touch_active(state));
  EXPECT_EQ(state.cursor_position.y, 170.0f);
}

TEST(MomentumTest, StartsClampedDecaysByElapsedTimeAndStops) {
  const auto t0 = Clock::time_point{} + 1h;
  struct Case {
    const char* what;
    core::Vector2F velocity;
    bool sampled;
    bool starts;
    float started_speed;
  };
  // Each axis is limited to 2000 on its own, so (-2500, 2500) becomes (-2000, 2000), whose length
  // is about 2828. A single limit on the length would give 2000.
  const Case cases[] = {
      {"a fast flick is clamped", {0, 3000}, true, true, 2000},
      {"a slow release starts nothing", {0, 40}, true, false, 40},
      {"without a scroll sample nothing starts", {0, 900}, false, false, 900},
      {"both axes are clamped", {-2500, 2500}, true, true, 2000 * std::sqrt(2.0f)},
  };
  for (const auto& c : cases) {
    WindowInputState state;
    state.last_click_at = t0;
    state.scroll_velocity = c.velocity;
    // The tick time also marks that a scroll movement was measured. Without it even a speed of 900
    // starts nothing.
    if (c.sampled) state.momentum_tick_at = t0;
    EXPECT_EQ(begin_momentum(state), c.starts) << c.what;
    // The click history is cleared whether or not momentum starts, so a tap after a scroll is not
    // counted as a double click.
    EXPECT_FALSE(state.last_click_at) << c.what;
    if (c.sampled) {
      auto v = state.scroll_velocity;
      EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y), c.started_speed, 0.01f) << c.what;
    }
  }

  WindowInputState state;
  state.scroll_velocity = {0, 3000};
  state.momentum_tick_at = t0;
  ASSERT_TRUE(begin_momentum(state));
  // The speed decays first and the distance uses the new speed: 2000 falls to 1936 after 8 ms, and
  // 0.008 × 1936 gives about 15.5 pixels.
  auto delta = momentum_step(state, t0 + 8ms);
  ASSERT_TRUE(delta);
  EXPECT_NEAR(state.scroll_velocity.y, 1936.0f, 0.01f);
  EXPECT_NEAR(delta->y, 0.008f * 1936.0f, 0.001f);

  // Two late ticks or one on time: the same speed after the same time.
  WindowInputState twice = state;
  // Both copies start at 8 ms with speed 1936 and end at 24 ms. Decay by a fixed factor per tick
  // would slow the copy with two ticks more.
  WindowInputState once = state;
  ASSERT_TRUE(momentum_step(twice, t0 + 16ms));
  ASSERT_TRUE(momentum_step(twice, t0 + 24ms));
  ASSERT_TRUE(momentum_step(once, t0 + 24ms));
  EXPECT_NEAR(twice.scroll_velocity.y, once.scroll_velocity.y, 0.01f);

  WindowInputState slow;
  // Just above the stopping speed: 8 ms of decay brings 1.01 down to about 0.98, and the step then
  // returns nothing.
  slow.scroll_velocity = {0, 1.01f};
  slow.momentum_tick_at = t0;
  auto ticker = std::make_shared<std::atomic<bool>>(false);
  slow.momentum_ticker = ticker;
  EXPECT_FALSE(momentum_step(slow, t0 + 8ms));
  EXPECT_TRUE(ticker->load()) << "the ticker is cancelled when the speed runs out";
  EXPECT_FALSE(slow.momentum_tick_at);
  // A tick that arrives after the stop finds no tick time and must do nothing.
  EXPECT_FALSE(momentum_step(slow, t0 + 16ms));
}

TEST(MomentumTest, ANewTouchStopsMomentum) {
  WindowInputState state;
  // The flag is shared with whoever runs the ticks, and true tells them to stop. The test keeps
  // its own reference because the state drops its one when the finger lands.
  auto ticker = std::make_shared<std::atomic<bool>>(false);
  state.momentum_ticker = ticker;
  state.momentum_tick_at = Clock::time_point{} + 1h;
  touch_started(state, {10, 10}, 1.0f, Clock::time_point{} + 2h);
  EXPECT_TRUE(ticker->load());
  EXPECT_FALSE(state.momentum_ticker);
}

}  // namespace touch_gestures

}  // namespace
}  // namespace pembraui::windowing
