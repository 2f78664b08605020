/*
 * Keeps the answers to "close this window?" and "quit?" prompts in one process-wide state behind a
 * mutex. A window goes from pending to confirmed or back to nothing, and the close path spends the
 * confirmation with take_confirmed. A quit has its own one-shot flag, and spending it lets every
 * later window close through.
 */
#include "kelmora/terminal/view/close_confirmation.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace kelmora::terminal::view::close_confirmation {
namespace {

struct CloseConfirmationState {
  std::mutex mutex;
  std::set<WindowId> pending;
  std::set<WindowId> confirmed;
  bool quit_confirmed = false;
  bool quitting = false;  // a confirmed quit is under way: its window closes pass
};

// A function-local static is built once, on first use, even when several threads get here
// together.
CloseConfirmationState& close_state() {
  static CloseConfirmationState state;
  return state;
}

}  // namespace

void mark_pending(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  s.pending.insert(window);
}

bool pending(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  return s.pending.contains(window);
}

void confirm(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  s.pending.erase(window);
  s.confirmed.insert(window);
}

void cancel(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  s.pending.erase(window);
  s.confirmed.erase(window);
}

bool take_confirmed(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  // The erase runs first, so a window's own confirmation is used up even during a quit.
  return s.confirmed.erase(window) > 0 || s.quitting;
}

void forget(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  s.pending.erase(window);
  s.confirmed.erase(window);
}

void confirm_quit() {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  s.pending.clear();
  s.quit_confirmed = true;
}

bool take_quit_confirmed() {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  // Reading also clears the flag, so one confirmation allows one quit.
  if (!std::exchange(s.quit_confirmed, false)) return false;
  s.quitting = true;
  return true;
}

}  // namespace kelmora::terminal::view::close_confirmation
