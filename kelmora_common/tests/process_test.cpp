/*
 * Runs real programs such as sh, cat and sleep to check how children are started, fed, timed out,
 * looked up on PATH and cleaned up. run_process goes from start to collected output in one call,
 * while spawn_process hands back a handle that a test waits on or detaches. Both return a result
 * that is false on failure, so it is asserted before its value is read. The tests of detached
 * children read /proc, since a zombie still answers to its process ID.
 */
#include "kelmora_common/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora_common {
namespace {

using namespace std::chrono_literals;

// With sh -c, the word after the script becomes $0 and the rest become "$@". printf repeats its
// format for each argument, so the three arguments come out as "a b|", "$(x)|" and ";rm|".
TEST(RunProcess, PassesArgumentsVerbatimAndCollectsBothStreams) {
  SpawnOptions o;
  // Quotes, blanks and shell characters must reach the program untouched.
  o.argv = {"/bin/sh", "-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", "a b",
            "$(x)",    ";rm"};
  auto r = run_process(o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "a b|$(x)|;rm|");
  EXPECT_EQ(r->err, "oops\n");
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(r->status, (ExitStatus{3, 0}));
  EXPECT_FALSE(r->timed_out);
}

TEST(RunProcess, FeedsLargeInputWithoutDeadlock) {
  // 1 MiB is far more than a pipe holds by default. cat writes back while it still reads, so a
  // parent that wrote all the input before reading any output would block, and cat with it.
  std::string input(1 << 20, 'x');
  auto r = run_process({.argv = {"cat"}}, input);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), input.size());
}

TEST(RunProcess, UsesCwdAndEnvironmentChanges) {
  testing::TempHome home;
  ::setenv("KELMORA_DROP_ME", "1", 1);
  SpawnOptions o;
  // ${NAME-unset} prints "unset" only for a variable that does not exist; an empty one would give
  // a blank line. This tells removal by std::nullopt from setting an empty value.
  o.argv = {"/bin/sh", "-c", "pwd; echo \"$FOO\"; echo \"${KELMORA_DROP_ME-unset}\""};
  o.cwd = home.root();
  o.env = {{"FOO", "bar"}, {"KELMORA_DROP_ME", std::nullopt}};
  // The result is asserted only after the variable is removed again, because a failed ASSERT_TRUE
  // leaves the test at once.
  auto r = run_process(o);
  ::unsetenv("KELMORA_DROP_ME");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, home.root().string() + "\nbar\nunset\n");
}

TEST(OwnEnvironment, TunesThisProcessOnlyAndKeepsTheUsersValue) {
  ::unsetenv("KELMORA_OWN_TUNING");
  ::setenv("KELMORA_USERS_TUNING", "7", 1);
  // Only the first call changes anything: the second name already holds 7, so the default 4 does
  // not replace it.
  set_own_environment_default("KELMORA_OWN_TUNING", "4");
  set_own_environment_default("KELMORA_USERS_TUNING", "4");
  EXPECT_STREQ(std::getenv("KELMORA_OWN_TUNING"), "4");
  EXPECT_STREQ(std::getenv("KELMORA_USERS_TUNING"), "7");
  // A child does not inherit our own tuning, but gets it when its options ask, and keeps
  // the user's value.
  auto r =
      run_process({.argv = {"/bin/sh", "-c",
                            "echo \"${KELMORA_OWN_TUNING-unset} ${KELMORA_USERS_TUNING-unset}\""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "unset 7\n");
  // An entry in env wins over the rule that own defaults are not passed on: the child prints 2,
  // neither 4 nor "unset".
  r = run_process({.argv = {"/bin/sh", "-c", "echo \"${KELMORA_OWN_TUNING-unset}\""},
                   .env = {{"KELMORA_OWN_TUNING", "2"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "2\n");
  ::unsetenv("KELMORA_USERS_TUNING");
}

TEST(RunProcess, TimeOutStopsTheWholeProcessGroup) {
  testing::TempHome home;
  auto pidfile = home.root() / "grandchild";
  SpawnOptions o;
  // The shell starts sleep in the background, writes its process ID to the file named by $1 and
  // waits. Without job control both stay in one process group, so a signal to the shell alone
  // would leave sleep running.
  o.argv = {"/bin/sh", "-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", pidfile.string()};
  auto r = run_process(o, {}, 300ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_NE(r->status.signal, 0);
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  // This must hold before the loop below: kill with process ID 0 addresses the caller's own group
  // and would never report it gone.
  ASSERT_GT(grandchild, 0);
  // The grandchild got the group's signal too; give the kernel a moment to reap.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still does, so
    // the loop allows up to 200 waits of 10 ms for it to be reaped.
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone);
}

TEST(FindProgramOnPath, OnlyAbsoluteFoldersAndExecutableFilesCount) {
  testing::TempHome home;
  namespace fs = std::filesystem;
  const fs::path root = home.root();
  auto make = [&](const fs::path& file, fs::perms perms) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, perms);
  };
  const auto exec = fs::perms::owner_all;
  make(root / "rel" / "tool", exec);  // reachable only through a relative entry
  make(root / "tool", exec);          // the current folder
  make(root / "plain" / "tool", fs::perms::owner_read | fs::perms::owner_write);
  // A folder normally carries execute bits too, so looking at permissions alone would take this
  // one for a program.
  fs::create_directories(root / "folder" / "tool");
  make(root / "good" / "tool", exec);

  const auto old_cwd = fs::current_path();
  fs::current_path(root);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  // The entries that must be passed over come before the good one, so accepting any of them would
  // return a different path. The empty entry between the two colons traditionally means the
  // current folder, which holds a tool as well.
  const std::string path = "rel::" + (root / "folder").string() + ":" + (root / "plain").string() +
                           ":" + (root / "good").string();
  ::setenv("PATH", path.c_str(), 1);

  EXPECT_EQ(find_program_on_path("tool"), root / "good" / "tool");
  EXPECT_EQ(find_program_on_path("missing"), std::nullopt);
  // This file exists below the current folder, but a name with a slash is not looked up.
  EXPECT_EQ(find_program_on_path("good/tool"), std::nullopt);
  EXPECT_EQ(find_program_on_path(""), std::nullopt);

  ::setenv("PATH", saved.c_str(), 1);
  fs::current_path(old_cwd);
}

TEST(SpawnProcess, MissingProgramIsAClearError) {
  // The failed start is reported by spawn_process itself, with the system's reason, and not as the
  // exit status of a child.
  auto r = spawn_process({.argv = {"kelmora-no-such-program"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "start kelmora-no-such-program: No such file or directory");
}

TEST(SpawnProcess, ChildExitIsSeenOnPidfd) {
  auto child = spawn_process({.argv = {"true"}, .out = Stdio::Null, .err = Stdio::Null});
  ASSERT_TRUE(child);
  ASSERT_GE(child->pidfd(), 0);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

}  // namespace
}  // namespace kelmora_common

namespace kelmora_common {
namespace {

TEST(SpawnProcess, NewSessionHasNoControllingTerminal) {
  SpawnOptions o;
  // Field 6 of the stat line is the session ID. /dev/tty opens only for a process with a
  // controlling terminal, and the attempt sits in a subshell because a failed redirection on exec
  // ends the shell that runs it.
  o.argv = {"/bin/sh", "-c",
            "cut -d' ' -f6 /proc/$$/stat; echo $$; (exec </dev/tty) 2>/dev/null && echo tty || "
            "echo notty"};
  o.new_session = true;
  auto r = run_process(o);
  ASSERT_TRUE(r);
  std::istringstream lines(r->out);
  std::string sid, pid, tty;
  lines >> sid >> pid >> tty;
  EXPECT_EQ(sid, pid);  // it leads its own session
  EXPECT_EQ(tty, "notty");
}

// The state letter /proc gives a process of ours ('Z' for a zombie); none once it is
// gone (reaped).
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain blanks or ')', so the last ')'
  // is the one that closes it. In "7 (sh) S 1" it is at index 5 and the state at 7. A file that
  // cannot be opened leaves the text empty, which gives no state.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// Waits until `pid` is gone; false, with the state last seen, when `timeout` passes.
::testing::AssertionResult reaped_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<char> state;
  // The state is read before the clock is checked, so there is at least one reading, and after a
  // time-out the last one is left for the message.
  while ((state = process_state(pid)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (!state) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "process " << pid << " still there in state " << *state;
}

TEST(SpawnProcess, DetachedChildOutlivesItsHandle) {
  pid_t pid = 0;
  {
    auto child = spawn_process({.argv = {"sleep", "30"}, .out = Stdio::Null, .err = Stdio::Null});
    ASSERT_TRUE(child);
    pid = child->pid();
    child->detach();
  }
  // A zombie would pass this check as well, hence the look at the state letter below.
  EXPECT_EQ(::kill(pid, 0), 0);
  const auto running = process_state(pid);
  ASSERT_TRUE(running.has_value());
  EXPECT_NE(*running, 'Z');
  ::kill(pid, SIGKILL);
  // The test makes no wait call of its own, so the killed child must be reaped without its help.
  EXPECT_TRUE(reaped_within(pid, 20s));
}

// A child let run on by itself is waited for when it ends, however it ends and however
// many end together: none stays a zombie under its parent.
TEST(SpawnProcess, DetachedChildrenAreReapedWhenTheyEnd) {
  // Four ways to end: at once with success, with code 3, by a signal, and a little later, when the
  // handle is likely gone already.
  const std::vector<std::string> scripts[] = {
      {"true"}, {"sh", "-c", "exit 3"}, {"sh", "-c", "kill -9 $$"}, {"sh", "-c", "sleep 0.2"}};
  std::vector<pid_t> pids;
  for (int round = 0; round < 3; ++round) {
    for (const auto& argv : scripts) {
      auto child = spawn_process({.argv = argv, .out = Stdio::Null, .err = Stdio::Null});
      ASSERT_TRUE(child) << argv.front();
      pids.push_back(child->pid());
      child->detach();
    }
  }
  // Checked only after all twelve are started, so that their ends can overlap.
  for (pid_t pid : pids) EXPECT_TRUE(reaped_within(pid, 20s));
}

}  // namespace
}  // namespace kelmora_common
