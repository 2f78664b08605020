#pragma once
// pane/ holds the terminal pane itself: its view, its state between frames, its ports and services.

// One terminal pane: its shell in a pseudo-terminal with the emulator and session state,
// the main input that goes to the shell or to the agent, the block heights with the
// follow-the-end scrolling, the pane's typography, and the live grid (the running output,
// or the alternate screen of a full-screen program).
//
// Threads: everything runs on the main thread inside updates of the view, except the
// shell's output handler and wake-up (on the session's thread), which only touch the shared
// session state and the wake signal.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command_corrections/bridge.hpp"
#include "console/block_filter.hpp"
#include "console/path_picker.hpp"
#include "console/shell_aliases.hpp"
#include "console/suggest_engine.hpp"
#include "console_overlays/search_overlays_view.hpp"
#include "kelmora/terminal/manager/pane_shell.hpp"
#include "kelmora/terminal/model/block_height_tree.hpp"
#include "kelmora/terminal/render/block_output_cache.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "kelmora/terminal/view/agent/agent_request.hpp"
#include "kelmora/terminal/view/git/commit_message.hpp"
#include "kelmora/terminal/view/input/key_routing.hpp"
#include "kelmora/terminal/view/input/mention_completion.hpp"
#include "kelmora/terminal/view/input/mouse_forwarding.hpp"
#include "kelmora/terminal/view/input/shell_input.hpp"
#include "kelmora/terminal/view/pane/pane_record.hpp"
#include "kelmora/terminal/view/pane/pane_services.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "kelmora/terminal/view/popups/model_menu.hpp"
#include "kelmora/terminal/view/popups/search_popups.hpp"
#include "kelmora/terminal/view/rendering/grid_lines.hpp"
#include "kelmora/terminal/view/rendering/scroll_viewport.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/session/measured_heights.hpp"
#include "kelmora/terminal/view/session/session_model.hpp"
#include "kelmora/theme/colors.hpp"
#include "kelmora/voice/dictation.hpp"
#include "kelmora_persistence/records.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"
#include "pembraui_core/core/app.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::terminal::render {
struct BlockListHover;
}  // namespace kelmora::terminal::render

namespace kelmora::terminal::view {

inline constexpr std::string_view kViewLogTarget = "kelmora::terminal::view::terminal_view";

// Columns and rows of a pane: the pane width less 32 px of padding over the cell width (at
// least 2), the viewport height less 12 px over the cell height (at least 1); a cell side
// below 1 px or not a number counts as 1 px.
struct GridSize {
  std::uint16_t cols = 2;
  std::uint16_t rows = 1;
  friend bool operator==(const GridSize&, const GridSize&) = default;
};
GridSize grid_size_for(CellSize cell, float pane_width, float viewport_height);

// The past commands of the up-arrow pop-up, newest first, at most kHistoryPopupRows of
// them; an error falls back to the pane's own history.
using RecentCommandsSource =
    std::function<kelmora_common::Result<std::vector<kelmora_persistence::RecentCommand>>()>;
inline constexpr std::int64_t kHistoryPopupRows = 200;
// The byte range of the word around a byte offset of a line of output, for a double click;
// none where there is no word.
using WordFinder = std::function<std::optional<std::pair<std::size_t, std::size_t>>(
    std::string_view, std::size_t)>;

// The correction of a failed command line; blocks, so it runs off the main thread.
using CorrectionLookup = std::function<std::optional<command_corrections::Correction>(
    const command_corrections::CorrectionRequest&)>;

// The attachment file dialog: the chosen files, none when the user cancels. Blocks, so it
// runs on a thread of its own.
using AttachmentDialog =
    std::function<kelmora_common::Result<std::vector<std::filesystem::path>>()>;

// Registers a callback to run (on the main thread) after every change of the signed-in
// account; the callback outlives the pane, since the registration cannot be undone.
using AccountChangeHook = std::function<void(std::function<void()> on_change)>;

// The context window, in tokens, of a model of the signed-in account's list; 0 when the
// account or the model is unknown.
using ContextWindowLookup = std::function<std::uint64_t(std::string_view model_id)>;

// The signed-in account's model catalogue for the model menu; empty while no account is
// known.
using AccountModelsLookup = std::function<std::vector<AccountModel>()>;

// Fetches the account unless it is known or a fetch is in flight (on the main thread).
using AccountRefreshHook = std::function<void()>;

// Signs the user out once the backend said the session is over (on the main thread).
using SignOutHook = std::function<void()>;

// Hands tokens the pane's services refreshed to the sign-in manager: refresh token, access
// token and the access token's lifetime in seconds.
using TokenRotationHook = std::function<void(std::string refresh_token, std::string access_token,
                                             std::uint64_t expires_in)>;

// Starts the worker of one git task (a repository step, then the re-read of its index),
// named for its thread.
using GitWorkerStart = std::function<void(std::string name, std::move_only_function<void()> job)>;

// Output relays the block list out at most once in this interval, so a flood costs one
// layout a frame.
inline constexpr std::chrono::milliseconds kRelayoutInterval{16};

// How long output that arrives `now` waits for its relayout: not at all after a quiet
// spell (a key's echo is drawn in the next frame), else until the interval since the last
// relayout is over.
std::chrono::nanoseconds relayout_delay(pembraui_core::core::Instant last_relayout,
                                        pembraui_core::core::Instant now);

// What a pane is built with besides its directory and shell.
struct TerminalViewParts {
  // None: the rich input editor as a child view (the application must have registered
  // the editor's services and the font cache).
  std::unique_ptr<InputEditorPort> input_editor;
  // The rich input shown over an AI command-line agent; none: a second editor made like
  // the main one.
  std::unique_ptr<InputEditorPort> rich_input_editor;
  std::shared_ptr<AgentPort> agent;         // none: requests are logged and dropped
  AttachmentLoader load_attachment;         // none: mentions are not attached
  std::shared_ptr<TerminalFonts> fonts;     // none: the font cache's store, else fallback metrics
  RecentCommandsSource recent_commands;     // none: the pane's own history only
  WordFinder word_at;                       // none: a double click snaps by the list's rule
  CorrectionLookup corrections;             // none: the thefuck bridge when found
  CommitMessageWriter commit_messages;      // none: the git panel cannot write messages
  std::shared_ptr<SelfHealPort> self_heal;  // none: failed blocks are not analysed
  // What `self_heal` announces; none: its answers are drawn only when the pane redraws
  // for something else.
  std::optional<kelmora_common::Receiver<SelfHealNotice>> self_heal_events;
  AttachmentDialog attachment_dialog;   // none: the platform's file picker
  AccountChangeHook on_account_change;  // none: account changes do not redraw the pane
  ContextWindowLookup context_windows;  // none: the context meter is not shown
  AccountModelsLookup account_models;   // none: the model menu lists the custom models
  AccountRefreshHook refresh_account;   // none: opening the model menu fetches nothing
  AccountRefreshHook fetch_account;     // none: a finished agent run fetches nothing
  SignOutHook sign_out;                 // none: an expired session is only told
  TokenRotationHook on_tokens_rotated;  // none: rotated tokens are dropped (logged)
  // Git root lookup, code index and context cache; the real ones when not given.
  std::optional<ProjectServices> project;
  // Loads the git status of a directory (background thread); none: git itself.
  git_status::GitRepoStatusModel::Loader git_loader;
  GitWorkerStart start_git_worker;         // none: a thread of its own for each task
  MentionRoots mention_roots;              // none: the process's code index
  kelmora_common::Clock* clock = nullptr;  // the session's clock; none: the real one
  voice::RecognizerFactory recognizer;     // none: the system's speech recogniser
  std::function<void()> ring_bell;         // the desktop's bell for BEL; none: silent
};

// The output filter open on one block.
struct ActiveBlockFilter {
  model::BlockId block = 0;
  console::BlockFilter filter;
};

// The correction offered under a failed block.
struct PaneCorrection {
  model::BlockId block = 0;
  command_corrections::Correction correction;
};

struct CmdHistoryEntry {
  std::string command;
  std::int64_t at_unix_ms = 0;
};

enum class HistoryDirection : std::uint8_t { Up, Down };

// The main editor's events as the view handles them.
namespace editor_event {
struct Edited {
  std::string text;
};
struct Clicked {};
struct GhostAcceptRequested {};
struct LastArgumentRequested {};
struct HistoryNavigate {
  HistoryDirection direction = HistoryDirection::Up;
};
// The user is typing a file mention; completions answer `request`.
struct MentionQuery {
  std::size_t request = 0;
  std::string query;
};
}  // namespace editor_event
using InputEditorEvent =
    std::variant<editor_event::Edited, editor_event::Clicked, editor_event::GhostAcceptRequested,
                 editor_event::LastArgumentRequested, editor_event::HistoryNavigate,
                 editor_event::MentionQuery>;

// What a pane tells its subscribers: it became the pane the keyboard is at (a press on it,
// or the focus moved into it).
struct TerminalFocusEvent {};

// Makes `text` the desktop's selection (X11's PRIMARY), which a middle click pastes.
void publish_selection(std::string text, pembraui_core::core::AppContext& app);

class TerminalView final : public pembraui_core::core::View {
 public:
  static constexpr std::string_view kTypeName =
      "kelmora::terminal::view::terminal_view::TerminalView";
  using Context = pembraui_core::core::ViewContext<TerminalView>;
  using Action = TerminalAction;
  using Event = TerminalFocusEvent;

  TerminalView(std::filesystem::path cwd, std::optional<std::string> shell, TerminalViewParts parts,
               Context& cx);
  ~TerminalView() override;

  std::string_view ui_name() const override { return "TerminalView"; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;
  void on_focus(std::optional<pembraui_core::core::EntityId> descendant,
                pembraui_core::core::ViewContextBase& cx) override;
  void on_blur(std::optional<pembraui_core::core::EntityId> descendant,
               pembraui_core::core::ViewContextBase& cx) override;

  // --- input
  // The actions the pane's keys and buttons dispatch.
  void handle_action(const TerminalAction& action, Context& cx);
  // Whether `action` runs now as the answer of the confirmation dialog (the only way the
  // actions that follow a confirmation may run).
  bool confirmation_allows(const TerminalAction& action) const;
  // The pane's state as the key routing reads it (the focus is filled in when a key
  // arrives).
  TerminalKeyRouting key_routing() const;
  void submit_input(Context& cx);
  void run_shell_input(std::string text, Context& cx);
  // A command from outside the pane (the project panel's scripts), run as if typed: trimmed
  // of white space, nothing for a blank text, and the keyboard left where the caller put it.
  void run_command_text(std::string_view text, Context& cx);
  void submit_agent_query(std::string query, Context& cx);
  // Pasted text for the program in the pane (bracketed when it asked for that).
  void paste_to_shell(std::string_view text);
  // Raw bytes for the shell (keys of a full-screen program).
  void write_to_shell(std::string_view bytes) const;
  // The terminal's answers to the program's queries, dropped while the shell reads none
  // of what waits for it.
  void write_reply_to_shell(std::string_view bytes);
  void toggle_input_type_lock(Context& cx);
  void toggle_vim_mode(Context& cx);
  // Replaces the main input's text and its ghost suggestion.
  void set_input_text(std::string text, Context& cx);
  // Replaces the main input's text with a taken completion and handles it as typed.
  void accept_completion(std::string text, Context& cx);
  // The kind of the shell running in the pane (how a typed command line must quote).
  kelmora_shell_hooks::ShellKind shell_kind() const;
  // Hands a path to the desktop's opener.
  void open_path(const std::filesystem::path& path, Context& cx);
  // The pane's saved conversations for the conversation panel, read in the background.
  void load_conversation_summaries(Context& cx);
  // Loads a saved conversation of the pane into its agent, in the background.
  void resume_conversation(const kelmora_persistence::Uuid& conversation, Context& cx);
  // The next (or previous) argument of the workflow being filled in.
  void workflow_arg_step(bool forward, Context& cx);
  // This pane's entry of the running-command registry, from the session.
  void update_running_command();
  // The window closes with the pane's work: its agent's background tasks end, the command
  // in its shell is interrupted, its scratch shell ends and its registry entry goes.
  void end_work_for_close();
  void apply_correction(Context& cx);
  // Text for the clipboard; an empty text leaves the clipboard as it is.
  void copy_text(std::string text, pembraui_core::core::AppContext& app);
  // Puts the current selection on the clipboard: the block list's, else the full-screen
  // grid's, else the input's selected text. False when none of them holds any text.
  // `also_selection` makes it the desktop's selection as well (a drag just ended).
  bool copy_selection(pembraui_core::core::AppContext& app, bool also_selection = false);
  // Clipboard text for the editor, or for the program holding the terminal.
  void paste(std::string text, Context& cx);
  void interrupt(Context& cx);
  // A mouse event over the full-screen grid. A program that asked for mouse reports hears
  // a left click when it is released (at the press cell); a left drag of more than 3 px
  // selects the grid's text instead and copies it on release. Other buttons are reported
  // as they happen, every reported press with its release; a middle click pastes when the
  // program takes no reports.
  void on_grid_mouse(pembraui_core::core::Vector2F position, actions::MouseButton button,
                     actions::MouseEventKind kind, Context& cx);
  // Wheel movement over the full-screen grid: wheel reports for a program that asked for
  // them, the block list's scroll on the normal screen, else Up or Down keys (as less
  // reads them on its alternate screen).
  void on_grid_wheel(pembraui_core::core::Vector2F position, float delta_y, bool in_lines,
                     Context& cx);
  // Tells the program of the release of the press it was told about (the pointer left).
  void release_forwarded_press();
  // ESC [ I or ESC [ O for a program that asked to hear of focus changes.
  void send_focus_report(bool gained);
  void switch_to_agent_input(Context& cx);
  // Agent input as a pane opened for the agent (a block sent to it, a new agent tab)
  // starts: the mode is the user's own choice only while input detection is off, so with
  // detection on, typing a command still switches the input back.
  void open_in_agent_input(Context& cx);
  void set_input_placeholder();
  // The ghost continuation of the input's text from the suggestion engine (none while a
  // search pop-up holds the input).
  void refresh_ghost_suggestion(std::string_view text, Context& cx);
  // Remembers the directory a submitted "cd" visits, for the suggestions.
  void track_cd_command(std::string_view command, Context& cx);
  void on_input_editor_event(const InputEditorEvent& event, Context& cx);
  // The main input's text changed: alias expansion at a trailing space, the "/agent" and
  // "/shell" switches, the path picker, the ghost and the input-mode detection.
  void on_input_changed(std::string_view text, Context& cx);
  // --- the rich input over an AI command-line agent
  void on_second_editor_event(const InputEditorEvent& event, Context& cx);
  void toggle_rich_input(Context& cx);
  // Shows or hides the rich input; a change resets the proxy count and resends the size.
  void set_rich_input_open(bool open);
  // A full-screen program took the terminal: an AI command-line agent there gets the rich
  // input with the focus, any other program the keys.
  void on_full_screen_entered(Context& cx);
  void on_full_screen_left(Context& cx);
  // Sends the rich input's text to the program (a leading "!" is a side-shell command).
  void submit_rich_input(Context& cx);
  // Starts dictation into the input (the rich input while it is shown or an AI program
  // holds the terminal), or stops the running one.
  void toggle_voice_input(Context& cx);
  void on_voice_event(const voice::VoiceEvent& event, Context& cx);
  // Turns the voice button's spinner while the dictation engine of `generation` starts.
  void tick_voice_spinner(std::uint64_t generation, Context& cx);
  // Ends the dictation session of `generation` when its engine never says it listens
  // (`starting`, 20 s) or never sends its final text after a stop (6 s).
  void arm_voice_watchdog(std::uint64_t generation, bool starting, Context& cx);
  // Back to no dictation; whatever the ended session still sends is dropped.
  void end_dictation();
  void forward_rich_input_proxy_key(std::string_view bytes, std::int32_t delta, Context& cx);
  void paste_into_second_editor(std::string_view text, Context& cx);
  // The up-arrow pop-up for the rich input, from the pane's commands.
  void open_rich_input_history(Context& cx);
  // --- the side (scratch) shell, one shell for every "!" command (side_shell.cpp)
  // A "!" command, `text` being what follows the "!" without its leading white space:
  // empty shows the card again, "cls"/"clear" empties it, anything else runs.
  void run_in_side_shell(std::string_view text, Context& cx);
  // A new side shell in the pane's directory in place of the running one.
  void reset_side_shell(Context& cx);
  // Ctrl-C for the side shell's running command.
  void cancel_side_command(Context& cx);
  // The 120 ms tick while the card is wanted and changes: notes new output, follows the
  // end, redraws; it rests once nothing was printed and the Stop chip has gone.
  void poll_side_shell(Context& cx);
  // Starts the tick again when the side shell printed while it rested.
  void wake_side_shell_poll(Context& cx);
  // --- the output filter of a block
  void on_filter_editor_event(const InputEditorEvent& event, Context& cx);
  void close_block_filter(model::BlockId block, Context& cx);
  void navigate_history(HistoryDirection direction, Context& cx);
  // --- the history and workflow searches
  void open_history_search(Context& cx);
  void append_history_query(std::string_view text, Context& cx);
  void history_search_backspace(Context& cx);
  void accept_history_search(Context& cx);
  // Closes the history search; with `restore` the text typed before it comes back.
  void restore_input_text(bool restore, Context& cx);
  // Closes the path completion pop-up when it is open.
  void dismiss_path_picker(Context& cx);
  // Changes the path completion pop-up; the main input then marks the part of its text
  // the selected entry would replace, or nothing once the pop-up is closed.
  void change_path_picker(const std::function<void(console::PathPicker&)>& change, Context& cx);
  void open_workflow_search(Context& cx);
  void workflow_search_query_append(std::string_view text, Context& cx);
  void workflow_search_backspace(Context& cx);
  void accept_workflow(Context& cx);
  // Closes the workflow search; with `restore` the text typed before it comes back.
  void apply_input_buffer(bool restore, Context& cx);
  void close_cmd_history(bool restore, Context& cx);
  // The 1 s redraw while a command block, the agent's run or its background tasks run (one
  // ticker at a time); started by the session's block changes and by the agent's events.
  void start_activity_ticker(Context& cx);
  // An approved command of the agent, run in this pane; its block's result goes back to it.
  void run_agent_command(std::string task_id, std::string tool_call_id, std::string command,
                         Context& cx);
  // Loads files as attachments of the next agent request, reading them off the main
  // thread; they join the pending attachments when read.
  void attach_files(const std::vector<std::filesystem::path>& paths, Context& cx);
  // Runs the attachment file dialog on a thread of its own; the chosen files come back to
  // attach_files.
  void open_attachment_picker(Context& cx);

  // --- session
  void on_session_update(const model::SessionEvent& event, Context& cx);
  void on_pty_exit(const kelmora_pty::PtyEvent& event, Context& cx);
  void load_restored_session(const std::vector<kelmora_persistence::PersistedBlock>& blocks,
                             float clear_gap_height, std::optional<model::BlockId> gap_before,
                             bool gap_after_all, Context& cx);

  // --- background follow-up of the session (session_updates.cpp)
  // Reads a new working directory after a session update: suggestions, the git file
  // watcher, the git status, and 500 ms later the project follow-up.
  void on_cwd_changed(Context& cx);
  // The project follow-up once the directory settled: search roots for the agent and
  // self-heal, the code index and the agent's static context.
  void on_directory_settled(Context& cx);
  // Asks the self-heal store to analyse a finished block (nothing for an unknown one).
  void request_block_analysis(model::BlockId block, Context& cx);
  // The 60 ms input-mode detection of a main-input text.
  void schedule_input_classification(std::string_view text, Context& cx);
  // Decides the input mode of a submitted text at once, whether or not the pause after
  // the last edit came; a detection still waiting for that pause is dropped.
  void classify_submitted_input(std::string_view text, Context& cx);
  void refresh_git_status(const std::filesystem::path& dir);
  const git_status::GitRepoStatusModel* git_status() const { return git_status_.model.get(); }
  // `handler` runs on this thread after every completed load of the pane's git status.
  void observe_git_status(std::function<void()> handler) {
    if (git_status_.model) git_status_.model->observe(std::move(handler));
  }
  const pembraui_core::core::ModelHandle<console::PathPicker>& path_picker() const {
    return path_picker_;
  }

  // --- geometry
  void on_pane_resized(pembraui_core::core::Vector2F size, Context& cx);
  float output_viewport_height(Context& cx) const;
  void rebuild_block_heights(Context& cx);
  // On the next loop turn, to the end of the list while it follows; `last` follows once
  // more although the following ended meanwhile.
  void schedule_follow_bottom(Context& cx, bool last = false);
  void scroll_block_list_to_bottom(Context& cx);
  void scroll_block_into_view_bottom(model::BlockId id, Context& cx);
  void scroll_block_to_top(model::BlockId id, Context& cx);
  void update_stick_to_bottom();
  // On the next loop turn: whether the list follows its end, after the user scrolled it.
  void schedule_stick_check(Context& cx);
  // A rebuild of the block heights was asked for (drawn blocks stored new or changed
  // heights, which replace the estimates).
  void on_relayout_requested(Context& cx);
  // Takes what the list's last layout found out of date (the heights it measured, the
  // height it was given) before the list is built again.
  void take_list_layout(Context& cx);
  void apply_typography(Context& cx);
  // The pane's palette, its background and its input editors in it.
  void apply_theme_colors(const theme::ThemeColors& palette, Context& cx);
  bool cursor_visible() const;
  void focus_input_target(Context& cx);

  // Whether the terminal shows a full-screen program (its own or its running block's
  // alternate screen).
  bool full_screen_use() const;
  // A shell command is running.
  bool command_active() const;
  // Whether a command the agent had run in this pane's shell has not finished yet.
  bool runs_agent_command() const {
    return !agent_commands_.empty() || !unbound_agent_commands_.empty();
  }
  const model::SessionHandle& session() const { return session_handle_; }
  // None when the pane's requests are only logged.
  AgentPort* agent_port() const { return agent_.get(); }
  // The account's context window of `model_id`, 0 when unknown.
  std::uint64_t context_window_of(std::string_view model_id) const {
    return context_windows_ ? context_windows_(model_id) : 0;
  }
  // The account's models as the model menu lists them (none without an account).
  std::vector<AccountModel> account_models() const {
    return account_models_ ? account_models_() : std::vector<AccountModel>{};
  }
  // Asks for the account when it is not known yet, as the opening model menu does.
  void refresh_account() const {
    if (refresh_account_) refresh_account_();
  }
  // A finished agent run used credits: the account is fetched again unless a fetch runs.
  void fetch_account() const {
    if (fetch_account_) fetch_account_();
  }
  // The backend ended the session: the user is signed out everywhere.
  void sign_out() const {
    if (sign_out_) sign_out_();
  }
  const InputEditorPort& input_editor() const { return *input_editor_; }
  const InputEditorPort& rich_input_editor() const { return *second_editor_; }
  // The pane's other editors.
  const InputEditorPort& feedback_editor() const { return *feedback_editor_; }
  const InputEditorPort& answer_editor() const { return *answer_editor_; }
  const InputEditorPort& filter_editor() const { return *filter_editor_; }
  const InputEditorPort& commit_editor() const { return *commit_editor_; }
  InputEditorPort& commit_editor() { return *commit_editor_; }
  const InputEditorPort& branch_name_editor() const { return *branch_name_editor_; }
  const InputEditorPort& model_search_editor() const { return *model_search_editor_; }
  const pembraui_core::core::ModelHandle<TerminalSessionModel>& session_model() const {
    return session_;
  }

  // --- the record
  std::optional<std::string> spawn_error;  // the shell could not be started at all
  // The shell ended (or a new one could not start): what the pane tells the user, who
  // starts a new shell with Enter.
  std::optional<std::string> shell_ended;
  // How many shells of the pane have ended: a correction looked up under one that has
  // since ended is for a shell that is gone.
  std::uint64_t shells_ended = 0;
  std::vector<PromptAttachment> pending_attachments;
  std::vector<std::string> session_history;
  std::optional<std::string> last_shell_command;
  std::optional<std::string> foreground_command;
  std::optional<std::string> input_notice;
  std::optional<PaneCorrection> correction;
  std::optional<ActiveBlockFilter> block_filter;
  settings::EditorSettings editor_settings;
  theme::ThemeColors theme;
  model::ColorTable colors;
  std::shared_ptr<const model::BlockHeightTree> block_heights;
  // Written by the drawn blocks at layout, read by the rebuild of the block heights.
  std::shared_ptr<MeasuredHeights> measured_block_heights = std::make_shared<MeasuredHeights>();
  std::shared_ptr<MeasuredHeights> measured_agent_heights = std::make_shared<MeasuredHeights>();
  std::shared_ptr<HeightsMeasuredNotifier> heights_measured;  // over `relayout_tx_`
  // Set by the list's layout when it measured a finished block at another height than the
  // list was built with, or was given another height: the pane is then built and laid out
  // again before its frame is drawn, so the frame shows the settled list.
  struct ListLayout {
    bool stale = false;
    float viewport_height = 0;  // the height the list was last laid out at
  };
  std::shared_ptr<ListLayout> list_layout = std::make_shared<ListLayout>();
  // The last pane built left the input's header out, its rows lent to a running command.
  bool header_lent = false;
  bool listing_as_list = false;  // directory listings as a list, else a grid
  std::shared_ptr<ScrollPosition> block_scroll = std::make_shared<ScrollPosition>();
  // Glyphs the block list resolved, kept across frames (bounded).
  std::shared_ptr<render::GlyphLookupCache> glyph_cache =
      std::make_shared<render::GlyphLookupCache>();
  std::shared_ptr<std::atomic<bool>> command_running = std::make_shared<std::atomic<bool>>(false);
  HistorySearchState history_search;
  WorkflowSearchState workflow_search;
  std::vector<console::Workflow> workflows;
  // A workflow accepted into the input, submitted as rendered until the input is edited.
  std::optional<console::WorkflowFill> pending_workflow;
  std::size_t workflow_arg_index = 0;
  std::vector<CmdHistoryEntry> cmd_history_entries;
  std::string cmd_history_saved_input;
  // What every entry of the open pop-up begins with; empty when it lists them all.
  std::string cmd_history_prefix;
  std::size_t cmd_history_selected = 0;
  bool cmd_history_open = false;
  // The open pop-up belongs to the rich input, not to the main editor.
  bool cmd_history_for_second_editor = false;
  // Commands run in the side shell, no two equal neighbours.
  std::vector<std::string> side_shell_history;
  pembraui_core::fonts::FamilyId font_family_id = 0;
  CellSize cell_size;
  std::string pane_id;
  float pane_width = 760.0f;
  float pane_height = 600.0f;  // the whole pane's, as last laid out
  float viewport_height = 480.0f;
  float prompt_area_height = 0.0f;
  float bare_prompt_height = 0.0f;
  bool grid_size_valid = false;
  GridSize grid_size;
  bool grid_fullscreen = false;
  bool grid_ai_cli_input = false;
  bool ai_cli_input_active = false;
  std::uint64_t proxy_typed_count = 0;
  bool agent_mode = false;
  bool input_type_locked = false;
  bool has_focus = true;
  bool stick_to_bottom = true;
  bool last_submit_to_agent = false;
  bool cursor_blink_on = true;
  bool cursor_blink_armed = false;
  bool relayout_scheduled = false;
  // When output last relaid the block list out (see `relayout_delay`).
  pembraui_core::core::Instant last_relayout{};
  bool clear_waiting_for_layout = false;
  ChatMode chat_mode = ChatMode::Agent;
  // The background follow-up of the session.
  std::optional<std::filesystem::path> last_seen_cwd;
  std::optional<std::filesystem::path> watched_dir;
  // The roots the pane's agent may reach: its project's, kept across moves out of it.
  std::vector<std::filesystem::path> agent_roots;
  std::set<model::BlockId> analyzing_blocks;  // the proactive scan started their analysis
  std::set<model::BlockId> revealed_fixes;    // the user chose to see their analysis
  std::set<std::string> staged_paths;
  std::uint64_t input_generation = 0;
  bool tick_timer_started = false;  // the 1 s activity ticker runs
  console::ShellAliases shell_aliases;
  // What the pane's shell runs besides the programs on PATH (builtins, keywords and the
  // user's functions and aliases), as the shell listed them; none until it answered.
  std::shared_ptr<const console::ShellWords> shell_words;
  // The automation server's port when this pane claimed the process's automation bridge.
  std::optional<std::uint16_t> automation_port;
  // Pop-ups, panels, the pointer, the side shell and dictation.
  PanePopups popups;
  GitPanelState git_panel;
  SideShellState side_shell;
  DictationState dictation;
  PointerState pointer;
  PaneScrollStates scrolls;
  ElementStateMaps element_states;
  OwnView own_view;
  std::optional<StickyHeaderState> sticky_header;
  std::uint32_t sticky_header_aux = 0;  // cleared whenever the sticky header is rebuilt
  std::optional<SelectedDirEntry> selected_dir_entry;
  std::optional<SelectedLink> selected_link;
  // What the pointer is over in the block list, written by each frame's list as it moves.
  std::shared_ptr<render::BlockListHover> block_hover;
  std::vector<kelmora_persistence::ConversationSummary> conversation_summaries;
  std::vector<model::BlockId> attached_blocks;  // go with the next agent request
  std::string model_search_query;               // the model menu's filter
  // The agent's edited files when the edits card was closed; more reopen it.
  std::uint64_t agent_change_count = 0;
  // Input went to the agent or through the rich input since the last input refresh.
  bool agent_submitted = false;
  std::uint8_t dir_sort = 0;  // sort order of directory listings
  std::uint8_t dir_view = 0;  // view style of directory listings
  // --- what the pane's actions keep between them
  // The press the program in the terminal was told about; its release is owed.
  std::optional<ForwardedPress> forwarded_press;
  WheelLines wheel_lines;  // wheel pixels not yet a whole line
  std::size_t model_menu_selection = 0;
  bool focus_reported_in = true;         // the program last heard that the pane has focus
  std::set<std::string> expanded_diffs;  // tool calls whose edit diff shows in full

 private:
  friend struct TerminalActionArms;
  struct AgentCommand {
    std::string task_id;
    std::string tool_call_id;
    std::string command;
    bool stopped = false;  // the user stopped the agent's run while it ran
  };

  InputEditorPort& editor() { return *input_editor_; }
  const InputEditorPort& editor() const { return *input_editor_; }
  // What every command line run in the shell leaves: history, block, registry, scroll.
  void submit_shell_line(std::string text, Context& cx);
  // The eight editors in their order, those given in the parts kept.
  void create_editors(Context& cx);
  InputEditorPort& rich_editor() { return *second_editor_; }
  // The editor the command-history pop-up belongs to.
  InputEditorPort& cmd_history_editor() {
    return cmd_history_for_second_editor ? *second_editor_ : *input_editor_;
  }
  enum class EditorRole : std::uint8_t {
    Main,
    Rich,
    Feedback,
    Answer,
    Filter,
    Commit,
    BranchName,
    ModelSearch
  };
  std::shared_ptr<InputEditorPort> make_view_editor(EditorRole role, Context& cx);
  void attach_to_rich_input(const std::vector<std::filesystem::path>& paths, Context& cx);
  void start_drains(Context& cx);
  // None when the shell cannot be started.
  // `printed` hears of each chunk of output; a full channel already holds a wake-up.
  std::optional<SideShell> spawn_side_shell(const std::filesystem::path& cwd,
                                            kelmora_common::Sender<std::monostate> printed) const;
  std::filesystem::path side_shell_cwd(Context& cx) const;
  // The shell's end and the hook fallback of the shell just started.
  void watch_shell(Context& cx);
  // A new shell in the session's directory, after the last one ended.
  void restart_shell(Context& cx);
  // The redraws for the self-heal store's announcements and the account's changes.
  void start_service_drains(TerminalViewParts& parts, Context& cx);
  // Loads files into the pending attachments up to the limit; the last refusal, if any.
  std::optional<std::string> load_attachments(const std::vector<std::filesystem::path>& paths,
                                              std::string_view log_tag);
  // Adds files read elsewhere, up to the limit; the last refusal, if any.
  std::optional<std::string> take_attachments(
      std::vector<kelmora_common::Result<PromptAttachment>> loaded, std::string_view log_tag);
  // How many more attachments the next request may carry.
  std::size_t attachment_room() const;
  void on_command_finished(const model::session_event::BlockFinished& finished, Context& cx);
  void start_background_models(const std::filesystem::path& cwd, const std::string& shell_program,
                               Context& cx);
  void stop_git_watcher();
  // After a command ended: the suggestions and the git status follow the directory.
  void follow_cwd_after_command();
  // The proactive scan of a failed block and the directory follow-up after a command
  // ended; `agent_command` tells whether the block was a command the agent ran.
  void follow_up_finished_block(const model::BlockContextSnapshot& snapshot, bool agent_command,
                                Context& cx);
  void arm_drain_fallback(Context& cx);
  // Polls the self-heal store every 20 ms while it has background work.
  void poll_self_heal(Context& cx);
  // What the self-heal work on a finished block starts from; none for a block the session
  // does not know (or without a self-heal store).
  std::optional<BlockAnalysisRequest> block_analysis_request(model::BlockId block);
  // The block's self-heal entry as the block list shows it (none: Idle).
  SelfHealState displayed_self_heal(const SelfHealEntries& entries, model::BlockId block) const;
  void log_self_heal_states() const;
  void bind_agent_commands();
  void apply_screen_clear(float height, Context& cx);
  // The main input holds the keys while its header is gone: they go where the running
  // command takes them.
  void hand_keys_to_running_command(Context& cx);
  // Keys sent to the running command on the primary screen that no line end has finished:
  // a shell reads them into its line at its next prompt, where the input asks for them.
  std::string typed_ahead_;
  void note_keys_to_program(std::string_view bytes);
  void ask_for_typed_ahead();
  // The line the shell gave up at its prompt goes into the input, before what was typed
  // there since.
  void take_typed_ahead(const std::string& text, Context& cx);
  void start_cursor_blink(Context& cx);
  void request_correction(const model::BlockContextSnapshot& snapshot, Context& cx);
  void open_cmd_history(Context& cx);
  void preview_cmd_history();
  void move_search_selection(bool workflow, bool down, Context& cx);
  void show_workflow_argument();
  // The history search, or with `workflows` the workflow search, while it is open.
  pembraui_core::elements::ElementPtr render_search_popup(const GridLinesStyle& style,
                                                          pembraui_core::core::EntityId view,
                                                          bool workflows);
  pembraui_core::elements::ElementPtr render_output(pembraui_core::core::ViewContextBase& cx);
  // What the conversation's cards and replies are drawn with this frame: the pane's look,
  // its kept element states, the link hooks and the diagram renderer.
  rich_output::RichContext agent_rich_context(const GridLinesStyle& style);
  // A tool step, a command's result, an approval or a turn header of the conversation,
  // whose buttons and toggles ask this pane.
  pembraui_core::elements::ElementPtr render_agent_card(const AgentBlockText::Line& line,
                                                        const GridLinesStyle& style);
  // `area` (the block list) with the open checkpoint preview over it, under the restore
  // button of its request; `area` alone while none is open or it has nothing to restore.
  pembraui_core::elements::ElementPtr with_checkpoint_preview(
      pembraui_core::elements::ElementPtr area);
  // The self-heal card under a command block, as the block's displayed state asks for it;
  // none when it shows no card.
  pembraui_core::elements::ElementPtr render_fix_card(model::BlockId block,
                                                      const SelfHealEntries& entries,
                                                      rich_output::RichContext& context) const;
  // The bar over an AI command-line agent in the foreground; none without one. `alternate`:
  // the pane shows the program's full screen, where an agent that draws one counts too.
  pembraui_core::elements::ElementPtr render_rich_input_bar(pembraui_core::core::EntityId pane,
                                                            bool alternate);
  GridLinesStyle grid_style() const;
  std::optional<GridPlacement> program_grid_placement(Context& cx) const;
  // One mouse report (kind 0 press, 1 release, 2 motion) to the program in front, with
  // the held modifiers; false when its mouse mode takes no such event.
  bool report_mouse(std::uint8_t button, std::uint8_t kind, GridCell at);
  ListingEstimate listing_estimate() const;

  // Set while a command holds the keyboard: the main input then leaves every key to the
  // pane, which sends it to the program or on to the bindings, so that no key edits the
  // input behind the running command.
  std::shared_ptr<bool> input_key_gate_ = std::make_shared<bool>(false);
  std::shared_ptr<InputEditorPort> input_editor_;
  std::shared_ptr<InputEditorPort> second_editor_;
  std::shared_ptr<InputEditorPort> feedback_editor_;
  std::shared_ptr<InputEditorPort> answer_editor_;
  std::shared_ptr<InputEditorPort> filter_editor_;
  std::shared_ptr<InputEditorPort> commit_editor_;
  std::shared_ptr<InputEditorPort> branch_name_editor_;
  std::shared_ptr<InputEditorPort> model_search_editor_;
  // The visible blocks' lines and listings, made outside the session lock.
  render::BlockOutputCache block_outputs_;
  std::shared_ptr<AgentPort> agent_;
  // The replies' link chips and diagram zooms between renders (made on first use).
  std::shared_ptr<rich_output::RichRenderState> rich_state_;
  AttachmentLoader load_attachment_;
  AttachmentDialog attachment_dialog_;
  voice::RecognizerFactory recognizer_;
  std::shared_ptr<TerminalFonts> fonts_;
  RecentCommandsSource recent_commands_;
  WordFinder word_at_;
  CorrectionLookup corrections_;
  CommitMessageWriter commit_messages_;
  GitWorkerStart start_git_worker_;
  ContextWindowLookup context_windows_;
  AccountModelsLookup account_models_;
  AccountRefreshHook refresh_account_;
  AccountRefreshHook fetch_account_;
  SignOutHook sign_out_;
  MentionRoots mention_roots_;
  // The working directory's own files, walked when the code index has no root for it
  // (switched off, offline, still indexing): the folder and its list.
  std::optional<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>>
      walked_mention_files_;
  console::SuggestEngine suggest_engine_;
  model::SessionHandle session_handle_;
  pembraui_core::core::ModelHandle<TerminalSessionModel> session_;
  std::shared_ptr<manager::WakeSignal> wake_;
  std::unique_ptr<manager::PaneShell> shell_;
  manager::PaneShellConfig shell_config_;  // how the running shell was started
  kelmora_common::Sender<pembraui_core::core::Vector2F> layout_tx_;
  std::optional<kelmora_common::Receiver<pembraui_core::core::Vector2F>> layout_rx_;
  // Requests to rebuild the block heights, from work that runs outside the view.
  kelmora_common::Sender<std::monostate> relayout_tx_;
  std::optional<kelmora_common::Receiver<std::monostate>> relayout_rx_;
  kelmora_common::Sender<std::monostate> side_printed_tx_;  // room for one wake-up
  std::optional<kelmora_common::Receiver<std::monostate>> side_printed_rx_;
  // Agent commands waiting for the block they open, then by the block they opened.
  std::vector<AgentCommand> unbound_agent_commands_;
  console::overlays::WorkflowRowStates workflow_rows_;
  std::map<model::BlockId, AgentCommand> agent_commands_;
  std::shared_ptr<SelfHealPort> self_heal_;
  ProjectServices project_;
  git_status::GitRepoStatusModel::Loader git_loader_;
  std::function<void()> ring_bell_;  // the main and the side shell's BEL
  PaneGitStatus git_status_;
  pembraui_core::core::ModelHandle<console::PathPicker> path_picker_;
  std::shared_ptr<git_status::WatchStop> git_watcher_stop_;
  bool self_heal_polling_ = false;
  bool replies_dropped_ = false;  // the last answer to a query found the input backlogged
  bool grid_size_sent_ = false;   // a size went to the session at least once
  // The pane's height when the size last went out, and whether a running command had taken
  // the input's header away then.
  float grid_sent_pane_height_ = 0;
  bool grid_sent_without_header_ = false;
  // How much of the pane the input and what sits with it took, the last time the pane was
  // laid out with its header: the rows a running command is lent and gives back.
  float input_area_height_ = 0;
  kelmora_common::Sender<git_status::GitChangeSignal> git_watch_tx_;
  // The action the confirmation dialog's answer is running, while it runs.
  std::optional<TerminalAction> resolving_confirmation_;
};

}  // namespace kelmora::terminal::view
