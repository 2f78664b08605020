#pragma once

// The agent conversation's cards: the header line (dot and title over a coloured left
// bar), the frame that joins it to a body with a faint bar, and the card of a command the
// agent ran ("Agent · Result").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/rich_output/look.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

pembraui_core::elements::ElementPtr render_agent_result_header(std::string title, theme::Rgba color,
                                                               const RichLook& look);
pembraui_core::elements::ElementPtr render_agent_result_body(
    pembraui_core::elements::ElementPtr header, pembraui_core::elements::ElementPtr body,
    theme::Rgba color);
pembraui_core::elements::ElementPtr render_agent_result_block(std::string_view command,
                                                              std::optional<std::int32_t> exit_code,
                                                              std::string_view output_preview,
                                                              const RichLook& look);

// "done" without a code, else "exit " and the code.
std::string result_status_label(std::optional<std::int32_t> exit_code);
// The first 20 lines of a preview (carriage returns before line feeds dropped) and
// whether there were more.
std::pair<std::string, bool> result_preview_lines(std::string_view preview);

// A reply of the agent: "Agent" over its markdown and, while it streams, a shimmering
// cursor on a line of its own below it (its phase kept under "msg-stream-" and the id).
pembraui_core::elements::ElementPtr render_agent_message(std::uint64_t block_id,
                                                         std::string_view text, bool streaming,
                                                         RichContext& context);

// A failed request or run: the card titled by what failed, its message, and for the
// failures that may pass on their own "Continue", which asks the agent to go on.
struct ErrorCard {
  std::uint64_t block_id = 0;
  std::string title;
  std::string message;
  bool retryable = false;
};
pembraui_core::elements::ElementPtr render_error_card(const ErrorCard& card, RichContext& context,
                                                      RowClick continue_run);

// One request the user sent to the agent, as its card "You" shows it.
struct UserMessageCard {
  struct Attachment {
    std::string name;
    bool is_image = false;
    std::optional<std::string> path;
  };
  std::uint64_t block_id = 0;
  std::string text;
  std::vector<Attachment> attachments;
  std::vector<std::uint64_t> attached_blocks;
  // The request has a restore point with files the agent changed.
  bool restorable = false;
};
// The card: the copy button and, when restorable, the restore button (its place saved as
// "checkpoint_btn_" and the block id, where the checkpoint preview opens); then the
// text, the attachments (an image's thumbnail while its file exists) and the attached
// blocks.
pembraui_core::elements::ElementPtr render_user_message_card(const UserMessageCard& card,
                                                             RichContext& context, RowClick copy,
                                                             RowClick restore);

// A command or file change the agent waits to have approved: its reason, the command and
// the buttons while it waits, the decision once made.
struct ApprovalCard {
  enum class State : std::uint8_t { Pending, Approved, AlwaysAllowed, Rejected };
  std::uint64_t block_id = 0;
  std::string command;
  std::string reason;
  State state = State::Pending;
  // The pane's editor of a rejection's reason, shown above the buttons while pending.
  std::optional<pembraui_core::core::EntityId> feedback_editor;
};
// `command` with every character that would not show as itself written out, so that what
// the user approves is what runs: control characters other than line feed and tab, format
// characters (bidirectional overrides, embeddings, isolates and marks, zero-width
// characters) and line or paragraph separators as "<U+XXXX>", each ill-formed UTF-8 byte
// as "<0xHH>". A plain command comes back unchanged.
std::string visible_command_text(std::string_view command);
// A file or tool operation ("write ", "edit ", "batch edit", "patch ", "apply_patch",
// "move ", "delete ", "create directory ", "call ") as it is, any other command after
// "$ "; both in their visible form.
std::string approval_command_text(std::string_view command);
// The command box carries a copy icon that copies the command as the agent gave it.
pembraui_core::elements::ElementPtr render_approval_card(const ApprovalCard& card,
                                                         RichContext& context, RowClick approve,
                                                         RowClick allow_always, RowClick reject,
                                                         RowClick copy);

// The header line of one agent turn: "Working…" while it runs, its summary (after its
// note) once it finished; a click folds the turn.
struct TurnHeader {
  std::uint64_t block_id = 0;
  bool expanded = true;
  // None while the turn runs.
  std::optional<std::string> summary;
  std::optional<std::string> status_note;
};
std::string turn_header_text(const TurnHeader& header);
pembraui_core::elements::ElementPtr render_turn_header(const TurnHeader& header,
                                                       RichContext& context, RowClick toggle);

}  // namespace kelmora::terminal::rich_output
