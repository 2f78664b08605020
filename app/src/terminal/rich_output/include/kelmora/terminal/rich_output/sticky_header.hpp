#pragma once

// The copy of a command block's header pinned at the top of the block list while the
// block's top is scrolled away: status dot, prompt glyph and command, then the run time,
// the status (or a ring while it runs), the fix and menu buttons, and a copy button while
// hovered.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kelmora/terminal/rich_output/look.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "pembraui_core/elements/hoverable.hpp"

namespace kelmora::terminal::rich_output {

struct StickyExitStatus {
  // Stopped: the command never finished; the window closed over it ("Terminate & Close")
  // and a later start brought its block back.
  enum class Kind : std::uint8_t { None, NoCode, Code, Stopped };
  Kind kind = Kind::None;
  std::int32_t code = 0;
};

struct StickyHeaderInfo {
  std::optional<std::uint64_t> duration_ms;
  std::string command;
  StickyExitStatus exit;
  std::optional<std::chrono::steady_clock::time_point> started;
  std::uint64_t block_id = 0;
  bool running = false;
  // The block list's fix button of a failed block; none for the others.
  pembraui_core::elements::ElementPtr fix_button;
  // What the copy and menu buttons ask of the view.
  std::function<void(pembraui_core::core::EventContext&, const std::string& command)> on_copy;
  std::function<void(pembraui_core::core::EventContext&, std::uint64_t block_id)> on_menu;
};

// A non-zero exit code that is not a signal's (129 to 192): the block failed.
bool sticky_exit_failed(const StickyExitStatus& exit);
// accent without a status; green for no code or 0; dim for 129 to 192 and for a stopped
// command; red otherwise.
theme::Rgba sticky_status_color(const StickyExitStatus& exit, const theme::ThemeColors& colors);
// "···", "ok", "–", "err" or "Stopped".
std::string sticky_status_label(const StickyExitStatus& exit);
// What hovering the status of a stopped command tells; none for the others.
std::optional<std::string> sticky_status_tip(const StickyExitStatus& exit);
// "999ms", "1.0s", "61.5s".
std::string sticky_duration_text(std::uint64_t ms);
// The command's words joined by single spaces, cut to 300 characters and "…".
std::string sticky_header_title(const std::string& command);

pembraui_core::elements::Hoverable render_sticky_block_header(
    pembraui_core::elements::MouseStateHandle header_state, StickyHeaderInfo info,
    RichContext& context, std::chrono::steady_clock::time_point now);

}  // namespace kelmora::terminal::rich_output
