// The real program's development terminal for a user without a profile folder: HOME is
// unset and a user namespace maps the test's user to an id that has no passwd entry. The
// program still starts (its settings live in the test's XDG folders) and the terminal's
// shell starts in the folder the program was started from, or in "/" when that folder was
// removed before the start. What the shell's `pwd` writes to a file is the evidence.

#include <pwd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;

// An id no passwd entry names (checked below).
constexpr int kUnlistedUid = 54321;

bool user_namespaces_allowed() {
  kelmora_common::SpawnOptions options;
  const std::string id = std::to_string(kUnlistedUid);
  options.argv = {"unshare", "--map-user=" + id, "--map-group=" + id, "true"};
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  auto child = kelmora_common::spawn_process(options);
  if (!child) return false;
  auto status = child->wait();
  return status && status->code == 0;
}

TEST(HomelessProgram, TheDevTerminalStartsInTheCurrentFolderElseInTheRoot) {
  if (::getpwuid(kUnlistedUid) != nullptr) GTEST_SKIP() << kUnlistedUid << " has a passwd entry";
  if (!user_namespaces_allowed()) GTEST_SKIP() << "this machine refuses user namespaces";
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  const char* built = std::getenv("KELMORA_BIN");
  ASSERT_NE(built, nullptr);

  struct Case {
    const char* name;
    bool remove_start_folder;
  };
  for (const Case& c : {Case{"the start folder", false}, Case{"a removed start folder", true}}) {
    SCOPED_TRACE(c.name);
    kelmora_common::testing::TempHome home;
    const fs::path start = home.root() / "started here";
    fs::create_directories(start);
    const fs::path script = home.root() / "without-home.sh";
    {
      const std::string id = std::to_string(kUnlistedUid);
      std::ofstream out(script);
      out << "#!/bin/sh\ncd '" << start.string() << "' || exit 1\n"
          << (c.remove_start_folder ? "rmdir \"$PWD\" || exit 1\n" : "")
          << "exec unshare --map-user=" << id << " --map-group=" << id << " '" << built << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);

    std::optional<ProgramRun> run;
    ASSERT_NO_FATAL_FAILURE(start_program(home, {{"HOME", std::nullopt}}, run, script));
    const fs::path answer = home.root() / "pwd.txt";
    ASSERT_NO_FATAL_FAILURE(type_command("pwd > '" + answer.string() + "'"));
    const std::string expected = (c.remove_start_folder ? std::string("/") : start.string());
    EXPECT_TRUE(wait_for_file(answer, expected + "\n", 60s))
        << "the shell reported \"" << read_text(answer) << "\"\n"
        << run->log();
    ASSERT_NO_FATAL_FAILURE(close_program(*run));
  }
}

}  // namespace
}  // namespace kelmora::workspace
