// The real program on a private X server: ten megabytes pasted into the input bar with
// Ctrl+Shift+V all go in and the window keeps drawing, so a key typed after them shows;
// a hundred megabytes are refused with the message the editor shows, leaving the text as
// it was; and resident memory stays within bounds all along.

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "input_editor/input_editor.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::console::input_editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

// A field of /proc/<pid>/status in kilobytes ("VmRSS", "VmHWM"); none when unreadable.
std::optional<long> status_kb(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return std::nullopt;
}

// Lines of source-like text, `bytes` long, ending in a line without a line feed that
// names the size; answers that last line.
std::string write_paste(const fs::path& path, std::size_t bytes) {
  const std::string last = fmt::format("last = {};", bytes);
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; text.size() + last.size() < bytes; ++i) {
    text += fmt::format("    value_{:07} = compute(value_{:07}, {});\n", i, i / 2, i % 97);
  }
  text.resize(bytes - last.size() - 1);
  text += '\n';
  text += last;
  std::ofstream(path, std::ios::binary) << text;
  return last;
}

// Serves `file` as the clipboard until the returned child is ended, and waits until the
// X server hands out all of it.
std::optional<kelmora_common::Child> serve_clipboard(const fs::path& file, std::size_t bytes) {
  kelmora_common::SpawnOptions options;
  options.argv = {"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()};
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  auto child = kelmora_common::spawn_process(options);
  if (!child) {
    ADD_FAILURE() << child.error().message();
    return std::nullopt;
  }
  std::size_t seen = 0;
  const bool served = poll_until(
      [&] {
        const auto out = run_x_tool({"xclip", "-o", "-selection", "clipboard"});
        seen = out ? out->size() : 0;
        return seen == bytes;
      },
      60s);
  if (served) return std::move(*child);
  ADD_FAILURE() << "the clipboard held " << seen << " of " << bytes << " bytes after 60 s";
  return std::nullopt;
}

// The program's log after byte `from`.
std::string log_after(const ProgramRun& run, std::size_t from) {
  const std::string log = run.log();
  return log.substr(std::min(from, log.size()));
}

// What the input editor said it drew, and how long the frames took, in the log after
// byte `from`.
struct Drawn {
  std::vector<std::string> texts;  // "<bytes> bytes ending "<tail>"" per drawn text
  std::vector<std::string> notices;
  std::vector<double> frame_ms;
};

Drawn drawn_after(const ProgramRun& run, std::size_t from) {
  static const std::regex text(R"(drew the text of ([0-9]+ bytes ending "[^"]*"))");
  static const std::regex notice(R"(drew the notice "([^"]*)\")");
  static const std::regex frame(R"(frame built in ([0-9.]+) ms)");
  const std::string tail = log_after(run, from);
  Drawn out;
  for (std::sregex_iterator it(tail.begin(), tail.end(), text), end; it != end; ++it) {
    out.texts.push_back((*it)[1].str());
  }
  for (std::sregex_iterator it(tail.begin(), tail.end(), notice), end; it != end; ++it) {
    out.notices.push_back((*it)[1].str());
  }
  for (std::sregex_iterator it(tail.begin(), tail.end(), frame), end; it != end; ++it) {
    out.frame_ms.push_back(std::stod((*it)[1].str()));
  }
  return out;
}

// Waits until the editor drew `text` ("<bytes> bytes ending "<tail>"") after byte `from`
// of the log and a frame was built after that.
bool wait_for_drawn(const ProgramRun& run, std::size_t from, const std::string& text) {
  const std::string drawn = "drew the text of " + text;
  return wait_on_inotify(
      run.log_path, IN_MODIFY,
      [&] {
        const std::string tail = log_after(run, from);
        const std::size_t at = tail.find(drawn);
        return at != std::string::npos &&
               tail.find("frame built in", at + drawn.size()) != std::string::npos;
      },
      60s);
}

std::string drawn_text(std::size_t bytes, const std::string& last_line) {
  return fmt::format("{} bytes ending \"{}\"", bytes, last_line);
}

TEST(PasteProgram, TenMegabytesGoInAndTheWindowKeepsDrawingWhileAHundredAreRefused) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(
      home,
      {{"KELMORA_DEV_TERMINAL", std::nullopt},
       {"KELMORA_LOG", "warn,kelmora::console::input_editor=debug,pembraui_core::core::app=trace"}},
      run));
  // A finished command shows the shell at its prompt, with the input bar taking keys.
  ASSERT_NO_FATAL_FAILURE(type_command("echo ready"));
  ASSERT_TRUE(wait_for_finished_block("echo ready", 60s)) << run->log();

  const pid_t pid = run->child.pid();
  const auto rss_before = status_kb(pid, "VmRSS");
  ASSERT_TRUE(rss_before);

  // Just under the limit, so all of it must go in.
  const std::size_t bytes = kMaxEditorTextBytes - 4096;
  const fs::path paste = home.home() / "paste.txt";
  const std::string last_line = write_paste(paste, bytes);
  auto clipboard = serve_clipboard(paste, bytes);
  ASSERT_TRUE(clipboard);
  std::size_t log_at = run->log().size();
  auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+v"));
  ASSERT_TRUE(wait_for_drawn(*run, log_at, drawn_text(bytes, last_line)))
      << "expected " << drawn_text(bytes, last_line) << "\n"
      << log_after(*run, log_at).substr(0, 4000);
  const auto paste_shown = std::chrono::steady_clock::now() - started;
  const auto rss_pasted = status_kb(pid, "VmRSS");

  // A key typed after the paste reaches the screen: the window still takes input and draws.
  log_at = run->log().size();
  started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(press_keys("Z"));
  ASSERT_TRUE(wait_for_drawn(*run, log_at, drawn_text(bytes + 1, last_line + "Z")))
      << log_after(*run, log_at).substr(0, 4000);
  const auto key_shown = std::chrono::steady_clock::now() - started;
  const Drawn after_key = drawn_after(*run, log_at);
  const auto peak_pasted = status_kb(pid, "VmHWM");

  // A hundred megabytes are refused with a message on screen, and change nothing: the next
  // key lands after the "Z".
  clipboard->kill_tree();
  const std::size_t too_much = 100u * 1024 * 1024;
  write_paste(paste, too_much);
  clipboard = serve_clipboard(paste, too_much);
  ASSERT_TRUE(clipboard);
  log_at = run->log().size();
  started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+v"));
  const std::string refusal = "paste of 100 MB refused: over the 10 MB limit";
  ASSERT_TRUE(wait_on_inotify(
      run->log_path, IN_MODIFY,
      [&] {
        const Drawn d = drawn_after(*run, log_at);
        return std::ranges::find(d.notices, refusal) != d.notices.end();
      },
      60s))
      << log_after(*run, log_at).substr(0, 4000);
  const auto refusal_shown = std::chrono::steady_clock::now() - started;
  clipboard->kill_tree();
  const Drawn after_refusal = drawn_after(*run, log_at);
  log_at = run->log().size();
  ASSERT_NO_FATAL_FAILURE(press_keys("Y"));
  EXPECT_TRUE(wait_for_drawn(*run, log_at, drawn_text(bytes + 2, last_line + "ZY")))
      << log_after(*run, log_at).substr(0, 4000);

  // Peak resident memory over the whole run. The figures that count come from the
  // optimised build and its benchmark; this bound only catches growth without limit (a
  // copy of the text per line or per frame), with room for a sanitizer build's quarantine
  // and the hundred megabytes the clipboard hands over before they are refused.
  const auto peak = status_kb(pid, "VmHWM");
  ASSERT_TRUE(peak);
  const auto ms = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << fmt::format(
      "resident before the paste {} MB, after it {} MB, peak until the next key {} MB, peak "
      "after the refused paste {} MB; the paste showed after {} ms, the next key after {} ms, "
      "the refusal after {} ms; frames after that key (ms): {}; after the refusal: {}\n",
      *rss_before / 1024, rss_pasted.value_or(0) / 1024, peak_pasted.value_or(0) / 1024,
      *peak / 1024, ms(paste_shown), ms(key_shown), ms(refusal_shown),
      fmt::join(after_key.frame_ms, ", "), fmt::join(after_refusal.frame_ms, ", "));
  EXPECT_LT(*peak - *rss_before, 1536 * 1024)
      << "resident memory before the paste " << *rss_before << " kB, peak " << *peak << " kB";

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::console::input_editor
