#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "kelmora_common/error.hpp"

namespace kelmora_common {

// Linux keeps 15 bytes of a thread's name.
inline constexpr std::size_t kOsThreadNameMax = 15;

// Starts `fn` on a new thread named `name`. The full name stays readable from the
// thread itself (current_thread_name); the OS gets a 15-byte form that is distinct
// for distinct full names. Ends the program with `failure` when the system refuses a
// thread.
std::thread spawn_thread(std::string name, std::move_only_function<void()> fn,
                         std::string_view failure = "failed to spawn thread");
// The same, for callers that can go on without the thread: the system's refusal comes
// back as an error, and `fn` is dropped without running.
Result<std::thread> try_spawn_thread(std::string name, std::move_only_function<void()> fn);

// Names the calling thread as spawn_thread does (for threads made elsewhere).
void set_current_thread_name(std::string name);

// The calling thread's full name; "main" for the main thread, else "" when unnamed.
const std::string& current_thread_name();

// The 15-byte OS name given to `full_name` (registering it when new).
std::string os_thread_name(std::string_view full_name);

}  // namespace kelmora_common
