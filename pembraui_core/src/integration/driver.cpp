/*
 * Runs one integration test inside the live application and turns its end into a process exit or a
 * quit request. The test is queued on the dispatcher as a coroutine, which installs the Ctrl+C
 * handler and the watchdog, waits for a first drawn frame and then runs the steps in order,
 * serving screenshot requests in between. A store made for the run links the steps with the
 * recorder and the action log. After the steps, the test's folder and environment variables are
 * cleaned up before the process ends. A timeout ends the process straight from the watchdog
 * thread.
 */
#include "pembraui_core/integration/driver.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "pembraui_core/core/window_manager.hpp"
#include "pembraui_core/integration/action_log.hpp"
#include "pembraui_core/integration/step_runner.hpp"
#include "pembraui_core/integration/test_store.hpp"
#include "pembraui_core/integration/video_recorder.hpp"

namespace pembraui_core::integration {

namespace {

constexpr std::string_view kDriverLog = "pembraui_core::integration::driver";
constexpr std::string_view kCleanupLog = "pembraui_core::integration";
constexpr std::string_view kRecorderLog = "pembraui_core::integration::video_recorder";
constexpr std::chrono::seconds kScreenshotWait{5};
constexpr std::chrono::seconds kWindowWait{120};

// Passed is the starting value in drive, and the later stages run only while it holds. The final
// switch maps the other three to their own exit statuses.
enum class RunResult : std::uint8_t { Passed, RerunRequested, Interrupted, Failed };

// _Exit runs no destructors or exit handlers, so other threads may still be running when this is
// called. It need not write out buffered C streams either, hence the flush first.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// Ctrl+C only raises the flag, from a thread of its own: the step runner looks at it.
std::atomic<int> g_interrupt_pipe{-1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed; logging is
// left to the thread that reads the pipe. errno is put back because the signal may land between a
// failed call and the code that reads its errno.
void on_interrupt(int) {
  const int fd = g_interrupt_pipe.load();
  if (fd < 0) return;
  const int saved = errno;
  const char byte = 'c';
  (void)::write(fd, &byte, 1);
  errno = saved;
}

kelmora_common::Result<void> install_interrupt_handler(const Interrupted& flag) {
  int fds[2];
  if (::pipe(fds) != 0)
    return kelmora_common::fail("Error setting Ctrl-C handler", std::strerror(errno));
  // Stored before sigaction, so the handler finds a valid descriptor from its first signal on.
  g_interrupt_pipe.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGINT, &action, nullptr) != 0) {
    return kelmora_common::fail("Error setting Ctrl-C handler", std::strerror(errno));
  }
  // The lambda holds its own copy of the flag handle, as the detached thread outlives this call.
  // read blocks until the handler writes a byte, so the thread costs nothing while it waits.
  kelmora_common::spawn_thread("test-ctrl-c", [read_fd = fds[0], flag] {
    char byte = 0;
    while (::read(read_fd, &byte, 1) == 1) {
      kelmora_common::log_info(kDriverLog, "Received Ctrl+C in test driver");
      flag->store(true);
    }
  }).detach();
  return {};
}

// Sleeps on a thread of its own, so a blocked application loop cannot hold the timeout back.
// Nothing cancels it: a test that ends in time simply takes the thread down with the process.
void start_watchdog(std::chrono::nanoseconds timeout) {
  kelmora_common::spawn_thread("test-timeout-watchdog", [timeout] {
    std::this_thread::sleep_for(timeout);
    kelmora_common::log_warn(kDriverLog, "Test reached timeout after {}s; terminating...",
                             std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    end_process(kExitTimedOut);
  }).detach();
}

void request_quit(core::App& app) {
  app.update([](core::AppContext& cx) { cx.request_quit(1, std::nullopt); });
}

// The one reader of the window's drawn frames (a window hands over one frame per
// request): while the recorder records, every frame goes into the recording, and a
// screenshot waiting for a frame takes the next one.
class FrameTap {
 public:
  FrameTap(std::weak_ptr<core::PlatformWindow> window, VideoRecorder recorder)
      : window_(std::move(window)), recorder_(std::move(recorder)) {}

  // Asks the window for one frame unless a request is already open, so a recording and several
  // screenshots share a single request. False means that the window is gone or turned the request
  // down.
  bool arm(const std::shared_ptr<FrameTap>& self) {
    if (armed_) return true;
    auto window = window_.lock();
    if (!window) return false;
    armed_ = window->capture_next_frame(
        [weak = std::weak_ptr<FrameTap>(self)](core::CapturedFrame frame) {
          if (auto tap = weak.lock()) tap->on_frame(tap, std::move(frame));
        });
    return armed_;
  }
  void wait_for_screenshot(std::shared_ptr<std::optional<core::CapturedFrame>> slot) {
    screenshots_.push_back(std::move(slot));
  }

 private:
  void on_frame(const std::shared_ptr<FrameTap>& self, core::CapturedFrame frame) {
    // Must be reset before arm is called below, or arm would take the old request as still open
    // and the recording would stop after one frame.
    armed_ = false;
    // Taking the whole list fills each slot once. The slots get copies, because the frame itself
    // is moved into the recorder afterwards.
    for (auto& slot : std::exchange(screenshots_, {})) *slot = frame;
    if (!recorder_.recording()) return;
    recorder_.add_frame(std::move(frame));
    // A window gives one frame per request, so recording goes on only by asking again after each
    // frame. When nothing records, the next screenshot arms the tap itself.
    arm(self);
  }

  std::weak_ptr<core::PlatformWindow> window_;
  VideoRecorder recorder_;
  std::vector<std::shared_ptr<std::optional<core::CapturedFrame>>> screenshots_;
  // True from an accepted request until its frame arrives.
  bool armed_ = false;
};

// Saves the screenshot that a step asked for by leaving a path in the store; an empty path means
// that nothing is wanted. It runs between steps and returns without an error in every case, so a
// missed screenshot never fails the test.
Task<void> serve_screenshot(core::App& app, TestStore& store,
                            const std::shared_ptr<FrameTap>& tap) {
  auto* requested = store.get<std::string>(kPendingScreenshotKey);
  if (requested == nullptr || requested->empty()) co_return;
  // Copied, since the wait below gives other code the chance to change the store entry.
  const std::string path_text = *requested;
  auto key = app.key_window();
  auto platform = key ? app.platform_window(*key) : nullptr;
  if (!platform || !tap) co_return;
  // Shared with the tap: if the wait runs out, a late frame still has a living slot to land in.
  auto frame = std::make_shared<std::optional<core::CapturedFrame>>();
  tap->wait_for_screenshot(frame);
  if (!tap->arm(tap)) {
    kelmora_common::log_warn(kRecorderLog, "VideoRecorder: frame capture timed out after step");
    co_return;
  }
  // Comes after arming, so that the redraw asked for here can satisfy the open request even when
  // the window was idle.
  platform->invalidate();
  auto dispatcher = dispatcher_of(app);
  const auto until = dispatcher->clock().now() + kScreenshotWait;
  while (!*frame && dispatcher->clock().now() < until) co_await Sleep(*dispatcher, kFrameTick);
  if (!*frame) {
    kelmora_common::log_warn(kRecorderLog, "VideoRecorder: frame capture timed out after step");
    co_return;
  }
  std::filesystem::path target(path_text);
  // Joining keeps a relative path inside the artifacts folder, while an absolute one replaces the
  // folder: "/a" / "x.png" is "/a/x.png", but "/a" / "/b/x.png" is "/b/x.png".
  if (auto* folder = store.get<std::filesystem::path>(kArtifactsKey)) target = *folder / target;
  if (auto saved = save_frame_png(**frame, target); !saved) {
    kelmora_common::log_error(kRecorderLog, "VideoRecorder: failed to save screenshot to {}: {}",
                              target.string(), saved.error().message());
  } else {
    kelmora_common::log_info(kRecorderLog, "VideoRecorder: screenshot saved to {}",
                             target.string());
  }
  // Clears the request whether or not the save worked. The earlier exits leave it in place, so it
  // is tried again after the next step.
  store.insert(std::string(kPendingScreenshotKey), std::string());
}

// Writes the frames and the action log only when the store names an artifacts folder. Failures
// here are logged and do not change the result of the test.
void finalize_recordings(TestStore& store) {
  const auto* folder_ptr = store.get<std::filesystem::path>(kArtifactsKey);
  // Copied out because the store is changed by the take that follows.
  const std::optional<std::filesystem::path> folder =
      folder_ptr ? std::optional(*folder_ptr) : std::nullopt;
  (void)store.take<OverlayLog>(kOverlayLogKey);
  if (auto* recorder = store.get<VideoRecorder>(kVideoRecorderKey)) {
    recorder->stop();
    if (recorder->frame_count() > 0 && folder) {
      // Frames are written as numbered images beside the recording's name; no video file
      // is made, so none is named.
      if (auto done = recorder->finalize(*folder / "recording"); !done) {
        kelmora_common::log_error(kRecorderLog, "VideoRecorder: finalization failed: {}",
                                  done.error().message());
      }
    }
  }
  if (auto* log = store.get<ActionLog>(kActionLogKey); log && folder) {
    if (auto written = log->write_to_file(*folder / "recording.log"); !written) {
      kelmora_common::log_error("pembraui_core::integration::action_log",
                                "ActionLog: finalization failed: {}", written.error().message());
    }
  }
}

// HOME wins over the account database, and an unset or empty HOME counts as missing. The result is
// empty when neither source has an answer.
std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) return entry->pw_dir;
  return {};
}

// Undoes the test's environment in a fixed order: variables, then folder, then the test's own
// cleanup hook, which therefore sees an empty variable list. The folder is deleted recursively, so
// it must pass removable_test_folder first.
void clean_environment(IntegrationTest& test) {
  auto& shared = test.shared_state;
  for (const auto& name : shared.env_vars) {
    std::cout << "Clearing env var " << name << std::endl;
    ::unsetenv(name.c_str());
  }
  shared.env_vars.clear();
  if (removable_test_folder(shared.dir)) {
    std::error_code ec;
    std::filesystem::remove_all(*shared.dir, ec);
    if (ec) kelmora_common::log_error(kCleanupLog, "Could not cleanup directory {}", ec.message());
  } else if (shared.dir) {
    kelmora_common::log_error(kCleanupLog, "Could not cleanup directory {}: refused to remove it",
                              shared.dir->string());
  }
  if (test.cleanup) test.cleanup(shared);
}

// Polls once per frame tick for a key window that has drawn at least one frame, and gives up with
// false after kWindowWait. The key window is looked up again on each turn because it may appear or
// change during the wait.
Task<bool> first_frame_drawn(core::App& app) {
  auto dispatcher = dispatcher_of(app);
  const auto until = dispatcher->clock().now() + kWindowWait;
  for (;;) {
    if (auto key = app.key_window()) {
      if (window_frame_count(app, *key).value_or(0) > 0) co_return true;
    }
    if (dispatcher->clock().now() >= until) co_return false;
    co_await Sleep(*dispatcher, kFrameTick);
  }
}

// Takes both arguments by value: they live in the coroutine's frame and stay valid across each
// suspension, long after the caller has returned.
Task<void> drive(std::shared_ptr<core::App> app, IntegrationTest test) {
  if (!test.should_run()) {
    kelmora_common::log_info(kDriverLog, "Skipping test ...");
    request_quit(*app);
    co_return;
  }
  // The steps are moved out of the test, so that each can be passed on by reference beside the
  // test it came from.
  std::vector<TestStep> steps(std::make_move_iterator(test.steps.begin()),
                              std::make_move_iterator(test.steps.end()));
  test.steps.clear();
  kelmora_common::log_info(kDriverLog, "Spawning integration test with {} steps", steps.size());
  RunResult result = RunResult::Passed;
  std::string failure_message;
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  if (auto installed = install_interrupt_handler(interrupted); !installed) {
    result = RunResult::Failed;
    failure_message = installed.error().message();
  }
  // Started before the wait for the first frame, so that time counts towards the test's timeout.
  if (test.timeout && result == RunResult::Passed) start_watchdog(*test.timeout);
  // The launch opens the window, but it becomes the active one and draws its first frame
  // only on later turns of the loop.
  if (result == RunResult::Passed && !(co_await first_frame_drawn(*app))) {
    result = RunResult::Failed;
    failure_message = "should be an active window in integration tests";
  }
  if (result == RunResult::Passed) {
    TestStore store;
    prepare_test_store(test.name, store);
    std::shared_ptr<FrameTap> tap;
    if (auto key = app->key_window()) {
      auto* recorder = store.get<VideoRecorder>(kVideoRecorderKey);
      tap = std::make_shared<FrameTap>(app->platform_window(*key),
                                       recorder ? *recorder : VideoRecorder{});
      // A recording has to be armed once by hand; from then on each frame asks for the next.
      if (recorder && recorder->recording()) tap->arm(tap);
    }
    for (auto& step : steps) {
      auto end = co_await run_test_step(test, step, *app, store, interrupted);
      if (!end) {
        result = RunResult::Failed;
        failure_message = end.error().message;
        break;
      }
      if (*end == StepEnd::RerunRequested) {
        result = RunResult::RerunRequested;
        break;
      }
      if (*end == StepEnd::Interrupted) {
        result = RunResult::Interrupted;
        break;
      }
      co_await serve_screenshot(*app, store, tap);
    }
    if (result != RunResult::Failed) finalize_recordings(store);
  }
  // The step runner has already called run_on_finish for failed and interrupted steps, so only a
  // passed run calls it here.
  if (result == RunResult::Passed) {
    if (auto key = app->key_window()) co_await run_on_finish(test, *app, *key);
  }
  clean_environment(test);
  switch (result) {
    case RunResult::Failed:
      // Flushed at once, since end_process runs no stream destructors.
      std::cerr << "\n" << failure_message << "\n\n" << std::flush;
      end_process(kExitFailed);
    case RunResult::RerunRequested:
      end_process(kExitRerun);
    case RunResult::Interrupted:
      end_process(kExitInterrupted);
    case RunResult::Passed:
      request_quit(*app);
      break;
  }
}

}  // namespace

namespace {
// Links resolved and dots folded; "a/missing/.." folds to "a/", so a trailing separator is
// dropped too, or it would not compare equal to "a".
std::filesystem::path resolved(const std::filesystem::path& path, std::error_code& ec) {
  // Made absolute first, so a relative path is taken from the current folder. The weak form
  // accepts a tail that does not exist, so a folder that was never created gives no error.
  auto out = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  while (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
  return out;
}
}  // namespace

// Decides whether a folder may be deleted recursively: a missing or empty path, one that cannot be
// resolved, the root, the home folder and any folder above it are refused.
bool removable_test_folder(const std::optional<std::filesystem::path>& dir) {
  if (!dir || dir->empty()) return false;
  std::error_code ec;
  const auto target = resolved(*dir, ec);
  if (ec || target == target.root_path()) return false;
  const auto home = home_folder();
  if (home.empty()) return true;
  const auto home_target = resolved(home, ec);
  if (ec) return false;
  // Removing a folder that holds the home folder removes the home folder with it.
  return std::mismatch(target.begin(), target.end(), home_target.begin(), home_target.end())
             .first != target.end();
}

void spawn_integration_test(core::AppContext& cx, IntegrationTest test) {
  auto app = cx.weak_app().lock();
  if (!app) kelmora_common::fatal("the integration driver needs the running application");
  // After the launch hook's update: the driver borrows the application itself.
  (void)cx.dispatcher().dispatch([app, test = std::move(test)]() mutable {
    spawn_task(drive(std::move(app), std::move(test)));
  });
}

}  // namespace pembraui_core::integration
