#pragma once

// The byte-level state machine of the emulator: decodes UTF-8 for printable text and cuts
// control sequences out of the stream, calling its performer with complete units. It keeps
// its state between calls, so a sequence may arrive split at any byte; it never fails and
// never looks back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelmora_terminal {

enum class StringKind : std::uint8_t { Osc, Apc, Dcs, Ignored };

class VtParser {
 public:
  enum class State : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    Csi,
    CsiIgnore,
    OscString,
    ApcString,
    DcsString,
    StringEscape,
    IgnoredString,
  };

  static constexpr std::size_t kMaxParams = 32;
  static constexpr std::size_t kMaxIntermediates = 4;
  static constexpr std::size_t kMaxStringBytes = 65536;

  VtParser() { string_buf_.reserve(256); }

  // Runs every byte through the state machine. The performer provides:
  //   print(char32_t), print_ascii(std::span<const uint8_t>) for runs of 0x20..0x7E,
  //   execute(uint8_t), esc_dispatch(std::span<const uint8_t> intermediates, uint8_t final),
  //   csi_dispatch(std::span<const uint16_t> params, uint32_t sub_params, bool has_marker,
  //                uint8_t marker, std::span<const uint8_t> intermediates, uint8_t final),
  //   where bit i of sub_params is set when parameter i followed a colon (a sub-parameter
  //   of the one before it) rather than a semicolon; an empty parameter is 0, a separator
  //   at the end adds one,
  //   string_dispatch(StringKind, std::span<const uint8_t> body),
  //   and optionally bool take_pause(), asked between steps: true stops the parser there
  //   (right after the last byte of the string or control it just handed over).
  // Returns how many bytes were consumed: all of them unless a pause stopped it.
  // Defined in the library's sources; instantiated for Terminal (and for tests).
  template <typename Performer>
  std::size_t advance(Performer& performer, std::span<const std::uint8_t> bytes);

  State state() const { return state_; }

 private:
  template <typename Performer>
  void ground(Performer& performer, std::uint8_t b);
  template <typename Performer>
  void escape(Performer& performer, std::uint8_t b);
  template <typename Performer>
  void csi(Performer& performer, std::uint8_t b);
  template <typename Performer>
  void string_byte(Performer& performer, std::uint8_t b);

  // A performer may ask the parser to stop between steps. A member, so that a performer
  // may keep take_pause private to its friend the parser.
  template <typename Performer>
  static bool pause_requested(Performer& performer);

  // Takes parameter digits and separators of a CSI sequence from [p, end) up to the first
  // other byte (or until the sequence turns ignored) and returns where it stopped.
  const std::uint8_t* csi_params(const std::uint8_t* p, const std::uint8_t* end);
  void enter_escape();
  void enter_csi();
  void enter_string(StringKind kind, State state);
  bool push_param();  // false (and the sequence ignored) when the parameters are full
  std::span<const std::uint8_t> string_body() const;
  // Line feeds and tabs belong to the body of the string being collected.
  bool keeps_layout_controls() const;

  std::array<std::uint16_t, kMaxParams> params_{};
  std::size_t param_count_ = 0;
  std::uint32_t sub_params_ = 0;  // bit i: parameter i followed a colon
  std::array<std::uint8_t, kMaxIntermediates> intermediates_{};
  std::size_t intermediate_count_ = 0;
  std::string string_buf_;
  char32_t utf8_value_ = 0;
  std::uint8_t utf8_length_ = 0;     // length of the sequence being collected
  std::uint8_t utf8_remaining_ = 0;  // continuation bytes still expected
  bool has_marker_ = false;
  std::uint8_t marker_ = 0;
  bool param_open_ = false;
  // The separator (';' or ':') last seen, 0 once the parameter after it has begun: that
  // parameter exists even when it stays empty.
  std::uint8_t pending_separator_ = 0;
  StringKind string_kind_ = StringKind::Ignored;
  State state_ = State::Ground;
};

}  // namespace kelmora_terminal
