#include "kelmora_common/thread.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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
}  // namespace kelmora_common
