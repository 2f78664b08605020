#pragma once

// The cards and strips the pane stacks above its input: the agent's edits, the agent's
// background tasks, self-heal's work and the pending attachments, and the image viewer laid over
// the pane. Each reads the view and its ports during the render and keeps no state; every press
// pushes one terminal action.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/git_status/repo_status.hpp"
#include "kelmora/terminal/view/agent/agent_request.hpp"
#include "kelmora/terminal/view/pane/pane_services.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/core/input.hpp"

namespace pembraui_core::core {
class AppContext;
}  // namespace pembraui_core::core

namespace pembraui_core::elements {
class Element;
}  // namespace pembraui_core::elements

namespace kelmora::terminal::view {

class TerminalView;

// --- the agent edits card

// The status entries, in status order, whose files the agent edited. The agent names a
// file by its path from the repository root or by its whole path (with or without the
// leading slash), git by its path from the root: both forms match.
std::vector<git_status::GitFileStat> agent_changed_files(
    const std::vector<git_status::GitFileStat>& status, const std::vector<std::string>& edited);

// None while the git or branch diff is open, the agent edited nothing, or none of its
// files is among the repository's changes.
std::unique_ptr<pembraui_core::elements::Element> render_agent_edits_card(TerminalView& view);

// --- the background-task strip

// The first two words of the command that are neither paths nor options, else the
// program's name without its folder; cut to 32 bytes (on a character boundary) and "…".
std::string background_task_label(std::string_view command);
// "5s" under a minute, "1m 05s" from then on.
std::string background_elapsed_text(std::uint64_t seconds);
// Spinner frame, " agent running `label` — elapsed", and " · background" for a worker.
std::string background_task_row_text(const BackgroundTask& task);

// None while the pane's agent runs nothing in the background.
std::unique_ptr<pembraui_core::elements::Element> render_background_task_strip(TerminalView& view);

// --- the self-heal strip

// One row per block self-heal analyses or fixes, by block id, at most four; none while it
// works on none.
std::unique_ptr<pembraui_core::elements::Element> render_self_heal_strip(
    TerminalView& view, const SelfHealEntries& entries);

// --- the pending attachments and the image viewer

// The image attachments in list order.
std::vector<const PromptAttachment*> image_attachments(
    const std::vector<PromptAttachment>& attachments);

// The size bounds of the viewer's image for a pane of `pane` px.
struct ViewerImageBounds {
  pembraui_core::core::Vector2F min;
  pembraui_core::core::Vector2F max;
};
ViewerImageBounds viewer_image_bounds(pembraui_core::core::Vector2F pane);

// None while nothing is attached.
std::unique_ptr<pembraui_core::elements::Element> render_pending_attachments_row(
    TerminalView& view);

// `pane` with the viewer's dimmed layer over it while the viewer is open.
std::unique_ptr<pembraui_core::elements::Element> with_image_viewer(
    TerminalView& view, std::unique_ptr<pembraui_core::elements::Element> pane);

}  // namespace kelmora::terminal::view
