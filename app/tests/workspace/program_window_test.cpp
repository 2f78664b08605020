// The real program on a private X server: the development terminal opens, typed keys
// reach its shell, and closing the window ends the program through the last-window path;
// a failed command never holds the window, typed text stays out of the default log, and
// a session leaves nothing behind.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pembraui::testing::run_x_tool;
using namespace kelmora::testing::program;

constexpr std::string_view kLastWindowLine = "[main] last window closed — session saved";

TEST(ProgramWindow, DevTerminalRunsTypedCommandsAndClosingEndsTheProgram) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {}, run));

  const fs::path out = home.root() / "typed" / "hello.txt";
  fs::create_directories(out.parent_path());
  ASSERT_NO_FATAL_FAILURE(type_command("echo hello > " + out.string()));
  EXPECT_TRUE(wait_for_file(out, "hello\n", 60s)) << run->log();

  // The frame shows more than a blank surface; kept beside the test for a look.
  const fs::path shot = fs::current_path() / "dev_terminal_window.png";
  ASSERT_TRUE(run_x_tool({"import", "-window", "root", shot.string()}).has_value());
  const auto colours = run_x_tool({"identify", "-format", "%k", shot.string()});
  ASSERT_TRUE(colours.has_value());
  EXPECT_GT(std::stoi(*colours), 2);

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
  const std::string log = run->log();
  EXPECT_NE(log.find(kLastWindowLine), std::string::npos) << log;
  EXPECT_NE(log.find("[kelmora] logging initialised"), std::string::npos) << log;
}

// The width and height the window's icon property names, read with the X protocol.
std::optional<std::pair<std::uint32_t, std::uint32_t>> icon_size(const std::string& window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  const char* name = "_NET_WM_ICON";
  auto* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (atom && atom->atom != XCB_ATOM_NONE) {
    auto* reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(std::stoul(window)),
                                                atom->atom, XCB_ATOM_CARDINAL, 0, 2),
                               nullptr);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 8) {
      const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      size.emplace(values[0], values[1]);
    }
    std::free(reply);
  }
  std::free(atom);
  xcb_disconnect(c);
  return size;
}

// The desktop shows the program's own icon for its window and in its taskbar.
TEST(ProgramWindow, TheWindowCarriesTheProgramsIcon) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {}, run));
  EXPECT_EQ(icon_size(run->window), (std::pair<std::uint32_t, std::uint32_t>{256, 256}))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A program that floods the terminal with queries and reads none of the answers leaves the
// window answering: the answers wait their turn, and a key typed meanwhile still reaches
// the program after them.
TEST(ProgramWindow, AFloodOfTerminalQueriesLeavesTheWindowAnswering) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path flooded = home.root() / "out" / "flooded";
  const fs::path done = home.root() / "out" / "done";
  fs::create_directories(flooded.parent_path());
  const fs::path script = home.root() / "flood.py";
  std::ofstream(script) << R"(import os, sys, termios, tty
fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
try:
    # 200,000 cursor-position queries: far more answers than the terminal holds for us.
    os.write(1, b"\x1b[6n" * 200000)
    with open(sys.argv[1], "w") as f:
        f.write("flooded\n")
    seen = b""
    # Answers the terminal makes after the key may follow it.
    while b"q" not in seen:
        seen += os.read(fd, 65536)
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
with open(sys.argv[2], "w") as f:
    f.write("answers %s\n" % ("yes" if b"R" in seen else "no"))
)";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {}, run));
  ASSERT_NO_FATAL_FAILURE(
      type_command("python3 " + script.string() + " " + flooded.string() + " " + done.string()));
  // The whole flood was read: the window did not stop reading while its answers waited.
  ASSERT_TRUE(wait_for_file(flooded, "flooded\n", 120s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("q"));
  EXPECT_TRUE(wait_for_file(done, "answers yes\n", 120s)) << read_text(done) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// The longest hold of the main thread the event loop reported in `log` from `from` to
// `until`.
long longest_hold_ms(const std::string& log, std::size_t from, std::size_t until) {
  static constexpr std::string_view kHeld = "[loop] events and tasks held the main thread for ";
  long longest = 0;
  for (auto at = log.find(kHeld, from); at < until; at = log.find(kHeld, at + 1)) {
    longest = std::max(longest, std::strtol(log.c_str() + at + kHeld.size(), nullptr, 10));
  }
  return longest;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A failed command asks for a correction. Where no bridge can be found, looking for one
// (interpreter probes that take seconds here) never holds the window: the event loop's
// own clock sees no step of events and tasks anywhere near the probes' time, and the
// missing bridge is looked for once and told for each failed command.
TEST(ProgramWindow, AFailedCommandWithoutABridgeNeverHoldsTheMainThread) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  // The program through a link in a folder with no packaged bridge beside it, and Python
  // interpreters that take three seconds to fail, as on a machine without thefuck.
  const char* built = std::getenv("KELMORA_BIN");
  ASSERT_NE(built, nullptr);
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  std::error_code linked;
  fs::create_hard_link(built, bin / "kelmora", linked);
  if (linked) fs::copy_file(built, bin / "kelmora");
  const fs::path fakes = home.root() / "slow-python";
  fs::create_directories(fakes);
  for (const char* name : {"python3", "python"}) {
    std::ofstream(fakes / name) << "#!/bin/sh\nsleep 3\nexit 1\n";
    fs::permissions(fakes / name, fs::perms::owner_all);
  }
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home,
                    {{"PATH", fakes.string() + ":/usr/bin:/bin"},
                     {"KELMORA_THEFUCK_BRIDGE", std::nullopt},
                     {"KELMORA_LOG", "warn,kelmora=info,pembraui::windowing::event_loop=debug"}},
                    run, bin / "kelmora"));
  const fs::path out = home.root() / "done.txt";
  // The shell is up once a command of it has run.
  ASSERT_NO_FATAL_FAILURE(type_command("echo up > " + out.string()));
  ASSERT_TRUE(wait_for_file(out, "up\n", 60s)) << run->log();
  const std::size_t from = run->log().size();

  ASSERT_NO_FATAL_FAILURE(type_command("false"));
  constexpr std::string_view kMissing = "[corrections] no thefuck bridge found";
  ASSERT_TRUE(wait_for_log(*run, kMissing, 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("false"));
  ASSERT_NO_FATAL_FAILURE(type_command("echo done > " + out.string()));
  ASSERT_TRUE(wait_for_file(out, "done\n", 60s)) << run->log();
  ASSERT_TRUE(poll_until([&] { return count_of(run->log(), kMissing) == 2; }, 60s)) << run->log();
  // Closing the window is no part of it.
  const std::size_t until = run->log().size();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  const std::string log = run->log();
  // A lookup on the main thread would hold it for the probes' seconds. The bound leaves
  // room for an ordinary busy frame of a sanitizer build on a loaded machine.
  EXPECT_LT(longest_hold_ms(log, from, until), 1000) << log.substr(from);
  EXPECT_EQ(count_of(log, kMissing), 2u) << log;
  EXPECT_NE(log.find("install thefuck (./scripts/install-deps.sh does)"), std::string::npos);
}

// What a user types stays out of the log unless they ask for debug records.
TEST(ProgramWindow, TheDefaultLogHoldsNoTypedText) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {}, run));
  const fs::path out = home.root() / "typed.txt";
  ASSERT_NO_FATAL_FAILURE(type_command("echo qzx-typed-text > " + out.string()));
  ASSERT_TRUE(wait_for_file(out, "qzx-typed-text\n", 60s)) << run->log();
  // A failed command too (its text goes to the correction lookup), and a request in
  // words, which goes to the agent.
  ASSERT_NO_FATAL_FAILURE(type_command("ls /qzx-missing"));
  ASSERT_NO_FATAL_FAILURE(type_command("please explain why the qzx folder is missing"));
  ASSERT_NO_FATAL_FAILURE(type_command("echo done > " + out.string()));
  ASSERT_TRUE(wait_for_file(out, "done\n", 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
  const std::string log = run->log();
  for (const char* typed : {"qzx", "KeyDown(", "echo done"}) {
    EXPECT_EQ(log.find(typed), std::string::npos) << typed << " in:\n" << log;
  }
}

// A whole session leaves nothing behind: no thefuck settings of ours in the user's
// configuration, no hook folder, no instance socket. Leftovers of a crashed start (a
// stale hook folder and socket) are cleared. The program loads no fallback font files
// of its own (the system's faces draw what its fonts lack), which the framework tells
// once, however many frames it draws.
TEST(ProgramWindow, ASessionLeavesNoTracesAndClearsThoseOfACrash) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);
  // A process that has ended, and the hook folder it would have left.
  kelmora_common::SpawnOptions probe;
  probe.argv = {"/bin/sh", "-c", "echo $$"};
  auto dead = kelmora_common::run_process(probe);
  ASSERT_TRUE(dead.has_value());
  const fs::path stale_hooks =
      tmp / ("kelmora-hooks-" + dead->out.substr(0, dead->out.find('\n')) + "-a1b2c3");
  fs::create_directories(stale_hooks);
  std::ofstream(stale_hooks / "kelmora_hooks.bash") << "# left by a crash\n";
  // Without a runtime folder the socket lives in the data folder; a crash left one there.
  const fs::path socket = home.data() / "kelmora" / "run" / "instance.sock";
  fs::create_directories(socket.parent_path());
  fs::permissions(socket.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  {
    kelmora_common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home,
                                        {{"XDG_RUNTIME_DIR", std::nullopt},
                                         {"TMPDIR", tmp.string()},
                                         {"KELMORA_THEFUCK_BRIDGE", std::nullopt}},
                                        run));
  const fs::path out = home.root() / "done.txt";
  ASSERT_NO_FATAL_FAILURE(type_command("echo up > " + out.string()));
  ASSERT_TRUE(wait_for_file(out, "up\n", 60s)) << run->log();
  // The crash's hook folder is swept away, and the pane's own goes as soon as its shell
  // has read the hooks.
  EXPECT_FALSE(fs::exists(stale_hooks));
  for (const auto& entry : fs::directory_iterator(tmp)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
  // The bridge beside the program answers a failed command.
  ASSERT_NO_FATAL_FAILURE(type_command("gti status"));
  constexpr std::string_view kWarmed = "[corrections] bridge warmed in ";
  EXPECT_TRUE(wait_for_log(*run, kWarmed, 90s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  EXPECT_FALSE(fs::exists(home.config() / "thefuck"));
  EXPECT_FALSE(fs::exists(home.home() / ".config" / "thefuck"));
  EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  const std::string log = run->log();
  constexpr std::string_view kNoFallbackSource =
      "pembraui_core::core::app] No fallback_font_source_provider registered; cannot load "
      "fallback fonts";
  EXPECT_EQ(count_of(log, kNoFallbackSource), 1u) << log;
}

}  // namespace
}  // namespace kelmora::workspace
