/*
 * Turns key-binding text such as "ctrl-k ctrl-s" into Keystroke values, and a Keystroke back into
 * symbols for display. The sequence parser cuts the text at Unicode whitespace and hands each
 * piece to parse_keystroke, which splits it at dashes into modifiers and one key. A bad piece is
 * an ordinary error from parse_keystroke, but the sequence parser makes it fatal. Splitting and
 * display both read characters through next_scalar, so neither cuts a multi-byte character in two.
 */
#include "pembraui_core/keymap/keystroke.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <optional>

namespace pembraui_core::keymap {

namespace {

// Decodes the scalar value at `pos` and advances past it; nullopt (one byte skipped)
// for an ill-formed sequence.
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The top bits of the lead byte give the length and its low bits the start of the value; each
  // continuation byte adds six more bits. The bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 =
  // 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    ++pos;
    return std::nullopt;
  }
  // Checked before the loop reads text[pos + i], so a sequence cut off by the end of the text is
  // not read past it.
  if (pos + length > text.size()) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto cont = static_cast<unsigned char>(text[pos + i]);
    if ((cont & 0xC0) != 0x80) {
      // Only the lead byte is skipped, because the byte that broke the sequence may itself start a
      // character.
      ++pos;
      return std::nullopt;
    }
    value = (value << 6) | (cont & 0x3F);
  }
  pos += length;
  return value;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_key(std::string_view key) {
  return core::is_known_key(key);
}

// Splits the whole text before interpreting it, because the minus-key rule has to look one
// component ahead: "ctrl--" becomes "ctrl", "", "" and "-" becomes "", "". Names are matched
// exactly, in lower case.
kelmora_common::Result<Keystroke> parse_keystroke(std::string_view text) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    const auto dash = text.find('-', start);
    if (dash == std::string_view::npos) {
      components.push_back(text.substr(start));
      break;
    }
    components.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }

  Keystroke keystroke;
  std::optional<std::string> key;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto component = components[i];
    if (component == "ctrl" || component == "cmdorctrl") {
      keystroke.ctrl = true;
    } else if (component == "alt") {
      keystroke.alt = true;
    } else if (component == "shift") {
      keystroke.shift = true;
    } else if (component == "cmd") {
      keystroke.cmd = true;
    } else if (component == "meta") {
      keystroke.meta = true;
    } else if (component == "space") {
      // Stored as a real space, the spelling that the display table looks up. The loop goes on, so
      // modifiers may still follow.
      key = " ";
    } else if (i + 1 < components.size()) {
      // "ctrl--" and "-" spell the minus key: an empty component right after the key
      // slot with the text ending in "-".
      if (components[i + 1].empty() && text.ends_with('-')) {
        keystroke.key = "-";
        return keystroke;
      }
      return std::unexpected(kelmora_common::Error(fmt::format("Invalid keystroke `{}`", text)));
    } else {
      if (!is_valid_key(component)) {
        return std::unexpected(kelmora_common::Error(fmt::format("Unknown key `{}`", component)));
      }
      key = std::string(component);
    }
  }
  // Text made of modifiers alone, such as "ctrl-shift", ends up here.
  if (!key) return std::unexpected(kelmora_common::Error("Invalid keystroke: key is unset"));
  keystroke.key = std::move(*key);
  return keystroke;
}

std::vector<Keystroke> parse_keystroke_sequence(std::string_view text) {
  std::vector<Keystroke> keystrokes;
  std::size_t pos = 0;
  std::size_t piece_start = 0;
  auto flush = [&](std::size_t end) {
    // Empty pieces are dropped, so leading, trailing and repeated whitespace add nothing: in "a
    // b" the second space flushes with end and piece_start both 2.
    if (end > piece_start) {
      auto parsed = parse_keystroke(text.substr(piece_start, end - piece_start));
      if (!parsed) {
        kelmora_common::fatal(
            fmt::format("Key Binding should be valid: {}", parsed.error().message()));
      }
      keystrokes.push_back(std::move(*parsed));
    }
  };
  while (pos < text.size()) {
    const auto before = pos;
    const auto scalar = next_scalar(text, pos);
    // An ill-formed byte gives no scalar, so it stays in its piece and is left to parse_keystroke
    // to judge.
    if (scalar && is_unicode_space(*scalar)) {
      flush(before);
      piece_start = pos;
    }
  }
  flush(text.size());
  return keystrokes;
}

std::string keystroke_display_string(const Keystroke& keystroke) {
  std::string out;
  if (keystroke.ctrl) out += "\u2303";
  if (keystroke.alt) out += "\u2325";
  if (keystroke.shift) out += "\u21E7";
  if (keystroke.cmd) out += "\u2318";
  const std::string& key = keystroke.key;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames = {{
      {" ", "Space"},
      {"up", "\u2191"},
      {"down", "\u2193"},
      {"left", "\u2190"},
      {"right", "\u2192"},
      {"tab", "Tab"},
      {"enter", "Enter"},
      {"numpadenter", "Enter"},
      {"escape", "Esc"},
      {"delete", "Delete"},
      {"backspace", "Backspace"},
  }};
  for (const auto& [name, shown] : kNames) {
    if (key == name) return out + std::string(shown);
  }
  // Every other key of one character is shown upper-cased; named keys as written.
  std::size_t pos = 0;
  const auto scalar = key.empty() ? std::nullopt : next_scalar(key, pos);
  // If pos stops short of the end, the key has several characters and is a name. An empty key
  // leaves here too, since its scalar is unset.
  if (!scalar || pos != key.size()) return out + key;
  utf8proc_uint8_t encoded[4];
  const auto upper = utf8proc_toupper(static_cast<utf8proc_int32_t>(*scalar));
  const auto n = utf8proc_encode_char(upper, encoded);
  out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  return out;
}

}  // namespace pembraui_core::keymap
