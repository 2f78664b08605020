/*
 * Checks how later starts of the program pass one line to the start that is already running, over
 * a Unix stream socket. The pure helpers that build and clean that line are checked alone. The
 * listener is then driven in this process through raw client connections, with a channel carrying
 * what it accepts. Tests where several processes compete run a peer program, which reports on its
 * standard output and stays alive until its standard input closes. The remaining cases concern the
 * socket file itself: left stale, replaced by another, with too long a path, or approached by
 * another user.
 */
#include "workspace/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "kelmora_common/files.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::workspace {
namespace {

using namespace std::chrono_literals;
using kelmora_common::testing::TempHome;

TEST(SingleInstance, MessageOfASecondStart) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "NEWWINDOW\n"},
      {{"kelmora://auth?x=1"}, "kelmora://auth?x=1\n"},
      {{"kelmora://"}, "kelmora://\n"},  // exactly 10 bytes is a link
      {{"kelmora:/"}, "NEWWINDOW\n"},
      {{"KELMORA://auth"}, "NEWWINDOW\n"},  // the scheme is case-sensitive
      {{"/home/u/file.txt"}, "NEWWINDOW\n"},
      {{"/x", "kelmora://later"}, "NEWWINDOW\n"},  // only the first argument counts
  };
  for (const auto& c : cases) EXPECT_EQ(instance_message(c.args), c.message);
}

TEST(SingleInstance, CleansTrailingLineEnds) {
  EXPECT_EQ(clean_instance_line("kelmora://a\r\n"), "kelmora://a");
  // Repeated carriage returns all go once the line feed behind them is off.
  EXPECT_EQ(clean_instance_line("NEWWINDOW\r\r\n"), "NEWWINDOW");
  EXPECT_EQ(clean_instance_line("NEWWINDOW\n\n"), "NEWWINDOW");
  EXPECT_EQ(clean_instance_line("as it stands"), "as it stands");
  // Line feeds go first, then carriage returns: a CR before trailing LFs only.
  EXPECT_EQ(clean_instance_line("x\n\r"), "x\n");
}

// Sends raw bytes to the socket as a client and closes.
void send_raw(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // The fatal assertion returns from this helper only, so the calling test carries on and fails
  // again at its own checks.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::size_t done = 0;
  // A stream socket may take only part of the bytes, so the rest is sent from where the last call
  // stopped.
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a connection the listener has already closed into an error
    // return. Without it SIGPIPE would end the whole test program.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

TEST(SingleInstance, ListenerDeliversFirstLineOfEachConnection) {
  TempHome home;
  auto path = instance_socket_path();
  auto [tx, rx] = kelmora_common::make_channel<std::string>();
  auto role = acquire_single_instance(path, "NEWWINDOW\n", std::move(tx));
  ASSERT_TRUE(role) << role.error().message();
  ASSERT_TRUE(std::holds_alternative<BecamePrimary>(*role));

  send_raw(path, "kelmora://one\r\nsecond line ignored\n");
  send_raw(path, "\n");                                     // empty: nothing
  send_raw(path, std::string("bad \xff utf8\n"));           // not UTF-8: dropped
  send_raw(path, std::string(kMaxInstanceLine + 10, 'a'));  // over the cap: dropped
  // Closing the connection ends this line in place of a line feed. Being sent last, it also marks
  // the end of the inputs: receiving it directly after the first link shows that the three between
  // them delivered nothing.
  send_raw(path, "no line feed");
  EXPECT_EQ(rx.recv_for(10s), "kelmora://one");
  EXPECT_EQ(rx.recv_for(10s), "no line feed");
  EXPECT_EQ(rx.try_recv().error(), kelmora_common::TryRecvError::Empty);
}

std::filesystem::path peer_program() {
  const char* p = std::getenv("INSTANCE_PEER");
  return p ? p : "instance_peer";
}

TEST(SingleInstance, SecondProcessHandsOverAndExitsZero) {
  TempHome home;
  auto path = home.runtime() / "kelmora" / "instance.sock";
  // The pipe on standard input keeps this peer running until the test closes it. Inherited
  // standard error puts the peer's own complaints in the test's output.
  auto first = kelmora_common::spawn_process({.argv = {peer_program().string(), path.string()},
                                              .in = kelmora_common::Stdio::Pipe,
                                              .err = kelmora_common::Stdio::Inherit});
  ASSERT_TRUE(first) << first.error().message();

  // Reads one byte at a time so that nothing of the following line is swallowed. Each wait is
  // limited to 10 s, and a timeout or end of output returns what has come so far, so the
  // comparison fails instead of hanging.
  auto read_line = [&]() {
    std::string line;
    char c;
    pollfd p{first->stdout_pipe().get(), POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(p.fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  ASSERT_EQ(read_line(), "primary");

  for (auto [arg, expected] :
       {std::pair{"", "NEWWINDOW"}, std::pair{"kelmora://auth?code=1", "kelmora://auth?code=1"}}) {
    std::vector<std::string> argv = {peer_program().string(), path.string()};
    // The empty string stands for a start without arguments and is left out, not passed on as an
    // empty argument.
    if (*arg) argv.emplace_back(arg);
    auto second = kelmora_common::run_process({.argv = argv}, {}, 20s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status.code, 0) << second->err;
    EXPECT_EQ(read_line(), expected);
  }
  // Must come before the wait, since the peer ends only once its input is closed.
  first->stdin_pipe().reset();
  EXPECT_TRUE(first->wait()->success());
}

TEST(SingleInstance, StaleSocketFileIsReplaced) {
  TempHome home;
  auto path = instance_socket_path();
  {
    auto [tx, rx] = kelmora_common::make_channel<std::string>();
    // bind creates the socket file but not its folder.
    ASSERT_TRUE(kelmora_common::create_dirs(path.parent_path(), 0700));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, nobody listens: a crashed instance
  }
  auto [tx, rx] = kelmora_common::make_channel<std::string>();
  auto role = acquire_single_instance(path, "NEWWINDOW\n", std::move(tx));
  ASSERT_TRUE(role) << role.error().message();
  EXPECT_TRUE(std::holds_alternative<BecamePrimary>(*role));
}

// Starts of the program racing for a socket file left by a crash: exactly one takes it
// over and the others hand over to it; the socket goes when that one ends.
TEST(SingleInstance, RacingStartsOverAStaleSocketMakeOnePrimaryThatRemovesItAtExit) {
  TempHome home;
  auto path = home.runtime() / "kelmora" / "instance.sock";
  ASSERT_TRUE(kelmora_common::create_dirs(path.parent_path(), 0700));
  for (int round = 0; round < 5; ++round) {
    {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, path.c_str());
      // Also checks the round before: bind fails if the path still exists.
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
    }
    std::vector<kelmora_common::Child> peers;
    for (int i = 0; i < 4; ++i) {
      auto peer = kelmora_common::spawn_process({.argv = {peer_program().string(), path.string()},
                                                 .in = kelmora_common::Stdio::Pipe,
                                                 .err = kelmora_common::Stdio::Inherit});
      ASSERT_TRUE(peer) << peer.error().message();
      peers.push_back(std::move(*peer));
    }
    // The primary prints "primary" and waits; each other start hands over and exits 0.
    // Every start has decided before the primary is let go.
    int primaries = 0;
    for (auto& peer : peers) {
      std::string first;
      char c;
      pollfd p{peer.stdout_pipe().get(), POLLIN, 0};
      while (::poll(&p, 1, 20000) > 0 && ::read(p.fd, &c, 1) == 1 && c != '\n') first += c;
      // A start that handed over ends without this word, so its output closes and it is not
      // counted.
      if (first == "primary") ++primaries;
    }
    // Kept apart from the reading loop: a primary released there could remove its socket while a
    // slower peer was still starting, and that peer would become a second primary.
    for (auto& peer : peers) {
      peer.stdin_pipe().reset();
      auto status = peer.wait();
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(status->success())
          << "round " << round << ": exit code " << status->code << ", signal " << status->signal;
    }
    EXPECT_EQ(primaries, 1) << "round " << round;
    // symlink_status does not follow links, so even a dangling link would count as left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << round;
  }
}

TEST(SingleInstance, AtExitOnlyTheOwnSocketIsRemoved) {
  TempHome home;
  auto path = instance_socket_path();
  auto [tx, rx] = kelmora_common::make_channel<std::string>();
  auto role = acquire_single_instance(path, "NEWWINDOW\n", std::move(tx));
  ASSERT_TRUE(role) << role.error().message();
  const auto primary = std::get<BecamePrimary>(*role);
  // A later start replaced the file (say, after this one was thought dead): it stays.
  std::filesystem::remove(path);
  // Same path, different file: release has to recognise its own socket by more than the name.
  std::ofstream(path) << "";
  release_single_instance(primary);
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
  release_single_instance(primary);  // nothing there: nothing to do
}

TEST(SingleInstance, NeitherBindNorConnectIsAClearError) {
  TempHome home;
  auto [tx, rx] = kelmora_common::make_channel<std::string>();
  // The 200-character folder name alone exceeds what sun_path holds, so no address can be formed
  // for either role.
  auto role = acquire_single_instance(home.root() / std::string(200, 'x') / "instance.sock",
                                      "NEWWINDOW\n", std::move(tx));
  ASSERT_FALSE(role);
  EXPECT_NE(role.error().message().find("path too long"), std::string::npos);
}

TEST(SingleInstance, AnotherUserCannotReachTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  TempHome home;
  auto path = instance_socket_path();
  auto [tx, rx] = kelmora_common::make_channel<std::string>();
  // The returned role is dropped at once, yet the listener must still deliver at the end of the
  // test.
  ASSERT_TRUE(acquire_single_instance(path, "NEWWINDOW\n", std::move(tx)));
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit so that it never runs the rest of the test program. Code 3
    // means the user could not be changed, 0 that it connected, 1 that it was kept out.
    if (::setuid(65534) != 0) _exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // 19 bytes: 10 for the scheme, 8 for the word and the line feed.
      [[maybe_unused]] auto n = ::write(fd, "kelmora://injected\n", 19);
      _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the 0700 folder stops it at connect
  // The owner still gets through, so the child was not merely facing a dead listener. Had its line
  // arrived, it would come out of the channel first.
  send_raw(path, "NEWWINDOW\n");
  EXPECT_EQ(rx.recv_for(10s), "NEWWINDOW");
}

}  // namespace
}  // namespace kelmora::workspace
