#include "workspace/workspace_bindings.hpp"

#include <cctype>

#include "pembraui_core/keymap/keymap.hpp"

namespace kelmora::workspace {
namespace {

std::string_view keys_of(std::size_t action_index) {
  for (const auto& binding : workspace_bindings()) {
    if (binding.action.value.index() == action_index) return binding.keys;
  }
  return {};
}

template <typename A>
std::size_t index_of_action() {
  return WorkspaceAction::Value(A{}).index();
}

}  // namespace

const std::vector<WorkspaceBinding>& workspace_bindings() {
  static const std::vector<WorkspaceBinding> kBindings = {
      {"cmdorctrl-t", action::NewTab{}},
      {"cmdorctrl-n", action::NewWindow{}},
      {"cmdorctrl-shift-N", action::NewAgentTab{}},
      {"cmdorctrl-w", action::CloseActive{}},
      {"cmdorctrl-d", action::SplitActiveTabVertical{}},
      {"cmdorctrl-shift-D", action::SplitActiveTabHorizontal{}},
      {"cmdorctrl-shift-{", action::SwitchTabPrev{}},
      {"cmdorctrl-shift-}", action::SwitchTabNext{}},
      {"cmdorctrl-shift-[", action::SwitchTabPrev{}},
      {"cmdorctrl-shift-]", action::SwitchTabNext{}},
      {"cmdorctrl-,", action::OpenSettings{}},
  };
  return kBindings;
}

void install_workspace_bindings(pembraui_core::core::AppContext& app) {
  using pembraui_core::keymap::Binding;
  using pembraui_core::keymap::ContextPredicate;
  // Matched where the workspace sits in the focused chain, so that the workspace can say
  // that its active pane runs a program: a chord without Shift is then the program's
  // (Ctrl+D ends its input, Ctrl+W erases a word).
  const auto workspace = ContextPredicate::both(ContextPredicate::identifier(kWorkspaceViewName),
                                                ContextPredicate::not_equal(kModalDialogKey, "1"));
  const auto idle =
      ContextPredicate::both(workspace, ContextPredicate::not_equal(kProgramRunningKey, "1"));
  std::vector<Binding> bindings;
  for (const auto& binding : workspace_bindings()) {
    const bool shifted = binding.keys.find("shift-") != std::string_view::npos;
    bindings.push_back(Binding::of(binding.keys, binding.action, shifted ? workspace : idle));
  }
  pembraui_core::keymap::app_keymap(app).add_bindings(std::move(bindings));
}

std::string key_label(std::string_view keys) {
  std::string out;
  while (!keys.empty()) {
    const auto dash = keys.find('-', 1);
    std::string_view part = keys.substr(0, dash);
    keys = dash == std::string_view::npos ? std::string_view() : keys.substr(dash + 1);
    if (!out.empty()) out += '+';
    if (part == "cmdorctrl" || part == "ctrl") {
      out += "Ctrl";
    } else if (part == "shift") {
      out += "Shift";
    } else if (part == "alt") {
      out += "Alt";
    } else if (part == "cmd") {
      out += "Super";
    } else {
      for (char c : part) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

std::string split_hint() {
  const auto right = keys_of(index_of_action<action::SplitActiveTabVertical>());
  const auto down = keys_of(index_of_action<action::SplitActiveTabHorizontal>());
  return key_label(right) + " split right  ·  " + key_label(down) + " split down";
}

std::string binding_label(const WorkspaceAction& action) {
  const auto keys = keys_of(action.value.index());
  return keys.empty() ? std::string() : key_label(keys);
}

std::optional<WorkspaceAction> window_key_action(const pembraui_core::core::Keystroke& key,
                                                 bool settings_active) {
  if (key.key == "escape" && settings_active) return action::CloseSettings{};
  if (!(key.ctrl || key.cmd)) return std::nullopt;
  const std::string& k = key.key;
  if (!key.shift && !key.alt) {
    if (k == ",") return action::OpenSettings{};
    if (k == "t") return action::NewTab{};
    if (k == "w") return action::CloseActive{};
  }
  if (k == "d" || k == "D") {
    if (key.shift) return action::SplitActiveTabHorizontal{};
    return action::SplitActiveTabVertical{};
  }
  if (key.shift && (k == "[" || k == "{")) return action::SwitchTabPrev{};
  if (key.shift && (k == "]" || k == "}")) return action::SwitchTabNext{};
  return std::nullopt;
}

}  // namespace kelmora::workspace
