/*
 * Builds the root views that windows open on. Each creates one child view in its constructor,
 * through the context it is given, and its render only returns an element naming that child by id,
 * so the child draws the content.
 */
#include "workspace/root_views.hpp"

#include <memory>

#include "kelmora_common/paths.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "workspace/terminal_panes.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;

core::ElementBox fill_with(core::EntityId view) {
  return std::make_unique<pembraui_core::elements::ChildView>(view);
}

}  // namespace

RootView::RootView(Workspace workspace, Context& cx)
    : workspace_(workspace),
      workspace_view_(
          cx.add_view<WorkspaceView>([workspace, cell = active_pane_](WorkspaceView::Context& wcx) {
            WorkspaceView::Seed seed;
            // Only Restored reads the saved session; any other value keeps the seed's default,
            // while the writer is set either way.
            if (workspace == Workspace::Restored)
              seed.restored = kelmora_persistence::restored_session();
            seed.writer = kelmora_persistence::persistence_writer();
            return std::make_unique<WorkspaceView>(std::move(seed), cell, wcx);
          })) {}

core::ElementBox RootView::render(core::ViewContextBase&) {
  return fill_with(workspace_view_.id());
}

DevTerminalRoot::DevTerminalRoot(Context& cx)
    : terminal_(add_terminal_pane(cx, kelmora_common::paths::home_dir(), std::nullopt)) {}

core::ElementBox DevTerminalRoot::render(core::ViewContextBase&) {
  return fill_with(terminal_.id());
}

}  // namespace kelmora::workspace
