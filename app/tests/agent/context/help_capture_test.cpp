/*
 * Writes small shell scripts into a temporary folder, runs them through capture_program_output and
 * checks the text that comes back. The fixture puts that folder first on PATH, so a script made
 * with script() can be started by its bare name, and restores PATH after each test. An empty
 * string means the program ran and printed nothing, while nullopt means it was not run.
 */
#include "kelmora/agent/context/help_capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelmora_common/testing/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kelmora::agent::context::capture_program_output;
using kelmora::agent::context::kHelpStreamLimit;

// Puts a small script on PATH for the test's life.
class HelpCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = home.root() / "bin";
    fs::create_directories(bin);
    // Copied into a string before setenv, because the pointer from getenv may not survive a change
    // to that variable.
    saved_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
  void script(const std::string& name, const std::string& body) {
    const auto path = bin / name;
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  kelmora_common::testing::TempHome home;
  fs::path bin;
  std::string saved_path;
};

TEST_F(HelpCaptureTest, JoinsStandardOutputThenStandardError) {
  script("both", "echo err >&2; echo out");
  script("quiet", "exit 0");
  script("legacy", "printf 'caf\\351\\n'");
  // The script writes to standard error first, yet its text comes last: the result is ordered by
  // stream, not by time.
  EXPECT_EQ(capture_program_output("both", "--help"), "out\nerr\n");
  EXPECT_EQ(capture_program_output("quiet", "--help"), "");
  // Octal 351 is the byte 0xE9, which is not valid UTF-8 on its own, so it comes back as U+FFFD,
  // the bytes EF BF BD.
  EXPECT_EQ(capture_program_output("legacy", "-h"), "caf\xEF\xBF\xBD\n");
}

TEST_F(HelpCaptureTest, RunsOnlyProgramsOnPath) {
  EXPECT_EQ(capture_program_output("no-such-program-kelmora", "--help"), std::nullopt);
  script("local", "echo ran");
  // The script exists and can be executed, so what is refused here is the slash in the name.
  EXPECT_EQ(capture_program_output((bin / "local").string(), "--help"), std::nullopt);
  EXPECT_EQ(capture_program_output("./local", "--help"), std::nullopt);
}

TEST_F(HelpCaptureTest, CutsLongOutputAndStopsHungPrograms) {
  // Fills standard error far past the pipe's size before writing standard output.
  script("chatty",
         "head -c 600000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o");
  const auto text = capture_program_output("chatty", "--help");
  ASSERT_TRUE(text);
  // 600000 and 300000 bytes were written, and each stream is cut to the limit separately, so one
  // noisy stream cannot crowd out the other.
  EXPECT_EQ(text->size(), 2 * kHelpStreamLimit);
  EXPECT_EQ(text->front(), 'o');
  script("hang", "echo partial; exec sleep 600");
  // exec makes sleep replace the shell, so the process started is the one that hangs. Text read
  // before the 300 ms run out is kept.
  EXPECT_EQ(capture_program_output("hang", "--help", std::chrono::milliseconds(300)), "partial\n");
}

}  // namespace
