// Keystrokes as system hotkeys.

#include <gtest/gtest.h>

#include "pembraui/platform/global_hotkeys.hpp"

namespace pembraui::platform {
namespace {

using pembraui_core::core::Keystroke;

// Turns keystrokes into system hotkeys and compares the parts of the result: the modifier mask,
// the physical key code and the id. A key with no mapping must come back as an error that quotes
// it. The last test covers the text form of a keystroke. Nothing is registered with the system
// here.
TEST(HotkeyMappingTest, KeysAndModifiers) {
  struct Case {
    Keystroke keystroke;
    std::uint32_t modifiers;
    const char* code;
  };
  const Case cases[] = {
      {{.ctrl = true, .shift = true, .key = "k"}, kHotkeyControl | kHotkeyShift, "KeyK"},
      {{.cmd = true, .key = "k"}, kHotkeySuper, "KeyK"},
      {{.alt = true, .meta = true, .key = "K"}, kHotkeyAlt | kHotkeySuper, "KeyK"},
      {{.key = "!"}, 0, "Digit1"},
      {{.key = "("}, 0, "Digit9"},
      {{.key = "~"}, 0, "Backquote"},
      {{.key = "|"}, 0, "Backslash"},
      {{.key = "\""}, 0, "Quote"},
      {{.key = ";"}, 0, "Semicolon"},
      {{.key = " "}, 0, "Space"},
      {{.key = "\t"}, 0, "Tab"},
      {{.key = "tab"}, 0, "Tab"},
      {{.key = "pagedown"}, 0, "PageDown"},
      {{.key = "numpadenter"}, 0, "NumpadEnter"},
      {{.key = "f20"}, 0, "F20"},
  };
  for (const auto& c : cases) {
    auto hotkey = keystroke_to_hotkey(c.keystroke);
    ASSERT_TRUE(hotkey) << c.keystroke.key;
    EXPECT_EQ(hotkey->modifiers, c.modifiers) << c.keystroke.key;
    EXPECT_EQ(hotkey->code, c.code);
  }
  // cmd and meta are one key; "A" and "a" one code; "!" and "1" one id.
  EXPECT_EQ(keystroke_to_hotkey({.cmd = true, .key = "k"}),
            keystroke_to_hotkey({.meta = true, .key = "k"}));
  EXPECT_EQ(keystroke_to_hotkey({.ctrl = true, .key = "!"})->id,
            keystroke_to_hotkey({.ctrl = true, .key = "1"})->id);
  // The id has to take in the modifiers as well as the code, or ctrl-1 and alt-1 would count as
  // one hotkey.
  EXPECT_NE(keystroke_to_hotkey({.ctrl = true, .key = "1"})->id,
            keystroke_to_hotkey({.alt = true, .key = "1"})->id);
}

TEST(HotkeyMappingTest, UnmappableKeysAreErrors) {
  // With f20 accepted above, f21 and f0 lie just outside the function keys. The space key is
  // written " ", so the word "space" is refused.
  for (const char* key : {"f21", "f0", ":", "space", "", "ab", "é"}) {
    auto hotkey = keystroke_to_hotkey({.ctrl = true, .key = key});
    ASSERT_FALSE(hotkey) << key;
    EXPECT_EQ(hotkey.error().message(), std::string("Invalid global hotkey: ") + key);
  }
}

TEST(HotkeyMappingTest, TextNamesModifiersInOrder) {
  // The modifiers come out as ctrl, alt, shift, cmd, each followed by a dash, with the key last.
  EXPECT_EQ(hotkey_text({.ctrl = true, .alt = true, .shift = true, .cmd = true, .key = "k"}),
            "ctrl-alt-shift-cmd-k");
  EXPECT_EQ(hotkey_text({.key = "f5"}), "f5");
}

}  // namespace
}  // namespace pembraui::platform
