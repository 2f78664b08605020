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
#include "settings/app_settings.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pembraui::testing::run_x_tool;

constexpr std::string_view kLastWindowLine =
    "[main] last window closed — clearing session, keeping transcripts";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until `done` holds, woken by each inotify event of `mask` on `watched`.
bool wait_on_inotify(const fs::path& watched, std::uint32_t mask, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout) {
  kelmora_common::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd) return false;
  ::inotify_add_watch(fd.get(), watched.c_str(), mask);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      std::array<char, 4096> drain;
      while (::read(fd.get(), drain.data(), drain.size()) > 0) {
      }
    }
  }
  return true;
}

// Waits until `path` holds `expected`, woken by every write closed in its folder.
bool wait_for_file(const fs::path& path, std::string_view expected,
                   std::chrono::milliseconds timeout) {
  return wait_on_inotify(
      path.parent_path(), IN_CLOSE_WRITE | IN_MOVED_TO, [&] { return read_text(path) == expected; },
      timeout);
}

// Asks the window to close as a window manager's close button does.
bool send_delete_window(std::uint32_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  auto atom = [c](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  const bool ok = xcb_flush(c) > 0;
  xcb_disconnect(c);
  return ok;
}

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The program on the private display with the test's HOME, its standard error in a file.
struct ProgramRun {
  kelmora_common::Child child;
  fs::path log_path;
  std::string window;
  std::string log() const { return read_text(log_path); }
};

// Starts `program` (the built one by default) with the development terminal; `extra`
// adds to or overrides the environment. The window has the keyboard focus on return.
void start_program(const kelmora_common::testing::TempHome& home, const Env& extra,
                   std::optional<ProgramRun>& run, std::optional<fs::path> program = {}) {
  // No downloads of the index's model, no update check, nothing beyond loopback.
  settings::AppSettings app;
  app.index.enabled = false;
  ASSERT_TRUE(settings::AppSettings::save(app).has_value());
  const char* built = std::getenv("KELMORA_BIN");
  ASSERT_NE(built, nullptr);

  kelmora_common::SpawnOptions options;
  // Standard error goes to a file: a child the program leaves behind holds no pipe open.
  const fs::path log_path = home.root() / "kelmora.log";
  options.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", program.value_or(built).string(),
                  log_path.string()};
  options.cwd = home.home();
  const std::string dead_proxy = "http://127.0.0.1:9";
  // Mesa's CPU driver alone: probing the hardware drivers' configuration can hang here.
  options.env = {{"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"},
                 {"KELMORA_DEV_TERMINAL", "1"},
                 {"KELMORA_NO_AUTOUPDATE", "1"},
                 {"SHELL", "/bin/bash"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelmora-test-bus"},
                 {"http_proxy", dead_proxy},
                 {"https_proxy", dead_proxy},
                 {"HTTP_PROXY", dead_proxy},
                 {"HTTPS_PROXY", dead_proxy},
                 {"ALL_PROXY", dead_proxy},
                 {"no_proxy", std::nullopt},
                 {"NO_PROXY", std::nullopt},
                 {"KELMORA_LOG", std::nullopt}};
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  auto child = kelmora_common::spawn_process(options);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  run.emplace(ProgramRun{std::move(*child), log_path, {}});

  const auto found = run_x_tool(
      {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(run->child.pid())});
  ASSERT_TRUE(found.has_value()) << run->log();
  run->window = found->substr(0, found->find('\n'));
  ASSERT_FALSE(run->window.empty());
  ASSERT_TRUE(run_x_tool({"xdotool", "windowfocus", "--sync", run->window}).has_value());
  // The window is mapped before its first frame; keys typed before the pane has drawn
  // itself can come before its input exists (seen on a loaded machine). Its first frame
  // shows more than the blank surface.
  const fs::path frame = home.root() / "first_frame.png";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    if (run_x_tool({"import", "-window", run->window, frame.string()})) {
      const auto colours = run_x_tool({"identify", "-format", "%k", frame.string()});
      if (colours && std::atoi(colours->c_str()) > 2) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no frame drawn\n" << run->log();
    std::this_thread::sleep_for(200ms);
  }
}

// Waits until the program's log holds `text`, woken by each write to it.
bool wait_for_log(const ProgramRun& run, std::string_view text, std::chrono::milliseconds timeout) {
  return wait_on_inotify(
      run.log_path, IN_MODIFY, [&] { return run.log().find(text) != std::string::npos; }, timeout);
}

// Types `command` and Return into the focused window.
void type_command(const std::string& command) {
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", command}).has_value());
  ASSERT_TRUE(run_x_tool({"xdotool", "key", "Return"}).has_value());
}

// Closes the window as its close button does and waits for the program to end well.
void close_program(ProgramRun& run) {
  // The close button's message, sent again should an X server under load drop it (seen on
  // busy machines: the program idles with its window open).
  pollfd exited{run.child.pidfd(), POLLIN, 0};
  int ended = 0;
  for (int attempt = 0; attempt < 12 && ended == 0; ++attempt) {
    ASSERT_TRUE(send_delete_window(static_cast<std::uint32_t>(std::stoul(run.window))));
    ended = ::poll(&exited, 1, 5'000);
  }
  ASSERT_EQ(ended, 1) << run.log();
  const auto status = run.child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << run.log();
}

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
// missing bridge is looked for once and told once.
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
  // Closing the window is no part of it.
  const std::size_t until = run->log().size();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  const std::string log = run->log();
  // A lookup on the main thread would hold it for the probes' seconds. The bound leaves
  // room for an ordinary busy frame of a sanitizer build on a loaded machine.
  EXPECT_LT(longest_hold_ms(log, from, until), 1000) << log.substr(from);
  EXPECT_EQ(count_of(log, kMissing), 1u) << log;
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
// stale hook folder and socket) are cleared, and fallback fonts have their source.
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
  // The pane's own hook folder exists while it runs; the crash's is gone.
  std::vector<fs::path> hooks;
  for (const auto& entry : fs::directory_iterator(tmp)) hooks.push_back(entry.path());
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_NE(hooks[0], stale_hooks);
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
  EXPECT_EQ(log.find("No fallback_font_source_provider registered"), std::string::npos) << log;
}

}  // namespace
}  // namespace kelmora::workspace
