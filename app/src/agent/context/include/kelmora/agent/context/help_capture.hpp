#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::agent::context {

inline constexpr std::size_t kHelpStreamLimit = 262144;
inline constexpr std::chrono::seconds kHelpTimeout{10};

// Runs a program found on PATH with one argument and no input, and returns what it
// printed on standard output followed by standard error (each cut at 256 KiB, invalid
// UTF-8 replaced). Absent when the name is not a program on PATH or cannot start. A
// program still running after `timeout` is stopped and its output so far returned.
std::optional<std::string> capture_program_output(std::string_view program,
                                                  std::string_view argument,
                                                  std::chrono::milliseconds timeout = kHelpTimeout);

}  // namespace kelmora::agent::context
