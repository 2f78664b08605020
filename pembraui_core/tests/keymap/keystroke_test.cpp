// Keystroke text: parsing, sequences and the display form.

#include <gtest/gtest.h>

#include "pembraui_core/keymap/keystroke.hpp"

namespace pembraui_core::keymap {
namespace {

// Checks how a `Keystroke` is read from text, how a sequence is split, and how a keystroke is
// shown to users and in debug output. `ks` builds the expected values, taking the flags in the
// order ctrl, alt, shift, cmd, meta and leaving Caps Lock off. A single keystroke that cannot be
// parsed returns an error with a message, while a bad sequence ends the process.
Keystroke ks(std::string key, bool ctrl = false, bool alt = false, bool shift = false,
             bool cmd = false, bool meta = false) {
  return Keystroke{.ctrl = ctrl, .alt = alt, .shift = shift, .cmd = cmd, .meta = meta,
                   .caps_lock = false, .key = std::move(key)};
}

TEST(KeystrokeParse, AcceptsModifierWordsAndKeys) {
  struct Case {
    std::string_view text;
    Keystroke expected;
  };
  // A dash is both separator and key: in "ctrl--" the first separates and the second is the key.
  // The named key "space" may stand before a modifier. A capital letter does not set shift, so "N"
  // and "shift-N" differ, and a repeated modifier is harmless.
  const Case cases[] = {
      {"cmdorctrl-v", ks("v", true)},
      {"cmd-c", ks("c", false, false, false, true)},
      {"ctrl-shift-C", ks("C", true, false, true)},
      {"shift-N", ks("N", false, false, true)},
      {"N", ks("N")},
      {"-", ks("-")},
      {"ctrl--", ks("-", true)},
      {"alt-meta--", ks("-", false, true, false, false, true)},
      {"space", ks(" ")},
      {"ctrl-space", ks(" ", true)},
      {"space-ctrl", ks(" ", true)},
      {"ctrl-ctrl-a", ks("a", true)},
      {"f20", ks("f20")},
      {"numpadenter", ks("numpadenter")},
      {"\xC3\xA9", ks("\xC3\xA9")},
      {"cmdorctrl-,", ks(",", true)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_keystroke(c.text);
    // The text after `<<` is evaluated only on failure, so `error()` is not called on a successful
    // result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected) << c.text << " gave " << keystroke_debug_text(*parsed);
  }
  // "cmdorctrl" means Control here, never Super.
  EXPECT_NE(*parse_keystroke("cmdorctrl-c"), *parse_keystroke("cmd-c"));
  EXPECT_NE(*parse_keystroke("shift-N"), *parse_keystroke("shift-n"));
}

TEST(KeystrokeParse, RejectsWithTheOffendingText) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Names are matched exactly: "Tab" and "Ctrl-a" fail on their capitals, and function keys end at
  // f20. A lone modifier leaves no key, whereas "ctrl-" has an empty one, hence the different
  // messages.
  const Case cases[] = {
      {"a-b", "Invalid keystroke `a-b`"},
      {"a-ctrl", "Invalid keystroke `a-ctrl`"},
      {"a--b", "Invalid keystroke `a--b`"},
      {"shift", "Invalid keystroke: key is unset"},
      {"ctrl-", "Unknown key ``"},
      {"", "Unknown key ``"},
      {"f21", "Unknown key `f21`"},
      {"Tab", "Unknown key `Tab`"},
      {"esc", "Unknown key `esc`"},
      {"return", "Unknown key `return`"},
      {"ab", "Unknown key `ab`"},
      {"Ctrl-a", "Invalid keystroke `Ctrl-a`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_keystroke(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

TEST(KeystrokeParse, SequencesSplitAtAnyWhiteSpace) {
  // Two spaces in a row do not produce an empty keystroke between them.
  EXPECT_EQ(parse_keystroke_sequence("ctrl-k  ctrl-s"),
            (std::vector{ks("k", true), ks("s", true)}));
  // A no-break space and a tab separate as well.
  EXPECT_EQ(parse_keystroke_sequence(" a\xC2\xA0" "b\tc "), (std::vector{ks("a"), ks("b"), ks("c")}));
  // Blank text gives an empty sequence, although `parse_keystroke` rejects an empty string.
  EXPECT_TRUE(parse_keystroke_sequence("   ").empty());
  EXPECT_TRUE(parse_keystroke_sequence("").empty());
}

TEST(KeystrokeParseDeathTest, BadBindingTextIsFatal) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which matters once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(parse_keystroke_sequence("ctrl-k a-b"),
               "Key Binding should be valid: Invalid keystroke `a-b`");
}

TEST(KeystrokeDisplay, SymbolsThenKey) {
  struct Case {
    Keystroke keystroke;
    std::string_view shown;
  };
  // Modifier symbols keep a fixed order, whatever the binding text said: control, alt, shift, cmd.
  // Single characters are put in upper case, beyond ASCII too, while names without a form of their
  // own, such as "pageup", stay as they are. Meta adds no symbol and both Enter keys look alike,
  // so the shown text cannot be turned back into a keystroke.
  const Case cases[] = {
      {ks("c", true, false, true), "\u2303\u21E7C"},
      {ks("x", true, true, true, true), "\u2303\u2325\u21E7\u2318X"},
      {ks("enter"), "Enter"},
      {ks("numpadenter"), "Enter"},
      {ks(" "), "Space"},
      {ks("up"), "\u2191"},
      {ks("down"), "\u2193"},
      {ks("left"), "\u2190"},
      {ks("right"), "\u2192"},
      {ks("tab"), "Tab"},
      {ks("escape"), "Esc"},
      {ks("delete"), "Delete"},
      {ks("backspace"), "Backspace"},
      {ks("pageup"), "pageup"},
      {ks("f5"), "f5"},
      {ks(","), ","},
      {ks("\xC3\xA9"), "\xC3\x89"},
      {ks("a", false, false, false, false, true), "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keystroke_display_string(c.keystroke), c.shown)
        << keystroke_debug_text(c.keystroke);
  }
}

TEST(KeystrokeDisplay, DebugFormListsEveryField) {
  // The key is printed before `caps_lock`, the reverse of their order in the struct.
  EXPECT_EQ(keystroke_debug_text(ks("a", true)),
            "Keystroke { ctrl: true, alt: false, shift: false, cmd: false, meta: false, "
            "key: \"a\", caps_lock: false }");
}

}  // namespace
}  // namespace pembraui_core::keymap
