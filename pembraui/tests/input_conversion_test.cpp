// Keyboard, mouse and wheel reports to framework events.

#include "pembraui/windowing/input_conversion.hpp"

#include <gtest/gtest.h>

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
  r.text_with_all_modifiers = text;
  return r;
}

TEST(KeyConversionTest, NamesKeystrokesOnEveryLayout) {
  struct Case {
    const char* what;
    std::uint32_t modifiers;
    bool right_alt;
    KeyReport report;
    std::string key;
  };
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
    state.right_alt_down = c.right_alt;
    auto item = convert_key(state, c.report);
    auto* down = std::get_if<KeyDownItem>(&item);
    ASSERT_NE(down, nullptr) << c.what;
    EXPECT_EQ(down->key_down.keystroke.key, c.key) << c.what;
    EXPECT_EQ(down->key_down.keystroke.ctrl, (c.modifiers & kModControl) != 0) << c.what;
    EXPECT_EQ(down->key_down.keystroke.alt, (c.modifiers & kModAlt) != 0) << c.what;
    EXPECT_EQ(down->key_down.details.right_alt, c.right_alt) << c.what;
    EXPECT_EQ(down->typed, c.report.text) << c.what;
  }
}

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

  KeyReport alt = shift;
  alt.physical = KeyCode::AltRight;
  alt.pressed = true;
  convert_key(state, alt);
  EXPECT_TRUE(state.right_alt_down);
  convert_modifiers(state, 0);
  EXPECT_FALSE(state.right_alt_down);
}

TEST(KeyConversionTest, KeysWithoutNamesAndReleasesProduceNoKeyDown) {
  WindowInputState state;
  KeyReport caps;
  caps.logical = LogicalKey::named("CapsLock");
  caps.physical = KeyCode::CapsLock;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(convert_key(state, caps)));

  KeyReport unidentified;
  unidentified.text = "ü";
  auto typed = std::get<DispatchEvent>(convert_key(state, unidentified));
  EXPECT_EQ(std::get<core::TypedCharacters>(typed.event).chars, "ü");

  auto release = character("a", "a", KeyCode::KeyA, "a");
  release.pressed = false;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(convert_key(state, release)));
  auto synthetic = character("a", "a", KeyCode::KeyA, "a");
  synthetic.synthetic = true;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(convert_key(state, synthetic)));
}

TEST(KeyNameTest, NamedKeys) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Enter", "enter"}, {"Space", " "},    {"ArrowUp", "up"},    {"PageDown", "pagedown"},
      {"F1", "f1"},       {"F35", "f35"},    {"F36", {}},          {"F0", {}},
      {"Shift", {}},      {"MediaPlay", {}}, {"Escape", "escape"},
  };
  for (const auto& [named, name] : cases) {
    EXPECT_EQ(key_name(LogicalKey::named(named)), name) << named;
  }
  EXPECT_EQ(key_name(LogicalKey{LogicalKey::Kind::Dead, "^"}), std::nullopt);
}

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
  convert_cursor_moved(state, {20, 40}, 2.0f);
  EXPECT_EQ(state.cursor_position, (core::Vector2F{10, 20}));
  convert_button(state, MouseButton::Left, 0, true, now);
  auto dragged = std::get<DispatchEvent>(convert_cursor_moved(state, {22, 40}, 2.0f));
  EXPECT_TRUE(std::holds_alternative<core::LeftMouseDragged>(dragged.event));
  // Releasing another button ends the drag as well.
  convert_button(state, MouseButton::Right, 0, true, now);
  convert_button(state, MouseButton::Right, 0, false, now);
  auto moved = std::get<DispatchEvent>(convert_cursor_moved(state, {24, 40}, 2.0f));
  EXPECT_TRUE(std::holds_alternative<core::MouseMoved>(moved.event));
}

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

TEST(MouseConversionDeathTest, RejectsAScaleFactorThatIsNotPositive) {
  WindowInputState state;
  EXPECT_DEATH(convert_cursor_moved(state, {1, 1}, 0.0f), "scale factor");
}

}  // namespace
}  // namespace pembraui::windowing
