#pragma once
// side_shell/ holds the side (scratch) shell behind "!" commands and the card that shows it.

// The pane's side (scratch) shell: one shell process behind every "!" command of the
// input, so that a change of directory or environment holds for the next command, with
// its output in an emulator of its own that the side shell card shows. Its output never
// becomes blocks and is not persisted.
//
// Threads: the output sink runs on the side session's own thread and holds the emulator's
// lock only while it feeds one chunk; everything else runs on the UI thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/terminal/view/pane/pane_record.hpp"
#include "kelmora_terminal/terminal.hpp"
#include "pembraui_core/core/platform.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui_core::core {
class AppContext;
}

namespace kelmora::terminal::view {

class TerminalView;

// The side emulator and pseudo-terminal are never resized.
inline constexpr std::uint16_t kSideShellRows = 24;
inline constexpr std::uint16_t kSideShellCols = 100;
inline constexpr std::size_t kSideShellScrollback = 5000;
inline constexpr std::chrono::milliseconds kSideShellPollPeriod{120};
inline constexpr std::string_view kSideShellStartFailed = "Couldn't start the scratch shell.";
// The card shows at most this many of the last lines of scrollback and screen.
inline constexpr std::size_t kSideCardMaxLines = 1000;
// The Stop chip shows while less than this has passed since the last activity.
inline constexpr std::chrono::milliseconds kSideStopChipWindow{1500};
inline constexpr float kSideCardMinHeight = 120.0f;
inline constexpr float kSideCardMaxHeight = 640.0f;

// "cls" or "clear", ASCII letters in any case; nothing else (not even with a blank).
bool is_side_clear_command(std::string_view text);

// Appends `text` unless it is empty or equal to the last entry.
void push_side_shell_history(std::vector<std::string>& history, std::string_view text);

// Whether the Stop chip shows at `now`: an activity time in the future counts as no time
// elapsed, so the chip shows then.
bool side_stop_chip_shown(pembraui_core::core::Instant last_activity,
                          pembraui_core::core::Instant now);

// One coloured run of a card line.
struct SideCardRun {
  std::string text;
  pembraui_core::scene::ColorU color;
  friend bool operator==(const SideCardRun&, const SideCardRun&) = default;
};
using SideCardLine = std::vector<SideCardRun>;

// The lines the card shows of `terminal`: the last kSideCardMaxLines of the active screen
// (the alternate one while a program holds it, which keeps no scrollback), keyword
// coloured through `colors`, each run in its span's foreground or else in `plain`. Blank
// runs at the end of a line and the trailing white space of its last run are cut; blank
// lines at the end are left out, blank lines between text stay.
std::vector<SideCardLine> side_card_lines(const kelmora_terminal::Terminal& terminal,
                                          const model::ColorTable& colors,
                                          pembraui_core::scene::ColorU plain);

// The card while it is wanted and a side shell runs; null otherwise. Its controls push
// terminal actions to the view on top of the view stack.
pembraui_core::elements::ElementPtr render_side_shell_card(TerminalView& view,
                                                           pembraui_core::core::AppContext& app);

}  // namespace kelmora::terminal::view
