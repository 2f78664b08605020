/*
 * Drives a desktop program from outside, mostly by running xdotool, ImageMagick, xclip and sqlite3
 * as child processes and reading what they print. start_program comes first: it writes settings,
 * launches the program and fills the ProgramRun whose child, log path and window id the later
 * calls share. From there a test types or clicks, then waits for the effect. Effects in files
 * (log, session database) are awaited through inotify, effects on the screen or the clipboard by
 * asking again at intervals. close_program ends the run and checks the exit code.
 */
#include "program_harness.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "kelmora_common/paths.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "private_display.hpp"
#include "settings/app_settings.hpp"
#include "settings/ui_settings.hpp"

namespace kelmora::testing::program {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pembraui::testing::run_x_tool;

// A missing or unreadable file gives an empty string, so waiters may call this before the file
// exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until `done` holds, woken by each inotify event of `mask` on `watched`.
bool wait_on_inotify(const fs::path& watched, std::uint32_t mask, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout) {
  // Non-blocking because the drain loop below reads until nothing is left; on a blocking
  // descriptor its last read would hang.
  kelmora_common::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  // Without inotify the answer is false, and `done` is not asked even once.
  if (!fd) return false;
  ::inotify_add_watch(fd.get(), watched.c_str(), mask);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The watch is in place before the first look, so a change that falls between a look and the
  // poll is already queued and ends the poll at once.
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative number from poll, which would take it as no limit. A poll that runs
    // out of time leads back to `done`, so the state gets one last look before this gives up.
    if (left <= 0ms) return false;
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      // What the events say is thrown away, as `done` looks at the state itself. Emptying the
      // queue lets a burst of writes cost one new look instead of many.
      std::array<char, 4096> drain;
      while (::read(fd.get(), drain.data(), drain.size()) > 0) {
      }
    }
  }
  return true;
}

// `done` is asked before the clock, so it runs at least once even with a zero timeout. With 500 ms
// and an interval of 200 ms it is asked at about 0, 200, 400 and 600 ms: the last sleep may run
// past the deadline and is still followed by a look.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

// Waits until `path` holds `expected`, woken by every write closed in its folder.
bool wait_for_file(const fs::path& path, std::string_view expected,
                   std::chrono::milliseconds timeout) {
  // The folder is watched, not the file, because the file may not exist yet or may be replaced by
  // a rename, which IN_MOVED_TO reports.
  return wait_on_inotify(
      path.parent_path(), IN_CLOSE_WRITE | IN_MOVED_TO, [&] { return read_text(path) == expected; },
      timeout);
}

// Sends `event` to `window` and waits until the server has taken it. An unchecked send
// that is flushed just before the connection closes can be lost: the server drops what it
// had not yet read once the client resets the connection (seen with Xvfb on a busy machine).
bool send_event_checked(xcb_connection_t* c, xcb_window_t window, const char* event) {
  // The check flushes the request and waits for the server's answer. It also gives null when the
  // connection broke, hence the separate look at the connection. The error belongs to the caller,
  // and freeing null is harmless.
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, event));
  const bool taken = error == nullptr && !xcb_connection_has_error(c);
  std::free(error);
  return taken;
}

// Asks the window to close as a window manager's close button does.
bool send_delete_window(std::uint32_t window) {
  // A connection of its own to the display named by DISPLAY, independent of the program's.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect does not answer null on failure: it hands out an object in an error state, which
  // still has to be released.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  // The 0 asks the server to create a name it does not know yet, so XCB_ATOM_NONE here means that
  // no reply came.
  auto atom = [c](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  };
  // Zeroed because xcb sends the whole 32-byte event, including the data words not set below.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  // The data travels as 32-bit values, matching the use of data32: first the protocol's atom, then
  // the time.
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  const bool ok = event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE &&
                  send_event_checked(c, window, reinterpret_cast<const char*>(&event));
  xcb_disconnect(c);
  return ok;
}

// Starts `program` (the built one by default) with the development terminal; `extra`
// adds to or overrides the environment. The window has the keyboard focus on return.
void write_steady_cursor_settings() {
  // A fresh HOME may lack this folder, and ofstream does not create folders. The stream is a
  // temporary, so the file is written and closed by the end of the statement.
  fs::create_directories(kelmora_common::paths::roaming_dir());
  std::ofstream(kelmora_common::paths::roaming_dir() / "settings.json")
      << R"({"terminal": {"cursor_blink": false}})";
}

void start_program(const kelmora_common::testing::TempHome& home, const Env& extra,
                   std::optional<ProgramRun>& run, std::optional<fs::path> program,
                   std::vector<std::string> args) {
  // No downloads of the index's model, no update check, nothing beyond loopback; the rest
  // of the settings as the test or an earlier start left them.
  settings::AppSettings app = settings::AppSettings::load();
  app.index.enabled = false;
  ASSERT_TRUE(settings::AppSettings::save(app).has_value());
  // Ordinary windows open straight into the workspace, as after a finished onboarding,
  // unless the test names KELMORA_SHOW_ONBOARDING (set or unset): then the UI settings
  // are left as the test made them, none on a first start.
  const bool onboarding = std::ranges::any_of(
      extra, [](const auto& entry) { return entry.first == "KELMORA_SHOW_ONBOARDING"; });
  if (!onboarding) {
    // Built from defaults, not loaded as the app settings above are.
    settings::UiSettings ui;
    ui.onboarding_completed = true;
    ASSERT_TRUE(settings::UiSettings::save(ui).has_value());
  }
  // Needed even when `program` is given, because the fallback passed to value_or below is built
  // from it either way.
  const char* built = std::getenv("KELMORA_BIN");
  ASSERT_NE(built, nullptr);

  kelmora_common::SpawnOptions options;
  // Standard error, and after it standard output, go to a file: a child the program leaves
  // behind holds no pipe open.
  const fs::path log_path = home.root() / "kelmora.log";
  // After the script, sh takes the program as $0 and the log path as $1. With args {"a b", "c"}
  // the shift leaves "a b" and "c" in $@, and the quotes keep the space. exec keeps the process
  // id, so the child's pid is the program's own, which the window search relies on. Standard error
  // is redirected first: the other way round, standard output would go to the null device. The log
  // is emptied at each start.
  options.argv = {"/bin/sh", "-c", "log=$1; shift; exec \"$0\" \"$@\" 2>\"$log\" 1>&2",
                  program.value_or(built).string(), log_path.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = home.home();
  // Requests that follow the proxy variables end at this loopback address; no_proxy is removed as
  // well, so that no host is exempt.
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
  // Appended last so that these entries win: with kWorkspaceWindow the list holds
  // KELMORA_DEV_TERMINAL twice, first "1" and then unset.
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  auto child = kelmora_common::spawn_process(options);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  // Filled before the window is known, so that the checks below can already print the log;
  // `window` stays empty until the search answers.
  run.emplace(ProgramRun{std::move(*child), log_path, {}});

  // With --sync the search blocks until a visible window of this process exists.
  const auto found = run_x_tool(
      {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(run->child.pid())});
  ASSERT_TRUE(found.has_value()) << run->log();
  // The search prints one id per line, and the first is taken: "123\n456" gives "123". Without a
  // line end, find answers npos and the whole text is kept.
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
      // %k is the number of different colours in the shot. A shot or count that fails is not an
      // error here; the loop tries again until the deadline.
      const auto colours = run_x_tool({"identify", "-format", "%k", frame.string()});
      if (colours && std::atoi(colours->c_str()) > 2) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no frame drawn\n" << run->log();
    std::this_thread::sleep_for(200ms);
  }
}

void run_typed(const ProgramRun& run, const std::string& command, const std::string& shot) {
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  const bool ran = wait_for_finished_block(command, 60s);
  // Taken before the result is checked, so that a failed wait leaves a picture too.
  screenshot(run, fs::current_path() / shot);
  ASSERT_TRUE(ran) << "\"" << command << "\" never ran as typed; see " << shot << "\n" << run.log();
}

bool shot_until(const ProgramRun& run, const fs::path& out,
                const std::function<bool(const fs::path&)>& shows) {
  // There is no sleep: taking the shot sets the pace. Each shot replaces the one before, so after
  // a false answer `out` holds the last one.
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline;) {
    if (shows(screenshot(run, out))) return true;
  }
  return false;
}

int image_width(const fs::path& shot) {
  const auto width = run_x_tool({"identify", "-format", "%w", shot.string()});
  return width ? std::atoi(width->c_str()) : 0;
}

namespace {

// ImageMagick's geometry form: x 10, y 20, width 300 and height 40 give "300x40+10+20".
std::string crop_of(Area area) {
  return std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
         std::to_string(area.x) + "+" + std::to_string(area.y);
}

}  // namespace

std::optional<long> bright_pixels(const fs::path& shot, Area area, int percent) {
  // The threshold leaves pure black and white, so the mean is the share of white pixels, and times
  // width and height it is their number: in an area of 100 by 50 with 200 bright pixels, 0.04 *
  // 5000 = 200.
  const auto count = run_x_tool({"convert", shot.string(), "-crop", crop_of(area), "+repage",
                                 "-colorspace", "Gray", "-threshold", std::to_string(percent) + "%",
                                 "-format", "%[fx:round(mean*w*h)]", "info:"});
  if (!count) return std::nullopt;
  return std::atol(count->c_str());
}

bool holds_colour(const fs::path& shot, Area area, std::string_view colour) {
  // The txt form lists the pixels as text with their colours in hex, so a substring search does.
  // It compares letter by letter: hex digits in `colour` must be upper case.
  const auto pixels = run_x_tool({"convert", shot.string(), "-crop",
                                  std::to_string(area.width) + "x" + std::to_string(area.height) +
                                      "+" + std::to_string(area.x) + "+" + std::to_string(area.y),
                                  "+repage", "txt:-"});
  return pixels && pixels->find(colour) != std::string::npos;
}

std::optional<std::pair<int, int>> red_middle(const fs::path& shot, Area area) {
  // The expression paints red pixels white and the rest black, and %@ gives the box around what
  // stands out. It is the box's middle that is answered, so two separate red shapes would give a
  // point between them.
  const auto box =
      run_x_tool({"convert", shot.string(), "-crop", crop_of(area), "+repage", "-fx",
                  "r > 0.55 && g < 0.45 && b < 0.5 ? 1 : 0", "-format", "%@", "info:"});
  int w = 0, h = 0, x = 0, y = 0;
  if (!box || std::sscanf(box->c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) != 4) return std::nullopt;
  // An empty box, or one as wide as the area itself, is not taken for a button.
  if (w <= 0 || h <= 0 || w >= area.width) return std::nullopt;
  // The box counts from the corner of the crop, so the area's corner is added back. An area at
  // (100, 50) with the box 80x20+400+300 gives (540, 360).
  return std::pair{area.x + x + w / 2, area.y + y + h / 2};
}

void terminate_and_close(const ProgramRun& run, const fs::path& shot) {
  ASSERT_TRUE(send_delete_window(static_cast<std::uint32_t>(std::stoul(run.window))));
  std::optional<std::pair<int, int>> terminate;
  ASSERT_TRUE(poll_until(
      [&] {
        screenshot(run, shot);
        const auto size = run_x_tool({"identify", "-format", "%w %h", shot.string()});
        int width = 0, height = 0;
        if (!size || std::sscanf(size->c_str(), "%d %d", &width, &height) != 2) return false;
        // A 600 by 400 area around the centre: a window of 1200 by 800 gives x 300, y 200.
        const Area middle{width / 2 - 300, height / 2 - 200, 600, 400};
        const auto text = bright_pixels(shot, middle);
        terminate = red_middle(shot, middle);
        // Text must show as well as red. `terminate` is set anew for each shot, so the point
        // clicked comes from the shot that passed.
        return text && *text > 200 && terminate;
      },
      60s))
      << "no close question in the window; see " << shot << "\n"
      << run.log();
  // The shot covers the window, so its coordinates are the window's. This returns after the click
  // without waiting for the process to end.
  ASSERT_TRUE(click_window(run, terminate->first, terminate->second));
}

// Waits until the program's log holds `text`, woken by each write to it.
bool wait_for_log(const ProgramRun& run, std::string_view text, std::chrono::milliseconds timeout) {
  return wait_on_inotify(
      run.log_path, IN_MODIFY, [&] { return run.log().find(text) != std::string::npos; }, timeout);
}

std::optional<kelmora_persistence::RestoredSession> stored_session(const fs::path& db) {
  if (!fs::exists(db)) return std::nullopt;
  // Opened anew at each look. A failure to open or load gives none, so a waiter just looks again
  // at the next write.
  auto opened = kelmora_persistence::open_db(db);
  if (!opened) return std::nullopt;
  auto session = kelmora_persistence::load_session(*opened);
  if (!session) return std::nullopt;
  return *session;
}

bool wait_for_session(const fs::path& db,
                      const std::function<bool(const kelmora_persistence::RestoredSession&)>& done,
                      std::chrono::milliseconds timeout) {
  // The folder is watched because the database may not exist yet, and because SQLite also writes
  // to journal files beside it.
  return wait_on_inotify(
      db.parent_path(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE,
      [&] {
        auto session = stored_session(db);
        return session && done(*session);
      },
      timeout);
}

bool wait_for_finished_block(const fs::path& db, std::string_view command,
                             std::chrono::milliseconds timeout) {
  return wait_for_session(
      db,
      [&](const kelmora_persistence::RestoredSession& session) {
        // One match in any pane is enough, so a command that already finished earlier in the
        // session answers true at once.
        for (const auto& [pane, blocks] : session.blocks) {
          for (const auto& block : blocks) {
            if (block.command == command) return true;
          }
        }
        return false;
      },
      timeout);
}

bool wait_for_finished_block(std::string_view command, std::chrono::milliseconds timeout) {
  auto db = kelmora_persistence::default_db_path();
  // Without a default path the answer is false straight away, with no waiting.
  return db && wait_for_finished_block(*db, command, timeout);
}

std::optional<std::string> sqlite_query(const fs::path& db, const std::string& query) {
  kelmora_common::SpawnOptions options;
  options.argv = {"sqlite3", "-batch", "-bail", db.string(), query};
  options.in = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  // This limit is separate from a caller's timeout, so a slow query can stretch wait_for_query
  // beyond its own.
  auto out = kelmora_common::run_process(options, {}, 30s);
  if (!out || out->timed_out || !out->status.success()) return std::nullopt;
  // Nothing is trimmed here: a line end in the output counts when wait_for_query compares it.
  return out->out;
}

bool wait_for_query(const fs::path& db, const std::string& query, std::string_view expected,
                    std::chrono::milliseconds timeout) {
  // The file must exist first, because sqlite3 treats a missing one as a new, empty database. A
  // failed query gives none, which equals no text, not even an empty `expected`.
  return wait_on_inotify(
      db.parent_path(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE,
      [&] { return fs::exists(db) && sqlite_query(db, query) == expected; }, timeout);
}

std::optional<long> differing_pixels(const fs::path& a, const fs::path& b,
                                     std::optional<PixelMask> mask) {
  const auto size_a = run_x_tool({"identify", "-format", "%wx%h", a.string()});
  const auto size_b = run_x_tool({"identify", "-format", "%wx%h", b.string()});
  // Images of different sizes could still be composed into some number, so they are ruled out
  // beforehand.
  if (!size_a || !size_b || *size_a != *size_b) return std::nullopt;
  std::vector<std::string> argv = {"convert",    a.string(),   b.string(),   "-compose",
                                   "difference", "-composite", "-threshold", "6%"};
  if (mask) {
    // Painted over the difference, not over the two images: black there means no difference.
    argv.insert(argv.end(),
                {"-fill", "black", "-draw",
                 "rectangle " + std::to_string(mask->left) + "," + std::to_string(mask->top) + " " +
                     std::to_string(mask->right) + "," + std::to_string(mask->bottom)});
  }
  argv.insert(argv.end(), {"-format", "%[fx:round(mean*w*h)]", "info:"});
  const auto count = run_x_tool(argv);
  if (!count) return std::nullopt;
  return std::atol(count->c_str());
}

bool shot_until_steady(const ProgramRun& run, const fs::path& out,
                       const std::function<std::optional<PixelMask>(const fs::path&)>& ignored,
                       const std::function<bool(const fs::path&)>& comparable) {
  const fs::path previous = out.parent_path() / ("previous_" + out.filename().string());
  // Kept as a flag so that a file left by an earlier call with the same `out` is not taken for
  // this call's previous shot.
  bool have_previous = false;
  return poll_until(
      [&] {
        screenshot(run, out);
        // Leaves the previous shot as it is, so the two shots that agree may have ruled-out ones
        // between them.
        if (comparable && !comparable(out)) return false;
        // Images that cannot be compared give none, which is not 0, so a window that changed size
        // counts as unsteady.
        const bool same =
            have_previous &&
            differing_pixels(out, previous, ignored ? ignored(out) : std::nullopt) == 0;
        // Copied after the comparison; before it, the shot would be compared with itself.
        fs::copy_file(out, previous, fs::copy_options::overwrite_existing);
        have_previous = true;
        return same;
      },
      60s, 300ms);
}

void expect_window_like(const ProgramRun& run, const fs::path& golden, const fs::path& scratch,
                        std::optional<PixelMask> mask) {
  // The pointer rests in a corner, away from every button, so no hover shows.
  ASSERT_TRUE(run_x_tool({"xdotool", "mousemove", "--window", run.window, "2", "2"}));
  const std::string name = golden.stem().string();
  // The shot takes the golden image's name, so `scratch` must be another folder than that of a
  // .png golden, or the shot would overwrite it.
  const fs::path shot = scratch / (name + ".png");
  const fs::path previous = scratch / (name + ".previous.png");
  const char* update_variable = std::getenv("KELMORA_UPDATE_GOLDEN");
  const bool update = update_variable != nullptr && std::string_view(update_variable) == "1";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::optional<long> last;
  for (;;) {
    ASSERT_TRUE(run_x_tool({"import", "-window", run.window, shot.string()}));
    if (update) {
      // The mask is not applied here: the masked part must be still too before the golden image is
      // written.
      if (fs::exists(previous) && differing_pixels(shot, previous) == 0) {
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
        return;
      }
      fs::copy_file(shot, previous, fs::copy_options::overwrite_existing);
    } else {
      // None when the golden image is missing or of another size. The loop then goes on until the
      // deadline, and the message says "not comparable".
      last = differing_pixels(shot, golden, mask);
      // Text edges may land a shade apart between runs; a window that differs shows
      // thousands of pixels.
      if (last && *last <= 200) return;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << name << ": the window does not match " << golden << " ("
        << (last ? std::to_string(*last) + " pixels differ" : std::string("not comparable"))
        << "); it shows " << shot << "\n"
        << run.log();
    std::this_thread::sleep_for(200ms);
  }
}

// Types `command` and Return into the focused window.
void type_command(const std::string& command) {
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", command}).has_value());
  ASSERT_TRUE(run_x_tool({"xdotool", "key", "Return"}).has_value());
}

fs::path screenshot(const ProgramRun& run, const fs::path& out) {
  // EXPECT, because a fatal check cannot be used in a function that returns a value. After a
  // failure the test goes on, and `out` may be missing or hold an older shot.
  EXPECT_TRUE(run_x_tool({"import", "-window", run.window, out.string()}).has_value());
  return out;
}

bool click_window(const ProgramRun& run, int x, int y) {
  return run_x_tool({"xdotool", "mousemove", "--window", run.window, std::to_string(x),
                     std::to_string(y), "click", "1"})
      .has_value();
}

bool mouse(const ProgramRun& run, int x, int y, std::vector<std::string> then) {
  std::vector<std::string> argv = {"xdotool",  "mousemove",       "--window",
                                   run.window, std::to_string(x), std::to_string(y)};
  // xdotool runs several commands from one command line, so `then` simply follows the coordinates;
  // left empty, the pointer just moves.
  argv.insert(argv.end(), then.begin(), then.end());
  return run_x_tool(argv).has_value();
}

void press_keys(const std::string& chord) {
  ASSERT_TRUE(run_x_tool({"xdotool", "key", chord}).has_value());
}

Env loopback_backend_env(const std::string& origin,
                         const std::optional<std::string>& refresh_token) {
  // Meant as the `extra` of start_program, whose proxy entries it removes again; otherwise
  // requests to `origin` would go to the dead proxy.
  Env env = {{"KELMORA_DEV_TERMINAL", std::nullopt}, {"KELMORA_BACKEND_URL", origin},
             {"KELMORA_WEB_ORIGIN", origin},         {"http_proxy", std::nullopt},
             {"https_proxy", std::nullopt},          {"HTTP_PROXY", std::nullopt},
             {"HTTPS_PROXY", std::nullopt},          {"ALL_PROXY", std::nullopt}};
  if (refresh_token) env.emplace_back("KELMORA_REFRESH_TOKEN", *refresh_token);
  return env;
}

void drag_and_copy(const ProgramRun& run, std::pair<int, int> from, std::pair<int, int> to) {
  const auto text = [](int v) { return std::to_string(v); };
  ASSERT_TRUE(run_x_tool({"xdotool", "mousemove", "--window", run.window, text(from.first),
                          text(from.second), "mousedown", "1"}));
  // Multiplying before dividing makes the last step land exactly on `to`: a distance of 10 gives
  // 2, 5, 7 and 10.
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(run_x_tool({"xdotool", "mousemove", "--window", run.window,
                            text(from.first + (to.first - from.first) * step / 4),
                            text(from.second + (to.second - from.second) * step / 4)}));
  }
  ASSERT_TRUE(run_x_tool({"xdotool", "mouseup", "1"}));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+c"));
}

std::optional<std::string> wait_for_clipboard(
    const std::function<bool(const std::optional<std::string>&)>& wanted,
    std::chrono::milliseconds timeout) {
  std::optional<std::string> copied;
  // The result is dropped on purpose: after a timeout the caller still gets the last text and can
  // show it. The first look comes without delay, so `copied` always stems from a real read.
  poll_until(
      [&] {
        copied = run_x_tool({"xclip", "-o", "-selection", "clipboard"});
        return wanted(copied);
      },
      timeout, 100ms);
  return copied;
}

// Closes the window as its close button does and waits for the program to end well.
void close_program(ProgramRun& run) {
  // The server has taken the close button's message when the send returns, so it is sent
  // once; sending it again while the program is closing would find its window gone.
  ASSERT_TRUE(send_delete_window(static_cast<std::uint32_t>(std::stoul(run.window)))) << run.log();
  // A pidfd becomes readable when its process ends, which gives the wait a limit of a minute;
  // wait() then collects a process that is already gone.
  pollfd exited{run.child.pidfd(), POLLIN, 0};
  const int ended = ::poll(&exited, 1, 60'000);
  // 1 means the process ended, 0 that the minute passed.
  ASSERT_EQ(ended, 1) << run.log();
  const auto status = run.child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << run.log();
}

}  // namespace kelmora::testing::program
