#pragma once

// Value types shared by the whole emulator: colours, attribute flags, the drawing pen and
// the mode flags that programs set.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelmora_terminal {

// A colour as the program asked for it. Indexed and default colours are never resolved
// here: the renderer maps them through its palette.
struct Color {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };

  Kind kind = Kind::Default;
  // Indexed: `r` holds the palette index; Default: all zero.
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static constexpr Color default_color() { return {}; }
  static constexpr Color indexed(std::uint8_t index) { return {Kind::Indexed, index, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {Kind::Rgb, r, g, b};
  }

  constexpr bool is_default() const { return kind == Kind::Default; }
  constexpr std::uint8_t index() const { return r; }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Attribute flags of pens, cells and styled spans. Bits 0 to 10 are the visible attributes;
// the rest describe the cell itself.
namespace attr {
inline constexpr std::uint16_t BOLD = 0x0001;
inline constexpr std::uint16_t DIM = 0x0002;
inline constexpr std::uint16_t ITALIC = 0x0004;
inline constexpr std::uint16_t UNDERLINE = 0x0008;
inline constexpr std::uint16_t DOUBLE_UNDERLINE = 0x0010;
inline constexpr std::uint16_t CURLY_UNDERLINE = 0x0020;
inline constexpr std::uint16_t INVERSE = 0x0040;
inline constexpr std::uint16_t HIDDEN = 0x0080;
inline constexpr std::uint16_t STRIKETHROUGH = 0x0100;
inline constexpr std::uint16_t BLINK = 0x0200;
inline constexpr std::uint16_t OVERLINE = 0x0400;
// Cell only: first half of a two-column character; the next cell is its spacer.
inline constexpr std::uint16_t WIDE = 0x0800;
// Cell only: second half of a two-column character; it has no text of its own.
inline constexpr std::uint16_t WIDE_SPACER = 0x1000;
// Cell only: the blank left in the last column when a wide character did not fit and
// wrapped to the next row. It is not text: styled lines skip it and reflow drops it.
inline constexpr std::uint16_t WRAP_PAD = 0x2000;
// Cell only: the cell owns a CellExtra record.
inline constexpr std::uint16_t HAS_EXTRA = 0x4000;

inline constexpr std::uint16_t VISIBLE_MASK = 0x07FF;
inline constexpr std::uint16_t ANY_UNDERLINE = UNDERLINE | DOUBLE_UNDERLINE | CURLY_UNDERLINE;
}  // namespace attr

// The current drawing attributes.
struct Pen {
  Color fg;
  Color bg;
  std::optional<Color> underline_color;
  std::uint16_t flags = 0;

  friend bool operator==(const Pen&, const Pen&) = default;
};

// The modes programs switch with DECSET/DECRST and friends.
struct TermModes {
  static constexpr std::uint32_t CURSOR_VISIBLE = 1u << 0;
  static constexpr std::uint32_t APP_CURSOR_KEYS = 1u << 1;
  static constexpr std::uint32_t APP_KEYPAD = 1u << 2;
  static constexpr std::uint32_t AUTOWRAP = 1u << 3;
  static constexpr std::uint32_t LINE_FEED_NEW_LINE = 1u << 4;
  static constexpr std::uint32_t ORIGIN = 1u << 5;
  static constexpr std::uint32_t INSERT = 1u << 6;
  static constexpr std::uint32_t ALT_SCREEN = 1u << 7;
  static constexpr std::uint32_t ALTERNATE_SCROLL = 1u << 8;
  static constexpr std::uint32_t BRACKETED_PASTE = 1u << 9;
  static constexpr std::uint32_t FOCUS_REPORTING = 1u << 10;
  static constexpr std::uint32_t MOUSE_NORMAL = 1u << 11;
  static constexpr std::uint32_t MOUSE_BUTTON = 1u << 12;
  static constexpr std::uint32_t MOUSE_ANY = 1u << 13;
  static constexpr std::uint32_t MOUSE_SGR = 1u << 14;
  static constexpr std::uint32_t MOUSE_URXVT = 1u << 15;
  static constexpr std::uint32_t SYNCHRONIZED_OUTPUT = 1u << 16;
  static constexpr std::uint32_t IN_BAND_RESIZE = 1u << 17;
  // The progressive keyboard enhancement is on (its flag value is not 0). Kept apart from
  // IN_BAND_RESIZE so key encoding and resize reporting can be told apart.
  static constexpr std::uint32_t KEYBOARD_ENHANCED = 1u << 18;
  // The whole screen is shown in reverse video (DECSCNM): the renderer swaps the default
  // colours; the cells keep theirs.
  static constexpr std::uint32_t REVERSE_SCREEN = 1u << 19;

  static constexpr std::uint32_t kInitial = CURSOR_VISIBLE | AUTOWRAP;

  std::uint32_t bits = kInitial;
  // The 5-bit progressive keyboard enhancement flag value (CSI > flags u).
  std::uint8_t keyboard_flags = 0;

  constexpr bool has(std::uint32_t flag) const { return (bits & flag) != 0; }
  constexpr void set(std::uint32_t flag, bool on) { bits = on ? (bits | flag) : (bits & ~flag); }

  friend bool operator==(const TermModes&, const TermModes&) = default;
};

// The character sets a G0 or G1 slot can hold.
enum class Charset : std::uint8_t { Ascii, DecGraphics, Uk };

// What DECSC (and SCOSC and the 1049 switch) saves and DECRC restores: the position with
// its pending wrap, the pen and the character sets with their shift state.
struct SavedCursor {
  std::size_t row = 0;
  std::size_t col = 0;
  bool wrap_pending = false;
  Pen pen;
  Charset g0 = Charset::Ascii;
  Charset g1 = Charset::Ascii;
  bool shift_out = false;

  friend bool operator==(const SavedCursor&, const SavedCursor&) = default;
};

// The size of a row's characters (DECSWL, DECDWL, DECDHL): double-width rows show each
// cell two columns wide, so only the left half of the columns is reachable.
enum class LineSize : std::uint8_t { Normal, DoubleWidth, DoubleHeightTop, DoubleHeightBottom };

}  // namespace kelmora_terminal
