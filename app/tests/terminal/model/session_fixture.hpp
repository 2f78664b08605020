/*
 * Gives the session tests a hand-driven terminal session and helpers to build its input and read
 * its results. Bytes made with report and kFence go in through feed, which returns the events they
 * queued and empties the queue, so each call shows only its own effects. The counting and text
 * helpers turn events and output into plain values to compare.
 */
#pragma once

// A session state fed by hand: hook reports carry the fixture's token, the clock is manual.

#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "kelmora_common/clock.hpp"

namespace kelmora::terminal::model::testing {

inline const std::string kToken = "00112233445566778899aabbccddeeff";

inline std::string report(std::string_view payload) {
  return "\x1b]7979;" + kToken + ";" + std::string(payload) + "\x1b\\";
}
// One blank cell on a set background, after which the background is reset. It is printed output,
// so it shows up as a leading space in the prompt text.
inline const std::string kFence = "\x1b[48;2;1;2;3m \x1b[49m";

template <typename T>
std::size_t count_of(const std::vector<SessionEvent>& events) {
  std::size_t n = 0;
  for (const SessionEvent& e : events) n += std::holds_alternative<T>(e) ? 1 : 0;
  return n;
}

// The event kinds in order, ContentChanged left out.
inline std::vector<std::size_t> kinds(const std::vector<SessionEvent>& events) {
  // These are positions in the SessionEvent variant, so reordering its alternatives changes the
  // numbers the tests expect.
  std::vector<std::size_t> out;
  for (const SessionEvent& e : events) {
    if (!std::holds_alternative<session_event::ContentChanged>(e)) out.push_back(e.index());
  }
  return out;
}

inline std::vector<std::string> texts(const std::vector<OutputLine>& lines) {
  std::vector<std::string> out;
  for (const OutputLine& line : lines) out.push_back(line.text());
  return out;
}

inline std::vector<std::string> texts(const SealedOutput& output) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < output.size(); ++i) out.emplace_back(output.line_text(i));
  return out;
}

struct SessionFixture {
  explicit SessionFixture(
      kelmora_shell_hooks::ShellKind kind = kelmora_shell_hooks::ShellKind::Bash,
      std::filesystem::path start = "/")
      : state(SessionConfig{start, 8, 16, kind, kToken, &clock}) {}

  std::vector<SessionEvent> feed(std::string_view bytes) {
    state.feed(bytes, colors);
    return state.take_events();
  }
  // The first prompt, so later feeds queue events.
  void start() {
    feed(report("precmd;0;/"));
    state.take_events();
  }
  // Each row ends in a newline, the last one included: a prompt of "$ " reads back as "$\n".
  std::string prompt_text() const {
    std::string out;
    for (const auto& line : terminal_output_lines(state.terminal, colors))
      out += line.text() + "\n";
    return out;
  }

  // Must stay declared before the state, which is given its address and so has to be built after
  // it and destroyed first.
  kelmora_common::ManualClock clock;
  ColorTable colors = ColorTable::default_dark();
  TerminalSessionState state;
};

}  // namespace kelmora::terminal::model::testing
