// The bytes a key sends to the program in a pane, as a table of xterm's encodings, each
// checked three ways: our encoder gives them, our own emulator's parser reads them as the
// one complete control (or text) meant, and libvterm's keyboard encoder sends the same for
// the same key.
#include <gtest/gtest.h>
#include <vterm.h>

#include <fmt/core.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelmora/terminal/view/input/key_routing.hpp"
#include "vt_parser_impl.hpp"

namespace kelmora::terminal::view {
namespace {

// What the emulator's parser hands over, one token a unit: "p41" a printed character,
// "x0D" an executed control, "e O" an escape with its final, "c1;5A" a control sequence.
struct KeyDecodeRecorder {
  std::string units;
  void add(std::string unit) {
    if (!units.empty()) units += ' ';
    units += unit;
  }
  void print(char32_t c) { add(fmt::format("p{:02X}", static_cast<std::uint32_t>(c))); }
  void print_ascii(std::span<const std::uint8_t> text) {
    for (std::uint8_t b : text) print(b);
  }
  void execute(std::uint8_t b) { add(fmt::format("x{:02X}", b)); }
  void esc_dispatch(std::span<const std::uint8_t> inter, std::uint8_t final_byte) {
    add(fmt::format("e{}{}", std::string(inter.begin(), inter.end()),
                    static_cast<char>(final_byte)));
  }
  void csi_dispatch(std::span<const std::uint16_t> params, std::uint32_t, bool has_marker,
                    std::uint8_t marker, std::span<const std::uint8_t>, std::uint8_t final_byte) {
    std::string p = has_marker ? std::string(1, static_cast<char>(marker)) : "";
    for (std::size_t i = 0; i < params.size(); ++i)
      p += fmt::format("{}{}", i ? ";" : "", params[i]);
    add(fmt::format("c{}{}", p, static_cast<char>(final_byte)));
  }
  void string_dispatch(kelmora_terminal::StringKind, std::span<const std::uint8_t>) { add("s"); }
};

struct DecodedKey {
  std::string units;
  bool complete;  // the parser is back at rest: nothing half-read
};

DecodedKey decode_with_emulator(const std::string& bytes) {
  kelmora_terminal::VtParser parser;
  KeyDecodeRecorder rec;
  parser.advance(rec, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return {rec.units, parser.state() == kelmora_terminal::VtParser::State::Ground};
}

// libvterm's bytes for the key, with application cursor keys on or off.
std::string encode_with_libvterm(const Keystroke& key, bool app_cursor) {
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt(vterm_new(24, 80), vterm_free);
  vterm_set_utf8(vt.get(), 1);
  vterm_state_reset(vterm_obtain_state(vt.get()), 1);
  if (app_cursor) vterm_input_write(vt.get(), "\x1b[?1h", 5);
  int mod = VTERM_MOD_NONE;
  if (key.shift) mod |= VTERM_MOD_SHIFT;
  if (key.alt) mod |= VTERM_MOD_ALT;
  if (key.ctrl) mod |= VTERM_MOD_CTRL;
  const auto m = static_cast<VTermModifier>(mod);
  static const std::pair<const char*, VTermKey> kNamed[] = {
      {"enter", VTERM_KEY_ENTER},
      {"tab", VTERM_KEY_TAB},
      {"backspace", VTERM_KEY_BACKSPACE},
      {"escape", VTERM_KEY_ESCAPE},
      {"up", VTERM_KEY_UP},
      {"down", VTERM_KEY_DOWN},
      {"left", VTERM_KEY_LEFT},
      {"right", VTERM_KEY_RIGHT},
      {"insert", VTERM_KEY_INS},
      {"delete", VTERM_KEY_DEL},
      {"home", VTERM_KEY_HOME},
      {"end", VTERM_KEY_END},
      {"pageup", VTERM_KEY_PAGEUP},
      {"pagedown", VTERM_KEY_PAGEDOWN},
  };
  bool sent = false;
  for (const auto& [name, k] : kNamed) {
    if (key.key == name) {
      vterm_keyboard_key(vt.get(), k, m);
      sent = true;
    }
  }
  if (!sent && key.key.size() >= 2 && key.key[0] == 'f') {
    vterm_keyboard_key(vt.get(),
                       static_cast<VTermKey>(VTERM_KEY_FUNCTION(std::stoi(key.key.substr(1)))), m);
    sent = true;
  }
  if (!sent) {
    const char c = key.key[0];
    const bool upper = key.shift && c >= 'a' && c <= 'z';
    // libvterm takes the character as typed, its shift already applied.
    vterm_keyboard_unichar(vt.get(), static_cast<std::uint32_t>(upper ? c - 'a' + 'A' : c),
                           upper ? static_cast<VTermModifier>(mod & ~VTERM_MOD_SHIFT) : m);
  }
  char out[64];
  const std::size_t n = vterm_output_read(vt.get(), out, sizeof out);
  return std::string(out, n);
}

Keystroke key_of(std::string chord) {
  Keystroke k;
  for (std::size_t plus;
       (plus = chord.find('+')) != std::string::npos && plus + 1 < chord.size();) {
    const std::string mod = chord.substr(0, plus);
    k.ctrl = k.ctrl || mod == "ctrl";
    k.alt = k.alt || mod == "alt";
    k.shift = k.shift || mod == "shift";
    chord.erase(0, plus + 1);
  }
  k.key = chord;
  return k;
}

struct KeyEncodingCase {
  const char* chord;
  bool app_cursor;
  std::string bytes;                                         // xterm's
  const char* decoded;                                       // what our emulator reads in them
  std::optional<std::string> libvterm_sends = std::nullopt;  // where libvterm differs
};

const KeyEncodingCase kKeyEncodingCases[] = {
    {"a", false, "a", "p61"},
    {"shift+a", false, "A", "p41"},
    {"ctrl+a", false, "\x01", "x01"},
    {"ctrl+z", false, "\x1a", "x1A"},
    {"alt+a", false,
     "\x1b"
     "a",
     "ea"},
    {"enter", false, "\r", "x0D"},
    {"tab", false, "\t", "x09"},
    {"shift+tab", false, "\x1b[Z", "cZ"},
    // DEL, as xterm sends Backspace by default: the parser hands it over as a control of
    // its own (which the screen then ignores), never as a printed character.
    {"backspace", false, "\x7f", "x7F"},
    {"up", false, "\x1b[A", "cA"},
    {"down", true, "\x1bOB", "eO p42"},
    {"ctrl+up", false, "\x1b[1;5A", "c1;5A"},
    {"ctrl+up", true, "\x1b[1;5A", "c1;5A"},
    {"shift+right", false, "\x1b[1;2C", "c1;2C"},
    {"alt+left", false, "\x1b[1;3D", "c1;3D"},
    {"ctrl+shift+left", false, "\x1b[1;6D", "c1;6D"},
    {"home", false, "\x1b[H", "cH"},
    {"end", true, "\x1bOF", "eO p46"},
    {"pageup", false, "\x1b[5~", "c5~"},
    {"ctrl+pagedown", false, "\x1b[6;5~", "c6;5~"},
    {"insert", false, "\x1b[2~", "c2~"},
    {"delete", false, "\x1b[3~", "c3~"},
    {"f1", false, "\x1bOP", "eO p50"},
    {"f4", false, "\x1bOS", "eO p53"},
    {"f5", false, "\x1b[15~", "c15~"},
    {"f11", false, "\x1b[23~", "c23~"},  // 22 is skipped
    {"f12", false, "\x1b[24~", "c24~"},
    {"shift+f5", false, "\x1b[15;2~", "c15;2~"},
    {"ctrl+f1", false, "\x1b[1;5P", "c1;5P"},
};

class KeyEncoding : public ::testing::TestWithParam<KeyEncodingCase> {};

TEST_P(KeyEncoding, MatchesXtermTheEmulatorAndLibvterm) {
  const auto& c = GetParam();
  const Keystroke key = key_of(c.chord);
  const std::string what =
      fmt::format("{}{}", c.chord, c.app_cursor ? " (application cursor)" : "");
  EXPECT_EQ(encode_terminal_key(key, c.app_cursor ? kKeyModeAppCursor : 0), c.bytes) << what;
  const DecodedKey decoded = decode_with_emulator(c.bytes);
  EXPECT_TRUE(decoded.complete) << what;
  EXPECT_EQ(decoded.units, c.decoded) << what;
  EXPECT_EQ(encode_with_libvterm(key, c.app_cursor), c.libvterm_sends.value_or(c.bytes)) << what;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyEncoding, ::testing::ValuesIn(kKeyEncodingCases),
                         [](const auto& info) {
                           std::string name;
                           for (char ch : std::string(info.param.chord)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name + (info.param.app_cursor ? "_app" : "") + "_" +
                                  std::to_string(info.index);
                         });

}  // namespace
}  // namespace kelmora::terminal::view
