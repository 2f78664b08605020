#pragma once

// The block under the pane's block list in which the user types: the status chips bar
// (working directory, branch, changes, ahead, behind, uncommitted lines), the input row
// (prompt or chevron, the editor, the VIM badge, the input-mode chip) with its hint lines,
// and the small chip and menu builders the pane's pop-ups share. Builders only: a click
// pushes one terminal action to the view on top of the view stack.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora/git_status/repo_status.hpp"
#include "kelmora/terminal/rich_output/look.hpp"
#include "kelmora/terminal/view/actions/actions.hpp"
#include "kelmora/terminal/view/pane/pane_record.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/image.hpp"

namespace pembraui_core::core {
class AppContext;
}

namespace kelmora::terminal::view {

class TerminalView;

// A chip: the icon and the label in the icon colour, framed; highlighted while active or
// while hovered with an action; the tool-tip shows while hovered.
pembraui_core::elements::ElementPtr chip_button(
    ElementStateMaps& states, const rich_output::RichLook& look, const std::string& id,
    std::optional<pembraui_core::elements::IconKind> icon, pembraui_core::scene::ColorU color,
    std::optional<std::string> label, bool active, std::optional<TerminalAction> action,
    std::string tool_tip);

// `child` with the tool-tip raised 6 px above its right edge when `show`.
pembraui_core::elements::ElementPtr with_tooltip(pembraui_core::elements::ElementPtr child,
                                                 bool show, std::string text,
                                                 const rich_output::RichLook& look);

// One clickable row of the folder and branch pop-ups.
pembraui_core::elements::ElementPtr menu_row(ElementStateMaps& states,
                                             const rich_output::RichLook& look,
                                             const std::string& id, std::string label,
                                             pembraui_core::elements::IconKind icon,
                                             pembraui_core::scene::ColorU color,
                                             TerminalAction action);

// The card around a pop-up's rows: 260 px wide.
pembraui_core::elements::ElementPtr menu_frame(pembraui_core::elements::ElementPtr child,
                                               theme::Rgba a, theme::Rgba b);

// The resting frame of a chip around any element.
pembraui_core::elements::ElementPtr chip_frame(pembraui_core::elements::ElementPtr child,
                                               theme::Rgba background, theme::Rgba foreground);

// A dimmed line under or above the input row.
pembraui_core::elements::ElementPtr render_hint_line(std::string text,
                                                     const rich_output::RichLook& look);

// 999, 1.0K, 12.3K, 1.5M.
std::string format_token_count(std::uint64_t n);

// How full the model's context window is: "23% · 45.2K/200.0K", the percentage rounded
// and kept within 0 to 100; none while the count or the window is unknown (0).
struct ContextMeter {
  enum class Level : std::uint8_t { Normal, High, Full };  // below 75 %, from 75 %, from 90 %
  std::uint32_t percent = 0;
  Level level = Level::Normal;
  std::string text;
};
std::optional<ContextMeter> context_meter(std::uint64_t tokens, std::uint64_t window);

// The input-mode chip's label and tool-tip.
struct InputModeTexts {
  std::string label;
  std::string tool_tip;
};
InputModeTexts input_mode_texts(bool agent_mode, bool locked, bool autodetection);

// The three chips of the working tree against its upstream, each absent when its count
// is zero (and no push or pull runs).
struct GitCountChip {
  std::string id;
  std::string label;
  std::string tool_tip;
  enum class Color : std::uint8_t { Green, Yellow, Blue } color = Color::Blue;
  bool active = false;
  std::optional<TerminalAction> action;
};
std::vector<GitCountChip> git_count_chips(const git_status::GitRepoStatus& status, GitOpState op);

// "VIM INSERT", "VIM NORMAL d2"; `mode` counts 0 normal, 1 insert, 2 visual, 3 visual line.
std::string vim_badge_text(std::uint8_t mode, std::string_view pending_keys);

// The line under the input while a workflow's arguments are filled in; an index past the
// arguments names none.
std::string workflow_argument_line(const std::string& workflow,
                                   const std::vector<std::string>& args, std::size_t index);

// "just now", "59s ago", "1m ago", "23h ago", "2d ago".
std::string relative_time_text(std::uint64_t age_seconds);

// The diff chip's tool-tip.
std::string diff_chip_tool_tip(std::uint32_t added, std::uint32_t removed);

// While the agent's own command runs in the pane and hides the input, the bar under it
// that still stops the agent's run; none otherwise.
pembraui_core::elements::ElementPtr render_agent_command_bar(TerminalView& view);

// The whole header; none while a command's output owns the terminal (the shell reports
// its commands and the running block has started): the pane is then the program's.
pembraui_core::elements::ElementPtr render_input_header(TerminalView& view,
                                                        pembraui_core::core::AppContext& app);

}  // namespace kelmora::terminal::view
