#pragma once

// A program run in a pseudo-terminal whose output goes through a Terminal, with the
// terminal's replies written back, as a pane runs it.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_terminal/terminal.hpp"

namespace kelmora_terminal::testing {

class PtyProgram {
 public:
  PtyProgram(std::size_t rows, std::size_t cols, std::vector<std::string> argv)
      : term_(rows, cols, 1000) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;
  ~PtyProgram() {
    if (master_ >= 0) close(master_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }
  // Everything the program wrote so far.
  const std::string& output() const { return output_; }
  // Sends `keys`, then waits until the output after them contains `marker`.
  bool answer(std::string_view keys, std::string_view marker) {
    const std::size_t from = output_.size();
    send(keys);
    return wait_until(
        [&](const Terminal&) { return output_.find(marker, from) != std::string::npos; });
  }
  const Terminal& terminal() const { return term_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Feeds the program's output to the terminal until the program's output ends; says
  // whether it ended within the time limit.
  bool run_to_end(std::chrono::seconds limit = std::chrono::seconds(60)) {
    wait_until([](const Terminal&) { return false; }, limit);
    return ended_;
  }

  // Feeds the program's output to the terminal, writing its replies back, until `done`
  // holds, the program's output ends or the time limit passes; says whether `done` held.
  bool wait_until(const std::function<bool(const Terminal&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(term_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ended_) return false;
      pollfd fd{master_, POLLIN, 0};
      const int ready = poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        return done(term_);
      }
      output_.append(buf, static_cast<std::size_t>(n));
      term_.process_bytes(std::string_view(buf, static_cast<std::size_t>(n)));
      for (TerminalEvent& e : term_.take_events()) {
        if (auto* reply = std::get_if<event::Reply>(&e)) send(reply->bytes);
      }
    }
    return true;
  }

 private:
  Terminal term_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string output_;
};

}  // namespace kelmora_terminal::testing
