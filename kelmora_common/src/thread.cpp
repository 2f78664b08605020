#include "kelmora_common/thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "kelmora_common/error.hpp"

namespace kelmora_common {
namespace {

thread_local std::string t_name = (getpid() == gettid()) ? std::string("main") : std::string();

struct NameRegistry {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> short_of;
  std::set<std::string, std::less<>> taken;
};

NameRegistry& registry() {
  static NameRegistry* r = new NameRegistry();
  return *r;
}

std::uint32_t fnv1a(std::string_view s, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

std::string os_thread_name(std::string_view full_name) {
  NameRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.short_of.find(full_name); it != r.short_of.end()) return it->second;

  std::string candidate;
  if (full_name.size() <= kOsThreadNameMax) {
    candidate = std::string(full_name);
  } else {
    // Keep both ends: thread names tend to share a prefix and differ in their tail
    // ("kelmora-pty-unblocked-reader" / "…-writer", "background-executor-3").
    candidate =
        fmt::format("{}~{}", full_name.substr(0, 7), full_name.substr(full_name.size() - 7));
  }
  for (std::uint32_t seed = 0; r.taken.contains(candidate); ++seed) {
    candidate = fmt::format("{}~{:04x}", full_name.substr(0, 10), fnv1a(full_name, seed) & 0xffff);
  }
  r.taken.insert(candidate);
  r.short_of.emplace(std::string(full_name), candidate);
  return candidate;
}

void set_current_thread_name(std::string name) {
  std::string os_name = os_thread_name(name);
  pthread_setname_np(pthread_self(), os_name.c_str());
  t_name = std::move(name);
}

const std::string& current_thread_name() {
  return t_name;
}

Result<std::thread> try_spawn_thread(std::string name, std::move_only_function<void()> fn) {
  std::string step = "start thread " + name;
  try {
    return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
      set_current_thread_name(std::move(name));
      fn();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(Error(step, e.code().message()));
  }
}

std::thread spawn_thread(std::string name, std::move_only_function<void()> fn,
                         std::string_view failure) {
  auto thread = try_spawn_thread(std::move(name), std::move(fn));
  if (!thread) fatal(failure);
  return std::move(*thread);
}

}  // namespace kelmora_common
