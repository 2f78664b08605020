#pragma once

// What the terminal view needs of the parts of a pane that live elsewhere: the main input
// editor and the pane's agent controller. The view talks to them only through these, so
// that a pane can be built (and tested) before the real ones are wired in.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora/terminal/model/block.hpp"
#include "kelmora/terminal/view/agent/agent_request.hpp"
#include "kelmora/terminal/view/input/mention_completion.hpp"
#include "kelmora/terminal/view/session/block_heights.hpp"
#include "kelmora/theme/colors.hpp"
#include "kelmora_persistence/records.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/input.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::terminal::rich_output {
class DiagramRenderer;
class RichContext;
}  // namespace kelmora::terminal::rich_output

namespace pembraui_core::core {
class EventContext;
}  // namespace pembraui_core::core

namespace pembraui_core::elements {
class Element;
}  // namespace pembraui_core::elements

namespace kelmora::terminal::view {

// Where the main editor's cursor stands, as the key routing needs it.
struct EditorKeyState {
  bool ghost_shown = false;
  bool cursor_at_end = true;
  bool cursor_on_first_line = true;
  bool cursor_on_last_line = true;
  bool vim_enabled = false;
  std::uint8_t vim_submode = 0;    // 0 insert, 1 normal, 2 and 3 visual
  bool mention_menu_open = false;  // the editor's own menu takes Enter, Escape and arrows
};

// The pane's main input editor.
class InputEditorPort {
 public:
  virtual ~InputEditorPort() = default;
  // The editor's own view, drawn inside the pane; none for an editor kept in memory.
  virtual std::optional<pembraui_core::core::EntityId> view_id() const { return std::nullopt; }
  virtual EditorKeyState key_state() const = 0;
  virtual std::optional<std::string> selected_text() const = 0;
  virtual std::string text() const = 0;
  // Replaces the whole text, cursor at the end; the ghost suggestion goes.
  virtual void set_text(std::string text) = 0;
  virtual void insert_at_cursor(std::string_view text) = 0;
  // Adds `text` after the text, parted by a blank unless the text is empty or ends in
  // white space; the cursor goes to the end, the ghost suggestion goes and the editor
  // takes the focus.
  virtual void append_text(std::string_view text) = 0;
  // Text that came as text rather than keys, put in as typed keys would leave the line.
  virtual void commit_text(std::string_view text) { insert_at_cursor(text); }
  // Selects characters [first, second) with the cursor at the start; none clears it.
  virtual void select(std::optional<std::pair<std::size_t, std::size_t>> range) = 0;
  virtual void clear_ghost() = 0;
  // The continuation shown after the text; none or empty shows none.
  virtual void set_ghost(std::optional<std::string> ghost) = 0;
  // Inserts the ghost suggestion at the cursor.
  virtual void accept_ghost() = 0;
  // The files the current text mentions, in order.
  virtual std::vector<std::filesystem::path> mentioned_files() const = 0;
  virtual void set_placeholder(std::string_view text, bool agent_styling) = 0;
  virtual void set_vim_mode(bool on) = 0;
  // Whether an "@" at a word's start opens the file-mention menu (agent requests only).
  virtual void set_mentions_enabled(bool on) = 0;
  virtual void set_font(pembraui_core::fonts::FamilyId family, float size) = 0;
  // The theme's colours, the inline suggestion at `ghost_alpha`; an editor kept as plain
  // text has none to change.
  virtual void set_theme(const kelmora::theme::ThemeColors&, std::uint8_t /*ghost_alpha*/) {}
  virtual void focus() = 0;
  // A key typed while the keyboard is still on its way to the editor, taken as the
  // focused editor would take it.
  virtual void take_key(const pembraui_core::core::Keystroke& key) = 0;
  // The completions of mention query `request`; kept only while it is the editor's
  // current one.
  virtual void set_mention_completions(std::size_t request,
                                       std::vector<MentionCompletion> completions) {
    (void)request;
    (void)completions;
  }
  // The bytes of the text the selected completion would replace, shown marked; none
  // while no completion is offered.
  virtual void set_marked_range(std::optional<std::pair<std::size_t, std::size_t>> range) {
    (void)range;
  }
  // The lines shown under the input: the hints the editor does not draw itself (its vim
  // mode's, while vim mode is on).
  virtual std::vector<std::string> hint_lines() const { return {}; }
  // The counts and operator letters of the vim command being typed.
  virtual std::string vim_pending_keys() const { return {}; }
};

// An editor that keeps its state in memory: the pane's editor until the rich editor is
// wired in, and what tests read back.
class PlainInputEditor final : public InputEditorPort {
 public:
  EditorKeyState key_state() const override {
    return {
        ghost_.has_value(), true, text_.find('\n') == std::string::npos, true, vim_mode_, 0, false};
  }
  std::optional<std::string> selected_text() const override {
    if (!selection_ || selection_->first >= selection_->second) return std::nullopt;
    // The range counts characters: bytes that continue a UTF-8 sequence are not counted.
    std::size_t start = text_.size();
    std::size_t end = text_.size();
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) continue;
      if (chars == selection_->first) start = i;
      if (chars == selection_->second) {
        end = i;
        break;
      }
      ++chars;
    }
    return text_.substr(start, end - std::min(start, end));
  }
  std::string text() const override { return text_; }
  void set_text(std::string text) override {
    text_ = std::move(text);
    ghost_.reset();
  }
  void insert_at_cursor(std::string_view text) override { text_ += text; }
  void append_text(std::string_view text) override;
  void select(std::optional<std::pair<std::size_t, std::size_t>> range) override {
    selection_ = range;
  }
  const std::optional<std::pair<std::size_t, std::size_t>>& selection() const { return selection_; }
  void clear_ghost() override { ghost_.reset(); }
  void accept_ghost() override {
    if (ghost_) text_ += *ghost_;
    ghost_.reset();
  }
  std::vector<std::filesystem::path> mentioned_files() const override { return mentions_; }
  void set_placeholder(std::string_view text, bool agent_styling) override {
    placeholder_ = std::string(text);
    agent_styling_ = agent_styling;
  }
  void set_vim_mode(bool on) override { vim_mode_ = on; }
  void set_mentions_enabled(bool on) override { mentions_enabled_ = on; }
  void set_font(pembraui_core::fonts::FamilyId family, float size) override {
    family_ = family;
    font_size_ = size;
  }
  void focus() override { ++focus_requests_; }
  void take_key(const pembraui_core::core::Keystroke& key) override {
    if (!key.ctrl && !key.alt && !key.cmd && key.key.size() == 1) text_ += key.key;
  }
  void set_mention_completions(std::size_t request,
                               std::vector<MentionCompletion> completions) override {
    mention_request_ = request;
    mention_completions_ = std::move(completions);
  }
  std::size_t mention_request() const { return mention_request_; }
  const std::vector<MentionCompletion>& mention_completions() const { return mention_completions_; }

  void set_mentions(std::vector<std::filesystem::path> mentions) {
    mentions_ = std::move(mentions);
  }
  void set_ghost(std::optional<std::string> ghost) override {
    ghost_ = ghost && !ghost->empty() ? std::move(ghost) : std::nullopt;
  }
  const std::optional<std::string>& ghost() const { return ghost_; }
  const std::string& placeholder() const { return placeholder_; }
  bool agent_styling() const { return agent_styling_; }
  bool vim_mode() const { return vim_mode_; }
  bool mentions_enabled() const { return mentions_enabled_; }
  pembraui_core::fonts::FamilyId family() const { return family_; }
  float font_size() const { return font_size_; }
  int focus_requests() const { return focus_requests_; }

 private:
  std::string text_;
  std::optional<std::string> ghost_;
  std::optional<std::pair<std::size_t, std::size_t>> selection_;
  std::vector<std::filesystem::path> mentions_;
  std::string placeholder_;
  bool agent_styling_ = false;
  bool vim_mode_ = false;
  bool mentions_enabled_ = false;
  pembraui_core::fonts::FamilyId family_ = 0;
  float font_size_ = 0;
  int focus_requests_ = 0;
  std::size_t mention_request_ = 0;
  std::vector<MentionCompletion> mention_completions_;
};

// What the pane's answers to an agent card's buttons are carried out by.
struct AgentCardHooks {
  using Event = pembraui_core::core::EventContext;
  std::function<void(Event&, std::uint64_t block_id)> toggle_step;
  std::function<void(Event&, std::uint64_t block_id)> toggle_group;
  std::function<void(Event&, const std::string& tool_id)> toggle_diff;
  // A rejection carries the reason typed into the pane's feedback editor.
  enum class Answer : std::uint8_t { Approve, AllowAlways, Reject };
  std::function<void(Event&, const kelmora_persistence::Uuid& action_id, Answer)> answer;
  std::function<void(Event&, std::uint64_t block_id)> toggle_checkpoint;
  std::function<void(Event&, const std::string& text)> copy_text;
};

// What a card is drawn with: the pane's rich-output context, the tool calls whose diffs
// show in full, and the hooks.
struct AgentCardContext {
  rich_output::RichContext& rich;
  const std::set<std::string>& expanded_diffs;
  const AgentCardHooks& hooks;
  // The pane's editors of a rejection's reason and of a question's own answer, each shown
  // in the card of the approval or question it serves (the one waiting).
  std::optional<pembraui_core::core::EntityId> feedback_editor;
  std::optional<kelmora_persistence::Uuid> feedback_for;
  std::optional<pembraui_core::core::EntityId> answer_editor;
  std::optional<kelmora_persistence::Uuid> answer_for;
};

// What the pane draws of one block of the agent's conversation: lines of text, each in
// the tone of what it is, and cards.
struct AgentBlockText {
  enum class Tone : std::uint8_t { Request, Reply, Note, Error };
  struct Line {
    std::string text;
    Tone tone = Tone::Reply;
    // A reply: whether it stopped streaming (its diagrams render only then).
    bool finished = true;
    // A reply, a tool step, a command's result, an approval or a turn's header, drawn as a
    // card in place of `text` (which holds its title or the reply's markdown).
    std::function<std::unique_ptr<pembraui_core::elements::Element>(AgentCardContext&)> card;
  };
  std::uint64_t id = 0;
  std::vector<Line> lines;
  // The block as plain text, one short line per fact, each in one of four shades: what a
  // selection that runs over this block and others copies of it.
  enum class Shade : std::uint8_t { Bright, Muted, Dim, Red };
  struct PlainLine {
    std::string text;
    Shade shade = Shade::Bright;
    friend bool operator==(const PlainLine&, const PlainLine&) = default;
  };
  std::vector<PlainLine> plain;
};

// What going back to a request's restore point would undo: the files it reverts, with
// the lines the agent added and removed since, and how many later requests it drops.
struct CheckpointChanges {
  struct File {
    std::string path;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    // Changed by someone else after the agent's last write: the revert keeps it.
    bool changed_since = false;
    friend bool operator==(const File&, const File&) = default;
  };
  std::vector<File> files;
  std::size_t later_messages = 0;
};

// Work the pane's agent runs outside the conversation: a background command, or a
// sub-agent worker (whose command reads "worker: " and its description).
struct BackgroundTask {
  std::string task_id;
  std::string command;
  std::uint64_t elapsed_secs = 0;
  bool worker = false;
  friend bool operator==(const BackgroundTask&, const BackgroundTask&) = default;
};

// The conversation as scripted clients see it.
// How far the pane's conversation has gone: turns started and tokens used.
struct AgentTurnCounts {
  std::uint32_t turns = 0;
  std::uint64_t tokens = 0;          // input, cached input and output together
  bool run_active = false;           // from a request's start until its run ends
  std::uint64_t context_tokens = 0;  // the last request's context, as the model counted it
  std::string model;                 // the model of the current turn
};

struct AgentStateSummary {
  std::optional<std::string> blocks_json;       // the blocks as a JSON array; none when unwritable
  std::optional<std::string> pending_approval;  // the newest waiting approval's action id
  bool streaming = false;                       // a run of the controller is active
};

// What the view needs of its pane's agent controller.
class AgentPort {
 public:
  virtual ~AgentPort() = default;
  virtual void set_mode_flags(bool plan, bool ask, bool coordinator) = 0;
  virtual bool coordinator() const = 0;
  virtual ResponseStyle response_style() const = 0;
  // Queued when a run is active, else a run starts.
  virtual void submit(AgentRequest request) = 0;
  // Every finished command block of the pane.
  virtual void block_finished(const model::BlockContextSnapshot& snapshot) = 0;
  // The block of a command the agent ran in the pane finished: its output goes back as
  // the tool call's result. `goes_on`: the agent's run was not stopped meanwhile, so it
  // works on from that result.
  virtual void agent_command_finished(const std::string& task_id, const std::string& tool_call_id,
                                      const model::BlockContextSnapshot& snapshot,
                                      bool goes_on) = 0;
  virtual void append_prompt_history(const std::string& query,
                                     const std::filesystem::path& project_root) = 0;
  // The conversation's blocks with their estimated (or measured) heights, in order.
  virtual std::vector<HeightEntry> block_heights() const = 0;
  // The text the pane draws for the conversation's blocks, in order; a block without any
  // takes no room in the pane.
  virtual std::vector<AgentBlockText> block_texts() const { return {}; }
  // The directories the agent may search and touch (the pane's directory and its
  // project root), whenever the pane's directory settles.
  virtual void set_search_roots(std::vector<std::filesystem::path> roots) { (void)roots; }
  virtual AgentStateSummary state_summary() const { return {}; }
  virtual AgentTurnCounts turn_counts() const { return {}; }
  // The title a past conversation is listed under, from its first block's stored kind.
  virtual std::string conversation_title(std::optional<std::string_view> first_block_json) const {
    (void)first_block_json;
    return "Conversation";
  }
  // Answers the waiting approval `action_id` as the user's approve or reject does; false
  // when no approval of that id waits.
  virtual bool answer_approval(const std::string& action_id, bool approve) {
    (void)action_id;
    (void)approve;
    return false;
  }
  // Undoes the agent's newest turn that changed files; the message to report.
  virtual std::string revert_last_agent_turn() { return "No agent checkpoint to revert."; }

  // --- the user's answers from the pane's buttons
  using Uuid = kelmora_persistence::Uuid;
  // Approves `action_id`: a waiting tool call of the running turn runs; otherwise the
  // suggested command is marked approved and its line comes back for the pane to run.
  virtual std::optional<std::string> approve_action(const Uuid& action_id) {
    (void)action_id;
    return std::nullopt;
  }
  // The same, with the tool of the request allowed from now on.
  virtual std::optional<std::string> allow_tool_always(const Uuid& action_id) {
    return approve_action(action_id);
  }
  virtual void reject_action(const Uuid& action_id, std::optional<std::string> feedback) {
    (void)action_id;
    (void)feedback;
  }
  // The open question and the waiting approval, when there are any.
  virtual std::optional<Uuid> open_question() const { return std::nullopt; }
  virtual std::optional<Uuid> pending_approval_id() const { return std::nullopt; }
  virtual void pick_question_option(const Uuid& action_id, const std::string& option) {
    (void)action_id;
    (void)option;
  }
  virtual void submit_question_answers(const Uuid& action_id) { (void)action_id; }
  virtual void submit_question_text(const Uuid& action_id, std::string_view text) {
    (void)action_id;
    (void)text;
  }
  virtual void cancel_queued_message(const Uuid& queue_id) { (void)queue_id; }
  virtual void approve_plan(const Uuid& plan_id) { (void)plan_id; }
  virtual void refine_plan(const Uuid& plan_id) { (void)plan_id; }
  // The files the agent edited since the user last accepted its changes, in order.
  virtual std::vector<std::string> edited_files() const { return {}; }
  virtual void clear_pending_changes() {}
  // The conversation's running background commands and workers, ordered by task id.
  virtual std::vector<BackgroundTask> running_background_tasks() const { return {}; }
  // How many such tasks the program's agents run, this one's and the other panes'.
  virtual std::size_t background_task_count_anywhere() const {
    return running_background_tasks().size();
  }
  bool background_tasks_anywhere() const { return background_task_count_anywhere() != 0; }
  // Ends a running background task of the agent; false when none of that id runs.
  virtual bool cancel_background_task(const std::string& task_id) {
    (void)task_id;
    return false;
  }
  virtual void reset_conversation() {}
  virtual void stop_run() {}
  // What restoring to the request `block_id` would revert; none without a restore point.
  virtual std::optional<CheckpointChanges> checkpoint_changed_files(std::uint64_t block_id) const {
    (void)block_id;
    return std::nullopt;
  }
  // The newest request whose restore point holds files; none without one.
  virtual std::optional<std::uint64_t> last_checkpoint() const { return std::nullopt; }
  // The lines the agent itself changed in the files it wrote (absolute paths), where known.
  virtual std::vector<CheckpointChanges::File> agent_line_counts() const { return {}; }
  // Restores files to the checkpoint of a message's block; the message to report.
  virtual std::string restore_to_message(std::uint64_t block_id) {
    (void)block_id;
    return "No agent checkpoint to restore.";
  }
  // Replaces the conversation with a stored one of the pane (its blocks in stored order,
  // with the pane's largest sort order).
  virtual void resume_conversation(
      const Uuid& conversation_id,
      const std::vector<kelmora_persistence::ConversationBlock>& blocks, std::int64_t stored_max) {
    (void)conversation_id;
    (void)blocks;
    (void)stored_max;
  }
  // The pane's stored identity: the conversation is stored under `pane` from now on, and
  // `stored` (the blocks a previous run stored under it, in stored order) comes back.
  virtual void adopt_pane(const Uuid& pane,
                          const std::vector<kelmora_persistence::ConversationBlock>& stored) {
    (void)pane;
    (void)stored;
  }
  // Toggles the agent group or row `block_id`; false when the conversation has none.
  virtual bool toggle_expanded(std::uint64_t block_id) {
    (void)block_id;
    return false;
  }
  // The process's diagram renderer for the mermaid blocks of replies; none: they stay
  // as their source.
  virtual std::shared_ptr<rich_output::DiagramRenderer> diagrams() const { return nullptr; }
};

}  // namespace kelmora::terminal::view
