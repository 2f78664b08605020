#pragma once

// The values in which the platform layer hands user input to a window: positions,
// modifiers, keystrokes and the `Event` variants, with their diagnostic text forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pembraui_core::core {

struct Vector2F {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vector2F&, const Vector2F&) = default;
};

struct RectF {
  Vector2F origin;
  Vector2F size;
  friend bool operator==(const RectF&, const RectF&) = default;
};

struct ModifiersState {
  bool alt = false;
  bool cmd = false;
  bool shift = false;
  bool ctrl = false;
  bool func = false;
  friend bool operator==(const ModifiersState&, const ModifiersState&) = default;
};

// A key with its modifiers. On Linux `cmd` is the Super key.
struct Keystroke {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool cmd = false;
  bool meta = false;
  bool caps_lock = false;
  std::string key;
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// True for a key text of exactly one character (Unicode scalar value) or one of the
// named keys ("tab", "enter", ..., "f1" to "f20"), compared byte for byte.
bool is_known_key(std::string_view key);

struct KeyEventDetails {
  bool left_alt = false;
  bool right_alt = false;
  std::optional<std::string> key_without_modifiers;
  friend bool operator==(const KeyEventDetails&, const KeyEventDetails&) = default;
};

enum class KeyState : std::uint8_t { Pressed = 0, Released = 1 };

// Physical key positions, named after the W3C UI Events `code` values; F1 is 159 and
// F35 is 193.
enum class KeyCode : std::uint8_t {
  Backquote,
  Backslash,
  BracketLeft,
  BracketRight,
  Comma,
  Digit0,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  Equal,
  IntlBackslash,
  IntlRo,
  IntlYen,
  KeyA,
  KeyB,
  KeyC,
  KeyD,
  KeyE,
  KeyF,
  KeyG,
  KeyH,
  KeyI,
  KeyJ,
  KeyK,
  KeyL,
  KeyM,
  KeyN,
  KeyO,
  KeyP,
  KeyQ,
  KeyR,
  KeyS,
  KeyT,
  KeyU,
  KeyV,
  KeyW,
  KeyX,
  KeyY,
  KeyZ,
  Minus,
  Period,
  Quote,
  Semicolon,
  Slash,
  AltLeft,
  AltRight,
  Backspace,
  CapsLock,
  ContextMenu,
  ControlLeft,
  ControlRight,
  Enter,
  SuperLeft,
  SuperRight,
  ShiftLeft,
  ShiftRight,
  Space,
  Tab,
  Convert,
  KanaMode,
  Lang1,
  Lang2,
  Lang3,
  Lang4,
  Lang5,
  NonConvert,
  Delete,
  End,
  Help,
  Home,
  Insert,
  PageDown,
  PageUp,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  NumLock,
  Numpad0,
  Numpad1,
  Numpad2,
  Numpad3,
  Numpad4,
  Numpad5,
  Numpad6,
  Numpad7,
  Numpad8,
  Numpad9,
  NumpadAdd,
  NumpadBackspace,
  NumpadClear,
  NumpadClearEntry,
  NumpadComma,
  NumpadDecimal,
  NumpadDivide,
  NumpadEnter,
  NumpadEqual,
  NumpadHash,
  NumpadMemoryAdd,
  NumpadMemoryClear,
  NumpadMemoryRecall,
  NumpadMemoryStore,
  NumpadMemorySubtract,
  NumpadMultiply,
  NumpadParenLeft,
  NumpadParenRight,
  NumpadStar,
  NumpadSubtract,
  Escape,
  Fn,
  FnLock,
  PrintScreen,
  ScrollLock,
  Pause,
  BrowserBack,
  BrowserFavorites,
  BrowserForward,
  BrowserHome,
  BrowserRefresh,
  BrowserSearch,
  BrowserStop,
  Eject,
  LaunchApp1,
  LaunchApp2,
  LaunchMail,
  MediaPlayPause,
  MediaSelect,
  MediaStop,
  MediaTrackNext,
  MediaTrackPrevious,
  Power,
  Sleep,
  AudioVolumeDown,
  AudioVolumeMute,
  AudioVolumeUp,
  WakeUp,
  Meta,
  Hyper,
  Turbo,
  Abort,
  Resume,
  Suspend,
  Again,
  Copy,
  Cut,
  Find,
  Open,
  Paste,
  Props,
  Select,
  Undo,
  Hiragana,
  Katakana,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  F21,
  F22,
  F23,
  F24,
  F25,
  F26,
  F27,
  F28,
  F29,
  F30,
  F31,
  F32,
  F33,
  F34,
  F35,
};
std::string_view key_code_name(KeyCode code);

struct KeyDown {
  Keystroke keystroke;
  std::string chars;
  KeyEventDetails details;
  bool is_composing = false;
};
struct ScrollWheel {
  Vector2F position;
  Vector2F delta;
  bool precise = false;
  ModifiersState modifiers;
};
struct LeftMouseDown {
  Vector2F position;
  ModifiersState modifiers;
  std::uint32_t click_count = 1;
  bool is_first_mouse = false;
};
struct LeftMouseUp {
  Vector2F position;
  ModifiersState modifiers;
};
struct LeftMouseDragged {
  Vector2F position;
  ModifiersState modifiers;
};
// The fields of the middle, right, forward and back button presses.
struct OtherMouseDown {
  Vector2F position;
  bool cmd = false;
  bool shift = false;
  std::uint32_t click_count = 1;
};
struct MiddleMouseDown : OtherMouseDown {};
struct RightMouseDown : OtherMouseDown {};
struct ForwardMouseDown : OtherMouseDown {};
struct BackMouseDown : OtherMouseDown {};
// The release of the middle or right button, where the pointer is when it goes up.
struct OtherMouseUp {
  Vector2F position;
  ModifiersState modifiers;
};
struct MiddleMouseUp : OtherMouseUp {};
struct RightMouseUp : OtherMouseUp {};
struct MouseMoved {
  Vector2F position;
  bool cmd = false;
  bool shift = false;
  bool is_synthetic = false;
};
struct ModifierStateChanged {
  Vector2F mouse_position;
  ModifiersState modifiers;
  std::optional<KeyCode> key_code;
};
struct ModifierKeyChanged {
  KeyCode key_code = KeyCode::ShiftLeft;
  KeyState state = KeyState::Pressed;
};
struct TypedCharacters {
  std::string chars;
};
struct DragAndDropFiles {
  std::vector<std::string> paths;
  Vector2F location;
};
struct DragFiles {
  Vector2F location;
};
struct DragFileExit {};
struct SetMarkedText {
  std::string marked_text;
  std::pair<std::size_t, std::size_t> selected_range;
};
struct ClearMarkedText {};

// One input event for one window; the variant index is the event's number.
using Event = std::variant<KeyDown, ScrollWheel, LeftMouseDown, LeftMouseUp, LeftMouseDragged,
                           MiddleMouseDown, RightMouseDown, ForwardMouseDown, BackMouseDown,
                           MouseMoved, ModifierStateChanged, ModifierKeyChanged, TypedCharacters,
                           DragAndDropFiles, DragFiles, DragFileExit, SetMarkedText,
                           ClearMarkedText, MiddleMouseUp, RightMouseUp>;

std::string_view event_name(const Event& event);
// The diagnostic form: the variant name, then its fields as name and value pairs.
std::string event_debug_text(const Event& event);
// `Keystroke { ctrl: false, ..., key: "a", caps_lock: false }`.
std::string keystroke_debug_text(const Keystroke& keystroke);
std::string modifiers_debug_text(const ModifiersState& modifiers);
std::string vector_debug_text(Vector2F v);

// The position of mouse events, none for the others.
std::optional<Vector2F> event_position(const Event& event);
// The same event with its mouse position divided by `zoom` (deltas unchanged).
Event scale_event_position(const Event& event, float zoom);

}  // namespace pembraui_core::core
