#include "automation/first_pane.hpp"

#include <algorithm>

#include "workspace/root_views.hpp"

namespace kelmora::automation {

namespace core = pembraui_core::core;

std::optional<core::ViewHandle<terminal::view::TerminalView>> first_pane(core::AppContext& cx) {
  using workspace::DevTerminalRoot;
  using workspace::RootView;
  auto ids = cx.window_ids();
  std::sort(ids.begin(), ids.end());
  for (const auto id : ids) {
    const auto* window = cx.window(id);
    if (window == nullptr || !window->root_view) continue;
    if (auto root = window->root_view->downcast<RootView>()) {
      if (const auto* view = cx.read_view(*root)) return view->terminal();
    }
    if (auto root = window->root_view->downcast<DevTerminalRoot>()) {
      if (const auto* view = cx.read_view(*root)) return view->terminal();
    }
  }
  return std::nullopt;
}

}  // namespace kelmora::automation
