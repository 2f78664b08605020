#pragma once
// popups/ holds the menus, pop-ups and dialogs the pane draws over its input, with their state.

// Pop-ups the pane draws over its input: the context menu of one command block and the
// path-completion list. Each only builds elements; a click pushes one terminal action to
// the view on top of the view stack, whose handler does the work.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "console/command_specs.hpp"
#include "kelmora/terminal/rich_output/look.hpp"
#include "kelmora/terminal/view/pane/pane_record.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/hoverable.hpp"

namespace pembraui_core::core {
class AppContext;
}

namespace kelmora::terminal::view {

class TerminalView;

inline constexpr float kBlockMenuWidth = 220.0f;
inline constexpr float kPathListMaxHeight = 280.0f;

// A click handler that pushes a copy of `action` to the view on top of the view stack.
pembraui_core::elements::Hoverable::ClickFn push_on_click(TerminalAction action);

// Copy the command, the output or both; scroll the block's top or bottom into view; show
// or hide its output filter. `filter_open`: the block's filter bar is open.
pembraui_core::elements::ElementPtr render_block_menu(model::BlockId block, std::string command,
                                                      bool filter_open,
                                                      const rich_output::RichLook& look,
                                                      ElementStateMaps& states);

// One row per candidate (icon, name, kind label), the selected one tinted; a click on row i
// asks for candidate i.
pembraui_core::elements::ElementPtr render_path_completion_list(
    const std::vector<console::CompletionItem>& candidates, std::size_t selected,
    const rich_output::RichLook& look, ElementStateMaps& states);

// The kind label of a candidate: its own label, else "Directory" or "File".
std::string path_candidate_label(const console::CompletionItem& candidate);

// The candidates [first, end) the path-completion list shows: as many rows as fit in its
// greatest height, with the selected one among them (a long list is never taller).
std::pair<std::size_t, std::size_t> visible_path_rows(std::size_t count, std::size_t selected,
                                                      float name_size);

// The open block menu, closed by a click outside it; null when no menu is open or its block
// is gone. The output area lays it over the block list.
pembraui_core::elements::ElementPtr render_block_menu_popup(TerminalView& view);

// The path-completion list while the picker has candidates; null when it does not show.
pembraui_core::elements::ElementPtr render_pane_popups(TerminalView& view,
                                                       pembraui_core::core::AppContext& app);

}  // namespace kelmora::terminal::view
