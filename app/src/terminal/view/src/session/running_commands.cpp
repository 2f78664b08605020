/*
 * Keeps one process-wide map from pane id to the command running there, behind a mutex; setting an
 * empty command erases the pane's entry, and readers get a copy they can walk without the lock.
 */
#include "kelmora/terminal/view/session/running_commands.hpp"

#include <mutex>

namespace kelmora::terminal::view {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::string> commands;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void set_running_command(const std::string& pane_id, std::optional<std::string> command) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (command) {
    r.commands.insert_or_assign(pane_id, std::move(*command));
  } else {
    r.commands.erase(pane_id);
  }
}

std::map<std::string, std::string> running_commands() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.commands;
}

}  // namespace kelmora::terminal::view
