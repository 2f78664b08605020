/*
 * Drives the command, background-task and REPL tools with real shells and interpreters, then
 * checks both the text they return and the traces they leave: files, pids and `/proc` entries.
 * Calls go through the fixture's `call` with a tool name and JSON arguments; a third argument
 * gives the id under which a command that outlives its wait can be polled, fed or killed. Working
 * folder, tasks and interpreters live on between calls, so the order of calls inside a test
 * matters. Because processes and watchers run on their own time, results that arrive late are
 * polled with `eventually` or awaited on a completion channel. Some tests change the process-wide
 * environment or the SIGCHLD handling, which affects whatever is started meanwhile. The second
 * fixture runs commands as unasked, under a sandbox probed on the host.
 */
#include <signal.h>

#include <fstream>
#include <thread>

#include "kelmora/agent/tools/background.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora/agent/tools/unasked_commands.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "platform/command_sandbox.hpp"
#include "test_support.hpp"

namespace kelmora::agent::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using CommandsTest = ToolsTest;

// Whether a process still runs (a zombie counts as gone).
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // A process that has been reaped has no stat file, so the open fails and the text stays empty.
  if (text.empty()) return false;
  // The line looks like `123 (sleep) S ...`. The name in parentheses may itself contain `)`, so
  // the last one is searched for; the state letter stands two characters after it.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Polls a condition for up to 20 seconds. It returns as soon as the condition holds, so the long
// limit costs time only on failure. The condition may run many times, so it must bear repetition.
template <typename F>
bool eventually(F condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::yield();
  }
  // One last try after the deadline, for a thread that was not scheduled while the condition
  // became true.
  return condition();
}

// A shell named without a folder is looked up on PATH, as the terminal's own shells are, not
// taken relative to the working folder.
TEST_F(CommandsTest, AShellNamedWithoutAFolderIsFoundOnThePath) {
  const char* saved = std::getenv("SHELL");
  // Copied at once, because the pointer from `getenv` may no longer be valid after `setenv`.
  const std::string kept = saved ? saved : "";
  ::setenv("SHELL", "zsh", 1);
  // `${ZSH_VERSION:+text}` yields the text only where that variable is set and not empty, so
  // another shell would print a blank line. The test needs zsh installed.
  auto out = call("run_command", {{"command", "echo ${ZSH_VERSION:+running zsh}"}});
  // A variable that was absent is removed again and not left as an empty string, which later
  // commands could tell apart.
  if (saved) {
    ::setenv("SHELL", kept.c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
  EXPECT_EQ(out, ToolOutcome::ok("running zsh\n")) << out.output;
}

// The table fixes when a bracketed note appears. A plain exit code is noted only if the output is
// empty or white space, so `exit 3` gives `[exit 3]` while the same code after printed text gives
// the text alone. Death by a signal is noted even after output. CRLF comes back as LF.
TEST_F(CommandsTest, OutputAndExitCodes) {
  struct Case {
    std::string command;
    ToolOutcome expected;
  };
  const Case cases[] = {
      {"true", ToolOutcome::ok("[exit 0]")},
      {"exit 3", ToolOutcome::error("[exit 3]")},
      {"printf 'a\\r\\nb\\n'; echo err >&2; exit 3", ToolOutcome::error("a\nb\nerr\n")},
      {"printf '  \\n\\n'", ToolOutcome::ok("[exit 0]")},
      {"kill -9 $$", ToolOutcome::error("[killed by SIGKILL]")},
      {"echo before; kill -TERM $$", ToolOutcome::error("before\n[killed by SIGTERM]")},
      // A check that ran and failed (a stand-in `cargo` that fails); a check word in a
      // comment would not count.
      {"cargo() { return 1; }; cargo test",
       ToolOutcome::error(
           "[exit 1]\n[system] Verification failed (non-zero exit). Edits remain unverified — fix "
           "the failure and re-run the check before claiming the task is done.")},
  };
  for (const auto& c : cases) {
    auto out = call("run_command", {{"command", c.command}});
    // The order of the two streams' lines is not fixed; compare what it holds.
    if (c.command.find(">&2") != std::string::npos) {
      EXPECT_TRUE(out.is_error);
      // Both orders of `a\nb\n` and `err\n` come to 8 bytes, so the length also shows that the
      // carriage return was dropped.
      EXPECT_EQ(out.output.size(), c.expected.output.size()) << out.output;
      continue;
    }
    EXPECT_EQ(out, c.expected) << c.command;
  }
  // A call without the argument must come back as an error outcome.
  EXPECT_EQ(call("run_command", json::object()),
            ToolOutcome::error("missing required argument: command"));
}

// A command sees the environment of the program's own shells, with a plain terminal type and
// pagers that never wait for a key.
TEST_F(CommandsTest, CommandsSeeTheShellEnvironmentWithoutAPager) {
  // The expected text follows the order of the variables in the echo: `dumb` is TERM, and the two
  // `cat` are PAGER and GIT_PAGER.
  auto out = call("run_command",
                  {{"command", "echo \"$TERM $TERM_PROGRAM $KELMORA_CONPTY $PAGER $GIT_PAGER\""}});
  EXPECT_FALSE(out.is_error) << out.output;
  EXPECT_NE(out.output.find("dumb kelmora 1 cat cat"), std::string::npos) << out.output;
}

TEST_F(CommandsTest, LongOutputKeepsItsRealTail) {
  auto out = call("run_command", {{"command", "yes aaaaaaaaa | head -n 100000; echo END; exit 2"}});
  EXPECT_TRUE(out.is_error);
  // `yes` prints nine letters and a newline, 10 bytes a line, so 100,000 lines and `END\n` make
  // 1,000,004 bytes. With 100,000 kept, the marker must report 900,004 bytes truncated.
  std::size_t total = 100'000 * 10 + 4;
  std::string marker = "\n... [" + std::to_string(total - 100'000) + " bytes truncated] ...\n";
  ASSERT_NE(out.output.find(marker), std::string::npos) << out.output.substr(0, 200);
  // The marker comes on top of the 100,000 kept bytes. The size also rules out an added exit note,
  // although the command ends with code 2.
  EXPECT_EQ(out.output.size(), 100'000 + marker.size());
  EXPECT_TRUE(out.output.ends_with("aaaa\nEND\n"));
}

// A `cwd` given once stays in force: the third call names no folder and still runs in `sub`, until
// the reset brings the session back to the workspace. A folder that does not exist makes the start
// itself fail, with the command named in the error.
TEST_F(CommandsTest, WorkingDirectoryFollowsTheSession) {
  fs::create_directories(workspace / "sub");
  EXPECT_EQ(call("run_command", {{"command", "pwd"}}).output, ws_text() + "\n");
  EXPECT_EQ(call("run_command", {{"command", "pwd"}, {"cwd", "sub"}}).output, ws_text() + "/sub\n");
  EXPECT_EQ(call("run_command", {{"command", "pwd"}}).output, ws_text() + "/sub\n");
  reset_session_command_state(session);
  EXPECT_EQ(call("run_command", {{"command", "pwd"}}).output, ws_text() + "\n");
  auto bad = call("run_command", {{"command", "pwd"}, {"cwd", "missing"}});
  EXPECT_TRUE(bad.is_error);
  EXPECT_TRUE(bad.output.starts_with("Failed to spawn 'pwd': ")) << bad.output;
}

TEST_F(CommandsTest, BackgroundTaskIsPolledFedAndKilledWithItsGroup) {
  auto completions = register_completion_listener(session);
  // Completions already waiting in the channel are discarded, so that the one received below
  // belongs to this task.
  while (completions.try_recv()) {
  }
  // `read line` blocks the shell, so the command is sure to outlast its 300 ms and move to the
  // background; in whole seconds that wait shows as `0s`. The final `wait` keeps the shell alive
  // after it has read its line, so the task ends by the kill and not on its own.
  auto out =
      call("run_command",
           {{"command",
             "sleep 300 & echo $! > child.pid; echo started; read line; echo got $line; wait"},
            {"wait_ms_before_async", 300}},
           "bg-1");
  ASSERT_FALSE(out.is_error) << out.output;
  EXPECT_TRUE(
      out.output.starts_with("[system] `sleep 300 & echo $! > child.pid; echo started; read line; "
                             "echo got $line; wait` is still running after 0s — it now continues "
                             "in the background as task bg-1.\n\nOutput so far:\n"))
      << out.output;
  auto status = call("manage_task", {{"task_id", "bg-1"}});
  EXPECT_TRUE(status.output.starts_with("Task bg-1 is running (")) << status.output;
  EXPECT_NE(status.output.find("started\n"), std::string::npos);
  auto items = background_items(session);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].last_line, "started");
  EXPECT_TRUE(items[0].backgrounded);

  EXPECT_EQ(call("manage_task", {{"task_id", "bg-1"}, {"action", "send_input"}, {"input", "hi"}}),
            ToolOutcome::ok("Sent to task bg-1: hi"));
  // The reply reaches the task's output some time after the input was sent, hence the polling.
  // `read` returns at the end of a line, though the input given is just `hi`.
  EXPECT_TRUE(eventually([&] {
    return call("manage_task", {{"task_id", "bg-1"}}).output.find("got hi") != std::string::npos;
  }));
  // The sleeper is a child of the task's shell. Killing the shell alone would leave it running, so
  // its pid shows whether the kill reached the whole group.
  std::ifstream pid_file(workspace / "child.pid");
  pid_t grandchild = 0;
  pid_file >> grandchild;
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(process_alive(grandchild));

  // An unknown action must leave the task untouched: the kill that follows still finds it.
  EXPECT_EQ(call("manage_task", {{"task_id", "bg-1"}, {"action", "stop"}}),
            ToolOutcome::error("Unknown action 'stop'. Use: status, send_input, kill"));
  EXPECT_EQ(call("manage_task", {{"task_id", "bg-1"}, {"action", "kill"}}),
            ToolOutcome::ok(
                "Task bg-1 (sleep 300 & echo $! > child.pid; echo started; read line; echo got "
                "$line; wait) has been killed."));
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
  auto completion = completions.recv_for(std::chrono::seconds(20));
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->task_id, "bg-1");
  EXPECT_TRUE(completion->output.ends_with("\n[process killed]\n")) << completion->output;
  // The finished task is dropped from the list a little later than its process ends; from then on
  // its id is unknown.
  EXPECT_TRUE(eventually([&] { return call("manage_task", {{"task_id", "bg-1"}}).is_error; }));
  EXPECT_EQ(call("manage_task", {{"task_id", "bg-1"}}),
            ToolOutcome::error("No background task 'bg-1' found."));
  EXPECT_EQ(call("manage_task", json::object()),
            ToolOutcome::error("manage_task requires task_id"));
}

// A background task ended by a signal, or whose status could not be read, is a failure named
// by its cause, both in "status" and in what the conversation receives.
TEST_F(CommandsTest, ABackgroundTaskThatDidNotExitIsAFailureNamedByItsCause) {
  // The numeric codes follow the shell convention of 128 plus the signal number: SIGKILL is 9 and
  // gives 137, SIGSEGV is 11 and gives 139. An unreadable status has no code at all. Its texts are
  // prefixes, since what follows the words varies.
  struct Case {
    std::string ending;    // how the task's shell ends once it has read a line
    bool ignore_children;  // the status becomes unreadable, as when someone else reaped it
    std::string status;
    std::optional<std::int32_t> exit_code;
    std::string note;
  };
  const Case cases[] = {
      {"kill -KILL $$", false, "killed by SIGKILL", 137, "[killed by SIGKILL]"},
      {"kill -SEGV $$", false, "killed by SIGSEGV", 139, "[killed by SIGSEGV]"},
      {"exit 0", true, "exit status unknown: wait for process ", std::nullopt,
       "[exit status unknown: wait for process "},
  };
  auto completions = register_completion_listener(session);
  // Counts across cases and attempts, so that no task id is used twice.
  int n = 0;
  for (const auto& c : cases) {
    // While SIGCHLD is ignored, the kernel reaps ended children itself and a later wait for them
    // fails. The setting holds for the whole process.
    if (c.ignore_children) ::signal(SIGCHLD, SIG_IGN);
    // The task's watcher removes a finished task a moment after it ends, so "status" may miss
    // it; a fresh task is tried until one "status" sees the end.
    std::optional<ToolOutcome> status;
    std::optional<BackgroundCompletion> completion;
    for (int attempt = 0; attempt < 20 && !status; ++attempt) {
      const std::string id = "sig-" + std::to_string(n++);
      // The sleeper keeps the output open, so the watcher waits its longest for the readers.
      auto out = call("run_command",
                      {{"command", "sleep 2 & read line; echo ending; " + c.ending},
                       {"wait_ms_before_async", 100}},
                      id);
      ASSERT_FALSE(out.is_error) << out.output;
      // Without an `input` argument the call must still succeed, and it is what releases the shell
      // from `read line`.
      ASSERT_EQ(call("manage_task", {{"task_id", id}, {"action", "send_input"}}).is_error, false);
      ToolOutcome seen;
      // Polling stops at the first answer other than "running", which is either the finished task
      // or an error saying that the id is unknown.
      ASSERT_TRUE(eventually([&] {
        seen = call("manage_task", {{"task_id", id}});
        return !seen.output.starts_with("Task " + id + " is running");
      })) << seen.output;
      // If the task was already removed, `status` stays empty and the loop starts another one.
      if (seen.output.starts_with("Task " + id + " finished (")) status = seen;
      // Takes completions until the one for this id arrives. Each attempt thus uses up its own,
      // and after the loop `completion` belongs to the same attempt as `status`.
      do {
        completion = completions.recv_for(std::chrono::seconds(20));
        ASSERT_TRUE(completion) << "no completion for " << id;
      } while (completion->task_id != id);
    }
    // Back to the default, so that exit statuses can be read again.
    if (c.ignore_children) ::signal(SIGCHLD, SIG_DFL);
    ASSERT_TRUE(status) << "no status saw a finished task: " << c.ending;
    EXPECT_TRUE(status->is_error) << status->output;
    EXPECT_NE(status->output.find(" finished (" + c.status), std::string::npos) << status->output;
    EXPECT_NE(status->output.find("ending\n"), std::string::npos) << status->output;
    EXPECT_EQ(completion->exit_code, c.exit_code) << c.ending;
    // The note must come directly after the command's own last line.
    EXPECT_NE(completion->output.find("ending\n" + c.note), std::string::npos)
        << completion->output;
  }
}

// A command whose status cannot be read did not succeed.
TEST_F(CommandsTest, ACommandWhoseStatusIsUnreadableFails) {
  ::signal(SIGCHLD, SIG_IGN);
  // The same command gives `[exit 0]` when its status can be read; here a lost status must not
  // pass for a zero one.
  auto out = call("run_command", {{"command", "true"}});
  ::signal(SIGCHLD, SIG_DFL);
  EXPECT_TRUE(out.is_error);
  EXPECT_TRUE(out.output.starts_with("[exit status unknown: wait for process ")) << out.output;
}

// The opener a sign-in starts for the browser ends at once and is reaped: no zombie stays.
TEST_F(CommandsTest, TheBrowserOpenerLeavesNoZombie) {
  // `$0` is the script's own path, so the pid lands in `bin/xdg-open.pid` beside it. With `bin`
  // first on PATH, this script is found before an installed opener.
  write("bin/xdg-open", "#!/bin/sh\necho $$ > \"$0.pid\"\n");
  fs::permissions(workspace / "bin/xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (ws_text() + "/bin:" + path).c_str(), 1);
  system_url_opener()->open("https://example.com/sign-in");
  ::setenv("PATH", path.c_str(), 1);
  const auto pid_path = workspace / "bin/xdg-open.pid";
  // The shell creates the file before `echo` writes to it, so existence alone could mean an empty
  // file and a pid of 0.
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_path) && fs::file_size(pid_path) > 0; }));
  std::ifstream pid_file(pid_path);
  pid_t pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  // Looks for the `/proc` entry itself, because a zombie keeps that entry until it is reaped.
  // `process_alive` counts a zombie as gone and would miss the very thing tested here.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
      << "the opener " << pid << " was never reaped";
}

TEST_F(CommandsTest, RerunningACommandStopsItsRunningDuplicate) {
  // `exec` replaces the shell with `sleep` under the same pid, so the number in the file is that
  // of the process to be stopped.
  auto first = call(
      "run_command",
      {{"command", "echo $$ > dup.pid; exec sleep 300"}, {"wait_ms_before_async", 200}}, "dup-1");
  ASSERT_FALSE(first.is_error);
  ASSERT_TRUE(eventually([&] {
    return fs::exists(workspace / "dup.pid") && fs::file_size(workspace / "dup.pid") > 0;
  }));
  // The pid has to be read before the second run, which writes its own pid to the same file.
  std::ifstream pid_file(workspace / "dup.pid");
  pid_t pid = 0;
  pid_file >> pid;
  auto second = call(
      "run_command",
      {{"command", "echo $$ > dup.pid; exec sleep 300"}, {"wait_ms_before_async", 200}}, "dup-2");
  EXPECT_FALSE(second.is_error);
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  // Besides checking the result, this ends the second sleeper, which would otherwise run for 300
  // seconds. An id that was never used gives `NotFound`.
  EXPECT_EQ(kill_task("dup-2"), KillResult::Killed);
  EXPECT_EQ(kill_task("nothing"), KillResult::NotFound);
}

// The folder a command runs in is compared as a folder: "sub/" is where "sub" is.
TEST_F(CommandsTest, ARerunInTheSameFolderWrittenWithASlashStopsItsDuplicate) {
  fs::create_directories(workspace / "sub");
  const std::string command = "echo $$ > slash.pid; exec sleep 300";
  auto first = call("run_command",
                    {{"command", command}, {"cwd", "sub"}, {"wait_ms_before_async", 200}}, "sl-1");
  ASSERT_FALSE(first.is_error) << first.output;
  const auto pid_path = workspace / "sub" / "slash.pid";
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_path) && fs::file_size(pid_path) > 0; }));
  std::ifstream pid_file(pid_path);
  pid_t pid = 0;
  pid_file >> pid;
  // The first call has already moved the session into `sub`. That `sub/` still names the same
  // folder relies on a relative `cwd` being resolved from the workspace, not from the session's
  // current folder.
  auto second =
      call("run_command", {{"command", command}, {"cwd", "sub/"}, {"wait_ms_before_async", 200}},
           "sl-2");
  EXPECT_FALSE(second.is_error) << second.output;
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << "the first run still lives";
  EXPECT_EQ(kill_task("sl-2"), KillResult::Killed);
}

// The running-work list shows a background command's last line that holds more than white
// space of any kind, trimmed of it and cut at a character boundary.
TEST_F(CommandsTest, BackgroundTasksShowTheirLastNonBlankLine) {
  struct Case {
    std::string printed;  // printf format
    std::optional<std::string> last_line;
  };
  const std::string long_line(119, 'x');
  // In the first case the last line holds just a no-break space and the one before it is empty, so
  // the line with `done` is chosen; its leading ideographic space, trailing no-break space and
  // carriage return are trimmed. Output with nothing but blanks gives no last line at all, not an
  // empty one.
  const Case cases[] = {
      {"first\\n\\xe3\\x80\\x80done\\xc2\\xa0\\r\\n\\n\\xc2\\xa0\\n", "done"},
      {"  \\n", std::nullopt},
      // 119 ASCII bytes and a two-byte character: the cut at 120 falls before it.
      {long_line + "\\xc3\\xa9tail\\n", long_line + "…"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "last-" + std::to_string(n++);
    // The marker file is created after `printf`, so once it exists the text has been written.
    // `read line` then keeps the task running, and so in the list, until it is killed.
    auto out = call("run_command",
                    {{"command", "printf '" + c.printed + "'; touch printed." + id + "; read line"},
                     {"wait_ms_before_async", 100}},
                    id);
    ASSERT_FALSE(out.is_error) << out.output;
    ASSERT_TRUE(eventually([&] { return fs::exists(workspace / ("printed." + id)); }));
    std::optional<BackgroundItem> item;
    // The list is searched by id, not by position, so other tasks in the session do not matter.
    for (auto& entry : background_items(session)) {
      if (entry.id == id) item = entry;
    }
    ASSERT_TRUE(item) << id;
    EXPECT_EQ(item->last_line, c.last_line) << c.printed;
    EXPECT_EQ(kill_task(id), KillResult::Killed);
  }
}

TEST_F(CommandsTest, ReplsKeepStatePerLanguage) {
  struct Step {
    std::string language;
    std::string code;
    ToolOutcome expected;
  };
  // The steps build on each other and must stay in this order. `x` and `y` are set in one call and
  // read in a later one. An exception in the code is reported under `[stderr]` in a successful
  // outcome; an interpreter that exits is an error and loses its state, so `A` is unset
  // afterwards. Final newlines are trimmed, and language names are case-sensitive.
  const Step steps[] = {
      {"python", "x = 41", ToolOutcome::ok("(no output)")},
      {"python", "print(x + 1)", ToolOutcome::ok("42")},
      {"python", "for i in range(2):\n    print(i)\n", ToolOutcome::ok("0\n1")},
      {"python", "raise ValueError('boom')", ToolOutcome::ok("[stderr]\n[repl error] boom")},
      // Prompt marks are taken off the front, primary ones first; the code's own text stays.
      {"python", "print('> quoted')", ToolOutcome::ok("> quoted")},
      {"python", "print('>>> >>> ... 42')", ToolOutcome::ok("42")},
      {"python", "print('... >>> 42')", ToolOutcome::ok(">>> 42")},
      {"node", "var y = 2", ToolOutcome::ok("(no output)")},
      {"node", "console.log(y * 21)", ToolOutcome::ok("42")},
      {"node", "throw new Error('bad')", ToolOutcome::ok("[stderr]\n[repl error] Error: bad")},
      {"bash", "A=5", ToolOutcome::ok("(no output)")},
      {"bash", "echo $A; echo oops >&2", ToolOutcome::ok("5\n[stderr]\noops")},
      {"bash", "exit 0",
       ToolOutcome::error("REPL interpreter exited unexpectedly. Session evicted.\n"
                          "Session has been reset. The next call will start a fresh interpreter.")},
      {"bash", "echo ${A:-unset}", ToolOutcome::ok("unset")},
      {"Python", "1",
       ToolOutcome::error("Unsupported REPL language: 'Python'. Supported: python, node, bash")},
  };
  for (const auto& s : steps) {
    auto out = call("repl", {{"language", s.language}, {"code", s.code}});
    EXPECT_EQ(out, s.expected) << s.language << ": " << s.code;
  }
  // Without a language the code goes to Python.
  EXPECT_EQ(call("repl", {{"code", "print('default')"}}), ToolOutcome::ok("default"));
}

}  // namespace
}  // namespace kelmora::agent::tools::testing

namespace kelmora::agent::tools::testing {
namespace {

// Puts a real sandbox into the services and offers a way to run a command as one nobody approved.
// `call` stays available for the approved case, so a test can compare the two under the same
// services.
class UnaskedCommandsTest : public ToolsTest {
 protected:
  void SetUp() override {
    services.sandbox = platform::CommandSandbox::probe();
    // Confinement depends on the host's kernel. Where it is not available the tests are skipped,
    // with the sandbox's own description as the reason.
    if (!services.sandbox->available()) GTEST_SKIP() << services.sandbox->description();
  }
  ToolOutcome unasked(const std::string& command) {
    // The mark lasts as long as this object lives, so it covers the one call and is gone when the
    // function returns.
    ScopedUnaskedCall scope;
    return call("run_command", {{"command", command}});
  }
};

// A command the rule let run unasked reads the project and the system but nothing else of the
// home folder, writes only to its own TMPDIR (gone afterwards), and says it ran confined when
// it was refused.
TEST_F(UnaskedCommandsTest, RunConfinedAndSayItWhenRefused) {
  write("readme.txt", "inside\n");
  kelmora_common::testing::write_text_file(home.home() / "secret.txt", "secret-kumquat\n");
  // `refused` drives two checks: the outcome is an error exactly when it is true, and the sandbox
  // note appears exactly then. A permitted command must therefore not carry the note.
  const struct {
    std::string command;
    bool refused;
  } cases[] = {
      {"cat readme.txt", false},
      {"wc -l /etc/passwd", false},
      {"cat " + (home.home() / "secret.txt").native(), true},
      {"echo planted > planted.txt", true},
      {"rm readme.txt", true},
      {"echo hi > /dev/tcp/127.0.0.1/9", true},
  };
  for (const auto& c : cases) {
    const auto out = unasked(c.command);
    EXPECT_EQ(out.is_error, c.refused) << c.command << ": " << out.output;
    EXPECT_EQ(out.output.find(kUnaskedSandboxNote) != std::string::npos, c.refused)
        << c.command << ": " << out.output;
    EXPECT_EQ(out.output.find("secret-kumquat"), std::string::npos) << out.output;
  }
  // Reported errors alone do not prove that nothing happened, so the files are examined as well:
  // the refused write left none, and the refused `rm` left its target intact.
  EXPECT_FALSE(fs::exists(workspace / "planted.txt"));
  EXPECT_EQ(read("readme.txt"), "inside\n");

  // Prints `made` and then the path of the scratch folder. The path is cut from the second line,
  // to look for the folder after the command has ended.
  const auto scratch = unasked("echo made > \"$TMPDIR/x\" && cat \"$TMPDIR/x\" && echo $TMPDIR");
  ASSERT_FALSE(scratch.is_error) << scratch.output;
  const auto lines = scratch.output.substr(scratch.output.find('\n') + 1);
  EXPECT_TRUE(scratch.output.starts_with("made\n")) << scratch.output;
  const fs::path folder(lines.substr(0, lines.find('\n')));
  // An empty path does not exist either, so without the first condition a missing TMPDIR would
  // pass as a folder that was cleaned up.
  EXPECT_TRUE(eventually([&] { return !folder.empty() && !fs::exists(folder); })) << folder;

  // Approved, the same write happens.
  EXPECT_FALSE(call("run_command", {{"command", "echo planted > planted.txt"}}).is_error);
  EXPECT_TRUE(fs::exists(workspace / "planted.txt"));
}

// git's looking commands print in the sandbox what they print outside it, the user's own
// configuration read.
TEST_F(UnaskedCommandsTest, GitShowsTheRepositoryAsItDoesUnconfined) {
  kelmora_common::testing::write_text_file(home.home() / ".gitconfig",
                                           "[user]\n\tname = Ada\n\temail = ada@example.com\n"
                                           "[alias]\n\tst = status\n");
  // Leaves one committed file with a further change and one untracked file, so that `status`,
  // `diff`, `log` and `show` all have something to print.
  sh("git init -q && echo one > a.txt && git add a.txt && git commit -qm first && "
     "echo two >> a.txt && echo new > b.txt",
     workspace);
  for (const std::string command :
       {"git status", "git log --format=%an:%s", "git diff", "git show --stat HEAD", "ls -la",
        "git status --short", "find . -name a.txt"}) {
    const auto free = call("run_command", {{"command", command}});
    const auto confined = unasked(command);
    // Compares whole outcomes, error flag included. `git log --format=%an:%s` depends on the name
    // from the home folder's configuration, which was used for the commit.
    EXPECT_EQ(confined, free) << command;
  }
}

TEST_F(UnaskedCommandsTest, WithoutASandboxTheyDoNotRun) {
  // Covers both forms of absence: no sandbox object at all, and one that reports itself
  // unavailable with a reason. In either case the command must be refused and not run unconfined.
  for (auto sandbox : {std::shared_ptr<const platform::CommandSandbox>(),
                       platform::CommandSandbox::unavailable("the kernel has no Landlock")}) {
    services.sandbox = sandbox;
    const auto out = unasked("touch ran.txt");
    EXPECT_TRUE(out.is_error);
    EXPECT_NE(out.output.find("ask the user to approve it"), std::string::npos) << out.output;
    // The missing file shows that the command never started, beyond the error that was returned.
    EXPECT_FALSE(fs::exists(workspace / "ran.txt"));
  }
}

}  // namespace
}  // namespace kelmora::agent::tools::testing
