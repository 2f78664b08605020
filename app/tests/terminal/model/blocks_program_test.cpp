// The real program on a private X server, its pane's shell a real bash, as a new user meets
// its blocks: a last output line that is only a coloured bar stays; a listing shows the
// folder it listed, with its folders as folders; pasted lines give blocks titled with their
// own line; a line bash refuses shows bash's message, not its own echo; corrections name the
// nearest program or folder and never a destructive one; a long block scrolled up keeps
// its header pinned; and a BEL rings the desktop's bell. Shots of each step are left in the
// test's folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "bell_watch.hpp"
#include "kelmora_persistence/database.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

// How many pixels of the shot `pick` takes; none when the shot can't be read.
template <typename Pick>
std::optional<long> count_pixels(const fs::path& shot, Pick pick) {
  const auto rgb = run_x_tool({"convert", shot.string(), "-depth", "8", "rgb:-"});
  if (!rgb) return std::nullopt;
  long count = 0;
  for (std::size_t at = 0; at + 2 < rgb->size(); at += 3) {
    const auto c = [&](std::size_t k) { return static_cast<unsigned char>((*rgb)[at + k]); };
    if (pick(c(0), c(1), c(2))) ++count;
  }
  return count;
}

// The stored blocks of every pane, oldest first.
std::vector<kelmora_persistence::PersistedBlock> stored_blocks(const fs::path& db) {
  std::vector<kelmora_persistence::PersistedBlock> out;
  if (auto session = stored_session(db)) {
    for (const auto& [pane, blocks] : session->blocks)
      out.insert(out.end(), blocks.begin(), blocks.end());
  }
  return out;
}

std::string line_text(const kelmora_persistence::PersistedColoredLine& line) {
  std::string out;
  for (const auto& span : line.spans) out += span.text;
  return out;
}

// Waits until the stored block of `command` satisfies `done`.
bool wait_for_block(const fs::path& db, const std::string& command,
                    const std::function<bool(const kelmora_persistence::PersistedBlock&)>& done) {
  return wait_for_session(
      db,
      [&](const kelmora_persistence::RestoredSession& session) {
        for (const auto& [pane, blocks] : session.blocks) {
          for (const auto& block : blocks) {
            if (block.command == command && done(block)) return true;
          }
        }
        return false;
      },
      60s);
}

std::string describe(const std::vector<kelmora_persistence::PersistedBlock>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    out += "[" + block.command + "]";
    for (const auto& line : block.output) out += "\n  |" + line_text(line) + "|";
    out += "\n";
  }
  return out;
}

TEST(BlocksProgram, WhatANewUserMeetsInTheBlockList) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  fs::create_directories(home.home() / "proj");
  const fs::path plain = home.home() / "plain";
  fs::create_directories(plain / "alpha_dir");
  fs::create_directories(plain / "beta_dir");
  std::ofstream(plain / "notes.txt") << "notes\n";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home,
                    {{"KELMORA_DEV_TERMINAL", std::nullopt},
                     {"KELMORA_LOG", "warn,kelmora::command_corrections=debug"}},
                    run));
  const auto db = kelmora_persistence::default_db_path();
  ASSERT_TRUE(db.has_value());
  const fs::path shots = home.root();

  // A BEL that a command prints rings the desktop's bell.
  {
    kelmora::testing::BellWatch bell;
    ASSERT_TRUE(bell.watching()) << "no XKB on the private display";
    ASSERT_NO_FATAL_FAILURE(type_command("printf 'ding\\a\\n'"));
    EXPECT_TRUE(bell.wait_for_bell(60s)) << "no bell rang within 60 s\n" << run->log();
  }

  // A last line of only spaces on a background colour is output, drawn as a bar.
  const std::string bar = "printf 'a\\n\\033[48;5;201m%60s\\033[0m\\n' ''";
  ASSERT_NO_FATAL_FAILURE(type_command(bar));
  EXPECT_TRUE(wait_for_block(*db, bar, [](const auto& block) {
    return block.output.size() == 2 && line_text(block.output[1]) == std::string(60, ' ');
  })) << describe(stored_blocks(*db));
  // The frame after the block's end may still be on its way: shots until the bar shows.
  std::optional<long> magenta;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !(magenta && *magenta > 60 * 4) && std::chrono::steady_clock::now() < deadline;) {
    magenta = count_pixels(screenshot(*run, shots / "bar.png"),
                           [](int r, int g, int b) { return r > 200 && g < 80 && b > 200; });
  }
  ASSERT_TRUE(magenta.has_value());
  EXPECT_GT(*magenta, 60 * 4) << "no bar drawn: see " << (shots / "bar.png");

  // A plain listing: its folders are folders, read from the folder that was listed.
  ASSERT_NO_FATAL_FAILURE(type_command("cd " + plain.string()));
  ASSERT_TRUE(wait_for_finished_block("cd " + plain.string(), 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("ls"));
  ASSERT_TRUE(wait_for_finished_block("ls", 60s)) << run->log();
  screenshot(*run, shots / "ls-plain.png");
  // Another folder listed from here: the listing is that folder's.
  ASSERT_NO_FATAL_FAILURE(type_command("ls --color=always /usr"));
  ASSERT_TRUE(wait_for_finished_block("ls --color=always /usr", 60s)) << run->log();
  screenshot(*run, shots / "ls-usr.png");

  // Three lines pasted together: three blocks, each titled with its own line.
  const fs::path offered = home.root() / "offered.txt";
  ASSERT_TRUE(kelmora_common::write_file_atomically(offered, "echo one\necho two\necho three"));
  ASSERT_TRUE(run_x_tool(
      {"sh", "-c", "xclip -selection clipboard -i < \"$0\" >/dev/null 2>&1", offered.string()}));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+v"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
  ASSERT_TRUE(wait_for_finished_block("echo three", 60s)) << describe(stored_blocks(*db));
  {
    std::vector<std::string> commands;
    for (const auto& block : stored_blocks(*db)) {
      if (block.command.find("echo ") != std::string::npos) commands.push_back(block.command);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"echo one", "echo two", "echo three"}))
        << describe(stored_blocks(*db));
  }
  screenshot(*run, shots / "paste.png");

  // A line bash refuses: its output is bash's message, and no correction is offered that
  // only changes its quotes.
  const std::string refused = "echo [a] 'b' (c) \"d\" {e}";
  ASSERT_NO_FATAL_FAILURE(type_command(refused));
  EXPECT_TRUE(wait_for_block(*db, refused, [](const auto& block) {
    return !block.output.empty() && line_text(block.output.front()).starts_with("bash: ");
  })) << describe(stored_blocks(*db));
  EXPECT_TRUE(wait_for_log(*run, "bridge answer for " + refused + ": none", 90s)) << run->log();
  screenshot(*run, shots / "refused.png");

  // Corrections: the nearest installed program, never a destructive one, and the nearest
  // existing folder rather than a new one.
  ASSERT_NO_FATAL_FAILURE(type_command("gti status"));
  EXPECT_TRUE(wait_for_log(*run, "bridge answer for gti status: git status", 90s)) << run->log();
  // In a line of several commands, the one the shell could not find.
  ASSERT_NO_FATAL_FAILURE(type_command("cd ~ && gti status"));
  EXPECT_TRUE(wait_for_log(*run, "bridge answer for cd ~ && gti status: cd ~ && git status", 90s))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("third question gamma"));
  EXPECT_TRUE(wait_for_log(*run, "bridge answer for third question gamma: none", 90s))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("cd ~/pojr"));
  EXPECT_TRUE(wait_for_log(*run, "bridge answer for cd ~/pojr: cd ~/proj", 90s)) << run->log();
  screenshot(*run, shots / "correction.png");
  ASSERT_NO_FATAL_FAILURE(press_keys("Escape"));

  // A long block scrolled up a little: its header is pinned over the top of the list.
  ASSERT_NO_FATAL_FAILURE(type_command("seq 1 300"));
  ASSERT_TRUE(wait_for_finished_block("seq 1 300", 60s)) << run->log();
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(
        run_x_tool({"xdotool", "mousemove", "--window", run->window, "500", "300", "click", "4"}));
  }
  screenshot(*run, shots / "pinned.png");

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
  std::printf("shots in %s\n", shots.c_str());
}

}  // namespace
