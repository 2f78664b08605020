// Real windows on a private X server: opening, resizing and closing through the
// framework, input sent with xdotool, wake-ups from other threads and clipboard text.

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/thread.hpp"
#include "pembraui/platform/desktop.hpp"
#include "pembraui/windowing/sdl_platform.hpp"
#include "pembraui_core/core/window_manager.hpp"

namespace pembraui::windowing {
namespace {

using namespace std::chrono_literals;
namespace common = kelmora_common;

// One Xvfb for the whole program, on a display number it picks itself.
class PrivateDisplay {
 public:
  static PrivateDisplay& get() {
    static PrivateDisplay display;
    return display;
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  PrivateDisplay() {
    common::SpawnOptions options;
    options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    options.err = common::Stdio::Null;
    auto child = common::spawn_process(options);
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
  std::optional<common::Child> xvfb_;
  std::optional<std::string> error_;
};

bool run_tool(std::vector<std::string> argv) {
  common::SpawnOptions options;
  options.argv = std::move(argv);
  options.out = common::Stdio::Null;
  options.err = common::Stdio::Null;
  auto out = common::run_process(options, {}, 20s);
  return out && out->status.success();
}

// An element that records every event it receives and handles none.
class RecordingElement final : public core::Element {
 public:
  explicit RecordingElement(std::shared_ptr<std::vector<core::Event>> log) : log_(std::move(log)) {}
  bool dispatch_event(const core::Event& event, core::EventContext&, core::AppContext&) override {
    log_->push_back(event);
    return false;
  }

 private:
  std::shared_ptr<std::vector<core::Event>> log_;
};

class RecordingView final : public core::View {
 public:
  explicit RecordingView(std::shared_ptr<std::vector<core::Event>> log) : log_(std::move(log)) {}
  std::string_view ui_name() const override { return "RecordingView"; }
  core::ElementBox render(core::ViewContextBase&) override {
    return std::make_unique<RecordingElement>(log_);
  }

 private:
  std::shared_ptr<std::vector<core::Event>> log_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto& error = PrivateDisplay::get().error()) GTEST_SKIP() << "no X server: " << *error;
    auto created = SdlEventLoop::create(common::real_clock(), 1);
    if (!created) GTEST_SKIP() << created.error().message();
    loop = std::move(*created);
    core::AppCallbacks callbacks;
    callbacks.on_window_resized = [this](core::AppContext&) { ++resizes; };
    callbacks.on_will_terminate = [this](core::AppContext&) { terminated = true; };
    callbacks.on_active_window_changed = [this](core::AppContext&) { ++activations; };
    loop->app().set_callbacks(std::move(callbacks));
  }

  core::WindowId open(core::AddWindowOptions options) {
    core::WindowId id{};
    loop->app().update([&](core::AppContext& cx) {
      auto opened = cx.add_window<RecordingView>(std::move(options),
                                                 [this](auto&) { return RecordingView(events); });
      EXPECT_TRUE(opened) << opened.error().message();
      if (opened) id = opened->first;
    });
    EXPECT_TRUE(loop->run_until([&] { return sdl(id) && sdl(id)->sdl_window(); }, 20s));
    return id;
  }

  SdlWindow* sdl(core::WindowId id) {
    auto window = loop->windowing().window(id);
    return window.get();
  }

  bool wait_for_events(std::size_t count) {
    return loop->run_until([&] { return events->size() >= count; }, 20s);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : *events) out.emplace_back(core::event_name(e));
    return out;
  }

  template <typename T>
  std::vector<T> of_type() const {
    std::vector<T> out;
    for (const auto& e : *events) {
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }

  std::unique_ptr<SdlEventLoop> loop;
  std::shared_ptr<std::vector<core::Event>> events = std::make_shared<std::vector<core::Event>>();
  int resizes = 0;
  int activations = 0;
  bool terminated = false;
};

TEST_F(WindowTest, WindowOpensResizesAndClosesThroughTheFramework) {
  core::AddWindowOptions options;
  options.bounds = core::WindowBounds::exact_size({640, 480});
  options.title = "Kelmora test";
  auto id = open(std::move(options));
  auto* window = sdl(id);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), (core::Vector2F{640, 480}));
  EXPECT_STREQ(SDL_GetWindowTitle(window->sdl_window()), "Kelmora test");
  EXPECT_NE(window->x11_window(), 0u);

  loop->app().update([&](core::AppContext& cx) {
    core::update_window_manager(
        cx, [&](core::WindowManager& m, auto&) { m.windowing().set_window_title(id, "Renamed"); });
  });
  EXPECT_STREQ(SDL_GetWindowTitle(window->sdl_window()), "Renamed");

  SDL_SetWindowSize(window->sdl_window(), 800, 500);
  ASSERT_TRUE(loop->run_until([&] { return resizes > 0; }, 20s));
  EXPECT_EQ(window->size(), (core::Vector2F{800, 500}));

  loop->app().update([&](core::AppContext& cx) {
    core::update_window_manager(cx, [&](core::WindowManager& m, auto&) { m.close_window(id); });
  });
  ASSERT_TRUE(loop->run_until([&] { return loop->exited(); }, 20s));
  EXPECT_TRUE(terminated);
  EXPECT_EQ(loop->windowing().window(id), nullptr);
  // The loop has ended: further windows are refused with an error, never a crash.
  loop->app().update([&](core::AppContext& cx) {
    auto opened = cx.add_window<RecordingView>({}, [this](auto&) { return RecordingView(events); });
    EXPECT_FALSE(opened);
  });
}

TEST_F(WindowTest, WorkFromAnotherThreadAndTimersWakeTheLoop) {
  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> timer_fired{false};
  auto& dispatcher = loop->dispatcher();
  auto worker = common::spawn_thread("wake-test", [&] {
    dispatcher.dispatch([&] { ran_on_main = dispatcher.is_main_thread(); });
    dispatcher.dispatch_at(dispatcher.clock().now() + 30ms, [&] { timer_fired = true; });
  });
  worker.join();
  EXPECT_TRUE(loop->run_until([&] { return ran_on_main && timer_fired; }, 20s));

  bool updated = false;
  auto proxy = loop->proxy();
  auto sender = common::spawn_thread("proxy-test", [&] {
    EXPECT_FALSE(proxy.send(user_event::UpdateUIApp{[&](core::AppContext&) { updated = true; }}));
  });
  sender.join();
  EXPECT_TRUE(loop->run_until([&] { return updated; }, 20s));
}

TEST_F(WindowTest, RealKeyAndMouseInputArrivesAsFrameworkEvents) {
  core::AddWindowOptions options;
  options.bounds = core::WindowBounds::exact_position({{0, 0}, {400, 300}});
  auto id = open(std::move(options));
  auto xid = std::to_string(sdl(id)->x11_window());
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", xid}));
  ASSERT_TRUE(loop->run_until([&] { return loop->windowing().key_window() == id; }, 20s));

  ASSERT_TRUE(run_tool({"xdotool", "key", "--delay", "20", "a", "shift+b", "ctrl+c", "Return"}));
  ASSERT_TRUE(loop->run_until([&] { return of_type<core::KeyDown>().size() >= 4; }, 20s));
  auto keys = of_type<core::KeyDown>();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].keystroke.key, "a");
  EXPECT_EQ(keys[1].keystroke.key, "B");
  EXPECT_TRUE(keys[1].keystroke.shift);
  EXPECT_EQ(keys[2].keystroke.key, "c");
  EXPECT_TRUE(keys[2].keystroke.ctrl);
  EXPECT_EQ(keys[3].keystroke.key, "enter");
  // Unhandled keys that type text follow with the text; control+c and enter type none.
  std::vector<std::string> typed;
  for (const auto& t : of_type<core::TypedCharacters>()) typed.push_back(t.chars);
  EXPECT_EQ(typed, (std::vector<std::string>{"a", "B"}));
  auto shifts = of_type<core::ModifierKeyChanged>();
  ASSERT_FALSE(shifts.empty());
  EXPECT_EQ(shifts.front().key_code, core::KeyCode::ShiftLeft);

  events->clear();
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--window", xid, "--sync", "50", "60"}));
  ASSERT_TRUE(run_tool({"xdotool", "click", "--repeat", "2", "--delay", "50", "1"}));
  ASSERT_TRUE(run_tool({"xdotool", "click", "4"}));
  ASSERT_TRUE(loop->run_until([&] { return !of_type<core::ScrollWheel>().empty(); }, 20s));
  auto downs = of_type<core::LeftMouseDown>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].click_count, 1u);
  EXPECT_EQ(downs[1].click_count, 2u);
  EXPECT_EQ(downs[1].position, (core::Vector2F{50, 60}));
  EXPECT_EQ(of_type<core::LeftMouseUp>().size(), 2u);
  auto wheel = of_type<core::ScrollWheel>().front();
  EXPECT_EQ(wheel.delta, (core::Vector2F{0, 1}));
  EXPECT_FALSE(wheel.precise);
}

TEST_F(WindowTest, ClipboardTextRoundTripsWithXclip) {
  open({});
  const std::string ours = "from kelmora ✓";
  ASSERT_TRUE(platform::set_clipboard_text(ours));
  // SDL answers selection requests from its event loop, so the loop runs while
  // xclip reads.
  common::SpawnOptions read;
  read.argv = {"xclip", "-selection", "clipboard", "-o"};
  auto reader = common::spawn_process(read);
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_TRUE(
      loop->run_until([&] { return reader->try_wait().value_or(std::nullopt).has_value(); }, 20s));
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(reader->stdout_pipe().get(), buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(out, ours);

  const std::string theirs = "from xclip <b>&</b>";
  common::SpawnOptions write;
  write.argv = {"xclip", "-selection", "clipboard", "-i"};
  write.out = common::Stdio::Null;
  write.err = common::Stdio::Null;
  // xclip stays behind to serve the selection; it must outlive run_process.
  write.new_process_group = false;
  write.in = common::Stdio::Pipe;
  auto writer = common::spawn_process(write);
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_EQ(::write(writer->stdin_pipe().get(), theirs.data(), theirs.size()),
            static_cast<ssize_t>(theirs.size()));
  writer->stdin_pipe().reset();
  // The first xclip process exits once a copy of itself owns the selection.
  ASSERT_TRUE(writer->wait());
  EXPECT_TRUE(loop->run_until([&] { return platform::clipboard_text() == theirs; }, 20s));
}

}  // namespace
}  // namespace pembraui::windowing
