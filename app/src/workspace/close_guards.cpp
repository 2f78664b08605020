#include "workspace/close_guards.hpp"

#include "kelmora/terminal/view/close_confirmation.hpp"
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

// Shows the confirmation in `window` when one of its panes runs a command or an agent's
// background task.
bool ask_in(core::AppContext& cx, core::WindowId window, WorkspaceView::CloseRequest request) {
  auto ws = workspace_of(cx, window);
  if (!ws) return false;
  const WorkspaceView* view = cx.read_view(*ws);
  if (view == nullptr) return false;
  auto command = view->running_work_in_window(cx);
  if (!command) return false;
  confirmation::mark_pending(window);
  cx.update_view(*ws, [&](WorkspaceView& v, WorkspaceView::Context& vcx) {
    v.ask_before_closing(request, std::move(*command), vcx);
  });
  return true;
}

}  // namespace

bool guard_window_close(core::WindowId window, core::AppContext& cx) {
  // The user's "close" answered this window's confirmation, for this one close; any other
  // window, and any later close, asks again.
  if (!confirmation::take_confirmed(window)) {
    if (confirmation::pending(window)) return true;
    if (ask_in(cx, window, WorkspaceView::CloseRequest::Window)) return true;
  }
  confirmation::forget(window);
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
  if (confirmation::take_quit_confirmed()) return false;
  for (const auto window : cx.window_ids()) {
    if (confirmation::pending(window)) return true;
  }
  // The registry covers commands only; an agent's background task is found in its window.
  for (const auto window : cx.window_ids()) {
    if (ask_in(cx, window, WorkspaceView::CloseRequest::Quit)) {
      cx.invalidate_all_windows();
      return true;
    }
  }
  return false;
}

void answer_close_confirmation(core::WindowId window, CloseAnswer answer, bool quit) {
  if (answer == CloseAnswer::Cancel) {
    confirmation::cancel(window);
  } else if (quit) {
    confirmation::confirm_quit();
  } else {
    confirmation::confirm(window);
  }
}

}  // namespace kelmora::workspace
