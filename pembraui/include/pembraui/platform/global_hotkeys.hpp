#pragma once

// System-wide hotkeys through X11 key grabs on a connection of our own, serviced on
// a thread of its own. A hotkey acts when its key is released. Without an X server
// (a Wayland-only desktop) hotkeys are unavailable: registering fails with an error,
// never fatally.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelmora_common/error.hpp"
#include "pembraui_core/core/input.hpp"

namespace pembraui::platform {

// Modifier bits of a hotkey.
inline constexpr std::uint32_t kHotkeyAlt = 0x1;
inline constexpr std::uint32_t kHotkeyControl = 0x8;
inline constexpr std::uint32_t kHotkeyShift = 0x200;
inline constexpr std::uint32_t kHotkeySuper = 0x2000;

struct SystemHotkey {
  std::uint32_t modifiers = 0;
  // A UI Events `code` ("KeyK", "Digit1", "F20", ...).
  std::string code;
  // Unique per (modifiers, code).
  std::uint32_t id = 0;
  friend bool operator==(const SystemHotkey&, const SystemHotkey&) = default;
};

// Fails with "Invalid global hotkey: " and the key text.
kelmora_common::Result<SystemHotkey> keystroke_to_hotkey(const pembraui_core::core::Keystroke& k);
// The keystroke as text: modifier words, then the key, joined by "-".
std::string hotkey_text(const pembraui_core::core::Keystroke& keystroke);

class GlobalHotkeys {
 public:
  // `fired` runs on the hotkeys' thread with the registered keystroke.
  explicit GlobalHotkeys(std::function<void(const pembraui_core::core::Keystroke&)> fired);
  ~GlobalHotkeys();
  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

  // A combination another program holds stays silently inactive; an unmappable key
  // or a missing X server is an error (and logged).
  kelmora_common::Result<void> register_hotkey(pembraui_core::core::Keystroke keystroke);
  void unregister_hotkey(const pembraui_core::core::Keystroke& keystroke);
  std::size_t registered() const;

  struct Grabber;

 private:
  kelmora_common::Result<Grabber*> grabber();

  std::function<void(const pembraui_core::core::Keystroke&)> fired_;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::uint32_t, pembraui_core::core::Keystroke>> table_ =
      std::make_shared<std::map<std::uint32_t, pembraui_core::core::Keystroke>>();
  std::unique_ptr<Grabber> grabber_;
  std::optional<kelmora_common::Error> unavailable_;
};

}  // namespace pembraui::platform
