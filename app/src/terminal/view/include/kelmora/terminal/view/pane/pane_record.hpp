#pragma once

// The parts of a pane's state that its pop-ups, menus, panels, pointer and side shell keep
// between frames, grouped by what uses them, with the few rules that keep them consistent.
// Everything here is plain data read and changed inside updates of the pane, except the
// handles shared with elements (scroll, drag, selection and mouse states), which carry
// their own locks.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelmora/terminal/manager/pty_writer.hpp"
#include "kelmora/terminal/model/block.hpp"
#include "kelmora/terminal/view/agent/agent_request.hpp"
#include "kelmora/terminal/view/input/dictation_merge.hpp"
#include "kelmora/terminal/view/input/key_routing.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_persistence/records.hpp"
#include "kelmora_terminal/terminal.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/platform.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/resizable.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/elements/selectable.hpp"

namespace kelmora::terminal::view {

using pembraui_core::core::Vector2F;
using pembraui_core::elements::DragResizeStateHandle;
using pembraui_core::elements::ScrollStateHandle;
using pembraui_core::elements::SharedSelection;
using pembraui_core::elements::SharedState;

// The last mouse press on the full-screen grid; a drag selection starts once the pointer
// moved more than 3 px away from it.
struct GridPress {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  Vector2F position{0, 0};
  friend bool operator==(const GridPress&, const GridPress&) = default;
};

// The context menu of a block; `position` is the click point when it opened at a click.
struct BlockMenu {
  model::BlockId block = 0;
  std::optional<Vector2F> position;
  friend bool operator==(const BlockMenu&, const BlockMenu&) = default;
};

// The pinned header of the block at the top of the viewport, as the list rebuilds it.
struct StickyHeaderState {
  std::optional<std::uint64_t> duration_ms;
  std::string command;
  // 0 finished without exit code, 1 finished with one, 2 and above not finished (3 running).
  std::uint32_t status_kind = 0;
  std::int32_t exit_code = 0;
  std::optional<pembraui_core::core::Instant> started_at;
  model::BlockId block = 0;
  std::uint8_t flags = 0;
};

// The side (scratch) shell's emulator: written by its session's output thread, read by
// the card while it renders.
struct SideTerminal {
  explicit SideTerminal(kelmora_terminal::Terminal fresh) : terminal(std::move(fresh)) {}
  std::mutex mutex;
  kelmora_terminal::Terminal terminal;
};

// The side (scratch) shell, moved and dropped as one value. The output sink holds the
// other references of `terminal` and `output_count`; dropping the value shuts the shell
// down first (members go in reverse order), then lets go of the shared parts.
struct SideShell {
  std::shared_ptr<SideTerminal> terminal;
  // Raised once per chunk of output; the poll tick compares it with what it saw last.
  std::shared_ptr<std::atomic<std::uint64_t>> output_count;
  manager::SideShellPtyHandle session;
};

struct SideShellState {
  std::optional<SideShell> shell;
  bool visible = false;           // the side shell card is wanted
  bool polling = false;           // a poll tick is scheduled
  bool follow_tail = true;        // the card follows the end of its output
  std::uint64_t seen_output = 0;  // output counter at the last poll
  // The last command sent or new output noticed; the Stop chip counts from it.
  pembraui_core::core::Instant last_activity{};
  DragResizeStateHandle card_drag;
  ScrollStateHandle card_scroll;
  SharedSelection card_selection = std::make_shared<pembraui_core::elements::SelectionState>();
  float card_height = 220.0f;  // 120..640 px
};

enum class VoiceState : std::uint8_t { Idle = 0, Starting = 1, Listening = 2 };

struct DictationState {
  DictationMerge merge;
  // Set when the editor was emptied under a running dictation: the next live text
  // re-anchors on it.
  bool reanchor = false;
  bool into_rich_input = false;  // the dictation fills the rich input, else the main input
  VoiceState voice = VoiceState::Idle;
  // Raised when a dictation starts; results carrying an older number are ignored.
  std::uint64_t generation = 0;
  std::uint64_t spinner_frame = 0;
  // The running dictation's stop flag; dropped when dictation stops.
  std::optional<std::shared_ptr<std::atomic<bool>>> handle;
};

// What undoing the agent's last turn does, as the confirmation says it: the saved
// contents come back, files the agent created go, and the later conversation is dropped.
inline constexpr std::string_view kRevertAgentEditsText =
    "Files the agent changed get back the content they had before its last change, files it "
    "created are deleted, and the conversation after that request is removed. This cannot be "
    "undone.";

// The confirmation dialog awaiting the user.
struct PendingConfirm {
  std::string title;
  std::string body;
  std::string confirm_label;
  std::optional<TerminalAction> action;  // run when the user confirms
  bool destructive = false;
};

enum class GitOpState : std::uint8_t {
  None = 0,
  GeneratingCommitMessage = 1,
  Committing = 2,  // also creating a branch
  Pushing = 3,
  Pulling = 4,
};

// A failed git, branch or commit step as its card shows it.
struct GitPanelError {
  std::string title;    // "Commit failed"
  std::string details;  // what git or the model said
};

// The sub-folders the folder picker offers, by name, and the folder they are in.
struct FolderListing {
  std::filesystem::path dir;
  std::vector<std::string> names;
};

// The git panels and pickers.
struct GitPanelState {
  std::optional<GitPanelError> error;  // the last failed step, until dismissed
  // The selection in the error card's details.
  SharedSelection error_selection = std::make_shared<pembraui_core::elements::SelectionState>();
  std::optional<std::vector<std::string>> branch_list;  // none while loading
  std::optional<FolderListing> folder_list;             // none while loading
  // Not None only while one git operation runs; no other starts meanwhile.
  GitOpState op = GitOpState::None;
  bool diff_open = false;
  bool branch_diff_open = false;
  bool commit_error_copied = false;
  bool branch_menu_open = false;
  bool folder_menu_open = false;
};

// Menus, panels and dialogs that open over the pane.
struct PanePopups {
  std::optional<std::size_t> image_viewer;  // index among the image attachments
  std::optional<BlockMenu> block_menu;
  std::optional<std::uint64_t> checkpoint_preview;
  std::optional<PendingConfirm> pending_confirm;
  // The confirmation dialog's keyboard is on its confirm button, not on Cancel.
  bool confirm_button_focused = false;
  bool mode_menu_open = false;
  bool model_menu_open = false;
  bool history_panel_open = false;
  std::size_t slash_palette_selected = 0;
  float cmd_history_height = 240.0f;  // 160..640 px
};

struct SelectedDirEntry {
  std::string name;
  model::BlockId block = 0;
  bool is_dir = false;
  friend bool operator==(const SelectedDirEntry&, const SelectedDirEntry&) = default;
};

struct SelectedLink {
  std::string url;
  model::BlockId block = 0;
  friend bool operator==(const SelectedLink&, const SelectedLink&) = default;
};

// The pointer, the modifiers and the output selection.
struct PointerState {
  std::optional<GridPress> grid_press;
  Vector2F mouse_position{0, 0};  // last position over the full-screen grid
  bool drag_selecting = false;
  bool shift_held = false;
  bool ctrl_held = false;
  bool alt_held = false;
  bool cmd_held = false;
  SharedSelection output_selection = std::make_shared<pembraui_core::elements::SelectionState>();
  // Where the list's content began in the selection's area on the frame before: the area
  // starts at the first item laid out, below the space a short list leaves at its top.
  float selection_content_top = 0;
  // The text of the current output selection, read by copy.
  SharedState<std::optional<std::string>> selected_text;
};

// Scroll and drag states of the pane's lists, shared with the elements that draw them.
struct PaneScrollStates {
  ScrollStateHandle block_list;
  // Handed with the block scroll to the block list's scroll container.
  SharedState<float> block_scroll_aux;
  ScrollStateHandle file_picker;
  ScrollStateHandle branch_diff;
  ScrollStateHandle render_1;
  ScrollStateHandle render_2;
  ScrollStateHandle checkpoint_preview;
  ScrollStateHandle branch_list;
  ScrollStateHandle folder_list;
  ScrollStateHandle model_menu;
  DragResizeStateHandle cmd_history_drag;
};

// Per element id states of the pane's buttons, chips and rows, kept across renders.
struct ElementStateMaps {
  std::unordered_map<std::string, pembraui_core::elements::MouseStateHandle> mouse;
  // States of the element builders' event handlers and render context; their types are
  // the builders'.
  std::unordered_map<std::string, std::shared_ptr<void>> handlers;
  std::unordered_map<std::string, std::shared_ptr<void>> elements;
  // The mouse selection over the rows of the path completion pop-up.
  SharedSelection path_completion_selection =
      std::make_shared<pembraui_core::elements::SelectionState>();
  // The mouse state of `id`, created on first use.
  pembraui_core::elements::MouseStateHandle mouse_state_for(const std::string& id) {
    return mouse[id];
  }
};

// This view's own ids, for element ids and dispatch targets.
struct OwnView {
  pembraui_core::core::WindowId window{};
  pembraui_core::core::EntityId view{};
};

// Removes pending attachment `index`; an index past the end changes nothing. Any removal
// closes the image viewer, whichever image it showed. Returns whether one was removed.
bool remove_pending_attachment(std::vector<PromptAttachment>& attachments,
                               std::optional<std::size_t>& image_viewer, std::size_t index);

// The block menu for `block`: the block it is open on closes it; another block opens it
// there without a click position.
void toggle_block_menu(std::optional<BlockMenu>& menu, model::BlockId block);
// Opens the block menu at a click (a second click on the same block moves it).
void open_block_menu_at(std::optional<BlockMenu>& menu, model::BlockId block, Vector2F position);
// The same checkpoint again closes its preview; another one opens instead.
void toggle_checkpoint_preview(std::optional<std::uint64_t>& preview, std::uint64_t checkpoint);

}  // namespace kelmora::terminal::view
