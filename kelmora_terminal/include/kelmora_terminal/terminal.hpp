#pragma once

// The emulator of one terminal pane.
//
// A Terminal turns the byte stream a shell writes into two screens of styled cells (the
// primary screen with scrollback and the alternate screen), keeps the modes programs set
// and queues TerminalEvent records for its owner. It has no threads, timers or I/O: state
// changes only inside process_bytes, resize and the full reset (ESC c). It is used by one
// thread at a time; the owner keeps it under its own lock.
//
// Typical use:
//   Terminal term = Terminal::with_default_scrollback(24, 80);
//   term.process_bytes(chunk);
//   for (TerminalEvent& e : term.take_events()) { ... write Reply bytes back ... }
//   auto lines = term.primary_line_range(0, term.primary().total_lines());

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_terminal/events.hpp"
#include "kelmora_terminal/grid.hpp"
#include "kelmora_terminal/images.hpp"
#include "kelmora_terminal/styled_line.hpp"
#include "kelmora_terminal/types.hpp"
#include "kelmora_terminal/vt_parser.hpp"

namespace kelmora_terminal {

// A mouse event in cell coordinates, as the view hands it over.
struct MouseEvent {
  std::uint64_t column = 0;  // 0-based
  std::uint64_t row = 0;     // 0-based
  std::uint8_t button = 0;   // the caller's button code; 3 = no button
  std::uint8_t kind = 0;     // 0 press, 1 release, 2 motion
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

// Mouse tracking modes and encodings as the terminal records them.
inline constexpr std::uint8_t kMouseOff = 0;
inline constexpr std::uint8_t kMouseNormal = 1;  // presses and releases
inline constexpr std::uint8_t kMouseButton = 2;  // plus motion with a button held
inline constexpr std::uint8_t kMouseAny = 3;     // plus all motion
inline constexpr std::uint8_t kMouseEncodingDefault = 0;
inline constexpr std::uint8_t kMouseEncodingSgr = 1;
inline constexpr std::uint8_t kMouseEncodingUrxvt = 2;

// The bytes reporting `event` under a tracking mode and encoding, or none when the mode
// does not report it.
std::optional<std::string> encode_mouse_report(const MouseEvent& event, std::uint8_t mode,
                                               std::uint8_t encoding);

class Terminal {
 public:
  static constexpr std::size_t kDefaultScrollback = 10000;
  static constexpr std::size_t kMaxKeyboardStack = 8;

  // rows and cols below 1 are raised to 1. The alternate screen keeps no scrollback.
  Terminal(std::size_t rows, std::size_t cols, std::size_t scrollback_limit);
  static Terminal with_size(std::size_t rows, std::size_t cols, std::size_t scrollback_limit) {
    return Terminal(rows, cols, scrollback_limit);
  }
  static Terminal with_default_scrollback(std::size_t rows, std::size_t cols) {
    return Terminal(rows, cols, kDefaultScrollback);
  }

  Terminal(Terminal&&) noexcept = default;
  Terminal& operator=(Terminal&&) noexcept = default;

  // Feeds shell output. Any length is accepted; a sequence may be split across calls.
  void process_bytes(std::span<const std::uint8_t> bytes);
  void process_bytes(std::string_view bytes) {
    process_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()));
  }

  // Like process_bytes, but stops right after the first shell-hook report it accepts, so
  // the owner can act on that report before the bytes after it are parsed, or once the
  // work done passes `work_limit` (see work_done). Returns how many bytes were consumed,
  // at least one of a non-empty input.
  std::size_t process_until_shell_report(
      std::span<const std::uint8_t> bytes,
      std::size_t work_limit = std::numeric_limits<std::size_t>::max());

  // The work done so far, roughly the cells written, moved or cleared: what a few bytes
  // of counted controls cost can be a whole screen, so this, not the bytes, tells how
  // long parsing took.
  std::size_t work_done() const { return work_; }

  // Shell-hook reports (OSC 7979) are accepted only when their first field is this
  // token: "7979;<token>;<word>[;arguments]". The check is made on the string the parser
  // dispatched, so no way of writing the sequence that the parser accepts can avoid it.
  // Empty (the default): every report is refused.
  void set_shell_report_token(std::string token) { shell_report_token_ = std::move(token); }
  // Shell-hook reports refused so far for a missing or wrong token.
  std::size_t rejected_shell_reports() const { return rejected_shell_reports_; }

  // Resizes both screens (active first), re-wrapping text. Sizes below 1 are raised to 1.
  void resize(std::size_t rows, std::size_t cols);

  // Storage passed on from a terminal that is done to a new one (see
  // Grid::release_scrollback_rows): the primary screen's scrollback rows, up to `max_rows`
  // of them, leaving that scrollback empty; and the new terminal's taking them.
  std::vector<Row> release_scrollback_rows(std::size_t max_rows);
  void adopt_spare_rows(std::vector<Row> rows);

  // Events queued since the last take, in parse order. Reply events must be written back
  // to the shell in this order.
  std::vector<TerminalEvent> take_events() { return std::exchange(events_, {}); }
  const std::vector<TerminalEvent>& events() const { return events_; }

  // Screens. active() is the one control functions work on.
  const Grid& active() const { return grids_[0]; }
  const Grid& primary() const { return alt_active_ ? grids_[1] : grids_[0]; }
  const Grid& alternate() const { return alt_active_ ? grids_[0] : grids_[1]; }
  bool alt_active() const { return alt_active_; }

  // Styled lines of the primary screen by absolute index (0 = oldest scrollback line),
  // even while the alternate screen is shown.
  std::vector<StyledLine> primary_line_range(std::size_t start, std::size_t end) const {
    return primary().line_range(start, end);
  }

  const TermModes& modes() const { return modes_; }
  const Pen& pen() const { return pen_; }
  std::uint8_t mouse_mode() const { return mouse_mode_; }
  std::uint8_t mouse_encoding() const { return mouse_encoding_; }
  bool focus_reporting() const { return focus_reporting_; }
  std::size_t scrollback_limit() const { return scrollback_limit_; }

  const SixelStore& sixel_images() const { return sixels_; }
  const KittyGraphicsState& kitty() const { return kitty_; }

  // The mouse report for `event` under the current mode and encoding, or none.
  std::optional<std::string> mouse_report(const MouseEvent& event) const {
    return encode_mouse_report(event, mouse_mode_, mouse_encoding_);
  }

  // BEL queues a Bell event and calls the beep handler, which the application sets to play
  // the desktop's bell (nothing is played without one).
  void set_beep_handler(std::function<void()> handler) { beep_ = std::move(handler); }

 private:
  friend class VtParser;

  // Performer operations called by the parser.
  void print(char32_t c);
  void print_ascii(std::span<const std::uint8_t> text);
  void execute(std::uint8_t byte);
  void esc_dispatch(std::span<const std::uint8_t> intermediates, std::uint8_t final_byte);
  void csi_dispatch(std::span<const std::uint16_t> params, std::uint32_t sub_params,
                    bool has_marker, std::uint8_t marker,
                    std::span<const std::uint8_t> intermediates, std::uint8_t final_byte);
  void csi_intermediate(std::span<const std::uint16_t> params,
                        std::span<const std::uint8_t> intermediates, std::uint8_t final_byte);
  void string_dispatch(StringKind kind, std::span<const std::uint8_t> body);

  void csi_private(std::span<const std::uint16_t> params, std::uint8_t marker,
                   std::uint8_t final_byte);
  void set_private_mode(std::uint16_t mode, bool on);
  void select_graphic_rendition(std::span<const std::uint16_t> params, std::uint32_t sub_params);
  // The cursor position report, 1-based and absolute (origin mode does not shift it).
  void report_cursor_position(bool dec);
  void keyboard_flags(std::span<const std::uint16_t> params);
  void enter_alternate_screen(bool save_cursor);
  void leave_alternate_screen(bool restore_cursor);
  void full_reset();
  void osc_dispatch(std::span<const std::uint8_t> body);
  void dcs_dispatch(std::span<const std::uint8_t> body);
  void apc_dispatch(std::span<const std::uint8_t> body);
  void save_cursor();
  void restore_cursor();
  Charset active_charset() const { return shift_out_ ? g1_ : g0_; }
  void queue(TerminalEvent event) { events_.push_back(std::move(event)); }
  // Asked by the parser after each step: true stops it there.
  bool take_pause() { return std::exchange(pause_requested_, false) || work_ >= work_limit_; }

  Grid grids_[2];  // [0] is always the active screen
  bool alt_active_ = false;
  std::vector<TerminalEvent> events_;
  std::vector<std::uint8_t> keyboard_stacks_[2];  // swapped with the grids
  KittyGraphicsState kitty_;
  SixelStore sixels_;
  std::size_t scrollback_limit_;
  TermModes modes_;
  std::uint32_t next_link_id_ = 1;
  std::uint32_t current_link_id_ = 0;
  Pen pen_;
  bool focus_reporting_ = false;
  std::uint8_t mouse_encoding_ = kMouseEncodingDefault;
  std::uint8_t mouse_mode_ = kMouseOff;
  std::function<void()> beep_;
  // Character sets: SO selects G1, SI G0.
  Charset g0_ = Charset::Ascii;
  Charset g1_ = Charset::Ascii;
  bool shift_out_ = false;
  // The character printed last, for REP; 0 before any.
  char32_t last_printed_ = 0;
  std::string shell_report_token_;
  std::size_t rejected_shell_reports_ = 0;
  bool pause_at_shell_report_ = false;
  bool pause_requested_ = false;
  std::size_t work_ = 0;
  std::size_t work_limit_ = std::numeric_limits<std::size_t>::max();
  VtParser parser_;
};

}  // namespace kelmora_terminal
