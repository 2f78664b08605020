// Global hotkeys grabbed on a private X server and pressed with xdotool.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pembraui/platform/global_hotkeys.hpp"
#include "private_display.hpp"

namespace pembraui::platform {
namespace {

using namespace std::chrono_literals;
using pembraui_core::core::Keystroke;

class HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto& error = pembraui::testing::PrivateDisplay::get().error()) {
      GTEST_SKIP() << "no X server: " << *error;
    }
    // A window closed by an earlier test may have left the focus on nothing, where no
    // key reaches anyone; a desktop's window manager never leaves it so.
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                        XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    xcb_disconnect(conn);
  }
  // Runs xdotool with `keys`, then waits until `count` hotkeys have fired.
  bool press(std::vector<std::string> argv, int count) {
    argv.insert(argv.begin(), "xdotool");
    if (!pembraui::testing::run_x_tool(argv)) return false;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (fired < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return fired >= count;
  }
  std::vector<Keystroke> seen() {
    std::lock_guard lock(mutex);
    return keys;
  }

  std::atomic<int> fired{0};
  std::mutex mutex;
  std::vector<Keystroke> keys;
  GlobalHotkeys hotkeys{[this](const Keystroke& k) {
    std::lock_guard lock(mutex);
    keys.push_back(k);
    ++fired;
  }};
};

TEST_F(HotkeysTest, AHotkeyActsOnceWhenItsKeysAreReleased) {
  Keystroke ctrl_shift_k{.ctrl = true, .shift = true, .key = "k"};
  ASSERT_TRUE(hotkeys.register_hotkey(ctrl_shift_k));
  ASSERT_TRUE(press({"key", "ctrl+shift+k"}, 1));
  EXPECT_EQ(seen(), std::vector<Keystroke>{ctrl_shift_k});

  // Held down: nothing until the release, then exactly one.
  ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "keydown", "ctrl+shift+k"}));
  EXPECT_EQ(fired, 1);
  ASSERT_TRUE(press({"keyup", "ctrl+shift+k"}, 2));
  // A plain k is not it.
  ASSERT_TRUE(press({"key", "k", "ctrl+shift+k"}, 3));

  hotkeys.unregister_hotkey(ctrl_shift_k);
  EXPECT_EQ(hotkeys.registered(), 0u);
  Keystroke f5{.alt = true, .key = "f5"};
  ASSERT_TRUE(hotkeys.register_hotkey(f5));
  // The unregistered combination no longer fires; the next one does.
  ASSERT_TRUE(press({"key", "ctrl+shift+k", "alt+F5"}, 4));
  EXPECT_EQ(seen().back(), f5);
  EXPECT_EQ(fired, 4);
}

TEST_F(HotkeysTest, RegisteringAgainKeepsOneEntryWithTheNewerKeystroke) {
  ASSERT_TRUE(hotkeys.register_hotkey({.ctrl = true, .key = "1"}));
  ASSERT_TRUE(hotkeys.register_hotkey({.ctrl = true, .key = "!"}));
  EXPECT_EQ(hotkeys.registered(), 1u);
  ASSERT_TRUE(press({"key", "ctrl+1"}, 1));
  EXPECT_EQ(seen().front().key, "!");
  EXPECT_FALSE(hotkeys.register_hotkey({.ctrl = true, .key = "space"}));
  // Unregistering what was never registered changes nothing.
  hotkeys.unregister_hotkey({.alt = true, .key = "x"});
  EXPECT_EQ(hotkeys.registered(), 1u);
}

}  // namespace
}  // namespace pembraui::platform
