/*
 * Finds the terminal pane that automation commands act on, starting from the window with the
 * lowest id whose root is a RootView or a DevTerminalRoot. first_pane asks that root for its
 * terminal() afresh on each call. first_built_pane returns a locator that searches the tabs once
 * through first_tab_pane and then keeps to the pane it found.
 */
#include "automation/first_pane.hpp"

#include <algorithm>
#include <memory>

#include "workspace/root_views.hpp"
#include "workspace/workspace_view.hpp"

namespace kelmora::automation {

namespace core = pembraui_core::core;
using PaneHandle = core::ViewHandle<terminal::view::TerminalView>;

namespace {

// The root view of the first window, in id order, that is an ordinary window's or the
// development terminal's.
std::optional<core::AnyViewHandle> first_root(core::AppContext& cx) {
  // Sorted so that the choice does not hang on the order in which window_ids() lists the windows.
  auto ids = cx.window_ids();
  std::sort(ids.begin(), ids.end());
  for (const auto id : ids) {
    const auto* window = cx.window(id);
    if (window == nullptr || !window->root_view) continue;
    if (window->root_view->downcast<workspace::RootView>() ||
        window->root_view->downcast<workspace::DevTerminalRoot>()) {
      return window->root_view;
    }
  }
  return std::nullopt;
}

// The pane of the window's first terminal tab: the one its workspace built first.
std::optional<PaneHandle> first_tab_pane(core::AppContext& cx, const core::AnyViewHandle& root) {
  if (auto dev = root.downcast<workspace::DevTerminalRoot>()) {
    if (const auto* view = cx.read_view(*dev)) return view->terminal();
    return std::nullopt;
  }
  auto ordinary = root.downcast<workspace::RootView>();
  if (!ordinary) return std::nullopt;
  const auto* view = cx.read_view(*ordinary);
  // While onboarding is shown the window has no workspace yet.
  const auto* workspace = view ? cx.read_view(view->workspace_view()) : nullptr;
  if (workspace == nullptr) return std::nullopt;
  for (const auto& tab : workspace->model().tabs) {
    if (tab.content != workspace::TabContent::Terminal) continue;
    // The first terminal tab decides: if pane() has nothing for it, later tabs are not tried.
    return workspace->pane(tab.view);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PaneHandle> first_pane(core::AppContext& cx) {
  using workspace::DevTerminalRoot;
  using workspace::RootView;
  auto root = first_root(cx);
  if (!root) return std::nullopt;
  if (auto ordinary = root->downcast<RootView>()) {
    if (const auto* view = cx.read_view(*ordinary)) return view->terminal();
  }
  if (auto dev = root->downcast<DevTerminalRoot>()) {
    if (const auto* view = cx.read_view(*dev)) return view->terminal();
  }
  return std::nullopt;
}

PaneLocator first_built_pane() {
  auto pinned =
      std::make_shared<std::optional<core::WeakViewHandle<terminal::view::TerminalView>>>();
  // Copies of this locator share one pin through the shared_ptr, so the pane found by one copy
  // holds for them all.
  return [pinned](core::AppContext& cx) -> std::optional<PaneHandle> {
    // Once pinned, no other pane is ever searched for, whatever upgrade gives.
    if (*pinned) return cx.upgrade(**pinned);
    auto root = first_root(cx);
    if (!root) return std::nullopt;
    auto pane = first_tab_pane(cx, *root);
    // Weak, so the pin does not keep the pane alive. A search that finds nothing pins nothing, and
    // the next call searches again.
    if (pane) *pinned = core::WeakViewHandle<terminal::view::TerminalView>(*pane);
    return pane;
  };
}

}  // namespace kelmora::automation
