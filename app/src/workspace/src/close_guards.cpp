#include "workspace/close_guards.hpp"

#include <string>
#include <utility>
#include <vector>

#include "kelmora/terminal/view/popups/close_confirmation.hpp"
#include "pembraui_core/core/window_manager.hpp"
#include "workspace/root_views.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;
namespace confirmation = terminal::view::close_confirmation;

std::optional<core::ViewHandle<WorkspaceView>> workspace_of(core::AppContext& cx,
                                                            core::WindowId window) {
  const auto* w = cx.window(window);
  if (w == nullptr || !w->root_view) return std::nullopt;
  if (auto workspace = w->root_view->downcast<WorkspaceView>()) return *workspace;
  auto root = w->root_view->downcast<RootView>();
  if (!root) return std::nullopt;
  const RootView* view = cx.read_view(*root);
  if (view == nullptr) return std::nullopt;
  return view->workspace_view();
}

// Puts the question to `window` when one of its panes runs a command, an agent's
// background task or an agent request still at work: its panes draw it.
bool ask_in(core::AppContext& cx, core::WindowId window, bool quit) {
  auto ws = workspace_of(cx, window);
  if (!ws) return false;
  const WorkspaceView* view = cx.read_view(*ws);
  if (view == nullptr) return false;
  std::vector<std::string> turns = view->panes_with_running_agent_turns(cx);
  if (turns.empty() && !view->running_work_in_window(cx)) return false;
  confirmation::mark_pending(window, quit, std::move(turns));
  if (auto stand_in = view->close_question_stand_in(cx)) {
    confirmation::set_stand_in(window, std::move(*stand_in));
  }
  cx.invalidate_window_views(window);
  return true;
}

void end_work_in(core::AppContext& cx, core::WindowId window) {
  if (auto ws = workspace_of(cx, window)) {
    cx.update_view(
        *ws, [](WorkspaceView& v, WorkspaceView::Context& vcx) { v.end_pane_work(vcx.app()); });
  }
}

}  // namespace

bool guard_window_close(core::WindowId window, core::AppContext& cx) {
  // The user's "close" answered this window's question, for this one close; any other
  // window, and any later close, asks again.
  const bool confirmed = confirmation::take_confirmed(window);
  if (!confirmed) {
    if (confirmation::pending(window)) return true;
    if (ask_in(cx, window, false)) {
      // The question takes the keys: the window being closed gets the focus.
      cx.window_manager().focus_window(window);
      return true;
    }
  }
  confirmation::forget(window);
  if (confirmed) end_work_in(cx, window);
  // The layout as the last window leaves it: its pending saves die with it.
  const auto windows = cx.window_ids();
  if (windows.size() == 1 && windows.front() == window) {
    if (auto ws = workspace_of(cx, window)) {
      if (const WorkspaceView* view = cx.read_view(*ws)) view->save_session(cx);
    }
  }
  return false;
}

bool guard_app_quit(core::AppContext& cx) {
  if (const auto asked = confirmation::take_quit_confirmed()) {
    for (const auto window : cx.window_ids()) end_work_in(cx, window);
    if (auto ws = workspace_of(cx, *asked)) {
      if (const WorkspaceView* view = cx.read_view(*ws)) view->save_session(cx);
    }
    return false;
  }
  for (const auto window : cx.window_ids()) {
    if (confirmation::pending(window)) return true;
  }
  // The registry covers commands only; an agent's background task is found in its window.
  for (const auto window : cx.window_ids()) {
    if (ask_in(cx, window, true)) {
      // A quit can come while the program is hidden or behind others: it comes forward,
      // the window used last on top, so the question is seen.
      cx.window_manager().activate_most_recent_window();
      return true;
    }
  }
  return false;
}

}  // namespace kelmora::workspace
