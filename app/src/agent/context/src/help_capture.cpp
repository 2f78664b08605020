#include "kelmora/agent/context/help_capture.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "kelmora_common/process.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::context {

std::optional<std::string> capture_program_output(std::string_view program,
                                                  std::string_view argument,
                                                  std::chrono::milliseconds timeout) {
  // Only a bare name looked up on PATH: help capture is fed command words the user
  // typed, and must not start a file that merely lies in the current folder.
  const auto resolved = kelmora_common::find_program_on_path(program);
  if (!resolved) return std::nullopt;
  kelmora_common::SpawnOptions options;
  options.argv = {resolved->string(), std::string(argument)};
  auto child = kelmora_common::spawn_process(options);
  if (!child) return std::nullopt;
  // Both streams are read in one loop so a program that fills one pipe while we
  // wait on the other cannot stall.
  std::string out, err;
  struct Stream {
    int fd;
    std::string* text;
    bool open = true;
  } streams[] = {{child->stdout_pipe().get(), &out}, {child->stderr_pipe().get(), &err}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[16384];
  while (streams[0].open || streams[1].open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (auto& s : streams) {
      if (!s.open) continue;
      fds[count] = {s.fd, POLLIN, 0};
      polled[count++] = &s;
    }
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        polled[i]->open = false;
        continue;
      }
      // Past its limit a stream is still drained, so the program never blocks on it.
      auto& text = *polled[i]->text;
      text.append(buffer, std::min(static_cast<std::size_t>(n), kHelpStreamLimit - text.size()));
    }
    if (out.size() >= kHelpStreamLimit) break;
  }
  (void)child->kill_tree(std::chrono::milliseconds(100));
  return kelmora_common::utf8_lossy(out + err);
}

}  // namespace kelmora::agent::context
