#pragma once

// Checks the session token of OSC 7979 reports in a pane's output stream before the
// emulator sees them.
//
// A report with the right token (ESC ] 7979 ; token ; payload ...) passes on in the form the
// emulator parses (ESC ] 7979 ; payload ...); any other OSC 7979 sequence is removed up to
// its terminator, so it never reaches the emulator. Everything else passes unchanged.
// Sequences may be split at any byte between calls: bytes that may still turn out to
// begin a report are held back until the next call.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelmora_shell_hooks {

class ReportFilter {
 public:
  // An empty token accepts no report at all.
  explicit ReportFilter(std::string token);

  // Filters one chunk. The result stays valid until the next call. `report_ends` is
  // cleared and receives, in order, the offsets into the result just past the end of each
  // accepted report, so the caller can act on a report before feeding what follows it.
  std::span<const std::uint8_t> filter(std::span<const std::uint8_t> chunk,
                                       std::vector<std::size_t>& report_ends);

  // Reports removed so far for a missing or wrong token.
  std::size_t rejected() const { return rejected_; }

 private:
  enum class State : std::uint8_t { Normal, Prefix, Token, Report, ReportEsc, Drop, DropEsc };

  void step(std::uint8_t b, std::vector<std::size_t>& report_ends);
  void start_drop();
  // An escape that was held back is followed by `b`, which is not ST.
  void after_string_escape(std::uint8_t b, std::vector<std::size_t>& report_ends);

  std::string token_;
  std::vector<std::uint8_t> out_;
  State state_ = State::Normal;
  std::size_t matched_ = 0;  // bytes of the prefix or token matched so far
  std::size_t rejected_ = 0;
};

}  // namespace kelmora_shell_hooks
