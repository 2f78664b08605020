// A child in the sandbox against the real kernel: it reads what it was granted and nothing
// else, writes only where it was granted, runs programs only from where it was granted,
// opens no socket, and a rule the kernel refuses stops the start instead of running the
// child free.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelmora_common/files.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "platform/command_sandbox.hpp"

namespace kelmora::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own home holding a readable project_ folder, a writable scratch_ folder and a
// secret.txt that lies outside both. A script can therefore only reach the secret if the rules let
// through more than grants() names.
class CommandSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = CommandSandbox::probe();
    // GTEST_SKIP in SetUp also keeps the test body from running, so a kernel without the needed
    // support reports skipped tests, not failed ones.
    if (!sandbox_->available()) GTEST_SKIP() << sandbox_->description();
    project_ = home_.home() / "project";
    scratch_ = home_.home() / "scratch";
    fs::create_directories(project_);
    fs::create_directories(scratch_);
    ASSERT_TRUE(kelmora_common::write_file_atomically(project_ / "readme.txt", "inside\n", 0644));
    // The file belongs to the user running the tests, so mode 0600 alone would let the child read
    // it. A refusal has to come from the sandbox.
    ASSERT_TRUE(kelmora_common::write_file_atomically(home_.home() / "secret.txt", "key\n", 0600));
  }

  // project_ is granted for reading only, so writes there must fail. The program folders stand
  // under run alone and scratch_ under write alone, yet the cases below list /usr/bin/env and read
  // back a file in scratch_: both kinds of grant include reading.
  SandboxGrants grants() const {
    SandboxGrants g;
    g.read = {project_, "/etc", "/proc"};
    g.run = {"/usr", "/bin", "/lib", "/lib64"};
    g.write = {scratch_, "/dev/null"};
    return g;
  }

  // `script` run by bash in the sandbox of `g`, in the project folder.
  kelmora_common::ProcessOutput run(const std::string& script, const SandboxGrants& g) {
    // The confinement names its ruleset by descriptor number, so rules stays in scope until
    // run_process has returned.
    auto rules = sandbox_->prepare(g);
    EXPECT_TRUE(rules) << rules.error().message();
    kelmora_common::SpawnOptions options;
    options.argv = {"/bin/bash", "-c", script};
    options.cwd = project_;
    options.new_session = true;
    options.confinement = rules->confinement();
    auto out = kelmora_common::run_process(std::move(options), {}, std::chrono::seconds(60));
    // ASSERT macros return nothing and cannot be used in a function with a result, so a failed
    // start is recorded here and the caller goes on with an empty output.
    EXPECT_TRUE(out) << out.error().message();
    return out.value_or(kelmora_common::ProcessOutput{});
  }

  kelmora_common::testing::TempHome home_;
  std::shared_ptr<const CommandSandbox> sandbox_;
  fs::path project_, scratch_;
};

TEST_F(CommandSandboxTest, ReadsWritesAndRunsOnlyWhereGranted) {
  struct Case {
    std::string script;
    bool allowed;
  };
  const std::string secret = (home_.home() / "secret.txt").native();
  const std::string scratch = scratch_.native();
  // Relative names resolve in project_, the working folder. The refused scripts each try another
  // way to change it: create, remove, rename, link, mode, times, size. In the last one the copy
  // into scratch_ is permitted and only starting the copy is refused, since a write grant does not
  // include running.
  const Case cases[] = {
      {"cat readme.txt", true},
      {"ls -la /usr/bin/env", true},
      {"echo hi > " + scratch + "/made.txt && cat " + scratch + "/made.txt", true},
      {"echo gone > /dev/null", true},
      {"cat " + secret, false},
      {"ls " + home_.home().native(), false},
      {"echo changed > readme.txt", false},
      {"touch new.txt", false},
      {"mkdir sub", false},
      {"rm readme.txt", false},
      {"mv readme.txt moved.txt", false},
      {"ln -s readme.txt link", false},
      {"chmod 600 readme.txt", false},
      {"touch -d 2001-01-01 readme.txt", false},
      {"truncate -s 0 readme.txt", false},
      {"cp /bin/true " + scratch + "/t && " + scratch + "/t", false},
  };
  for (const auto& c : cases) {
    const auto out = run(c.script, grants());
    EXPECT_EQ(out.status.success(), c.allowed)
        << c.script << "\nstdout: " << out.out << "\nstderr: " << out.err;
    // A nonzero exit could also come from a mistyped script, so the error text must show that the
    // kernel refused the access.
    if (!c.allowed) {
      EXPECT_TRUE(out.err.find("Permission denied") != std::string::npos ||
                  out.err.find("Operation not permitted") != std::string::npos)
          << c.script << ": " << out.err;
    }
  }
  // The cases share one project folder, so this also catches a script that exited with an error
  // after it had already changed something.
  EXPECT_EQ(*kelmora_common::read_file(project_ / "readme.txt"), "inside\n");
  EXPECT_FALSE(fs::exists(project_ / "new.txt"));
  EXPECT_FALSE(fs::exists(project_ / "sub"));
}

TEST_F(CommandSandboxTest, OpensNoSocketAndReachesNoListener) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one, and getsockname below reads back
  // which.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  // /dev/tcp and /dev/udp are redirections that bash itself turns into sockets, not files. The
  // third script only creates a Unix socket, so it needs no address.
  for (const std::string& script :
       {"echo hello > /dev/tcp/127.0.0.1/" + std::to_string(port),
        "echo hello > /dev/udp/127.0.0.1/" + std::to_string(port),
        std::string("/usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX)'")}) {
    const auto out = run(script, grants());
    EXPECT_FALSE(out.status.success()) << script << ": " << out.out << out.err;
  }
  // With a timeout of 0 poll returns at once; a result of 0 means that no connection is waiting in
  // the listener's queue.
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 0) << "a connection reached the listener";
  ::close(listener);
}

TEST_F(CommandSandboxTest, KeepsSignalsInside) {
  // The description is the only sign of this ability, so the test depends on the word "signals"
  // appearing in it.
  if (sandbox_->description().find("signals") == std::string::npos) {
    GTEST_SKIP() << "this kernel cannot keep signals inside: " << sandbox_->description();
  }
  // The target starts without confinement and under the same user, so ordinary permissions would
  // let the kill through.
  kelmora_common::SpawnOptions outside;
  outside.argv = {"sleep", "60"};
  auto target = kelmora_common::spawn_process(outside);
  ASSERT_TRUE(target) << target.error().message();
  const auto out = run("kill -TERM " + std::to_string(target->pid()), grants());
  EXPECT_FALSE(out.status.success()) << out.err;
  // The outer result says whether the query worked; the inner optional is filled once the process
  // has ended.
  auto still = target->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "the process outside the sandbox was stopped";
}

TEST_F(CommandSandboxTest, AMissingGrantIsLeftOutAndARefusedRuleStopsTheStart) {
  auto g = grants();
  // This path is never created. Preparing the rules must pass over it and still apply the other
  // grants.
  g.read.push_back(home_.home() / "not-there");
  EXPECT_TRUE(run("cat readme.txt", g).status.success());

  kelmora_common::SpawnOptions options;
  options.argv = {"/bin/true"};
  kelmora_common::ChildConfinement broken;
  broken.landlock_ruleset = 1000;  // no such descriptor
  options.confinement = broken;
  // The child fails before /bin/true starts, and the failure comes back as the error of
  // spawn_process, not as an exit status.
  auto child = kelmora_common::spawn_process(options);
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().message().find("enter the Landlock domain"), std::string::npos)
      << child.error().message();
}

// This is a plain TEST without the fixture, so it also runs on kernels where the others are
// skipped.
TEST(CommandSandboxUnavailable, SaysWhyAndPreparesNothing) {
  auto sandbox = CommandSandbox::unavailable("the kernel has no Landlock");
  EXPECT_FALSE(sandbox->available());
  EXPECT_NE(sandbox->description().find("the kernel has no Landlock"), std::string::npos);
  // Even empty grants give an error, so a caller cannot mistake an unavailable sandbox for one
  // with nothing to enforce.
  auto rules = sandbox->prepare({});
  ASSERT_FALSE(rules);
  EXPECT_NE(rules.error().message().find("not confined"), std::string::npos);
}

}  // namespace
}  // namespace kelmora::platform
