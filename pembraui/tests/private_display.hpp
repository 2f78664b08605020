#pragma once

// One Xvfb and one session bus for the whole test program, and outside X tools run
// to their end.

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kelmora_common/process.hpp"

namespace pembraui::testing {

class PrivateDisplay {
 public:
  static PrivateDisplay& get() {
    static PrivateDisplay display;
    return display;
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  PrivateDisplay() {
    kelmora_common::SpawnOptions options;
    // No reset when the last client leaves: connections made during one are refused.
    options.argv = {"Xvfb",         "-displayfd", "1",   "-screen", "0",
                    "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
    // A server made to lack something, such as an extension, for a second run of a test
    // program: its further arguments, separated by spaces.
    if (const char* extra = std::getenv("PEMBRAUI_TEST_XVFB_ARGS")) {
      std::istringstream words{std::string(extra)};
      for (std::string word; words >> word;) options.argv.push_back(word);
    }
    options.err = kelmora_common::Stdio::Null;
    auto child = kelmora_common::spawn_process(options);
    if (!child) {
      error_ = child.error().message();
      return;
    }
    std::string number;
    char c = 0;
    while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') number.push_back(c);
    if (number.empty()) {
      error_ = "Xvfb reported no display";
      return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    xvfb_.emplace(std::move(*child));
  }
  std::optional<kelmora_common::Child> xvfb_;
  std::optional<std::string> error_;
};

// One session bus for the whole test program, so the desktop services are reached
// over D-Bus without touching the user's own.
class PrivateBus {
 public:
  static PrivateBus& get() {
    static PrivateBus bus;
    return bus;
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  PrivateBus() {
    kelmora_common::SpawnOptions options;
    options.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    options.err = kelmora_common::Stdio::Null;
    auto child = kelmora_common::spawn_process(options);
    if (!child) {
      error_ = child.error().message();
      return;
    }
    std::string address;
    char c = 0;
    while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') address.push_back(c);
    if (address.empty()) {
      error_ = "dbus-daemon reported no address";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    daemon_.emplace(std::move(*child));
  }
  std::optional<kelmora_common::Child> daemon_;
  std::optional<std::string> error_;
};

// Runs an X tool to its end, handing it `input`; its standard output, or none when it
// failed. Only for tools that need nothing of this thread while they run.
inline std::optional<std::string> run_x_tool(std::vector<std::string> argv,
                                             std::string_view input = {}) {
  kelmora_common::SpawnOptions options;
  options.argv = std::move(argv);
  options.in = input.empty() ? kelmora_common::Stdio::Null : kelmora_common::Stdio::Pipe;
  options.err = kelmora_common::Stdio::Null;
  auto out = kelmora_common::run_process(options, input, std::chrono::seconds(60));
  if (!out || !out->status.success()) return std::nullopt;
  return out->out;
}

}  // namespace pembraui::testing
