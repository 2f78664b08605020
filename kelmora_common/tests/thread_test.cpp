#include "kelmora_common/thread.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <set>

namespace kelmora_common {
namespace {

std::string comm_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(Thread, OsNameFitsAndFullNameStaysReadable) {
  std::string full;
  std::string os;
  auto t = spawn_thread("kelmora-sqlite-writer", [&] {
    full = current_thread_name();
    os = comm_of(gettid());
  });
  t.join();
  EXPECT_EQ(full, "kelmora-sqlite-writer");
  EXPECT_LE(os.size(), kOsThreadNameMax);
  EXPECT_EQ(os, os_thread_name("kelmora-sqlite-writer"));
}

TEST(Thread, ShortNamesKeptAsIs) {
  auto t = spawn_thread("mcp-runtime", [&] { EXPECT_EQ(comm_of(gettid()), "mcp-runtime"); });
  t.join();
}

TEST(Thread, DistinctLongNamesGetDistinctOsNames) {
  const std::vector<std::string> names = {
      "kelmora-pty-unblocked-reader", "kelmora-pty-unblocked-writer", "kelmora-pty-event-loop",
      "background-executor-1",        "background-executor-2",        "background-executor-10",
      "kelmora-persistence-init",     "kelmora-persistence-xinit",    "kelmora-persistence-yinit"};
  std::set<std::string> seen_by_os;
  std::latch ready(static_cast<std::ptrdiff_t>(names.size()));
  std::latch done(1);
  std::vector<std::thread> threads;
  std::vector<pid_t> tids(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    threads.push_back(spawn_thread(names[i], [&, i] {
      tids[i] = gettid();
      ready.count_down();
      done.wait();
    }));
  }
  ready.wait();
  for (pid_t tid : tids) {
    std::string os = comm_of(tid);
    EXPECT_LE(os.size(), kOsThreadNameMax);
    seen_by_os.insert(os);
  }
  done.count_down();
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen_by_os.size(), names.size());
}

TEST(Thread, MainThreadIsCalledMain) {
  EXPECT_EQ(current_thread_name(), "main");
}

}  // namespace
// In a child process whose user may run no more processes: exits 0 when the thread comes
// back refused, with its reason.
[[noreturn]] void start_a_thread_the_system_refuses() {
  // Root is not held to the limit; a user without rights is.
  if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(3);
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(4);
  auto refused = try_spawn_thread("refused", [] {});
  if (refused) {
    refused->join();
    std::_Exit(2);
  }
  std::_Exit(refused.error().message().starts_with("start thread refused: ") ? 0 : 1);
}

// A thread the system refuses comes back as an error to a caller that can go on.
TEST(Thread, ARefusedThreadIsAnErrorForTheCallerThatCanGoOn) {
  auto ran = try_spawn_thread("ok", [] {});
  ASSERT_TRUE(ran) << ran.error().message();
  ran->join();
  EXPECT_EXIT(start_a_thread_the_system_refuses(), ::testing::ExitedWithCode(0), "");
}

}  // namespace kelmora_common
