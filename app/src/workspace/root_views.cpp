#include "workspace/root_views.hpp"

#include <filesystem>
#include <memory>
#include <optional>

#include "kelmora_common/paths.hpp"
#if KELMORA_PANE_AGENTS
#include "kelmora/terminal/view/agent_controller_port.hpp"
#endif
#include "pembraui_core/elements/positions.hpp"

namespace kelmora::workspace {
namespace {

namespace core = pembraui_core::core;
using terminal::view::TerminalView;

// A new pane in the home folder with the configured shell and an agent controller of
// its own; fonts and the input editor come from the application's singletons, and the
// pane focuses its own editor.
template <typename Root>
core::ViewHandle<TerminalView> add_terminal_pane(core::ViewContext<Root>& cx) {
  return cx.template add_view<TerminalView>([](TerminalView::Context& tcx) {
    const std::filesystem::path cwd = kelmora_common::paths::home_dir();
    terminal::view::TerminalViewParts parts;
#if KELMORA_PANE_AGENTS
    parts.agent = terminal::view::pane_agent_port(tcx, cwd);
#endif
    return std::make_unique<TerminalView>(cwd, std::nullopt, std::move(parts), tcx);
  });
}

core::ElementBox fill_with(const core::ViewHandle<TerminalView>& pane) {
  return std::make_unique<pembraui_core::elements::ChildView>(pane.id());
}

}  // namespace

RootView::RootView(Workspace workspace, Context& cx)
    : workspace_(workspace), terminal_(add_terminal_pane(cx)) {}

core::ElementBox RootView::render(core::ViewContextBase&) {
  return fill_with(terminal_);
}

DevTerminalRoot::DevTerminalRoot(Context& cx) : terminal_(add_terminal_pane(cx)) {}

core::ElementBox DevTerminalRoot::render(core::ViewContextBase&) {
  return fill_with(terminal_);
}

}  // namespace kelmora::workspace
