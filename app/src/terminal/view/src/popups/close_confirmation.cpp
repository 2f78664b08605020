/*
 * Keeps, for each window, the open question whether to close or quit, and the answer until it is
 * used. mark_pending opens a question, the pane calls fill it in or read it, and confirm,
 * confirm_quit or cancel ends it; the take_ calls then hand a confirmation out. All this lives in
 * one process-wide state, and each public function locks its mutex while using it.
 */
#include "kelmora/terminal/view/popups/close_confirmation.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace kelmora::terminal::view::close_confirmation {
namespace {

struct Question {
  bool quit = false;
  std::optional<std::string> stand_in;
  std::set<std::string, std::less<>> turn_panes;
};

struct CloseConfirmationState {
  std::mutex mutex;
  std::map<WindowId, Question> pending;
  std::set<WindowId> confirmed;
  std::optional<WindowId> quit_confirmed;
  bool quitting = false;  // a confirmed quit is under way: its window closes pass
};

CloseConfirmationState& close_state() {
  static CloseConfirmationState state;
  return state;
}

}  // namespace

void mark_pending(WindowId window, bool quit, std::vector<std::string> turn_panes) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  Question question{quit, std::nullopt, {}};
  for (auto& pane : turn_panes) question.turn_panes.insert(std::move(pane));
  s.pending.insert_or_assign(window, std::move(question));
}

std::size_t agent_turns(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  const auto it = s.pending.find(window);
  return it == s.pending.end() ? 0 : it->second.turn_panes.size();
}

// Lowers the count agent_turns gives; the question stays pending even at 0, and an id that is not
// listed changes nothing.
void turn_ended(WindowId window, std::string_view pane_id) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.pending.find(window); it != s.pending.end()) {
    if (auto pane = it->second.turn_panes.find(pane_id); pane != it->second.turn_panes.end()) {
      it->second.turn_panes.erase(pane);
    }
  }
}

bool pending(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  return s.pending.contains(window);
}

bool pending_quit(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  const auto it = s.pending.find(window);
  return it != s.pending.end() && it->second.quit;
}

void set_stand_in(WindowId window, std::string pane_id) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.pending.find(window); it != s.pending.end()) {
    it->second.stand_in = std::move(pane_id);
  }
}

bool stands_in(WindowId window, std::string_view pane_id) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  const auto it = s.pending.find(window);
  return it != s.pending.end() && it->second.stand_in == pane_id;
}

bool has_stand_in(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  const auto it = s.pending.find(window);
  return it != s.pending.end() && it->second.stand_in.has_value();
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
  // The erase comes first, so the window's own mark is spent even while quitting lets every window
  // pass.
  return s.confirmed.erase(window) > 0 || s.quitting;
}

void forget(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  s.pending.erase(window);
  s.confirmed.erase(window);
}

void confirm_quit(WindowId window) {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  // A quit covers all windows, so every open question goes, not just this window's.
  s.pending.clear();
  s.quit_confirmed = window;
}

std::optional<WindowId> take_quit_confirmed() {
  auto& s = close_state();
  std::lock_guard lock(s.mutex);
  // Hands the window out once: a second call gets nullopt unless confirm_quit ran again.
  std::optional<WindowId> window = std::exchange(s.quit_confirmed, std::nullopt);
  if (window) s.quitting = true;
  return window;
}

}  // namespace kelmora::terminal::view::close_confirmation
