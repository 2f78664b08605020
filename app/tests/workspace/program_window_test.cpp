// The real program on a private X server: the development terminal opens, typed keys
// reach its shell, and closing the window ends the program through the last-window path.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// Waits until `path` holds `expected`, woken by every write closed in its folder.
bool wait_for_file(const fs::path& path, std::string_view expected,
                   std::chrono::milliseconds timeout) {
  kelmora_common::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd) return false;
  ::inotify_add_watch(fd.get(), path.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (read_text(path) != expected) {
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

TEST(ProgramWindow, DevTerminalRunsTypedCommandsAndClosingEndsTheProgram) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  // No downloads of the index's model, no update check, nothing beyond loopback.
  settings::AppSettings app;
  app.index.enabled = false;
  ASSERT_TRUE(settings::AppSettings::save(app).has_value());
  const char* program = std::getenv("KELMORA_BIN");
  ASSERT_NE(program, nullptr);

  kelmora_common::SpawnOptions options;
  // Standard error goes to a file: a child the program leaves behind holds no pipe open.
  const fs::path log_path = home.root() / "kelmora.log";
  options.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", program, log_path.string()};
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
                 {"NO_PROXY", std::nullopt}};
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  auto child = kelmora_common::spawn_process(options);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  auto errors = [&] { return read_text(log_path); };

  const auto found = run_x_tool(
      {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(child->pid())});
  ASSERT_TRUE(found.has_value()) << errors();
  const std::string window = found->substr(0, found->find('\n'));
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(run_x_tool({"xdotool", "windowfocus", "--sync", window}).has_value());

  const fs::path out = home.root() / "typed" / "hello.txt";
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(
      run_x_tool({"xdotool", "type", "--delay", "20", "echo hello > " + out.string()}).has_value());
  ASSERT_TRUE(run_x_tool({"xdotool", "key", "Return"}).has_value());
  EXPECT_TRUE(wait_for_file(out, "hello\n", 60s)) << errors();

  // The frame shows more than a blank surface; kept beside the test for a look.
  const fs::path shot = fs::current_path() / "dev_terminal_window.png";
  ASSERT_TRUE(run_x_tool({"import", "-window", "root", shot.string()}).has_value());
  const auto colours = run_x_tool({"identify", "-format", "%k", shot.string()});
  ASSERT_TRUE(colours.has_value());
  EXPECT_GT(std::stoi(*colours), 2);

  // The close button's message, sent again should an X server under load drop it (seen on
  // busy machines: the program idles with its window open).
  pollfd exited{child->pidfd(), POLLIN, 0};
  int ended = 0;
  for (int attempt = 0; attempt < 12 && ended == 0; ++attempt) {
    ASSERT_TRUE(send_delete_window(static_cast<std::uint32_t>(std::stoul(window))));
    ended = ::poll(&exited, 1, 5'000);
  }
  ASSERT_EQ(ended, 1) << errors();
  const auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << errors();
  const std::string log = errors();
  EXPECT_NE(log.find(kLastWindowLine), std::string::npos) << log;
  EXPECT_NE(log.find("[kelmora] logging initialised"), std::string::npos) << log;
}

}  // namespace
}  // namespace kelmora::workspace
