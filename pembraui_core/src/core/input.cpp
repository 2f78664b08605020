#include "pembraui_core/core/input.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pembraui_core/core/platform.hpp"

namespace pembraui_core::core {

namespace {

std::size_t utf8_scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

constexpr std::array<std::string_view, 194> kKeyCodeNames = {"Backquote",
                                                             "Backslash",
                                                             "BracketLeft",
                                                             "BracketRight",
                                                             "Comma",
                                                             "Digit0",
                                                             "Digit1",
                                                             "Digit2",
                                                             "Digit3",
                                                             "Digit4",
                                                             "Digit5",
                                                             "Digit6",
                                                             "Digit7",
                                                             "Digit8",
                                                             "Digit9",
                                                             "Equal",
                                                             "IntlBackslash",
                                                             "IntlRo",
                                                             "IntlYen",
                                                             "KeyA",
                                                             "KeyB",
                                                             "KeyC",
                                                             "KeyD",
                                                             "KeyE",
                                                             "KeyF",
                                                             "KeyG",
                                                             "KeyH",
                                                             "KeyI",
                                                             "KeyJ",
                                                             "KeyK",
                                                             "KeyL",
                                                             "KeyM",
                                                             "KeyN",
                                                             "KeyO",
                                                             "KeyP",
                                                             "KeyQ",
                                                             "KeyR",
                                                             "KeyS",
                                                             "KeyT",
                                                             "KeyU",
                                                             "KeyV",
                                                             "KeyW",
                                                             "KeyX",
                                                             "KeyY",
                                                             "KeyZ",
                                                             "Minus",
                                                             "Period",
                                                             "Quote",
                                                             "Semicolon",
                                                             "Slash",
                                                             "AltLeft",
                                                             "AltRight",
                                                             "Backspace",
                                                             "CapsLock",
                                                             "ContextMenu",
                                                             "ControlLeft",
                                                             "ControlRight",
                                                             "Enter",
                                                             "SuperLeft",
                                                             "SuperRight",
                                                             "ShiftLeft",
                                                             "ShiftRight",
                                                             "Space",
                                                             "Tab",
                                                             "Convert",
                                                             "KanaMode",
                                                             "Lang1",
                                                             "Lang2",
                                                             "Lang3",
                                                             "Lang4",
                                                             "Lang5",
                                                             "NonConvert",
                                                             "Delete",
                                                             "End",
                                                             "Help",
                                                             "Home",
                                                             "Insert",
                                                             "PageDown",
                                                             "PageUp",
                                                             "ArrowDown",
                                                             "ArrowLeft",
                                                             "ArrowRight",
                                                             "ArrowUp",
                                                             "NumLock",
                                                             "Numpad0",
                                                             "Numpad1",
                                                             "Numpad2",
                                                             "Numpad3",
                                                             "Numpad4",
                                                             "Numpad5",
                                                             "Numpad6",
                                                             "Numpad7",
                                                             "Numpad8",
                                                             "Numpad9",
                                                             "NumpadAdd",
                                                             "NumpadBackspace",
                                                             "NumpadClear",
                                                             "NumpadClearEntry",
                                                             "NumpadComma",
                                                             "NumpadDecimal",
                                                             "NumpadDivide",
                                                             "NumpadEnter",
                                                             "NumpadEqual",
                                                             "NumpadHash",
                                                             "NumpadMemoryAdd",
                                                             "NumpadMemoryClear",
                                                             "NumpadMemoryRecall",
                                                             "NumpadMemoryStore",
                                                             "NumpadMemorySubtract",
                                                             "NumpadMultiply",
                                                             "NumpadParenLeft",
                                                             "NumpadParenRight",
                                                             "NumpadStar",
                                                             "NumpadSubtract",
                                                             "Escape",
                                                             "Fn",
                                                             "FnLock",
                                                             "PrintScreen",
                                                             "ScrollLock",
                                                             "Pause",
                                                             "BrowserBack",
                                                             "BrowserFavorites",
                                                             "BrowserForward",
                                                             "BrowserHome",
                                                             "BrowserRefresh",
                                                             "BrowserSearch",
                                                             "BrowserStop",
                                                             "Eject",
                                                             "LaunchApp1",
                                                             "LaunchApp2",
                                                             "LaunchMail",
                                                             "MediaPlayPause",
                                                             "MediaSelect",
                                                             "MediaStop",
                                                             "MediaTrackNext",
                                                             "MediaTrackPrevious",
                                                             "Power",
                                                             "Sleep",
                                                             "AudioVolumeDown",
                                                             "AudioVolumeMute",
                                                             "AudioVolumeUp",
                                                             "WakeUp",
                                                             "Meta",
                                                             "Hyper",
                                                             "Turbo",
                                                             "Abort",
                                                             "Resume",
                                                             "Suspend",
                                                             "Again",
                                                             "Copy",
                                                             "Cut",
                                                             "Find",
                                                             "Open",
                                                             "Paste",
                                                             "Props",
                                                             "Select",
                                                             "Undo",
                                                             "Hiragana",
                                                             "Katakana",
                                                             "F1",
                                                             "F2",
                                                             "F3",
                                                             "F4",
                                                             "F5",
                                                             "F6",
                                                             "F7",
                                                             "F8",
                                                             "F9",
                                                             "F10",
                                                             "F11",
                                                             "F12",
                                                             "F13",
                                                             "F14",
                                                             "F15",
                                                             "F16",
                                                             "F17",
                                                             "F18",
                                                             "F19",
                                                             "F20",
                                                             "F21",
                                                             "F22",
                                                             "F23",
                                                             "F24",
                                                             "F25",
                                                             "F26",
                                                             "F27",
                                                             "F28",
                                                             "F29",
                                                             "F30",
                                                             "F31",
                                                             "F32",
                                                             "F33",
                                                             "F34",
                                                             "F35"};
static_assert(static_cast<int>(KeyCode::F1) == 159 && static_cast<int>(KeyCode::F35) == 193);

constexpr std::array<std::string_view, 20> kEventNames = {
    "KeyDown",         "ScrollWheel",          "LeftMouseDown",
    "LeftMouseUp",     "LeftMouseDragged",     "MiddleMouseDown",
    "RightMouseDown",  "ForwardMouseDown",     "BackMouseDown",
    "MouseMoved",      "ModifierStateChanged", "ModifierKeyChanged",
    "TypedCharacters", "DragAndDropFiles",     "DragFiles",
    "DragFileExit",    "SetMarkedText",        "ClearMarkedText",
    "MiddleMouseUp",   "RightMouseUp"};
static_assert(kEventNames.size() == std::variant_size_v<Event>);

std::string bool_text(bool b) {
  return b ? "true" : "false";
}

std::string other_button_text(std::string_view name, const OtherMouseDown& e) {
  return fmt::format("{} {{ position: {}, cmd: {}, shift: {}, click_count: {} }}", name,
                     vector_debug_text(e.position), bool_text(e.cmd), bool_text(e.shift),
                     e.click_count);
}

}  // namespace

bool is_known_key(std::string_view key) {
  static constexpr std::array<std::string_view, 35> kNamed = {
      "tab", "enter",  "numpadenter", "up",     "down",   "left",   "right", "backspace", "home",
      "end", "pageup", "pagedown",    "insert", "delete", "escape", "f1",    "f2",        "f3",
      "f4",  "f5",     "f6",          "f7",     "f8",     "f9",     "f10",   "f11",       "f12",
      "f13", "f14",    "f15",         "f16",    "f17",    "f18",    "f19",   "f20"};
  if (!key.empty() && utf8_scalar_count(key) == 1) return true;
  return std::find(kNamed.begin(), kNamed.end(), key) != kNamed.end();
}

std::string_view key_code_name(KeyCode code) {
  return kKeyCodeNames[static_cast<std::size_t>(code)];
}

namespace {
// Floats as the debug form writes them: always with a fraction ("100.0").
std::string float_text(float f) {
  std::string text = fmt::format("{}", f);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}
}  // namespace

std::string vector_debug_text(Vector2F v) {
  return fmt::format("Vector2F([{}, {}])", float_text(v.x), float_text(v.y));
}

std::string keystroke_debug_text(const Keystroke& k) {
  return fmt::format(
      "Keystroke {{ ctrl: {}, alt: {}, shift: {}, cmd: {}, meta: {}, key: \"{}\", caps_lock: {} }}",
      bool_text(k.ctrl), bool_text(k.alt), bool_text(k.shift), bool_text(k.cmd), bool_text(k.meta),
      k.key, bool_text(k.caps_lock));
}

std::string modifiers_debug_text(const ModifiersState& m) {
  return fmt::format("ModifiersState {{ alt: {}, cmd: {}, shift: {}, ctrl: {}, func: {} }}",
                     bool_text(m.alt), bool_text(m.cmd), bool_text(m.shift), bool_text(m.ctrl),
                     bool_text(m.func));
}

std::string_view event_name(const Event& event) {
  return kEventNames[event.index()];
}

std::string event_debug_text(const Event& event) {
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        std::string_view name = event_name(event);
        if constexpr (std::is_same_v<T, KeyDown>) {
          return fmt::format(
              "KeyDown {{ keystroke: {}, chars: \"{}\", details: KeyEventDetails {{ left_alt: {}, "
              "right_alt: {}, key_without_modifiers: {} }}, is_composing: {} }}",
              keystroke_debug_text(e.keystroke), e.chars, bool_text(e.details.left_alt),
              bool_text(e.details.right_alt),
              e.details.key_without_modifiers
                  ? fmt::format("Some(\"{}\")", *e.details.key_without_modifiers)
                  : std::string("None"),
              bool_text(e.is_composing));
        } else if constexpr (std::is_same_v<T, ScrollWheel>) {
          return fmt::format(
              "ScrollWheel {{ position: {}, delta: {}, precise: {}, modifiers: {} }}",
              vector_debug_text(e.position), vector_debug_text(e.delta), bool_text(e.precise),
              modifiers_debug_text(e.modifiers));
        } else if constexpr (std::is_same_v<T, LeftMouseDown>) {
          return fmt::format(
              "LeftMouseDown {{ position: {}, modifiers: {}, click_count: {}, is_first_mouse: {} "
              "}}",
              vector_debug_text(e.position), modifiers_debug_text(e.modifiers), e.click_count,
              bool_text(e.is_first_mouse));
        } else if constexpr (std::is_same_v<T, LeftMouseUp> ||
                             std::is_same_v<T, LeftMouseDragged> ||
                             std::is_base_of_v<OtherMouseUp, T>) {
          return fmt::format("{} {{ position: {}, modifiers: {} }}", name,
                             vector_debug_text(e.position), modifiers_debug_text(e.modifiers));
        } else if constexpr (std::is_base_of_v<OtherMouseDown, T>) {
          return other_button_text(name, e);
        } else if constexpr (std::is_same_v<T, MouseMoved>) {
          return fmt::format("MouseMoved {{ position: {}, cmd: {}, shift: {}, is_synthetic: {} }}",
                             vector_debug_text(e.position), bool_text(e.cmd), bool_text(e.shift),
                             bool_text(e.is_synthetic));
        } else if constexpr (std::is_same_v<T, ModifierStateChanged>) {
          return fmt::format(
              "ModifierStateChanged {{ mouse_position: {}, modifiers: {}, key_code: {} }}",
              vector_debug_text(e.mouse_position), modifiers_debug_text(e.modifiers),
              e.key_code ? fmt::format("Some({})", key_code_name(*e.key_code))
                         : std::string("None"));
        } else if constexpr (std::is_same_v<T, ModifierKeyChanged>) {
          return fmt::format("ModifierKeyChanged {{ key_code: {}, state: {} }}",
                             key_code_name(e.key_code),
                             e.state == KeyState::Pressed ? "Pressed" : "Released");
        } else if constexpr (std::is_same_v<T, TypedCharacters>) {
          return fmt::format("TypedCharacters {{ chars: \"{}\" }}", e.chars);
        } else if constexpr (std::is_same_v<T, DragAndDropFiles>) {
          // Each path quoted, so one that holds ", " still reads as one entry.
          std::string paths;
          for (const auto& path : e.paths) {
            if (!paths.empty()) paths += ", ";
            paths += fmt::format("\"{}\"", path);
          }
          return fmt::format("DragAndDropFiles {{ paths: [{}], location: {} }}", paths,
                             vector_debug_text(e.location));
        } else if constexpr (std::is_same_v<T, DragFiles>) {
          return fmt::format("DragFiles {{ location: {} }}", vector_debug_text(e.location));
        } else if constexpr (std::is_same_v<T, SetMarkedText>) {
          return fmt::format("SetMarkedText {{ marked_text: \"{}\", selected_range: {}..{} }}",
                             e.marked_text, e.selected_range.first, e.selected_range.second);
        } else {
          return std::string(name);
        }
      },
      event);
}

std::optional<Vector2F> event_position(const Event& event) {
  return std::visit(
      [](const auto& e) -> std::optional<Vector2F> {
        if constexpr (requires { e.position; }) {
          return e.position;
        } else if constexpr (requires { e.mouse_position; }) {
          return e.mouse_position;
        } else {
          return std::nullopt;
        }
      },
      event);
}

Event scale_event_position(const Event& event, float zoom) {
  Event scaled = event;
  std::visit(
      [zoom](auto& e) {
        if constexpr (requires { e.position; }) {
          e.position = {e.position.x / zoom, e.position.y / zoom};
        } else if constexpr (requires { e.mouse_position; }) {
          e.mouse_position = {e.mouse_position.x / zoom, e.mouse_position.y / zoom};
        }
      },
      scaled);
  return scaled;
}

std::string_view standard_action_name(StandardAction action) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "Close", "Hide",     "HideOtherApps",   "ShowAllApps",      "Quit",
      "Zoom",  "Minimize", "BringAllToFront", "ToggleFullScreen", "Paste"};
  return kNames[static_cast<std::size_t>(action)];
}

std::string window_options_debug_text(const WindowOptions& o) {
  std::string bounds;
  switch (o.bounds.kind) {
    case WindowBounds::Kind::Default:
      bounds = "Default";
      break;
    case WindowBounds::Kind::ExactSize:
      bounds = fmt::format("ExactSize({})", vector_debug_text(o.bounds.rect.size));
      break;
    case WindowBounds::Kind::ExactPosition:
      bounds = fmt::format("ExactPosition({}, {})", vector_debug_text(o.bounds.rect.origin),
                           vector_debug_text(o.bounds.rect.size));
      break;
  }
  static constexpr std::array<std::string_view, 5> kStyles = {"Normal", "NotStealFocus", "Pin",
                                                              "Cascade", "PositionedNoFocus"};
  static constexpr std::array<std::string_view, 6> kBackends = {"Empty", "Dx12",  "Vulkan",
                                                                "Gl",    "Metal", "BrowserWebGpu"};
  auto optional_text = [](const std::optional<std::string>& s) {
    return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
  };
  return fmt::format(
      "WindowOptions {{ bounds: {}, hide_title_bar: {}, title: {}, style: {}, "
      "background_blur_radius_pixels: {}, background_blur_texture: {}, gpu_power_preference: {}, "
      "backend_preference: {}, window_instance: {} }}",
      bounds, bool_text(o.hide_title_bar), optional_text(o.title),
      kStyles[static_cast<std::size_t>(o.style)],
      o.background_blur_radius_pixels ? fmt::format("Some({})", *o.background_blur_radius_pixels)
                                      : std::string("None"),
      bool_text(o.background_blur_texture),
      o.gpu_power_preference == GpuPowerPreference::HighPerformance ? "HighPerformance"
                                                                    : "LowPower",
      o.backend_preference
          ? fmt::format("Some({})", kBackends[static_cast<std::size_t>(*o.backend_preference)])
          : std::string("None"),
      optional_text(o.window_instance));
}

}  // namespace pembraui_core::core
