/*
 * Translates SDL's scan codes, key codes and modifier masks into the toolkit's own input types. A
 * scan code stands for a key's place on the keyboard and yields either a physical key or nothing,
 * while a key code depends on the layout and yields a name, a character or an empty logical key.
 * The functions share no changing state, so a key event can be converted in whatever order suits
 * the caller.
 */
#include "sdl_keys.hpp"

#include <utf8proc.h>

#include <string>
#include <utility>

namespace pembraui::windowing {

namespace {

// Four bytes hold the longest UTF-8 sequence. The encoder returns how many it wrote, so U+00E9
// gives a two-byte string, and a value it cannot encode gives 0 and thus an empty string.
std::string utf8_of(char32_t cp) {
  utf8proc_uint8_t encoded[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), encoded);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

}  // namespace

std::optional<core::KeyCode> physical_key(SDL_Scancode sc) {
  using K = core::KeyCode;
  // The offset carries over only while KeyCode lists its letters consecutively, as SDL does:
  // SDL_SCANCODE_C is A + 2 and so becomes KeyA + 2. The ranges below depend on the same rule.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    return static_cast<K>(static_cast<int>(K::KeyA) + (sc - SDL_SCANCODE_A));
  }
  // SDL puts 0 after 9, so zero lies outside this range and is found in the table; the keypad's
  // zero is handled likewise.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
    return static_cast<K>(static_cast<int>(K::Digit1) + (sc - SDL_SCANCODE_1));
  }
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
    return static_cast<K>(static_cast<int>(K::F1) + (sc - SDL_SCANCODE_F1));
  }
  // SDL's codes for F13 to F24 do not follow on from F12, hence a range of their own.
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) {
    return static_cast<K>(static_cast<int>(K::F13) + (sc - SDL_SCANCODE_F13));
  }
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
    return static_cast<K>(static_cast<int>(K::Numpad1) + (sc - SDL_SCANCODE_KP_1));
  }
  static constexpr std::pair<SDL_Scancode, K> kTable[] = {
      {SDL_SCANCODE_0, K::Digit0},
      {SDL_SCANCODE_GRAVE, K::Backquote},
      {SDL_SCANCODE_BACKSLASH, K::Backslash},
      {SDL_SCANCODE_LEFTBRACKET, K::BracketLeft},
      {SDL_SCANCODE_RIGHTBRACKET, K::BracketRight},
      {SDL_SCANCODE_COMMA, K::Comma},
      {SDL_SCANCODE_EQUALS, K::Equal},
      {SDL_SCANCODE_NONUSBACKSLASH, K::IntlBackslash},
      {SDL_SCANCODE_INTERNATIONAL1, K::IntlRo},
      {SDL_SCANCODE_INTERNATIONAL3, K::IntlYen},
      {SDL_SCANCODE_MINUS, K::Minus},
      {SDL_SCANCODE_PERIOD, K::Period},
      {SDL_SCANCODE_APOSTROPHE, K::Quote},
      {SDL_SCANCODE_SEMICOLON, K::Semicolon},
      {SDL_SCANCODE_SLASH, K::Slash},
      {SDL_SCANCODE_LALT, K::AltLeft},
      {SDL_SCANCODE_RALT, K::AltRight},
      {SDL_SCANCODE_BACKSPACE, K::Backspace},
      {SDL_SCANCODE_CAPSLOCK, K::CapsLock},
      {SDL_SCANCODE_APPLICATION, K::ContextMenu},
      {SDL_SCANCODE_LCTRL, K::ControlLeft},
      {SDL_SCANCODE_RCTRL, K::ControlRight},
      {SDL_SCANCODE_RETURN, K::Enter},
      {SDL_SCANCODE_LGUI, K::SuperLeft},
      {SDL_SCANCODE_RGUI, K::SuperRight},
      {SDL_SCANCODE_LSHIFT, K::ShiftLeft},
      {SDL_SCANCODE_RSHIFT, K::ShiftRight},
      {SDL_SCANCODE_SPACE, K::Space},
      {SDL_SCANCODE_TAB, K::Tab},
      {SDL_SCANCODE_DELETE, K::Delete},
      {SDL_SCANCODE_END, K::End},
      {SDL_SCANCODE_HELP, K::Help},
      {SDL_SCANCODE_HOME, K::Home},
      {SDL_SCANCODE_INSERT, K::Insert},
      {SDL_SCANCODE_PAGEDOWN, K::PageDown},
      {SDL_SCANCODE_PAGEUP, K::PageUp},
      {SDL_SCANCODE_DOWN, K::ArrowDown},
      {SDL_SCANCODE_LEFT, K::ArrowLeft},
      {SDL_SCANCODE_RIGHT, K::ArrowRight},
      {SDL_SCANCODE_UP, K::ArrowUp},
      {SDL_SCANCODE_NUMLOCKCLEAR, K::NumLock},
      {SDL_SCANCODE_KP_0, K::Numpad0},
      {SDL_SCANCODE_KP_PLUS, K::NumpadAdd},
      {SDL_SCANCODE_KP_DECIMAL, K::NumpadDecimal},
      {SDL_SCANCODE_KP_DIVIDE, K::NumpadDivide},
      {SDL_SCANCODE_KP_ENTER, K::NumpadEnter},
      {SDL_SCANCODE_KP_EQUALS, K::NumpadEqual},
      {SDL_SCANCODE_KP_MULTIPLY, K::NumpadMultiply},
      {SDL_SCANCODE_KP_MINUS, K::NumpadSubtract},
      {SDL_SCANCODE_ESCAPE, K::Escape},
      {SDL_SCANCODE_PRINTSCREEN, K::PrintScreen},
      {SDL_SCANCODE_SCROLLLOCK, K::ScrollLock},
      {SDL_SCANCODE_PAUSE, K::Pause},
  };
  for (const auto& [code, key] : kTable) {
    if (code == sc) return key;
  }
  return std::nullopt;
}

LogicalKey logical_key(SDL_Keycode k) {
  // Left and right modifiers share one name here, as do both Enter keys; only physical_key() tells
  // them apart. The table must be searched before the printable test, which turns away Tab, Escape
  // and Delete and would leave them to SDL's own names.
  static constexpr std::pair<SDL_Keycode, const char*> kNamed[] = {
      {SDLK_RETURN, "Enter"},      {SDLK_KP_ENTER, "Enter"}, {SDLK_TAB, "Tab"},
      {SDLK_DOWN, "ArrowDown"},    {SDLK_LEFT, "ArrowLeft"}, {SDLK_RIGHT, "ArrowRight"},
      {SDLK_UP, "ArrowUp"},        {SDLK_END, "End"},        {SDLK_HOME, "Home"},
      {SDLK_PAGEDOWN, "PageDown"}, {SDLK_PAGEUP, "PageUp"},  {SDLK_BACKSPACE, "Backspace"},
      {SDLK_DELETE, "Delete"},     {SDLK_INSERT, "Insert"},  {SDLK_ESCAPE, "Escape"},
      {SDLK_CAPSLOCK, "CapsLock"}, {SDLK_LSHIFT, "Shift"},   {SDLK_RSHIFT, "Shift"},
      {SDLK_LCTRL, "Control"},     {SDLK_RCTRL, "Control"},  {SDLK_LALT, "Alt"},
      {SDLK_RALT, "Alt"},          {SDLK_LGUI, "Super"},     {SDLK_RGUI, "Super"},
  };
  for (const auto& [code, name] : kNamed) {
    if (code == k) return LogicalKey::named(name);
  }
  if (k >= SDLK_F1 && k <= SDLK_F12)
    return LogicalKey::named("F" + std::to_string(k - SDLK_F1 + 1));
  // The offset starts again at this block: F13 gives 0 + 13 and F24 gives 11 + 13.
  if (k >= SDLK_F13 && k <= SDLK_F24) {
    return LogicalKey::named("F" + std::to_string(k - SDLK_F13 + 13));
  }
  // Printable keys carry their Unicode code point; the rest have the scancode bit.
  if ((k & SDLK_SCANCODE_MASK) == 0 && k >= 0x20 && k != 0x7F) {
    return LogicalKey::character(utf8_of(static_cast<char32_t>(k)));
  }
  // SDLK_UNKNOWN is 0, so it fails the printable test and arrives here.
  if (k == SDLK_UNKNOWN) return LogicalKey{};
  // What remains takes SDL's name, so the keypad's 1 becomes "Keypad 1" and not the character "1".
  return LogicalKey::named(SDL_GetKeyName(k));
}

// Each KMOD mask covers the left and right key together, so either one sets the bit. Lock keys
// such as Caps Lock match none of the masks and drop out.
std::uint32_t modifier_bits(Uint16 m) {
  std::uint32_t bits = 0;
  if (m & KMOD_SHIFT) bits |= kModShift;
  if (m & KMOD_CTRL) bits |= kModControl;
  if (m & KMOD_ALT) bits |= kModAlt;
  if (m & KMOD_GUI) bits |= kModSuper;
  return bits;
}

}  // namespace pembraui::windowing
