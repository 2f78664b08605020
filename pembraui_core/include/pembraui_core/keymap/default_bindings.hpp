#pragma once

// The built-in key bindings: workspace shortcuts (tabs, windows, splits, settings) that
// apply in the workspace view and in a terminal view inside it, and the terminal view's
// clipboard keys. The workspace and terminal views handle these action types.

#include <cstdint>
#include <string_view>
#include <vector>

#include "pembraui_core/keymap/keymap.hpp"

namespace pembraui_core::keymap {

struct WorkspaceAction {
  enum class Kind : std::uint8_t {
    NewTab,
    NewWindow,
    NewAgentTab,
    CloseActive,
    SplitActiveTabVertical,
    SplitActiveTabHorizontal,
    SwitchTabPrev,
    SwitchTabNext,
    OpenSettings,
  };
  Kind kind = Kind::NewTab;
  std::string_view debug_text() const;
  friend bool operator==(const WorkspaceAction&, const WorkspaceAction&) = default;
};

struct TerminalAction {
  enum class Kind : std::uint8_t { Copy, Paste };
  Kind kind = Kind::Copy;
  std::string_view debug_text() const;
  friend bool operator==(const TerminalAction&, const TerminalAction&) = default;
};

// The built-in bindings in the order they are added.
std::vector<Binding> default_bindings();

// Adds the built-in bindings to the application's keymap (one add, which cancels any
// pending chord).
void install_default_bindings(core::AppContext& app);

}  // namespace pembraui_core::keymap
