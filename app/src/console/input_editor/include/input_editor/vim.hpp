#pragma once

// The modal editing layer of the command input: a pure key interpreter that turns one
// keystroke and the mode state into effects the editor applies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pembraui_core/core/input.hpp"

namespace kelmora::console::input_editor {

enum class VimMode : std::uint8_t { Normal = 0, Insert = 1, Visual = 2, VisualLine = 3 };

struct VimState {
  std::string register_text;
  std::string pending_keys;  // count digits and operator letters of the command being typed
  std::optional<char> pending_operator;
  std::uint32_t count = 0;
  VimMode mode = VimMode::Insert;
};

struct VimContext {
  bool has_selection = false;
  std::size_t selection_start = 0;
  std::size_t selection_end = 0;
  std::u32string text;
  std::size_t cursor = 0;
  std::size_t cursor_line = 0;
  std::size_t line_count = 1;
};

namespace vim {
struct SetMode {
  VimMode mode;
};
struct MoveCursor {
  std::size_t position;
};
struct Delete {
  std::size_t start;
  std::size_t end;
};
struct SetRegister {
  std::string text;
};
struct InsertText {
  std::string text;
};
struct Undo {};
struct SetSelection {
  std::size_t anchor;
  std::size_t head;
};
struct ClearSelection {};
struct HistoryOlder {};
struct HistoryNewer {};
struct LineMove {
  std::int32_t delta;
};
}  // namespace vim

using VimEffect = std::variant<vim::SetMode, vim::MoveCursor, vim::Delete, vim::SetRegister,
                               vim::InsertText, vim::Undo, vim::SetSelection, vim::ClearSelection,
                               vim::HistoryOlder, vim::HistoryNewer, vim::LineMove>;

struct VimConsumed {};
struct VimPassThrough {};
using VimKeyResult = std::variant<VimConsumed, VimPassThrough, std::vector<VimEffect>>;

VimKeyResult vim_handle_key(VimState& state, const pembraui_core::core::Keystroke& key,
                            const VimContext& context);

// The status text of a mode.
std::string_view vim_hint_text(VimMode mode);

}  // namespace kelmora::console::input_editor
