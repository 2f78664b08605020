#pragma once

// How the application builds a terminal pane: the history pop-up over the session
// database, the attachment file chooser, the sign-in hooks and, where the agent stack is
// built, an agent controller of its own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::workspace {

terminal::view::TerminalViewParts terminal_pane_parts(terminal::view::TerminalView::Context& tcx,
                                                      const std::filesystem::path& cwd);

// A new pane, a child of the view of `cx`, in `cwd` with `shell` (none: the configured
// one); the pane focuses its own editor.
template <typename Parent>
pembraui_core::core::ViewHandle<terminal::view::TerminalView> add_terminal_pane(
    pembraui_core::core::ViewContext<Parent>& cx, std::filesystem::path cwd,
    std::optional<std::string> shell) {
  return cx.template add_view<terminal::view::TerminalView>(
      [cwd = std::move(cwd), shell = std::move(shell)](terminal::view::TerminalView::Context& tcx) {
        return std::make_unique<terminal::view::TerminalView>(cwd, shell,
                                                              terminal_pane_parts(tcx, cwd), tcx);
      });
}

}  // namespace kelmora::workspace
