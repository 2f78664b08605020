// The real program on a private X server: ten megabytes pasted into the input bar with
// Ctrl+Shift+V go in while the window keeps drawing frames quickly and memory stays
// bounded; a paste that would pass the limit is refused with the message the editor
// shows.

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Lines of source-like text up to exactly `bytes`.
void write_paste(const fs::path& path, std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += fmt::format("    value_{:07} = compute(value_{:07}, {});\n", i, i / 2, i % 97);
  }
  text.resize(bytes);
  std::ofstream(path, std::ios::binary) << text;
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
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto out = run_x_tool({"xclip", "-o", "-selection", "clipboard"});
    seen = out ? out->size() : 0;
    if (seen == bytes) return std::move(*child);
  }
  ADD_FAILURE() << "the clipboard held " << seen << " of " << bytes << " bytes after 60 s";
  return std::nullopt;
}

// The frame times the program logged after `from` in its log.
std::vector<double> frame_times(const std::string& log, std::size_t from) {
  static const std::regex frame(R"(frame built in ([0-9.]+) ms)");
  std::vector<double> out;
  const std::string tail = log.substr(std::min(from, log.size()));
  for (std::sregex_iterator it(tail.begin(), tail.end(), frame), end; it != end; ++it) {
    out.push_back(std::stod((*it)[1].str()));
  }
  return out;
}

TEST(PasteProgram, TenMegabytesGoInWithQuickFramesAndBoundedMemoryAndMoreIsRefused) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(
      home,
      {{"KELMORA_DEV_TERMINAL", std::nullopt},
       {"KELMORA_LOG", "warn,kelmora::console::input_editor=debug,pembraui_core::core::app=debug"}},
      run));
  // A finished command shows the shell at its prompt, with the input bar taking keys.
  ASSERT_NO_FATAL_FAILURE(type_command("echo ready"));
  ASSERT_TRUE(wait_for_finished_block("echo ready", 60s)) << run->log();

  const std::size_t bytes = kMaxEditorTextBytes - 4096;
  const fs::path paste = home.home() / "paste.txt";
  write_paste(paste, bytes);
  auto clipboard = serve_clipboard(paste, bytes);
  ASSERT_TRUE(clipboard);
  const pid_t pid = run->child.pid();
  const auto rss_before = status_kb(pid, "VmRSS");
  ASSERT_TRUE(rss_before);

  const std::size_t log_at = run->log().size();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+v"));
  const std::string inserted = fmt::format("the text holds {} bytes", bytes);
  ASSERT_TRUE(wait_for_log(*run, inserted, 60s)) << run->log().substr(log_at);
  // Frames drawn with the pasted text: a few after the insertion.
  const std::size_t pasted_at = run->log().find(inserted, log_at);
  const auto frames_after = [&] { return frame_times(run->log(), pasted_at).size(); };
  ASSERT_TRUE(wait_on_inotify(
      run->log_path, IN_MODIFY, [&] { return frames_after() >= 2; }, 60s))
      << "frames after the paste: " << frames_after() << "\n"
      << run->log().substr(pasted_at);

  // More than the limit allows is refused, and the window goes on drawing.
  clipboard->kill_tree();
  const std::size_t more = 12u * 1024 * 1024;
  write_paste(paste, more);
  clipboard = serve_clipboard(paste, more);
  ASSERT_TRUE(clipboard);
  const std::size_t refused_at = run->log().size();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+v"));
  EXPECT_TRUE(wait_for_log(*run, "paste of 12 MB refused: over the 10 MB limit", 60s))
      << run->log().substr(refused_at);
  EXPECT_TRUE(wait_on_inotify(
      run->log_path, IN_MODIFY, [&] { return frame_times(run->log(), refused_at).size() >= 1; },
      60s))
      << run->log().substr(refused_at);

  const auto peak = status_kb(pid, "VmHWM");
  ASSERT_TRUE(peak);
  EXPECT_LT(*peak - *rss_before, 300 * 1024)
      << "resident memory before the paste " << *rss_before << " kB, peak " << *peak << " kB";
  const auto times = frame_times(run->log(), pasted_at);
  ASSERT_FALSE(times.empty());
  EXPECT_LT(*std::ranges::max_element(times), 100.0)
      << "frames after the paste (ms): " << fmt::format("{}", fmt::join(times, ", "));

  clipboard->kill_tree();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::console::input_editor
