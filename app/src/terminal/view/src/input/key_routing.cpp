#include "kelmora/terminal/view/input/key_routing.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "fmt/format.h"
#include "kelmora/terminal/view/input/shell_input.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/core/keystroke_classifiers.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;

namespace {

constexpr std::string_view kCsi = "\x1b[";

struct PlainKey {
  std::string_view name;
  std::string_view normal;
  std::string_view app_cursor;
};
// Keys whose bytes do not depend on modifiers (tab looks at Shift itself).
constexpr std::array<PlainKey, 23> kPlainKeys{{
    {"up", "\x1b[A", "\x1bOA"},   {"down", "\x1b[B", "\x1bOB"}, {"right", "\x1b[C", "\x1bOC"},
    {"left", "\x1b[D", "\x1bOD"}, {"home", "\x1b[H", "\x1bOH"}, {"end", "\x1b[F", "\x1bOF"},
    {"pageup", "\x1b[5~", ""},    {"pagedown", "\x1b[6~", ""},  {"delete", "\x1b[3~", ""},
    {"insert", "\x1b[2~", ""},    {"f1", "\x1bOP", ""},         {"f2", "\x1bOQ", ""},
    {"f3", "\x1bOR", ""},         {"f4", "\x1bOS", ""},         {"f5", "\x1b[15~", ""},
    {"f6", "\x1b[17~", ""},       {"f7", "\x1b[18~", ""},       {"f8", "\x1b[19~", ""},
    {"f9", "\x1b[20~", ""},       {"f10", "\x1b[21~", ""},      {"f11", "\x1b[23~", ""},
    {"f12", "\x1b[24~", ""},      {"enter", "\r", ""},
}};

// Modified forms: CSI <code> ; <p> <final>.
struct ModifiedKey {
  std::string_view name;
  std::string_view code;
  char final_byte;
};
constexpr std::array<ModifiedKey, 22> kModifiedKeys{{
    {"up", "1", 'A'},     {"down", "1", 'B'},   {"right", "1", 'C'},  {"left", "1", 'D'},
    {"home", "1", 'H'},   {"end", "1", 'F'},    {"pageup", "5", '~'}, {"pagedown", "6", '~'},
    {"delete", "3", '~'}, {"insert", "2", '~'}, {"f1", "1", 'P'},     {"f2", "1", 'Q'},
    {"f3", "1", 'R'},     {"f4", "1", 'S'},     {"f5", "15", '~'},    {"f6", "17", '~'},
    {"f7", "18", '~'},    {"f8", "19", '~'},    {"f9", "20", '~'},    {"f10", "21", '~'},
    {"f11", "23", '~'},   {"f12", "24", '~'},
}};

std::optional<std::string> modified_form(std::string_view name, int parameter) {
  for (const auto& key : kModifiedKeys) {
    if (key.name == name) {
      return fmt::format("{}{};{}{}", kCsi, key.code, parameter, key.final_byte);
    }
  }
  return std::nullopt;
}

std::optional<std::string> plain_form(const Keystroke& key, bool app_cursor) {
  const std::string& k = key.key;
  if (k == "tab") return std::string(key.shift ? "\x1b[Z" : "\t");
  if (k == "space") return std::string(" ");
  if (k == "escape") return std::string("\x1b");
  if (k == "backspace") return std::string("\x7f");
  for (const auto& entry : kPlainKeys) {
    if (entry.name != k) continue;
    return std::string(app_cursor && !entry.app_cursor.empty() ? entry.app_cursor : entry.normal);
  }
  return std::nullopt;
}

// The one Unicode scalar value of a key text, none for anything else.
std::optional<char32_t> single_char(std::string_view text) {
  if (text.empty() || !kelmora_common::is_valid_utf8(text)) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length != text.size()) return std::nullopt;
  if (length == 1) return lead;
  char32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return c;
}

bool one_char(const Keystroke& key) {
  return single_char(key.key).has_value();
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_upper_ascii(std::string_view k) {
  return k.size() == 1 && k[0] >= 'A' && k[0] <= 'Z';
}

KeyRoute dispatch(TerminalAction action) {
  return {true, std::move(action)};
}
KeyRoute pass() {
  return {false, std::nullopt};
}

// Super+C / Super+V, and on Linux the terminal convention Ctrl+Shift+C / Ctrl+Shift+V
// (Ctrl+C is the interrupt there).
std::optional<TerminalAction> clipboard_key(const Keystroke& key) {
  if (key.key.size() != 1 || key.alt) return std::nullopt;
  const char c = lower_ascii(key.key[0]);
  const bool super = key.cmd && !key.ctrl;
  const bool ctrl_shift = key.ctrl && key.shift && !key.cmd;
  if (!super && !ctrl_shift) return std::nullopt;
  if (c == 'c') return actions::Copy{};
  if (c == 'v') return actions::Paste{};
  return std::nullopt;
}

// Ctrl+R, Ctrl+Shift+I and Ctrl+Shift+P (or with Super).
std::optional<TerminalAction> letter_shortcut(const Keystroke& key) {
  if (!one_char(key)) return std::nullopt;
  if (!((key.ctrl && !key.alt) || (key.cmd && !key.ctrl && !key.alt))) return std::nullopt;
  if (key.key.size() != 1) return std::nullopt;
  const char c = lower_ascii(key.key[0]);
  const bool shifted = key.shift || is_upper_ascii(key.key);
  if (c == 'r' && !key.shift) return actions::HistorySearchOpen{};
  if (c == 'i' && shifted) return actions::ToggleInputTypeLock{};
  if (c == 'p' && shifted) return actions::WorkflowSearchOpen{};
  return std::nullopt;
}

bool plain_char(const Keystroke& key) {
  return one_char(key) && !key.ctrl && !key.alt && !key.cmd;
}

std::optional<KeyRoute> search_key(const Keystroke& key, bool workflow) {
  auto action = workflow ? workflow_search_key_action(key) : history_search_key_action(key);
  if (action) return dispatch(*action);
  if (key.key == "backspace") {
    return workflow ? dispatch(actions::WorkflowSearchBackspace{})
                    : dispatch(actions::HistorySearchBackspace{});
  }
  if (plain_char(key))
    return KeyRoute{true, workflow ? TerminalAction{actions::WorkflowSearchQueryAppend{key.key}}
                                   : TerminalAction{actions::HistorySearchQueryAppend{key.key}}};
  return std::nullopt;
}

bool is_blank_text(std::string_view text) {
  return trim(text).empty();
}

bool any_modifier(const Keystroke& key) {
  return key.cmd || key.ctrl || key.alt || key.meta;
}

std::optional<std::string> key_bytes(const TerminalKeyRouting& r, const Keystroke& key) {
  return keystroke_to_pty_bytes(key, r.app_cursor_keys, r.app_keypad);
}

KeyRoute proxy_key(std::string bytes, std::int64_t delta) {
  const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      delta, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  return {true, TerminalAction{actions::ForwardRichInputProxyKey{std::move(bytes), clamped}}};
}

// Keys typed into the rich input while a slash command of the program under it is being
// passed through: each goes to the program, and the count follows what was typed.
std::optional<KeyRoute> rich_input_proxy(const TerminalKeyRouting& r, const Keystroke& key) {
  auto bytes = key_bytes(r, key);
  if (r.proxy_count <= 0) {
    if (key.key == "/" && !any_modifier(key) && is_blank_text(r.rich_text) && bytes) {
      return proxy_key(std::move(*bytes), 1);
    }
    return std::nullopt;
  }
  if (key.key == "escape") return proxy_key(bytes.value_or(std::string()), -r.proxy_count);
  if (!bytes) return KeyRoute{true, std::nullopt};
  std::int64_t delta = 0;
  if (any_modifier(key)) {
    delta = 0;
  } else if (key.key == "space") {
    delta = 1;
  } else if (key.key == "backspace") {
    delta = -1;
  } else if (one_char(key)) {
    delta = 1;
  }
  return proxy_key(std::move(*bytes), delta);
}

KeyRoute send(const TerminalKeyRouting& r, const Keystroke& key) {
  auto bytes = keystroke_to_pty_bytes(key, r.app_cursor_keys, r.app_keypad);
  if (!bytes) return pass();
  return {true, TerminalAction{actions::SendPty{std::move(*bytes)}}};
}

bool is_ctrl_c(const Keystroke& key) {
  return key.key.size() == 1 && lower_ascii(key.key[0]) == 'c' && key.ctrl && !key.alt && !key.cmd;
}

std::optional<TerminalAction> from_framework(core::TerminalKeyAction action) {
  using F = core::TerminalKeyAction;
  switch (action) {
    case F::HistoryUp:
      return actions::HistoryUp{};
    case F::HistoryDown:
      return actions::HistoryDown{};
    case F::HistorySearchOpen:
      return actions::HistorySearchOpen{};
    case F::WorkflowSearchOpen:
      return actions::WorkflowSearchOpen{};
    case F::ToggleVimMode:
      return actions::ToggleVimMode{};
    case F::TabComplete:
      return actions::TabComplete{};
    case F::TabCompletePrev:
      return actions::TabCompletePrev{};
    case F::DismissCompletion:
      return actions::DismissCompletion{};
    case F::AcceptGhost:
      return actions::AcceptGhost{};
    case F::Submit:
      return actions::Submit{};
    case F::InsertNewline:
      return actions::InsertNewline{};
    case F::Interrupt:
      return actions::Interrupt{};
    case F::Copy:
      return actions::Copy{};
    case F::Paste:
      return actions::Paste{};
    case F::ToggleInputTypeLock:
      return actions::ToggleInputTypeLock{};
  }
  return std::nullopt;
}

// The rich input's own keys while it has the focus over a running AI command-line agent.
KeyRoute rich_editor_key(const TerminalKeyRouting& r, const Keystroke& key) {
  const std::string& k = key.key;
  const bool modified = any_modifier(key);
  if (r.cmd_history_open) {
    if (k == "down" && !modified) return dispatch(actions::HistoryDown{});
    if (k == "up" && !modified) return dispatch(actions::HistoryUp{});
  } else if (k == "up" && !modified && !key.shift && r.rich_text.starts_with('!')) {
    return dispatch(actions::OpenSideCmdHistory{});
  }
  if (!modified && !key.shift) {
    if (k == "tab") return r.rich_ghost_shown ? dispatch(actions::AcceptRichGhost{}) : pass();
    if (k.size() == 3) return pass();
  }
  if (k == "enter" && !key.shift) return dispatch(actions::SubmitRichInput{});
  if (key.ctrl) return send(r, key);
  return pass();
}

std::optional<KeyRoute> branch_menu_key(const Keystroke& key) {
  if (key.key == "enter") return dispatch(actions::CreateBranchFromInput{});
  if (key.key == "escape") return dispatch(actions::CloseBranchMenu{});
  return std::nullopt;
}

std::optional<KeyRoute> model_menu_key(const Keystroke& key) {
  if (key.key == "enter" || key.key == "escape") return dispatch(actions::ToggleModelMenu{});
  return std::nullopt;
}

// The keys of the pop-up whose own field has the focus come before those of any other open
// one: Enter in the branch name creates the branch while a block's filter is open too.
std::optional<KeyRoute> own_popup_key(const TerminalKeyRouting& r, const Keystroke& key) {
  if (r.focus != KeyFocus::OtherInput || !r.pane_input) return std::nullopt;
  if (*r.pane_input == PaneInput::BranchName && r.branch_menu_open) return branch_menu_key(key);
  if (*r.pane_input == PaneInput::ModelSearch && r.model_menu_open) return model_menu_key(key);
  return std::nullopt;
}

// What the usual key of an action does when it is typed into one of the pane's further
// inputs. The actions that work on the main input (its history, completion, ghost text, a
// new line in it, submitting it) leave the key to the field; Enter submits the feedback and
// answer fields, which the pane's submit handles for the field that has the focus.
KeyRoute pane_input_action(const TerminalKeyRouting& r, const TerminalAction& action) {
  if (action.holds<actions::Submit>()) {
    const bool submits = r.pane_input == PaneInput::Feedback || r.pane_input == PaneInput::Answer;
    return submits ? dispatch(action) : pass();
  }
  const bool main_input_only =
      action.holds<actions::HistoryUp>() || action.holds<actions::HistoryDown>() ||
      action.holds<actions::TabComplete>() || action.holds<actions::TabCompletePrev>() ||
      action.holds<actions::InsertNewline>() || action.holds<actions::AcceptGhost>() ||
      action.holds<actions::DismissCompletion>();
  return main_input_only ? pass() : dispatch(action);
}

KeyRoute input_path(const TerminalKeyRouting& r, const Keystroke& key) {
  const std::string& k = key.key;
  if (r.block_menu_open && k == "escape") return dispatch(actions::CloseBlockMenu{});
  if (auto route = own_popup_key(r, key)) return *route;
  if (r.block_filter) {
    if (k == "enter") return {true, std::nullopt};
    if (k == "escape") return {true, TerminalAction{actions::CloseBlockFilter{*r.block_filter}}};
  }
  if (r.branch_menu_open) {
    if (auto route = branch_menu_key(key)) return *route;
  }
  if (r.folder_menu_open && k == "escape") return dispatch(actions::CloseFolderMenu{});
  if (r.model_menu_open) {
    if (auto route = model_menu_key(key)) return *route;
  }
  if (r.history_search_open) {
    if (auto route = search_key(key, false)) return *route;
  }
  if (r.workflow_search_open) {
    if (auto route = search_key(key, true)) return *route;
  }
  if (r.path_picker_visible) {
    // The completion list closes and the key still reaches the editor.
    if (k != "escape" && k != "enter" && k != "tab") {
      return {false, TerminalAction{actions::DismissCompletion{}}};
    }
  } else if (k == "g" && key.ctrl && r.ai_cli_running) {
    return dispatch(actions::ToggleRichInput{});
  }
  const bool rich_focused = r.focus == KeyFocus::RichEditor;
  const bool pane_input = r.focus == KeyFocus::OtherInput;
  // What is typed into a further input stays there, not sent to the program under the
  // rich input.
  if (r.ai_cli_running && r.rich_input_open && !pane_input) {
    if (rich_focused) {
      if (auto route = rich_input_proxy(r, key)) return *route;
    }
    if (k == "escape") return dispatch(actions::ToggleRichInput{});
    if (should_forward_key_to_pty(key, r.command_running, r.emulator_input, r.full_screen,
                                  r.app_cursor_keys, r.app_keypad, rich_focused, r.rich_text,
                                  r.ai_cli_running)) {
      if (auto bytes = key_bytes(r, key))
        return {true, TerminalAction{actions::SendPty{std::move(*bytes)}}};
    }
    if (rich_focused) return rich_editor_key(r, key);
  }
  if (core::is_toggle_vim_mode_keystroke(key)) return dispatch(actions::ToggleVimMode{});
  if (is_ctrl_c(key)) return dispatch(actions::Interrupt{});
  if (r.command_running) {
    if (r.focus == KeyFocus::PaneView || r.focus == KeyFocus::MainEditor) return send(r, key);
    return pass();
  }
  const bool main_editor = r.focus == KeyFocus::MainEditor;
  if (main_editor && r.vim_enabled) {
    if (r.vim_submode == 0 && (k == "up" || k == "down" || k == "left" || k == "right")) {
      return pass();
    }
    if (k == "escape") return pass();
  }
  if (r.correction_shown) {
    if (k == "escape") return dispatch(actions::DismissCorrection{});
    if (k == "tab" && !key.shift) return dispatch(actions::ApplyCorrection{});
  } else if (r.cmd_history_open && k == "escape") {
    return dispatch(actions::CloseCmdHistory{});
  }
  if (main_editor && !r.slash_matches.empty()) {
    if (!any_modifier(key) && (k == "down" || k == "up")) {
      return {true, TerminalAction{actions::SlashPaletteMove{k == "down"}}};
    }
    if (k == "enter" && !key.shift) {
      const std::size_t index = r.slash_selection < r.slash_matches.size() ? r.slash_selection : 0;
      return {true, TerminalAction{actions::RunSlashCommand{r.slash_matches[index]}}};
    }
  }
  auto framework = core::terminal_action_for_keystroke(key);
  auto action = framework ? from_framework(*framework) : std::nullopt;
  if (!action) return pass();
  if (pane_input) return pane_input_action(r, *action);
  if (r.workflow_filling) {
    if (action->holds<actions::TabComplete>()) {
      return dispatch(actions::WorkflowArgNext{});
    }
    if (action->holds<actions::TabCompletePrev>()) {
      return dispatch(actions::WorkflowArgPrev{});
    }
  }
  if (main_editor) {
    // Shift+Enter breaks the line in the editor itself; arrows the editor still moves
    // through its own text stay with it.
    const auto is = [&]<typename A>(A) { return action->holds<A>(); };
    if (is(actions::InsertNewline{})) return pass();
    if ((is(actions::Submit{}) || is(actions::DismissCompletion{})) && r.mention_menu_open) {
      return pass();
    }
    if (is(actions::AcceptGhost{}) && (!r.ghost_shown || !r.cursor_at_end)) return pass();
    if (is(actions::HistoryUp{}) && (r.mention_menu_open || !r.cursor_on_first_line)) {
      return pass();
    }
    if (is(actions::HistoryDown{}) && (r.mention_menu_open || !r.cursor_on_last_line)) {
      return pass();
    }
  } else if (action->holds<actions::AcceptGhost>()) {
    return pass();
  }
  return dispatch(*action);
}

}  // namespace

std::optional<std::string> encode_terminal_key(const Keystroke& key, int mode) {
  const std::string& k = key.key;
  const bool app_cursor = (mode & kKeyModeAppCursor) != 0;
  if (key.ctrl && !key.alt && !key.cmd && k.size() == 1) {
    const char c = k[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      return std::string(1, static_cast<char>(c & 0x1F));
    }
    switch (c) {
      case '2':
      case '@':
        return std::string(1, '\0');
      case '[':
        return std::string("\x1b");
      case '\\':
        return std::string("\x1c");
      case ']':
        return std::string("\x1d");
      case '^':
        return std::string("\x1e");
      case '_':
        return std::string("\x1f");
      default:
        break;
    }
  }
  if (!key.cmd && (key.shift || key.alt || key.ctrl)) {
    const int parameter = 1 + (key.shift ? 1 : 0) + (key.alt ? 2 : 0) + (key.ctrl ? 4 : 0);
    if (auto bytes = modified_form(k, parameter)) return bytes;
  }
  if (auto bytes = plain_form(key, app_cursor)) return bytes;
  if (key.ctrl || key.cmd || key.meta) return std::nullopt;
  auto c = single_char(k);
  if (!c) return std::nullopt;
  char32_t ch = *c;
  if (key.shift && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
  std::string out;
  if (key.alt) out.push_back('\x1b');
  kelmora_common::append_utf8(out, ch);
  return out;
}

std::optional<std::string> keystroke_to_pty_bytes(const Keystroke& key, bool app_cursor,
                                                  bool app_keypad) {
  return core::pty_input_for_keystroke(key, app_cursor, app_keypad, encode_terminal_key);
}

namespace {
struct SearchKeys {
  TerminalAction up, down, accept, close;
};
std::optional<TerminalAction> search_key_action(const Keystroke& key, const SearchKeys& keys) {
  const std::string& k = key.key;
  if (k == "up") return keys.up;
  if (k == "down") return keys.down;
  if (k == "enter" && !key.shift) return keys.accept;
  if (k == "escape") return keys.close;
  return std::nullopt;
}
}  // namespace

std::optional<TerminalAction> history_search_key_action(const Keystroke& key) {
  return search_key_action(key, {actions::HistorySearchUp{}, actions::HistorySearchDown{},
                                 actions::HistorySearchAccept{}, actions::HistorySearchClose{}});
}

std::optional<TerminalAction> workflow_search_key_action(const Keystroke& key) {
  return search_key_action(key, {actions::WorkflowSearchUp{}, actions::WorkflowSearchDown{},
                                 actions::WorkflowSearchAccept{}, actions::WorkflowSearchClose{}});
}

bool is_navigation_key(const Keystroke& key) {
  if (key.cmd || key.ctrl || key.alt) return false;
  static constexpr std::array<std::string_view, 10> kNavigation{
      "up", "tab", "end", "down", "left", "home", "right", "space", "pageup", "pagedown"};
  if (std::ranges::find(kNavigation, key.key) != kNavigation.end()) return true;
  return key.key == "enter" && !key.shift;
}

bool should_forward_key_to_pty(const Keystroke& key, bool command_running, bool emulator_input,
                               bool full_screen, bool app_cursor_keys, bool app_keypad,
                               bool rich_editor_focused, std::string_view rich_text,
                               bool ai_cli_running) {
  if (!command_running) return false;
  const bool navigation = is_navigation_key(key);
  if (key.shift && navigation) return true;
  if (key.key == "enter" && !key.shift && rich_editor_focused && !is_blank_text(rich_text)) {
    return false;
  }
  if (!navigation) return false;
  if (rich_text.empty() && ai_cli_running) return true;
  if (emulator_input || full_screen || app_cursor_keys) return true;
  return app_keypad;
}

KeyRoute route_terminal_key(const TerminalKeyRouting& r, const Keystroke& key) {
  if (r.confirm_dialog_shown && r.focus != KeyFocus::Elsewhere && r.focus != KeyFocus::Nothing) {
    // Nothing typed reaches what the dialog covers. The space bar arrives as the text " ".
    const std::string k = key.key == " " ? std::string("space") : key.key;
    const bool plain = !key.ctrl && !key.alt && !key.cmd && !key.meta;
    const bool dialog_key =
        k == "escape" || k == "tab" || k == "left" || k == "right" || k == "enter" || k == "space";
    if (plain && dialog_key) return dispatch(actions::ConfirmDialogKey{k});
    return {true, std::nullopt};
  }
  // Every pane of the window sees the key: a pane acts on these shortcuts only while the
  // keyboard is at it (not while another view, another pane's editor among them, has it),
  // so one key changes one pane.
  const bool own_focus =
      r.focus != KeyFocus::Elsewhere && (r.focus != KeyFocus::Nothing || r.pane_focused);
  if (auto clipboard = clipboard_key(key)) return own_focus ? dispatch(*clipboard) : pass();
  if (auto shortcut = letter_shortcut(key)) return own_focus ? dispatch(*shortcut) : pass();
  switch (r.focus) {
    case KeyFocus::MainEditor:
    case KeyFocus::RichEditor:
    case KeyFocus::PaneView:
    case KeyFocus::OtherInput:
      return input_path(r, key);
    case KeyFocus::Elsewhere:
    case KeyFocus::Nothing:
      break;
  }
  if (!r.command_running || !r.pane_focused) return pass();
  if (is_ctrl_c(key)) return dispatch(actions::Interrupt{});
  if (r.focus == KeyFocus::Elsewhere) return pass();
  return send(r, key);
}

}  // namespace kelmora::terminal::view
