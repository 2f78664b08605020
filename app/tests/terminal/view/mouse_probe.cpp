// A full-screen program for the pane's mouse tests: it takes the alternate screen, asks
// for button and wheel reports in the SGR encoding and focus reports, and appends every
// byte it reads, as two hex digits, to the file named by its first argument. A "q" key
// ends it. With the second argument "keys" it asks for no mouse reports, with "appkeys"
// neither but for application cursor keys, as a pager does; with "primary" it asks for
// the reports but stays on the primary screen, as a picker drawn under the prompt does.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int log = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (log < 0) return 3;
  termios saved{};
  ::tcgetattr(0, &saved);
  termios raw = saved;
  ::cfmakeraw(&raw);
  ::tcsetattr(0, TCSANOW, &raw);
  const std::string mode = argc > 2 ? argv[2] : "";
  const std::string modes = mode == "keys"      ? ""
                            : mode == "appkeys" ? "\x1b[?1h"
                                                : "\x1b[?1000h\x1b[?1006h\x1b[?1004h";
  const bool primary = mode == "primary";
  const std::string start = (primary ? "" : "\x1b[?1049h") + modes + "mouse probe ready";
  (void)!::write(1, start.data(), start.size());
  const char* hex = "0123456789abcdef";
  for (;;) {
    char c = 0;
    if (::read(0, &c, 1) != 1) break;
    if (c == 'q') break;
    const char out[2] = {hex[(c >> 4) & 0xf], hex[c & 0xf]};
    (void)!::write(log, out, 2);
  }
  const std::string end =
      std::string("\x1b[?1l\x1b[?1004l\x1b[?1006l\x1b[?1000l") + (primary ? "" : "\x1b[?1049l");
  (void)!::write(1, end.data(), end.size());
  ::tcsetattr(0, TCSANOW, &saved);
  ::close(log);
  return 0;
}
