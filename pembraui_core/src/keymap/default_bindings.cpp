#include "pembraui_core/keymap/default_bindings.hpp"

#include <array>

namespace pembraui_core::keymap {

std::string_view WorkspaceAction::debug_text() const {
  static constexpr std::array<std::string_view, 9> kNames = {"NewTab",
                                                             "NewWindow",
                                                             "NewAgentTab",
                                                             "CloseActive",
                                                             "SplitActiveTabVertical",
                                                             "SplitActiveTabHorizontal",
                                                             "SwitchTabPrev",
                                                             "SwitchTabNext",
                                                             "OpenSettings"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view TerminalAction::debug_text() const {
  return kind == Kind::Copy ? "Copy" : "Paste";
}

std::vector<Binding> default_bindings() {
  using W = WorkspaceAction::Kind;
  using T = TerminalAction::Kind;
  const auto workspace = ContextPredicate::either(ContextPredicate::identifier("WorkspaceView"),
                                                  ContextPredicate::identifier("TerminalView"));
  const auto terminal = ContextPredicate::identifier("TerminalView");

  static constexpr std::array<std::pair<std::string_view, W>, 11> kWorkspace = {{
      {"cmdorctrl-t", W::NewTab},
      {"cmdorctrl-n", W::NewWindow},
      {"cmdorctrl-shift-N", W::NewAgentTab},
      {"cmdorctrl-w", W::CloseActive},
      {"cmdorctrl-d", W::SplitActiveTabVertical},
      {"cmdorctrl-shift-D", W::SplitActiveTabHorizontal},
      {"cmdorctrl-shift-{", W::SwitchTabPrev},
      {"cmdorctrl-shift-}", W::SwitchTabNext},
      {"cmdorctrl-shift-[", W::SwitchTabPrev},
      {"cmdorctrl-shift-]", W::SwitchTabNext},
      {"cmdorctrl-,", W::OpenSettings},
  }};
  // Ctrl+C stays the shell's interrupt, so copying takes Ctrl+Shift+C (or Super+C).
  // Ctrl+Shift+V is not bound here: the terminal view's own key handling pastes it.
  static constexpr std::array<std::pair<std::string_view, T>, 3> kTerminal = {{
      {"cmd-c", T::Copy},
      {"ctrl-shift-C", T::Copy},
      {"cmdorctrl-v", T::Paste},
  }};

  std::vector<Binding> bindings;
  bindings.reserve(kWorkspace.size() + kTerminal.size());
  for (const auto& [text, kind] : kWorkspace) {
    bindings.push_back(Binding::of(text, WorkspaceAction{kind}, workspace));
  }
  for (const auto& [text, kind] : kTerminal) {
    bindings.push_back(Binding::of(text, TerminalAction{kind}, terminal));
  }
  return bindings;
}

void install_default_bindings(core::AppContext& app) {
  app_keymap(app).add_bindings(default_bindings());
}

}  // namespace pembraui_core::keymap
