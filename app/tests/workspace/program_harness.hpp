#pragma once

// The real program on a private X server, for tests that drive it as a user does: start it
// with a test HOME, wait for its first frame, type, watch its log and files, close it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/records.hpp"

namespace kelmora::testing::program {

std::string read_text(const std::filesystem::path& path);

// Waits until `done` holds, woken by each inotify event of `mask` on `watched`.
bool wait_on_inotify(const std::filesystem::path& watched, std::uint32_t mask,
                     const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Asks `done` again every `interval` until it holds or `timeout` has passed; for states
// that only a look at the window or an outside tool shows.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(200));

// Waits until `path` holds `expected`, woken by every write closed in its folder.
bool wait_for_file(const std::filesystem::path& path, std::string_view expected,
                   std::chrono::milliseconds timeout);

// Asks the window to close as a window manager's close button does.
bool send_delete_window(std::uint32_t window);

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The ordinary window signed in to a loopback backend at `origin`, reached directly (no
// proxy in the way), with `refresh_token`; without one the program signs in with the token
// an earlier start stored.
Env loopback_backend_env(const std::string& origin,
                         const std::optional<std::string>& refresh_token);

// The program on the private display with the test's HOME, its standard error and output
// in one file.
struct ProgramRun {
  kelmora_common::Child child;
  std::filesystem::path log_path;
  std::string window;
  std::string log() const { return read_text(log_path); }
};

// Starts `program` (the built one, from KELMORA_BIN, by default) with the development
// terminal; `extra` adds to or overrides the environment (`{"KELMORA_DEV_TERMINAL",
// std::nullopt}` opens the ordinary window). Onboarding counts as finished unless `extra`
// names KELMORA_SHOW_ONBOARDING (`{"KELMORA_SHOW_ONBOARDING", std::nullopt}`: a first
// start). `args` follow the program path on its command line. The window has the keyboard focus and
// has drawn its first frame on return. Use inside ASSERT_NO_FATAL_FAILURE.
void start_program(const kelmora_common::testing::TempHome& home, const Env& extra,
                   std::optional<ProgramRun>& run,
                   std::optional<std::filesystem::path> program = {},
                   std::vector<std::string> args = {});

// Writes a settings file whose cursor does not blink, so that only what a test does changes
// the window between its shots. Call before start_program.
void write_steady_cursor_settings();

// The extra environment of start_program for the ordinary window, not the development
// terminal.
inline const Env kWorkspaceWindow = {{"KELMORA_DEV_TERMINAL", std::nullopt}};

// Types `command` and Return and waits until the session holds it as a finished block: the
// keys reached the input, exactly as typed, and the shell ran it. The window is shot to
// `shot` in the current folder either way. Use inside ASSERT_NO_FATAL_FAILURE.
void run_typed(const ProgramRun& run, const std::string& command, const std::string& shot);

// Screenshots the window to `out` until `shows` holds for one; false when a minute passes
// first.
bool shot_until(const ProgramRun& run, const std::filesystem::path& out,
                const std::function<bool(const std::filesystem::path&)>& shows);

// The width of the image `shot` in pixels; 0 when it cannot be read.
int image_width(const std::filesystem::path& shot);

// Waits until the program's log holds `text`, woken by each write to it.
bool wait_for_log(const ProgramRun& run, std::string_view text, std::chrono::milliseconds timeout);

// The session stored in the database at `db`; none while the database is missing or
// unreadable or holds no session.
std::optional<kelmora_persistence::RestoredSession> stored_session(const std::filesystem::path& db);

// Waits until the session stored at `db` satisfies `done`, woken by writes in its folder.
bool wait_for_session(const std::filesystem::path& db,
                      const std::function<bool(const kelmora_persistence::RestoredSession&)>& done,
                      std::chrono::milliseconds timeout);

// Waits until the session database at `db` holds a finished block of `command`: its end
// has reached the program (a workspace asks before closing while a command runs, and a
// command's output can show before its end is reported). Woken by writes in its folder.
bool wait_for_finished_block(const std::filesystem::path& db, std::string_view command,
                             std::chrono::milliseconds timeout);
// The same in the program's own session database under the test's HOME.
bool wait_for_finished_block(std::string_view command, std::chrono::milliseconds timeout);

// What the sqlite3 program prints for `query` on the database file `db` (its lines, "|"
// between columns); none when it fails (a busy or missing database).
std::optional<std::string> sqlite_query(const std::filesystem::path& db, const std::string& query);

// Waits until `query` on `db` prints `expected`, woken by writes in the database's folder.
bool wait_for_query(const std::filesystem::path& db, const std::string& query,
                    std::string_view expected, std::chrono::milliseconds timeout);

// A part of a window left out of a comparison (a temporary folder's name that changes from
// run to run), in pixels: left, top, right, bottom.
struct PixelMask {
  int left, top, right, bottom;
};

// How many pixels of the images `a` and `b` differ by more than a few per cent in some
// channel, outside `mask`; none when they cannot be compared (another size, a file missing).
std::optional<long> differing_pixels(const std::filesystem::path& a, const std::filesystem::path& b,
                                     std::optional<PixelMask> mask = std::nullopt);

// Shoots the window to `out` until two shots in a row agree outside the mask `ignored`
// gives for a shot (none: the whole window): what it shows once no frame is pending; false
// when a minute passes first. A shot `comparable` rules out is neither compared nor kept.
bool shot_until_steady(
    const ProgramRun& run, const std::filesystem::path& out,
    const std::function<std::optional<PixelMask>(const std::filesystem::path&)>& ignored = {},
    const std::function<bool(const std::filesystem::path&)>& comparable = {});

// Waits until the program's window looks like the image `golden` outside `mask` (a few
// pixels may differ where text edges land a shade apart), its shots kept in `scratch`. With
// KELMORA_UPDATE_GOLDEN=1 the window is written to `golden` once two shots in a row agree.
// Use inside ASSERT_NO_FATAL_FAILURE.
void expect_window_like(const ProgramRun& run, const std::filesystem::path& golden,
                        const std::filesystem::path& scratch,
                        std::optional<PixelMask> mask = std::nullopt);

// A part of a shot of the window, in pixels.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How many pixels of `area` in the image `shot` are brighter than `percent` of white (at
// 50: text and the full blocks drawn in the dark theme's foreground); none when the image
// cannot be read.
std::optional<long> bright_pixels(const std::filesystem::path& shot, Area area, int percent = 50);

// Whether `area` of the image `shot` holds a pixel of exactly `colour` ("#RRGGBB").
bool holds_colour(const std::filesystem::path& shot, Area area, std::string_view colour);

// The middle of the pixels of `area` that are clearly red (the label and frame of a button
// that destroys something); none when there are none.
std::optional<std::pair<int, int>> red_middle(const std::filesystem::path& shot, Area area);

// Waits for the question a close of the window puts while a command runs (its text and its
// red "Terminate & Close" in the middle of the window) and clicks that button; the shots
// go to `shot`. Use inside ASSERT_NO_FATAL_FAILURE.
void terminate_and_close(const ProgramRun& run, const std::filesystem::path& shot);

// The window as it shows now, written to `out`; `out` is answered.
std::filesystem::path screenshot(const ProgramRun& run, const std::filesystem::path& out);

// Clicks the left button at (x, y) of the window.
bool click_window(const ProgramRun& run, int x, int y);

// Moves the pointer to (x, y) of the window, then runs the xdotool commands of `then`
// ("mousedown", "1", ...) in the same call, so nothing else moves the pointer between.
bool mouse(const ProgramRun& run, int x, int y, std::vector<std::string> then = {});

// Presses the left button at `from`, moves to `to` in four steps, releases it and presses
// Ctrl+Shift+C. The server hands the program its input in the order it took it (each
// xdotool run ends with a round trip), so the steps need no pauses. Use inside
// ASSERT_NO_FATAL_FAILURE.
void drag_and_copy(const ProgramRun& run, std::pair<int, int> from, std::pair<int, int> to);

// Reads the clipboard until `wanted` holds of its text (none: nothing to read) or
// `timeout` has passed; answers the last text read.
std::optional<std::string> wait_for_clipboard(
    const std::function<bool(const std::optional<std::string>&)>& wanted,
    std::chrono::milliseconds timeout);

// Types `command` and Return into the focused window.
void type_command(const std::string& command);

// Presses a key chord in the focused window, as xdotool names it ("ctrl+t").
void press_keys(const std::string& chord);

// Closes the window as its close button does and waits for the program to end well.
void close_program(ProgramRun& run);

}  // namespace kelmora::testing::program
