// The X11 selection service and the clipboard over it, against other X clients on a
// private X server: xclip, a second connection of our own and an owner that never
// answers.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "pembraui/platform/clipboard.hpp"
#include "pembraui/platform/x11_selections.hpp"
#include "private_display.hpp"

namespace pembraui::platform {
namespace {

using namespace std::chrono_literals;
namespace common = kelmora_common;
using pembraui::testing::PrivateDisplay;
using pembraui::testing::run_x_tool;

// The limit for waits on other processes. A wait ends as soon as its condition holds, so only a
// failing test spends the whole time.
constexpr auto kPatience = 60s;

// Checks the condition before the deadline, so one that already holds returns at once. The
// deadline is only looked at between checks, so a condition that blocks, such as a read with a 10
// s limit, can overrun it by that much.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// An empty result stands for a failed run, which is how the tests see that a target is not
// offered.
std::optional<std::string> xclip_out(const std::string& target,
                                     const std::string& selection = "clipboard") {
  return run_x_tool({"xclip", "-selection", selection, "-t", target, "-o"});
}

// xclip leaves a copy of itself behind that owns the selection until another client
// takes it; the first process exits once it has handed the value over.
void xclip_in(const std::string& target, const std::string& bytes,
              const std::string& selection = "clipboard") {
  common::SpawnOptions options;
  options.argv = {"xclip", "-selection", selection, "-t", target, "-i"};
  options.in = common::Stdio::Pipe;
  options.out = common::Stdio::Null;
  options.err = common::Stdio::Null;
  // The copy that serves the selection has to outlive child, which goes away when this function
  // returns.
  options.new_process_group = false;
  auto child = common::spawn_process(options);
  // A fatal assertion in here only leaves this helper; the calling test carries on.
  ASSERT_TRUE(child) << child.error().message();
  // write may take fewer bytes than asked, so the loop advances by what was taken. An empty value
  // skips it and xclip just gets the end of input.
  for (std::size_t sent = 0; sent < bytes.size();) {
    auto n = ::write(child->stdin_pipe().get(), bytes.data() + sent, bytes.size() - sent);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  // Closing the pipe is xclip's end of input. Without it xclip would keep reading and the wait
  // below would not return.
  child->stdin_pipe().reset();
  auto status = child->wait();
  ASSERT_TRUE(status && status->success());
}

// A newline at the end adds no empty entry: "a\nb\n" gives a and b.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Steps through the alphabet by 7, so all 26 letters come up before the sequence repeats. Seed 1
// starts "bi", seed 5 starts "fm", so two values with these seeds differ from the first byte.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return bytes;
}

class SelectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can use
    // ours without checking it for null.
    if (auto& error = PrivateDisplay::get().error()) GTEST_SKIP() << "no X server: " << *error;
    auto connected = X11Selections::connect();
    ASSERT_TRUE(connected) << connected.error().message();
    ours = std::move(*connected);
  }

  // Waits until `target` of the clipboard reads as `bytes` (another owner took over).
  bool clipboard_holds(const std::string& target, const std::string& bytes) {
    // An error and a target that is not offered both count as "not yet", because an empty optional
    // equals no string.
    return eventually([&] {
      auto value = ours->read(SelectionKind::Clipboard, target, 10s);
      return value && *value == bytes;
    });
  }

  // Shared with the X11Clipboard a test builds on it, so owns() here reports on what that
  // clipboard wrote.
  std::shared_ptr<X11Selections> ours;
};

TEST_F(SelectionsTest, XclipReadsWhatTheClipboardWrites) {
  X11Clipboard clipboard(ours);
  ClipboardContent content;
  content.plain_text = "héllo ✓";
  content.html = "<b>héllo</b> ✓";
  content.paths = std::vector<std::string>{"/tmp/x"};
  content.images = std::vector<ImageData>{{{1, 2, 3}, "image/png", std::nullopt}};
  clipboard.write(content);
  ASSERT_TRUE(ours->owns(SelectionKind::Clipboard));

  // STRING is Latin-1: é becomes the single byte E9, and ✓, which has no code there, becomes a
  // question mark.
  const std::pair<const char*, const char*> cases[] = {
      {"UTF8_STRING", "héllo ✓"},
      {"text/plain;charset=utf-8", "héllo ✓"},
      {"STRING", "h\xe9llo ?"},
      {"text/html", "<b>héllo</b> ✓"},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(xclip_out(target), expected) << target;
  auto targets = xclip_out("TARGETS");
  ASSERT_TRUE(targets);
  auto names = lines(*targets);
  for (const char* name : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "text/html"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Paths and images are not written.
  for (const char* name : {"text/uri-list", "image/png"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Text alone offers no HTML.
  clipboard.write({.plain_text = "only text"});
  // A write replaces the whole offer, so the HTML of the content before it is gone too.
  EXPECT_EQ(xclip_out("UTF8_STRING"), "only text");
  EXPECT_FALSE(xclip_out("text/html"));
}

TEST_F(SelectionsTest, TheAlternateIsThePrimarySelectionBesideTheClipboard) {
  X11Clipboard clipboard(ours);
  clipboard.write({.plain_text = "copied ✓"});
  clipboard.write_alternate({.plain_text = "selected ✓", .html = "<i>selected</i> ✓"});
  EXPECT_EQ(xclip_out("UTF8_STRING", "clipboard"), "copied ✓");
  EXPECT_EQ(xclip_out("UTF8_STRING", "primary"), "selected ✓");
  EXPECT_EQ(xclip_out("text/html", "primary"), "<i>selected</i> ✓");
  EXPECT_FALSE(xclip_out("text/html", "clipboard"));

  // Another client's selection is read from PRIMARY alone; the clipboard keeps ours.
  xclip_in("UTF8_STRING", "their selection", "primary");
  // The loss of PRIMARY is learnt from an event of the X server, which may come in after xclip_in
  // has returned.
  ASSERT_TRUE(eventually([&] { return !ours->owns(SelectionKind::Primary); }));
  EXPECT_EQ(clipboard.read_alternate().plain_text, "their selection");
  EXPECT_EQ(clipboard.read().plain_text, "copied ✓");
  EXPECT_TRUE(ours->owns(SelectionKind::Clipboard));
}

TEST_F(SelectionsTest, LargeValuesTravelInChunksBothWays) {
  // 3 MiB is far beyond the 256 KiB or so that a plain X request can hold.
  auto mine = pattern(3 << 20, 1);
  ASSERT_TRUE(ours->own(SelectionKind::Clipboard, {{"UTF8_STRING", mine}}));
  auto read_by_xclip = xclip_out("UTF8_STRING");
  ASSERT_TRUE(read_by_xclip);
  // The sizes are compared first for a readable failure; the contents go through a bare comparison
  // so that a mismatch does not print megabytes.
  EXPECT_EQ(read_by_xclip->size(), mine.size());
  EXPECT_TRUE(*read_by_xclip == mine);

  auto other = X11Selections::connect();
  ASSERT_TRUE(other) << other.error().message();
  // This thread is blocked in the read of the other connection, so ours has to serve the value
  // without any help from it.
  auto read_by_other = (*other)->read(SelectionKind::Clipboard, "UTF8_STRING", 10s);
  ASSERT_TRUE(read_by_other) << read_by_other.error().message();
  // The outer result tells whether the read worked, the inner optional whether the owner offers
  // the target; hence the double dereference below.
  ASSERT_TRUE(*read_by_other);
  EXPECT_TRUE(**read_by_other == mine);

  auto theirs = pattern(2 << 20, 5);
  xclip_in("UTF8_STRING", theirs);
  EXPECT_TRUE(clipboard_holds("UTF8_STRING", theirs));
  EXPECT_FALSE(ours->owns(SelectionKind::Clipboard));
}

TEST_F(SelectionsTest, AnotherOwnerEndsOursAndIsReadFromThen) {
  ASSERT_TRUE(ours->own(SelectionKind::Clipboard, {{"UTF8_STRING", "first"}}));
  auto other = X11Selections::connect();
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->own(SelectionKind::Clipboard, {{"UTF8_STRING", "second"}}));
  EXPECT_TRUE(eventually([&] { return !ours->owns(SelectionKind::Clipboard); }));
  auto value = ours->read(SelectionKind::Clipboard, "UTF8_STRING", 10s);
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, "second");
  // A target the owner does not offer is none, not an error.
  auto missing = ours->read(SelectionKind::Clipboard, "image/png", 10s);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(SelectionsTest, SilentOwnerTimesOutAndKeepsTheSelection) {
  // A client that takes the clipboard and never answers a request.
  xcb_connection_t* silent = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(silent));
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(silent)).data;
  xcb_window_t window = xcb_generate_id(silent);
  // A selection is owned by a window, so the client needs one, though it is never shown.
  xcb_create_window(silent, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  // 9 is the length of CLIPBOARD, and the 0 before it lets the server create the atom if it does
  // not exist yet.
  auto* atom = xcb_intern_atom_reply(silent, xcb_intern_atom(silent, 0, 9, "CLIPBOARD"), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_atom_t clipboard_atom = atom->atom;
  std::free(atom);
  xcb_set_selection_owner(silent, window, clipboard_atom, XCB_CURRENT_TIME);
  // Asking for the owner is a round trip: it flushes the buffered request above and shows that the
  // server has carried it out.
  auto owner = [&] {
    auto* reply = xcb_get_selection_owner_reply(
        silent, xcb_get_selection_owner(silent, clipboard_atom), nullptr);
    xcb_window_t id = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return id;
  };
  ASSERT_EQ(owner(), window);

  // The service reports the timeout as an error, while the clipboard over it, below, turns the
  // same silence into empty content.
  auto read = ours->read(SelectionKind::Clipboard, "UTF8_STRING", 300ms);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("did not answer"), std::string::npos)
      << read.error().message();
  X11Clipboard clipboard(ours, 300ms);
  EXPECT_EQ(clipboard.read(), ClipboardContent{});
  // Giving up never makes the reader the owner, so the user's clipboard is untouched.
  EXPECT_EQ(owner(), window);
  EXPECT_FALSE(ours->owns(SelectionKind::Clipboard));
  // Disconnecting destroys the window, and with it the selection has no owner. The server does
  // this in its own time, so the check below polls.
  xcb_disconnect(silent);

  // With its owner gone the clipboard is empty, and answers at once.
  ASSERT_TRUE(eventually([&] {
    auto targets = ours->targets(SelectionKind::Clipboard, 10s);
    return targets && targets->empty();
  }));
  auto nothing = ours->read(SelectionKind::Clipboard, "UTF8_STRING", 10s);
  // No owner is a successful read without a value, unlike the owner above that stayed silent.
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

TEST_F(SelectionsTest, ClipboardReadAssemblesTextHtmlPathsAndImages) {
  std::vector<std::uint8_t> pixels{255, 0, 0, 255};
  auto png =
      pembraui_core::clipboard_utils::clipboard_image_to_png_bytes(1, 1, &pixels, std::nullopt);
  ASSERT_TRUE(png);
  std::string png_bytes(png->data.begin(), png->data.end());
  struct Case {
    const char* target;
    std::string bytes;
    ClipboardContent expected;
  };
  // Each case offers one target, so the expected fields show what is derived from it. HTML alone
  // also yields its text, unless it has none, as with a lone line break. The URI list drops the
  // comment and the https entry, decodes %20 to a space and accepts localhost as host.
  const Case cases[] = {
      {"UTF8_STRING", "plain ✓", {.plain_text = "plain ✓"}},
      {"STRING", "caf\xe9", {.plain_text = "café"}},
      {"text/html",
       "<p>a <b>bold</b> word</p>",
       {.plain_text = "a bold word", .html = "<p>a <b>bold</b> word</p>"}},
      {"text/html", "<p><br></p>", {.html = "<p><br></p>"}},
      {"text/uri-list",
       "file:///tmp/a%20b\r\n# a "
       "comment\r\nhttps://example.com/x\r\nfile://localhost/etc/hosts\r\n",
       {.paths = std::vector<std::string>{"/tmp/a b", "/etc/hosts"}}},
      {"image/png", png_bytes, {.images = std::vector<ImageData>{*png}}},
  };
  X11Clipboard clipboard(ours);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    xclip_in(c.target, c.bytes);
    // The copy of xclip from the case before may still be the owner. Two cases share text/html, so
    // the bytes are compared and not just the target.
    ASSERT_TRUE(clipboard_holds(c.target, c.bytes));
    EXPECT_EQ(clipboard.read(), c.expected);
  }
}

}  // namespace
}  // namespace pembraui::platform
