/*
 * Runs real shells and programs on pseudo-terminals through PtySession and checks what a caller
 * observes: output, input, sizes, exit events, failures and released resources. A Shell wraps one
 * session and sends its output into a Capture that it shares with the callbacks. A test usually
 * types a line, waits until the Capture holds the expected text, and then reads the event stream;
 * the waiting is needed because output arrives on another thread. Many typed commands split a word
 * with quotes, so the terminal's echo of the line cannot pass for its result.
 */
#include "kelmora_pty/session.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "kelmora_common/log.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_pty/pty_writer.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "scoped_env.hpp"

namespace kelmora_pty {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelmora_common::testing::TempHome;

// Generous: these run under sanitizers on a loaded machine.
constexpr auto kDeadline = 30s;

// Gives an empty string when the name is not found, which EveryShell turns into a skipped test. An
// unset PATH is searched as an empty one.
std::string shell_path(std::string_view name) {
  return find_executable(name, std::getenv("PATH") ? std::getenv("PATH") : "").value_or("");
}

// Everything the output callback saw, with a wait for text to appear.
struct Capture {
  // Guards `text` and `notifies`, which the session's callbacks change while the test thread
  // waits.
  std::mutex mutex;
  std::condition_variable grew;
  std::string text;
  int notifies = 0;

  // Searches all text from the start each time, so a needle that appeared earlier matches at once.
  // Pick one that the echoed input does not contain.
  bool wait_for(std::string_view needle, std::chrono::seconds timeout = kDeadline) {
    std::unique_lock lock(mutex);
    return grew.wait_for(lock, timeout, [&] { return text.find(needle) != std::string::npos; });
  }
  std::string snapshot() {
    std::lock_guard lock(mutex);
    return text;
  }
};

// A session whose output lands in a Capture.
class Shell {
 public:
  // The callbacks share ownership of the Capture, so it stays valid for them even if the Shell
  // goes first. A failed spawn is recorded but does not stop the test, which must check ok()
  // before it uses the session.
  explicit Shell(PtySpawnConfig config) : capture_(std::make_shared<Capture>()) {
    auto session = PtySession::spawn(
        std::move(config),
        [capture = capture_](std::span<const std::uint8_t> chunk) {
          {
            std::lock_guard lock(capture->mutex);
            capture->text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          }
          // Notifies after the lock is released, so the woken waiter can take the mutex straight
          // away.
          capture->grew.notify_all();
          return chunk.size();
        },
        [] { return std::optional<std::size_t>(); },
        [capture = capture_] {
          // The threshold callback above returns nullopt, so this runs after each delivered chunk
          // and not just past some size.
          std::lock_guard lock(capture->mutex);
          ++capture->notifies;
        });
    if (!session) {
      ADD_FAILURE() << session.error().message();
      return;
    }
    session_.emplace(std::move(*session));
  }

  bool ok() const { return session_.has_value(); }
  PtySession& session() { return *session_; }
  Capture& capture() { return *capture_; }

  // A failed ASSERT here returns from this helper alone; the calling test is marked failed but
  // goes on.
  void type(std::string_view text) { ASSERT_TRUE(session_->write(text)); }
  bool wait_for(std::string_view needle) { return capture_->wait_for(needle); }

  // The next event, or nullopt when the stream ended (or the deadline passed).
  std::optional<PtyEvent> next_event() { return session_->events().recv_for(kDeadline); }
  // Tells the two meanings of a nullopt from next_event() apart: true means the stream ended,
  // false that the deadline passed.
  bool stream_ended() { return session_->events().is_closed(); }

  // Takes one event off the stream. A timeout, an ended stream and any event other than Exited all
  // give nullopt, so comparing the result with a code fails for each of them.
  std::optional<std::uint32_t> wait_exit() {
    auto ev = next_event();
    if (!ev || !std::holds_alternative<event::Exited>(*ev)) return std::nullopt;
    return std::get<event::Exited>(*ev).code;
  }

 private:
  std::shared_ptr<Capture> capture_;
  std::optional<PtySession> session_;
};

// Without a `cwd` the directory from make_default() stays in place.
PtySpawnConfig config_for(std::string shell, std::optional<fs::path> cwd = std::nullopt) {
  PtySpawnConfig config = PtySpawnConfig::make_default();
  config.shell = std::move(shell);
  if (cwd) config.cwd = std::move(cwd);
  return config;
}

// A quiet home for shells: no user start-up files beyond an empty .zshrc, which keeps
// zsh from starting its first-run wizard.
class PtySessionTest : public ::testing::Test {
 protected:
  // The temporary stream creates the empty file and closes it at the end of the statement.
  void SetUp() override { std::ofstream(home_.home() / ".zshrc"); }
  TempHome home_;
};

class EveryShell : public PtySessionTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // The base SetUp has to be called by hand because this one overrides it. Skipping here keeps the
  // test body from running with an empty path.
  void SetUp() override {
    PtySessionTest::SetUp();
    path_ = shell_path(GetParam());
    if (path_.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  }
  std::string path_;
};

// 'ab''cd' prints abcd in every shell here, while the echoed input still shows the
// quotes, so finding "abcd" proves the shell ran the line.
TEST_P(EveryShell, EchoesTypedInputAndSeesItsSizeAfterAResize) {
  Shell shell(config_for(path_));
  ASSERT_TRUE(shell.ok());
  shell.type("echo 'round''trip'\r");
  ASSERT_TRUE(shell.wait_for("roundtrip")) << shell.capture().snapshot();

  // The arguments are rows and then columns, the order in which `stty size` prints them, hence "33
  // 101".
  ASSERT_TRUE(shell.session().resize(33, 101));
  shell.type("stty size\r");
  ASSERT_TRUE(shell.wait_for("33 101")) << shell.capture().snapshot();

  shell.type("exit 3\r");
  EXPECT_EQ(shell.wait_exit(), 3u) << shell.capture().snapshot();
  // Exited is the last event. The nullopt alone could be a timeout, so the closed stream is
  // checked as well.
  EXPECT_EQ(shell.next_event(), std::nullopt);
  EXPECT_TRUE(shell.stream_ended());
  EXPECT_GT(shell.capture().notifies, 0);
}

INSTANTIATE_TEST_SUITE_P(Shells, EveryShell, ::testing::Values("bash", "zsh", "fish"));

TEST_F(PtySessionTest, ChildSeesItsDirectoryEnvironmentAndStartArguments) {
  // `pwd -P` prints the path with symbolic links resolved, so the expected one is made canonical
  // too. The space in the name shows that the path is passed on whole.
  const fs::path dir = fs::canonical(home_.root()) / "work dir";
  fs::create_directories(dir);
  PtySpawnConfig config = config_for(shell_path("bash"), dir);
  // TERM_PROGRAM checks that an entry given here wins over the session's own value for the same
  // name.
  config.extra_env = {{"KELMORA_SEAM", "from-hooks"}, {"TERM_PROGRAM", "overridden"}};
  // Last: whether the line discipline handles UTF-8 ("iutf8", not "-iutf8").
  config.extra_args = {
      "-c",
      "printf '<%s|%s|%s|%s|%s|%s|%s|%s>' \"$(pwd -P)\" \"$TERM\" \"$TERM_PROGRAM\" "
      "\"$KELMORA_CONPTY\" \"$HOME\" \"$KELMORA_SEAM\" \"$0\" "
      "\"$(stty -a | grep -o -- '-\\?iutf8')\""};
  Shell shell(std::move(config));
  ASSERT_TRUE(shell.ok());
  EXPECT_EQ(shell.wait_exit(), 0u);
  // With -c and no further arguments, bash's $0 is the name it was started under, so the seventh
  // field checks that the full path was passed as argv[0].
  EXPECT_EQ(shell.capture().snapshot(), "<" + dir.string() + "|xterm-256color|overridden|1|" +
                                            home_.home().string() + "|from-hooks|" +
                                            shell_path("bash") + "|iutf8>");
}

TEST_F(PtySessionTest, MissingDirectoryFallsBackToHome) {
  // This directory is not created, so the shell cannot start in it.
  PtySpawnConfig config = config_for(shell_path("bash"), home_.root() / "gone");
  config.extra_args = {"-c", "printf '<%s>' \"$(pwd -P)\""};
  Shell shell(std::move(config));
  ASSERT_TRUE(shell.ok());
  EXPECT_EQ(shell.wait_exit(), 0u);
  EXPECT_EQ(shell.capture().snapshot(), "<" + fs::canonical(home_.home()).string() + ">");
}

TEST_F(PtySessionTest, ExitCodesFollowTheShellsConvention) {
  struct Case {
    const char* line;
    std::uint32_t code;
  };
  // A shell ended by a signal is reported as 128 plus the signal number: 137 for SIGKILL (9) and
  // 129 for SIGHUP (1). `$$` is the shell's own process id, so it kills itself.
  for (const Case c : {Case{"exit 3\r", 3}, Case{"kill -KILL $$\r", 128 + SIGKILL},
                       Case{"kill -HUP $$\r", 128 + SIGHUP}}) {
    Shell shell(config_for(shell_path("bash")));
    ASSERT_TRUE(shell.ok());
    shell.type(c.line);
    EXPECT_EQ(shell.wait_exit(), c.code) << c.line;
    EXPECT_EQ(shell.next_event(), std::nullopt);
  }
}

TEST_F(PtySessionTest, EveryByteWrittenBeforeTheExitArrivesBeforeExited) {
  std::string expected;
  // The terminal turns each newline into "\r\n". The numbers make 1,088,895 digits and the line
  // ends 400,000 more bytes, so 1,488,895 in all, far more than the 65,536 bytes of the pipe
  // between the reader thread and the loop.
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\r\n";

  PtySpawnConfig config = config_for(shell_path("bash"));
  config.extra_args = {"-c", "seq 1 200000; exit 7"};
  Shell shell(std::move(config));
  ASSERT_TRUE(shell.ok());
  ASSERT_EQ(shell.wait_exit(), 7u);
  // Read at the moment Exited arrived: nothing may still be on its way.
  const std::string seen = shell.capture().snapshot();
  EXPECT_EQ(seen.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both strings of about 1.5 MB.
  EXPECT_TRUE(seen == expected) << "output differs from the shell's";
}

TEST_F(PtySessionTest, ExitIsReportedWhileABackgroundJobStillHoldsTheTerminal) {
  Shell shell(config_for(shell_path("bash")));
  ASSERT_TRUE(shell.ok());
  // The job keeps the terminal open, so its end (EIO) does not come with the shell's.
  shell.type("sleep 3 & echo 'bg''-started'; exit 4\r");
  // The exit code is taken from the shell itself; the background sleep still has the terminal open
  // and cannot supply an end of output.
  EXPECT_EQ(shell.wait_exit(), 4u);
  EXPECT_TRUE(shell.wait_for("bg-started"));
  EXPECT_EQ(shell.next_event(), std::nullopt);
}

// A consumer slower than the shell's output (the terminal model parsing under its lock)
// must not keep commands from the loop: Ctrl-C has to reach a flooding program.
TEST_F(PtySessionTest, CommandsGetThroughWhileOutputFloods) {
  // Spawns without the Shell helper because the output callback has to be slow and must bound the
  // text it keeps. The last two callbacks are null, so there is no threshold and no notification.
  auto tail = std::make_shared<Capture>();
  PtySpawnConfig config = config_for(shell_path("bash"));
  auto session = PtySession::spawn(
      std::move(config),
      [tail](std::span<const std::uint8_t> chunk) {
        // Work per byte, well slower than the terminal delivers.
        volatile std::uint64_t sum = 0;
        // 120 passes over each byte make the consumer the bottleneck; `volatile` keeps the
        // compiler from dropping the sum.
        for (int round = 0; round < 120; ++round) {
          for (std::uint8_t b : chunk) sum = sum * 31 + b;
        }
        {
          std::lock_guard lock(tail->mutex);
          tail->text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          // `yes` prints without end, so the text is cut to its last 4096 bytes once it exceeds
          // 65536. At 70,000 bytes, for example, the first 65,904 go. The newest output, which the
          // waits below look for, is kept.
          if (tail->text.size() > 65536) tail->text.erase(0, tail->text.size() - 4096);
        }
        tail->grew.notify_all();
        return chunk.size();
      },
      nullptr, nullptr);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  ASSERT_TRUE(session->write("yes 'flo''oding'\r"));
  // Two whole lines in a row show that `yes` is running; the echoed command has quotes inside the
  // word and cannot match.
  ASSERT_TRUE(tail->wait_for("flooding\r\nflooding\r\n"));
  // Byte 3 is Ctrl-C, which the terminal turns into SIGINT for the foreground program. The next
  // command can run only after `yes` has ended.
  ASSERT_TRUE(session->write("\x03"));
  ASSERT_TRUE(session->write("echo 'flood''-over'\r"));
  EXPECT_TRUE(tail->wait_for("flood-over"));
  ASSERT_TRUE(session->shutdown());
  EXPECT_EQ(session->events().recv_for(kDeadline), std::nullopt);
}

TEST_F(PtySessionTest, InputLargerThanThePipesReachesTheShellWholeAndInOrder) {
  // The shell starts in the same directory, so the relative input.bin in its command is this file.
  const fs::path out = home_.root() / "input.bin";
  Shell shell(config_for(shell_path("bash"), home_.root()));
  ASSERT_TRUE(shell.ok());
  // Raw mode without echo passes the bytes on unchanged and without line buffering. "ready" is
  // printed after stty has run, so waiting for it keeps the data from reaching a terminal that is
  // still in line mode. `head` stops at exactly 300,000 bytes, and `stty sane` then restores the
  // terminal.
  shell.type(
      "stty raw -echo; echo 're''ady'; head -c 300000 > input.bin; stty sane; echo 'do''ne'\r");
  ASSERT_TRUE(shell.wait_for("ready"));
  std::string sent;
  // Sends 100 pieces of 3000 bytes. Neighbouring pieces have different letters, so a lost or
  // swapped piece changes the content and not just the length.
  for (int i = 0; sent.size() < 300000; ++i) {
    std::string piece(3000, static_cast<char>('a' + i % 26));
    sent += piece;
    shell.type(piece);
  }
  ASSERT_TRUE(shell.wait_for("done")) << shell.capture().snapshot().substr(0, 400);
  std::ifstream in(out, std::ios::binary);
  // The parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  ASSERT_TRUE(shell.session().shutdown());
}

// The program reads one byte at a time and reports it with the terminal's size at that
// moment: a key written after a resize must find the new size already in place, even
// though the key can go straight into the terminal while the resize waits for the loop.
TEST_F(PtySessionTest, InputWrittenAfterAResizeSeesTheNewSize) {
  PtySpawnConfig config = config_for("/usr/bin/python3");
  // In raw mode a key is delivered without Enter and the terminal adds no carriage return to
  // output, so the program writes "\r\n" itself. Its "ready" comes after setraw, so no key is sent
  // before the mode is in place. A "q" ends the loop without printing anything.
  config.extra_args = {"-c",
                       "import os, sys, tty\n"
                       "tty.setraw(0)\n"
                       "os.write(1, b'ready\\r\\n')\n"
                       "while True:\n"
                       "    b = os.read(0, 1)\n"
                       "    if b == b'q': break\n"
                       "    s = os.get_terminal_size(0)\n"
                       "    os.write(1, b'%s=%dx%d\\r\\n' % (b, s.lines, s.columns))\n"};
  Shell shell(std::move(config));
  ASSERT_TRUE(shell.ok());
  ASSERT_TRUE(shell.wait_for("ready")) << shell.capture().snapshot();
  std::string expected;
  // Each round has its own key and size, from "A=20x60" to "T=39x79", so a key that met the
  // previous size shows up as a wrong line.
  for (int i = 0; i < 20; ++i) {
    const auto rows = static_cast<std::uint16_t>(20 + i);
    const auto cols = static_cast<std::uint16_t>(60 + i);
    const char key = static_cast<char>('A' + i);
    ASSERT_TRUE(shell.session().resize(rows, cols));
    shell.type(std::string(1, key));
    expected += fmt::format("{}={}x{}\r\n", key, rows, cols);
    // One key at a time, so that each one meets the terminal as the user's would.
    ASSERT_TRUE(shell.wait_for(fmt::format("{}=", key))) << shell.capture().snapshot();
  }
  shell.type("q");
  EXPECT_EQ(shell.wait_exit(), 0u) << shell.capture().snapshot();
  const std::string text = shell.capture().snapshot();
  // 7 is the length of "ready\r\n"; the comparison covers everything printed after it. Exited has
  // arrived by now, so the last line is complete.
  EXPECT_EQ(text.substr(text.find("ready\r\n") + 7), expected);
}

TEST_F(PtySessionTest, NoticesLeaveInputAndOutputAlone) {
  Shell shell(config_for(shell_path("bash")));
  ASSERT_TRUE(shell.ok());
  // Leaves a quoted word half typed. If one of the notices or the empty write put a byte into the
  // terminal, or interrupted the line, the two halves would not join to "notices".
  shell.type("echo 'no");
  ASSERT_TRUE(shell.session().notify_interrupt());
  ASSERT_TRUE(shell.session().write(""));
  ASSERT_TRUE(shell.session().notify_cancel());
  shell.type("ti''ces'\r");
  ASSERT_TRUE(shell.wait_for("notices")) << shell.capture().snapshot();
  ASSERT_TRUE(shell.session().shutdown());
}

TEST_F(PtySessionTest, ShutdownKillsAShellThatIgnoresHangupAndSendsNoEvent) {
  Shell shell(config_for(shell_path("bash")));
  ASSERT_TRUE(shell.ok());
  // The empty trap makes the shell ignore SIGHUP, and `sleep` inherits that, so a hangup alone
  // ends neither of them.
  shell.type("trap '' HUP; echo \"pid=$$=\"; sleep 1000\r");
  // The echoed command has no "=" directly before a line end, so this matches the printed line,
  // where `$$` has become a number.
  ASSERT_TRUE(shell.wait_for("=\r\n"));
  std::smatch match;
  const std::string text = shell.capture().snapshot();
  // The pattern needs digits between the two signs, so it passes over the echoed "pid=$$=".
  ASSERT_TRUE(std::regex_search(text, match, std::regex("pid=([0-9]+)=")));
  const pid_t pid = std::stoi(match[1]);

  ASSERT_TRUE(shell.session().shutdown());
  // Waiting for the end of the stream also orders the checks below: the process is looked up after
  // the session has finished.
  EXPECT_EQ(shell.next_event(), std::nullopt) << "no event after Shutdown";
  ASSERT_TRUE(shell.stream_ended());
  // Signal 0 tests for existence without sending anything. A dead but unreaped process would still
  // be found, so ESRCH proves that it was reaped.
  EXPECT_EQ(::kill(pid, 0), -1) << "the shell is gone and reaped";
  EXPECT_EQ(errno, ESRCH);

  // Once the stream has ended, commands fail with an error the caller can read.
  auto after = shell.session().write("echo\r");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "PTY session command channel closed");
  EXPECT_FALSE(shell.session().resize(10, 10).has_value());
}

TEST_F(PtySessionTest, ShutdownEndsASessionWhoseOutputFloods) {
  Shell shell(config_for(shell_path("bash")));
  ASSERT_TRUE(shell.ok());
  shell.type("yes 'flo''od'\r");
  // Several repeated lines show that the flood is under way before the session is told to stop.
  ASSERT_TRUE(shell.wait_for("flood\r\nflood\r\nflood\r\n"));
  ASSERT_TRUE(shell.session().shutdown());
  EXPECT_EQ(shell.next_event(), std::nullopt);
  EXPECT_TRUE(shell.stream_ended());
}

TEST_F(PtySessionTest, MissingPreferredShellFallsBackWithAMessage) {
  // The "no-such" directory does not exist, so the preferred shell cannot be found.
  const std::string missing = (home_.root() / "no-such" / "zsh").string();
  // SHELL names the shell to fall back to, which makes the outcome independent of the user's own
  // setting.
  ScopedEnv shell_var("SHELL", shell_path("bash"));
  ::testing::internal::CaptureStderr();
  PtySpawnConfig config = config_for(missing);
  config.extra_args = {"-c", "printf '<%s>' \"$BASH_VERSION\" | cut -c1-2"};
  Shell shell(std::move(config));
  // Capturing ends right after the spawn, so `err` holds what was printed while the shell was
  // being chosen.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shell.ok());
  EXPECT_EQ(err, "kelmora: preferred shell not found: " + missing + "\n");
  EXPECT_EQ(shell.wait_exit(), 0u);
  // BASH_VERSION is set by bash alone, so it shows which shell ran. `cut` keeps the "<" and the
  // first digit, which makes the test need bash 5.
  EXPECT_EQ(shell.capture().snapshot(), "<5\r\n");
}

// Listing /proc/self/fd opens a descriptor that is itself counted. It is part of each count, so
// comparing two counts cancels it out.
std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

// The number of entries once it has held still for 100 ms: threads of earlier tests may
// still be closing their descriptors and ending.
std::size_t settled_count(const char* dir) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::size_t last = count_entries(dir);
  auto still_since = Clock::now();
  // Any change restarts the 100 ms of quiet. After 5 s the latest count is returned even if it is
  // still moving.
  while (Clock::now() < deadline && Clock::now() - still_since < std::chrono::milliseconds(100)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const std::size_t n = count_entries(dir); n != last) {
      last = n;
      still_since = Clock::now();
    }
  }
  return last;
}

TEST_F(PtySessionTest, AProgramThatCannotStartFailsTheSpawn) {
  // Three ways to fail at exec: an executable file that is no program, a file without execute
  // permission, and a directory.
  const fs::path text_file = home_.root() / "not-a-shell";
  std::ofstream(text_file) << "plain text\n";
  ::chmod(text_file.c_str(), 0755);
  const fs::path data_file = home_.root() / "data";
  std::ofstream(data_file) << "data\n";
  struct Case {
    std::string program;
    std::string cause;
  };
  // Taken after the files above are written and closed, so that only the failed spawns can change
  // the count.
  const std::size_t fds_before = settled_count("/proc/self/fd");
  for (const Case& c : {Case{text_file.string(), ": Exec format error"},
                        Case{data_file.string(), ": Permission denied"},
                        Case{home_.root().string(), ": Permission denied"}}) {
    auto session = PtySession::spawn(config_for(c.program), nullptr, nullptr, nullptr);
    ASSERT_FALSE(session.has_value()) << c.program;
    // The message names the program and the system's reason, so an exec failure in the child has
    // to travel back to the caller of spawn.
    EXPECT_EQ(session.error().message(), "failed to spawn shell in PTY: " + c.program + c.cause);
  }
  EXPECT_EQ(settled_count("/proc/self/fd"), fds_before) << "a failed spawn releases the pty";
}

TEST_F(PtySessionTest, DroppingEverySenderKeepsServingUntilTheShellExits) {
  PtySpawnConfig config = config_for(shell_path("bash"));
  // `read` holds the shell until a line arrives, so it is still alive while the senders are
  // dropped.
  config.extra_args = {"-c", "read line; echo \"got-$line\""};
  Shell shell(std::move(config));
  ASSERT_TRUE(shell.ok());
  // Taken before into_parts() moves the session away; afterwards only the Capture of `shell` is
  // used.
  PtyCommandSender commands = shell.session().commands();
  auto [own_commands, events] = std::move(shell.session()).into_parts();
  { [[maybe_unused]] auto dropped = std::move(own_commands); }
  // The session's own sender is gone by now, so this goes through the one remaining sender. That
  // one is dropped next, and the exit must still be reported with no sender left.
  ASSERT_TRUE(commands.write("x\r"));
  { [[maybe_unused]] auto dropped = std::move(commands); }
  auto ev = events.recv_for(kDeadline);
  ASSERT_TRUE(ev && std::holds_alternative<event::Exited>(*ev));
  EXPECT_TRUE(shell.wait_for("got-x"));
}

TEST_F(PtySessionTest, AnswersWaitForAShellThatReadsNothingOnlyUpToTheBacklog) {
  PtySpawnConfig config = config_for(shell_path("bash"));
  // `sleep` never reads its input, so nothing drains the terminal while the answers pile up.
  config.extra_args = {"-c", "sleep 60"};
  Shell shell(std::move(config));
  ASSERT_TRUE(shell.ok());
  const PtyCommandSender commands = shell.session().commands();
  const std::string answer(4096, 'r');
  std::size_t taken = 0;
  bool refused = false;
  // The terminal's own buffer takes the first few kilobytes at once; the rest waits.
  for (std::size_t i = 0; i < 2 * kReplyBacklog / answer.size() && !refused; ++i) {
    // The Result tells whether the command could be sent at all; the bool inside tells whether the
    // answer was taken or refused because of the backlog.
    auto sent = commands.write_reply(answer);
    ASSERT_TRUE(sent) << sent.error().message();
    if (*sent) {
      // The loop offers at most twice the backlog, so it ends even if no answer is refused.
      taken += answer.size();
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused) << taken << " bytes of answers taken for a shell that reads nothing";
  // Answers that went straight into the terminal count as taken without waiting, so the bound
  // allows 262,144 bytes on top of the backlog.
  EXPECT_LE(taken, kReplyBacklog + (256u << 10));
  // What the user types is never dropped for the backlog.
  EXPECT_TRUE(commands.write("typed"));
}

TEST_F(PtySessionTest, PtyWriterLogsFailuresAndSendsNoEmptyWrites) {
  std::vector<std::string> records;
  kelmora_common::set_log_sink_for_testing([&](std::string_view r) { records.emplace_back(r); });
  PtySpawnConfig config = config_for(shell_path("bash"));
  config.extra_args = {"-c", "exit 0"};
  Shell shell(std::move(config));
  ASSERT_TRUE(shell.ok());
  // An empty write to a session that still exists must leave no record.
  PtyWriter::write(shell.session().commands(), "");
  ASSERT_EQ(shell.wait_exit(), 0u);
  // The stream must have ended before the next calls, so that they meet a closed command channel.
  ASSERT_EQ(shell.next_event(), std::nullopt);
  PtyWriter::write(shell.session().commands(), "ls\r");
  PtyWriter::resize(shell.session().commands(), 10, 10);
  PtyWriter::write(shell.session().commands(), "");
  // Removes the sink, which refers to the local `records`.
  kelmora_common::set_log_sink_for_testing(nullptr);
  // Of the four calls, the write of "ls" and the resize are logged. The empty write after the end
  // is not, although the channel is closed.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("PTY write failed: PTY session command channel closed"),
            std::string::npos);
  EXPECT_NE(records[1].find("PTY resize failed: PTY session command channel closed"),
            std::string::npos);
}

// A default-constructed sender has no channel behind it; each command must return the same error
// as after a session's end.
TEST(PtyCommandSender, OneMadeWithoutASessionRefusesEveryCommand) {
  const PtyCommandSender sender;
  for (const auto& result :
       {sender.write("x"), sender.resize(10, 10), sender.notify_interrupt(), sender.shutdown()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "PTY session command channel closed");
  }
}

// Reads the name of each thread of this process from its comm file. A thread that ends during the
// walk may leave an empty name, which matches none of those looked for.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

TEST_F(PtySessionTest, ASessionRunsOnItsThreeNamedThreads) {
  Shell shell(config_for(shell_path("bash")));
  ASSERT_TRUE(shell.ok());
  shell.type("echo 'th''reads'\r");
  ASSERT_TRUE(shell.wait_for("threads"));
  // Typed input goes straight to the terminal while nothing waits for the writer thread,
  // so on a busy machine that thread may not have run far enough to name itself yet.
  std::vector<std::string> missing;
  std::vector<std::string> names;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  do {
    // `missing` is empty on the first pass, so the pause comes only before a repeat.
    if (!missing.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    missing.clear();
    names = thread_names();
    for (const char* name : {"kelmora-pty-event-loop", "kelmora-pty-unblocked-reader",
                             "kelmora-pty-unblocked-writer"}) {
      // Linux keeps at most 15 characters of a thread name and these are longer, so the list is
      // compared with what os_thread_name() makes of them.
      if (std::find(names.begin(), names.end(), kelmora_common::os_thread_name(name)) ==
          names.end())
        missing.emplace_back(name);
    }
  } while (!missing.empty() && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(missing.empty()) << "no thread named " << ::testing::PrintToString(missing)
                               << " among " << ::testing::PrintToString(names);
  ASSERT_TRUE(shell.session().shutdown());
}

// An end whose status is lost is told as a failed wait, not as a clean exit with 0.
TEST_F(PtySessionTest, AnEndWhoseStatusCannotBeReadIsReportedAsAFailedWait) {
  // With SIGCHLD ignored the kernel reaps the shell itself and its status is lost.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  // The disposition belongs to the whole process, so the old one is saved here and put back before
  // any later ASSERT can leave the test.
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
  PtySpawnConfig config = config_for(shell_path("bash"));
  config.extra_args = {"-c", "exit 5"};
  Shell shell(std::move(config));
  // Waits for the event while SIGCHLD is still ignored, so the shell's end falls inside that
  // period. A failed spawn gives nullopt and still reaches the line that restores the signal.
  const auto end = shell.ok() ? shell.next_event() : std::nullopt;
  ::sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_TRUE(end.has_value()) << "no event";
  const auto* failed = std::get_if<event::Error>(&*end);
  ASSERT_NE(failed, nullptr) << "not a failure";
  // The text is the system's message for ECHILD, which a wait gives when the kernel has already
  // discarded the child.
  EXPECT_EQ(failed->message, "wait for the shell: No child processes");
  EXPECT_EQ(shell.next_event(), std::nullopt);
}

TEST_F(PtySessionTest, ManySessionsLeaveNoThreadsOrDescriptorsBehind) {
  // Threads of earlier tests may still be ending, so both baselines wait for the counts to settle.
  const std::size_t fds_before = settled_count("/proc/self/fd");
  const std::size_t threads_before = settled_count("/proc/self/task");
  for (int i = 0; i < 12; ++i) {
    {
      Shell shell(config_for(shell_path(i % 2 == 0 ? "bash" : "zsh")));
      ASSERT_TRUE(shell.ok());
      // Sessions 0, 3, 6 and 9 run a command first, two in bash and two in zsh. The others are
      // shut down right after the spawn, perhaps while the shell is still starting.
      if (i % 3 == 0) {
        shell.type("echo 'lo''op'\r");
        ASSERT_TRUE(shell.wait_for("loop"));
      }
      ASSERT_TRUE(shell.session().shutdown());
      EXPECT_EQ(shell.next_event(), std::nullopt);
      // The end of the stream has to be confirmed before descriptors are counted, since the loop
      // closes the terminal ahead of it.
      ASSERT_TRUE(shell.stream_ended());
    }
    // The loop closed the terminal before its stream ended; the handle held the rest.
    EXPECT_EQ(count_entries("/proc/self/fd"), fds_before) << "session " << i;
  }
  // Event-loop threads are detached and end right after closing their stream.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Detached threads cannot be joined, so the count is polled until it is back at the baseline or
  // 30 s have passed.
  while (count_entries("/proc/self/task") > threads_before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(count_entries("/proc/self/task"), threads_before);
}

}  // namespace
}  // namespace kelmora_pty
