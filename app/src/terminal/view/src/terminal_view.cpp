/*
 * Runs one terminal pane: it starts a shell, sends what is typed to that shell or to an agent, and
 * draws the session as a list of blocks. Keys, dropped files and layout sizes enter through
 * PaneFrame and end in handle_action and on_pane_resized, while shell output raises a wake signal
 * whose session events reach on_session_update. Content changes rebuild one tree of block heights,
 * which both scrolling and drawing read. The session state sits behind the session handle's mutex;
 * helpers such as full_screen_use and command_active lock it themselves and are called without it
 * held.
 */
#include "kelmora/terminal/view/terminal_view.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "console/text_util.hpp"
#include "console_overlays/search_overlays_view.hpp"
#include "kelmora/terminal/manager/pty_writer.hpp"
#include "kelmora/terminal/view/block_heights.hpp"
#include "kelmora/terminal/view/running_commands.hpp"
#include "kelmora/terminal/view/session_ops.hpp"
#include "kelmora/terminal/view/view_input_editor.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "settings/app_settings.hpp"
#include "settings/ui_settings.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
using kelmora_common::log_debug;
using kelmora_common::log_error;
using kelmora_common::log_info;
using kelmora_common::log_warn;

namespace {

// Taken off the pane's height in on_pane_resized while no drawn viewport position is known and no
// command runs.
constexpr float kInputAreaReserve = 75.0f;
// `child` at the full width and exactly `height` tall; with `clip`, what it draws below
// that is cut off.
el::ElementPtr at_height(el::ElementPtr child, float height, bool clip = false) {
  // Equal lower and upper bounds pin the height, and a negative height counts as 0. The infinite
  // maximum leaves the width to whatever limit the parent passes down.
  const float h = std::max(height, 0.0f);
  return std::make_unique<el::ConstrainedBox>(
      el::ConstrainedBox(std::move(child), core::Vector2F{0, h},
                         core::Vector2F{std::numeric_limits<float>::infinity(), h})
          .with_clip(clip));
}

// Blank room of a fixed height in the block list.
el::ElementPtr empty_space(float height) {
  return at_height(std::make_unique<el::Flex>(el::Flex::column()), height);
}

// Converting a float that does not fit the integer type is undefined behaviour in C++, so NaN,
// negative values and values from 65535 up are settled before the cast. Fractions are cut off:
// 96.9 gives 96.
std::uint16_t saturate_u16(float value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(value);
}

// NaN compares false with every number, so it needs its own test. The result can be divided by: a
// cell size of 0, -3 or NaN comes back as 1.
float at_least_one(float v) {
  return std::isnan(v) || v < 1.0f ? 1.0f : v;
}

model::Rgba to_rgba(theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

// Slots 0 to 7 take the normal colours and 8 to 15 the bright ones, so theme.bright[2] lands in
// slot 10. Background and foreground have slots of their own, which the emulator's default colours
// refer to.
model::ColorTable color_table_for(const theme::ThemeColors& theme) {
  model::ColorTable table;
  for (std::size_t i = 0; i < 8; ++i) {
    table.colors[i] = to_rgba(theme.normal[i]);
    table.colors[i + 8] = to_rgba(theme.bright[i]);
  }
  table.colors[model::ColorTable::kBackground] = to_rgba(theme.background);
  table.colors[model::ColorTable::kForeground] = to_rgba(theme.foreground);
  return table;
}

// An unset variable and one whose bytes are not valid UTF-8 both give nothing, so a caller falls
// through to its next choice in either case.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !kelmora_common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Wall-clock milliseconds since 1970, the same unit as the last-used times in the stored command
// history.
std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// For "  ls -l\n" the first kept index is 2 and the last is 6, so 5 characters come back. Text of
// nothing but whitespace returns early, because both searches would give npos and the length would
// mean nothing.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Keeps screen clearing out of the command history popup. The whole command has to be the word: "
// clear " counts, "clear && ls" does not.
bool is_clear_word(std::string_view command) {
  const std::string t = trimmed(command);
  return t == "clear" || t == "cls";
}

// Resizes the pane's pseudo-terminal through its writer (nothing while no shell runs).
class WriterResizer final : public model::PtyResizer {
 public:
  // Holds a plain pointer, so it must not outlive the shell that owns the command sender.
  // on_pane_resized builds one on the stack for a single resize.
  explicit WriterResizer(const kelmora_pty::PtyCommandSender* commands) : commands_(commands) {}
  void resize(std::uint16_t rows, std::uint16_t cols) override {
    if (commands_ != nullptr) manager::PtyWriter::resize(*commands_, rows, cols);
  }

 private:
  const kelmora_pty::PtyCommandSender* commands_;
};

// The pane's frame: reports the size the pane was laid out at, so the shell's grid
// follows the pane, and sees every key pressed in the pane before the focused editor
// does. What the routing needs of the session and the editor is read when the key
// arrives; the rest comes from the last render.
class PaneFrame final : public el::Element {
 public:
  // What a rendered frame needs to route keys. The editors and the view are held weakly, so a
  // frame that is still around does not keep them alive; live_routing treats an editor that is
  // gone as absent.
  struct Routing {
    TerminalKeyRouting snapshot;
    core::WindowId window{};
    core::EntityId pane = 0;
    std::weak_ptr<InputEditorPort> editor;
    model::SessionHandle session;
    std::weak_ptr<InputEditorPort> rich_editor;
    // The value at render time, used by live_routing only when the view itself can no longer be
    // read.
    std::optional<std::string> foreground_command;
    core::WeakViewHandle<TerminalView> view;
  };

  PaneFrame(el::ElementPtr child, kelmora_common::Sender<core::Vector2F> sender, Routing routing)
      : child_(std::move(child)), sender_(std::move(sender)), routing_(std::move(routing)) {}
  // Remembers the room the pane was offered rather than what the child used, because the offer is
  // what the grid should fill. An unbounded maximum, or one below 1, leaves reported_ empty and
  // after_layout falls back to the child's own size.
  core::Vector2F layout(core::Vector2F min, core::Vector2F max, el::LayoutContext& ctx,
                        core::AppContext& app) override {
    reported_.reset();
    if (std::isfinite(max.x) && std::isfinite(max.y) && max.x >= 1 && max.y >= 1) reported_ = max;
    return child_->layout(min, max, ctx, app);
  }
  void after_layout(el::AfterLayoutContext& ctx, core::AppContext& app) override {
    child_->after_layout(ctx, app);
    auto size = reported_ ? reported_ : child_->size();
    // Goes out after each layout pass, changed or not; on_pane_resized ignores sizes that make no
    // difference. The channel lets that handler change the view once layout is over instead of in
    // the middle of it.
    if (size) (void)sender_.send(*size);
  }
  void paint(core::Vector2F origin, el::PaintContext& ctx, core::AppContext& app) override {
    child_->paint(origin, ctx, app);
  }
  std::optional<core::Vector2F> size() const override { return child_->size(); }
  std::optional<el::ElementOrigin> origin() const override { return child_->origin(); }
  // Keys are routed before the child sees them. A route may carry an action, be consumed, or both:
  // an action without consumption is dispatched and the key still goes on to the child, so the
  // editor can react to it as well.
  bool dispatch_event(const core::Event& event, core::EventContext& cx,
                      core::AppContext& app) override {
    if (const auto* key = std::get_if<core::KeyDown>(&event)) {
      const KeyRoute route = route_terminal_key(live_routing(app), key->keystroke);
      if (route.action) cx.dispatch_typed_action(routing_.pane, *route.action);
      if (route.consumed) return true;
    } else if (const auto* typed = std::get_if<core::TypedCharacters>(&event)) {
      // Text an input method committed goes where a typed key would: to the program that
      // holds the terminal, else into the main editor (which reads keys, not text).
      const TerminalKeyRouting live = live_routing(app);
      // Comes before the check for a running command, because the rich input is used on top of a
      // running program. Its text must reach the rich editor, which the true flag of InsertText
      // selects, and not the program.
      if (live.focus == KeyFocus::RichEditor && !typed->chars.empty()) {
        cx.dispatch_typed_action(routing_.pane, TerminalAction{InsertText{typed->chars, true}});
        return true;
      }
      const bool ours = live.focus == KeyFocus::PaneView || live.focus == KeyFocus::MainEditor;
      if (ours && !typed->chars.empty()) {
        // This flag also covers full-screen programs, as live_routing sets it. With nothing
        // running and the pane itself focused, neither branch below applies and the text goes on
        // to the child.
        if (live.command_running) {
          cx.dispatch_typed_action(routing_.pane, TerminalAction{SendPty{typed->chars}});
          return true;
        }
        if (live.focus == KeyFocus::MainEditor) {
          cx.dispatch_typed_action(routing_.pane, TerminalAction{InsertText{typed->chars}});
          return true;
        }
      }
    }
    // The child is asked first, so an element inside the pane that accepts a drop wins. Only an
    // unhandled drop inside the pane, edges included, becomes attachments, which keeps one drop
    // from landing in two panes.
    const bool handled = child_->dispatch_event(event, cx, app);
    if (const auto* drop = std::get_if<core::DragAndDropFiles>(&event); drop && !handled) {
      // Files dropped anywhere on the pane go with the next agent request.
      const auto area = bounds();
      const core::Vector2F at = drop->location;
      if (area && at.x >= area->min.x && at.x <= area->max.x && at.y >= area->min.y &&
          at.y <= area->max.y && !drop->paths.empty()) {
        std::vector<std::filesystem::path> paths(drop->paths.begin(), drop->paths.end());
        cx.dispatch_typed_action(routing_.pane, TerminalAction{AttachDroppedFiles{paths}});
        return true;
      }
    }
    return handled;
  }

 private:
  // Starts from the values of the last render and overwrites those that one key can change before
  // the next frame: first the view's, then the focus, the editors' cursor state and finally the
  // session's modes. The result is used for a single event and not stored.
  TerminalKeyRouting live_routing(core::AppContext& app) const {
    TerminalKeyRouting r = routing_.snapshot;
    std::optional<std::string> foreground_command = routing_.foreground_command;
    // Keys can arrive faster than frames: what the last key changed is read from the pane.
    if (auto handle = app.upgrade(routing_.view)) {
      if (const TerminalView* view = app.read_view(*handle)) {
        const TerminalKeyRouting now = view->key_routing();
        r.rich_input_open = now.rich_input_open;
        r.proxy_count = now.proxy_count;
        foreground_command = view->foreground_command;
        if (view->path_picker().valid()) {
          r.path_picker_visible = app.read_model(view->path_picker()).active();
        }
      }
    }
    auto editor = routing_.editor.lock();
    // An editor may have no view of its own, in which case render draws its text itself. The empty
    // id then never matches the focused view in the comparisons below.
    const auto editor_view = editor ? editor->view_id() : std::nullopt;
    auto rich = routing_.rich_editor.lock();
    const auto rich_view = rich ? rich->view_id() : std::nullopt;
    const auto focused = app.focused_view(routing_.window);
    if (!focused) {
      r.focus = KeyFocus::Nothing;
    } else if (*focused == routing_.pane) {
      r.focus = KeyFocus::PaneView;
    } else if (editor_view && *focused == *editor_view) {
      r.focus = KeyFocus::MainEditor;
    } else if (rich_view && *focused == *rich_view) {
      r.focus = KeyFocus::RichEditor;
    } else {
      r.focus = KeyFocus::Elsewhere;
    }
    if (editor) {
      const EditorKeyState state = editor->key_state();
      r.ghost_shown = state.ghost_shown;
      r.cursor_at_end = state.cursor_at_end;
      r.cursor_on_first_line = state.cursor_on_first_line;
      r.cursor_on_last_line = state.cursor_on_last_line;
      r.vim_enabled = state.vim_enabled;
      r.vim_submode = state.vim_submode;
      r.mention_menu_open = state.mention_menu_open;
    }
    if (rich) {
      r.rich_text = rich->text();
      r.rich_ghost_shown = rich->key_state().ghost_shown;
    }
    if (routing_.session) {
      // One lock covers all session reads, so modes, screen and running state describe the same
      // moment. Read separately, a program could leave full screen between two of them.
      std::lock_guard lock(routing_.session->mutex);
      const auto& state = routing_.session->state;
      const auto modes = terminal_in_front(state).modes();
      r.full_screen = alternate_screen_in_front(state);
      // A full-screen program counts as running even if no foreground block does, so its keys go
      // to it and not to the input editor.
      r.command_running = foreground_block_running(state) || r.full_screen;
      r.app_cursor_keys = modes.has(kelmora_terminal::TermModes::APP_CURSOR_KEYS);
      r.app_keypad = modes.has(kelmora_terminal::TermModes::APP_KEYPAD);
      r.emulator_input = modes.keyboard_flags != 0;
      r.ai_cli_running =
          model::foreground_ai_cli_for_pane(
              foreground_command ? std::optional<std::string_view>(*foreground_command)
                                 : std::nullopt,
              r.full_screen) != model::AiCliKind::None;
    }
    return r;
  }

  el::ElementPtr child_;
  kelmora_common::Sender<core::Vector2F> sender_;
  Routing routing_;
  std::optional<core::Vector2F> reported_;
};

// Runs f on the session model within a model update. f has finished when this returns: callers
// capture locals by reference, and rebuild_block_heights reads the gap that f filled in right
// afterwards.
template <typename F>
void with_session(core::AppContext& app, const core::ModelHandle<TerminalSessionModel>& session,
                  F&& f) {
  app.update_model(session, [&](TerminalSessionModel& model, TerminalSessionModel::Context& mcx) {
    f(model, mcx);
  });
}

// Soft wrap is off, so a long command or message keeps its one row in a narrow pane instead of
// pushing everything below it down.
el::ElementPtr text_line(std::string text, const GridLinesStyle& style, model::Rgba color) {
  pembraui_core::text_layout::LineStyle line;
  line.font_size = style.font_size;
  line.line_height_ratio = style.line_height_ratio;
  line.family = style.font;
  return std::make_unique<el::Text>(std::move(
      el::Text(std::move(text), line, {color.r, color.g, color.b, color.a}).with_soft_wrap(false)));
}

}  // namespace

// Takes 32 off the width and 12 off the height before dividing. With cells of 8 by 16 in a pane
// 800 wide and a viewport 600 high, 768 / 8 gives 96 columns and 588 / 16 = 36.75 gives 36 rows. A
// tiny or unmeasured pane still gets 2 columns and 1 row, so the shell is not told of an empty
// grid.
GridSize grid_size_for(CellSize cell, float pane_width, float viewport_height) {
  const float width = at_least_one(cell.width);
  const float height = at_least_one(cell.height);
  const float cols = std::floor(std::max(pane_width - 32.0f, 0.0f) / width);
  const float rows = std::floor(std::max(viewport_height - 12.0f, 0.0f) / height);
  return {std::max<std::uint16_t>(2, saturate_u16(cols)),
          std::max<std::uint16_t>(1, saturate_u16(rows))};
}

// --- construction -------------------------------------------------------------------------

TerminalView::TerminalView(std::filesystem::path cwd, std::optional<std::string> shell,
                           TerminalViewParts parts, Context& cx)
    : input_editor_(std::move(parts.input_editor)),
      agent_(std::move(parts.agent)),
      load_attachment_(std::move(parts.load_attachment)),
      attachment_dialog_(std::move(parts.attachment_dialog)),
      recognizer_(parts.recognizer ? std::move(parts.recognizer)
                                   : voice::system_recognizer_factory()),
      sign_in_(std::move(parts.sign_in)),
      fonts_(std::move(parts.fonts)),
      recent_commands_(std::move(parts.recent_commands)),
      corrections_(std::move(parts.corrections)),
      mention_roots_(std::move(parts.mention_roots)),
      suggest_engine_(parts.clock != nullptr ? *parts.clock : kelmora_common::real_clock()),
      self_heal_(std::move(parts.self_heal)),
      project_(std::move(parts.project).value_or(ProjectServices::real())),
      git_loader_(std::move(parts.git_loader)) {
  // Shares the app's font store when the font cache exists. Without that singleton TerminalFonts
  // is built on a null store, so the pane can be constructed either way.
  if (!fonts_) {
    auto& app = cx.app();
    fonts_ =
        std::make_shared<TerminalFonts>(app.has_singleton<pembraui_core::fonts::FontCache>()
                                            ? app.singleton<pembraui_core::fonts::FontCache>().store
                                            : nullptr);
  }
  theme = theme::theme_colors_for_id(settings::UiSettings::load().theme_id);
  colors = color_table_for(theme);
  const auto snapshot = settings::EditorSettings::current();
  // A family that cannot be resolved falls back to id 0, as in apply_typography.
  font_family_id = fonts_->resolve_family(snapshot->terminal.font_family).value_or(0);
  cell_size = fonts_->cell_size(font_family_id, effective_font_size(), global_line_height_ratio());
  log_info(kViewLogTarget, "[fonts] session cell metrics: {:.3f}x{:.3f} px (family id {})",
           cell_size.width, cell_size.height, font_family_id);
  // The default asks the index for the root that covers a directory. When it finds none, the
  // MentionQuery handler returns without offering completions.
  if (!mention_roots_) {
    mention_roots_ = [](const std::filesystem::path& dir) {
      return kelmora_index::index_manager().root_status(dir);
    };
  }
  // The first choice that is set wins: the caller's shell, then the setting, then SHELL. If the
  // setting names a shell, the environment is not read at all; if none is set, resolve_shell
  // receives nothing and decides alone.
  std::optional<std::string> shell_text = std::move(shell);
  if (!shell_text) shell_text = snapshot->terminal.default_shell;
  if (!shell_text) shell_text = env_text("SHELL");
  const std::string program = kelmora_pty::resolve_shell(shell_text);

  model::SessionConfig config;
  config.cwd = cwd;
  config.cell_width = at_least_one(cell_size.width);
  config.cell_height = at_least_one(cell_size.height);
  config.shell_kind = kelmora_shell_hooks::shell_kind_from_path(program);
  config.hook_token = kelmora_shell_hooks::make_session_token();
  config.clock = parts.clock;
  // The session and the shell's hooks must carry the same token. It is copied here because config
  // is moved into the session on the next line.
  const std::string token = config.hook_token;
  session_handle_ = std::make_shared<model::SharedSession>(std::move(config));
  session_ = cx.app().add_model<TerminalSessionModel>(
      [&](auto&) { return TerminalSessionModel(session_handle_); });

  // The wake signal has to exist before the shell is spawned, since the shell receives it. The two
  // receivers made below wait in members until start_drains attaches them, so a message sent
  // earlier stays queued in its channel.
  wake_ = std::make_shared<manager::WakeSignal>();
  auto [layout_tx, layout_rx] = kelmora_common::make_channel<core::Vector2F>();
  layout_tx_ = std::move(layout_tx);
  layout_rx_.emplace(std::move(layout_rx));
  auto [relayout_tx, relayout_rx] = kelmora_common::make_channel<std::monostate>();
  relayout_tx_ = std::move(relayout_tx);
  relayout_rx_.emplace(std::move(relayout_rx));
  // Measured blocks report a changed height through this notifier, and each message ends in
  // on_relayout_requested.
  heights_measured = std::make_shared<HeightsMeasuredNotifier>(relayout_tx_);
  manager::PaneShellConfig shell_config;
  shell_config.program = program;
  shell_config.cwd = cwd;
  shell_config.hook_token = token;
  {
    // The pseudo-terminal starts with the session's own rows and columns, so the shell's first
    // output is laid out for the same grid that receives it.
    std::lock_guard lock(session_handle_->mutex);
    shell_config.rows = session_handle_->state.rows;
    shell_config.cols = session_handle_->state.cols;
  }
  auto spawned = manager::PaneShell::spawn(shell_config, session_handle_, colors, wake_);
  if (!spawned) {
    log_error(kViewLogTarget, "Failed to spawn shell: {}", spawned.error().message());
    // The default shell in the temporary folder, wired like the first: a pane that only
    // looks alive would swallow everything typed into it.
    shell_config.program.reset();
    // The overload with an error code returns an empty path on failure instead of throwing out of
    // the constructor.
    std::error_code ec;
    shell_config.cwd = std::filesystem::temp_directory_path(ec);
    spawned = manager::PaneShell::spawn(shell_config, session_handle_, colors, wake_);
  }
  if (spawned) {
    shell_ = std::move(*spawned);
    // Kept for restart_shell. It is the configuration that worked, so after a fallback a restart
    // uses the default shell and not the one that failed.
    shell_config_ = shell_config;
  } else {
    // The pane opens even with both attempts failed. render shows this message, shell_ stays empty
    // and write_to_shell drops what it is given.
    spawn_error = "Failed to spawn shell: " + spawned.error().message();
    log_error(kViewLogTarget, "{}", *spawn_error);
  }

  if (parts.rich_input_editor) second_editor_ = std::move(parts.rich_input_editor);
  create_editors(cx);
  set_input_placeholder();
  editor().set_font(font_family_id, effective_font_size());
  rich_editor().set_font(font_family_id, effective_font_size());
  editor_settings = settings::EditorSettings::load();
  // With autodetection off the input type counts as locked, so typing does not change it; the lock
  // toggle and a slash switch still do.
  input_type_locked = !editor_settings.input_autodetection_enabled;
  with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.update_mode_and_drain(
        mcx, {shell_ ? ProcessState::Status::Running : ProcessState::Status::Failed, 0});
  });
  if (editor_settings.vim_mode_enabled) editor().set_vim_mode(true);
  start_background_models(cwd, program, cx);
  start_drains(cx);
  start_service_drains(parts, cx);
  workflows = console::load_workflows(std::optional<std::filesystem::path>(cwd));
  side_shell.last_activity = cx.app().clock().now() + std::chrono::seconds(60);
  own_view = {cx.window_id(), cx.view_id()};
  pane_id = kelmora_persistence::Uuid::new_v4().to_string();
  // Builds the first height tree. Until one exists render_output draws no blocks and the scroll
  // helpers return without effect.
  rebuild_block_heights(cx);
}

TerminalView::~TerminalView() {
  // A closed pane's dictation ends with it; its thread stops at its next look at the flag.
  if (dictation.handle) (*dictation.handle)->store(true);
  stop_git_watcher();
  // Removes this pane's entry from the running commands, which would otherwise go on naming a
  // command in a pane that is gone.
  set_running_command(pane_id, std::nullopt);
}

// Connects the session events, the wake signal, the shell's events and the two layout channels to
// the view. It runs once, from the constructor: the layout receivers are moved out and their
// optionals cleared, so there is nothing left for a second call.
void TerminalView::start_drains(Context& cx) {
  cx.subscribe_to_model(
      session_, [](TerminalView& view, const auto&, const model::SessionEvent& event, Context& cx) {
        // A reply is an answer the emulator owes the program, so it goes straight back to the
        // shell before the event gets its general handling.
        if (const auto* reply = std::get_if<model::session_event::PtyReply>(&event)) {
          view.write_to_shell(reply->bytes);
        }
        view.on_session_update(event, cx);
      });
  cx.spawn_stream_local(
      wake_->take_receiver(),
      [](TerminalView& view, manager::WakeNotice, Context& cx) {
        // Lowered before the pending events go out, so that output arriving meanwhile can raise
        // the signal again. Lowered afterwards, that wake could be lost and the output would sit
        // undrawn until the next one.
        view.wake_->lower();
        with_session(cx.app(), view.session_,
                     [](TerminalSessionModel& model, auto& mcx) { model.emit_pending(mcx); });
      },
      [](TerminalView&, Context&) {});
  watch_shell(cx);
  cx.spawn_stream_local(
      std::move(*layout_rx_),
      [](TerminalView& view, core::Vector2F size, Context& cx) { view.on_pane_resized(size, cx); },
      [](TerminalView&, Context&) {});
  layout_rx_.reset();
  cx.spawn_stream_local(
      std::move(*relayout_rx_),
      [](TerminalView& view, std::monostate, Context& cx) { view.on_relayout_requested(cx); },
      [](TerminalView&, Context&) {});
  relayout_rx_.reset();
  // Focus waits for the next loop turn because the view is still being constructed here.
  cx.spawn_timer(std::chrono::nanoseconds(0), [](TerminalView& view, std::optional<core::Instant>,
                                                 Context&) { view.editor().focus(); });
}

// Runs once for each shell: from start_drains for the first and from restart_shell for every later
// one, as each shell brings its own event stream. Without a shell there is nothing to watch, and
// the fallback check is not armed either.
void TerminalView::watch_shell(Context& cx) {
  if (!shell_) return;
  if (auto events = shell_->take_events()) {
    cx.spawn_stream_local(
        std::move(*events),
        [](TerminalView& view, kelmora_pty::PtyEvent event, Context& cx) {
          view.on_pty_exit(event, cx);
        },
        [](TerminalView&, Context&) {});
  }
  // Shells whose hooks never report fall back to a plain terminal after a while even when
  // they print nothing more.
  cx.spawn_timer(
      model::kHookFallbackDelay + std::chrono::milliseconds(50),
      [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
        // The timer is set 50 ms past the fallback delay, so check_hook_fallback finds the delay
        // elapsed. Asked exactly at the limit it could be a moment too early, and a silent shell
        // gives no later occasion.
        with_session(cx.app(), view.session_, [](TerminalSessionModel& model, auto& mcx) {
          model.mutate(mcx, [](model::TerminalSessionState& s) { (void)s.check_hook_fallback(); });
        });
      });
}

// Starts a shell with the program and token of the last good configuration but with the session's
// present size and directory, so the user goes on where the old shell stopped. The session handle
// is reused, which keeps the earlier blocks in the list.
void TerminalView::restart_shell(Context& cx) {
  manager::PaneShellConfig config = shell_config_;
  {
    std::lock_guard lock(session_handle_->mutex);
    config.rows = session_handle_->state.rows;
    config.cols = session_handle_->state.cols;
    config.cwd = session_handle_->state.cwd;
  }
  auto spawned = manager::PaneShell::spawn(config, session_handle_, colors, wake_);
  if (!spawned) {
    // The new message replaces the old one and shell_ended stays set, so the next Enter tries
    // again.
    shell_ended = "Failed to spawn shell: " + spawned.error().message();
    log_error(kViewLogTarget, "{}", *shell_ended);
    cx.notify();
    return;
  }
  log_info(kViewLogTarget, "[pty] new shell started after the last one ended");
  shell_ = std::move(*spawned);
  // Cleared only once the new shell runs, since submit_input takes a set value to mean that Enter
  // should restart.
  shell_ended.reset();
  watch_shell(cx);
  with_session(cx.app(), session_, [](TerminalSessionModel& model, auto& mcx) {
    model.update_mode_and_drain(mcx, {ProcessState::Status::Running, 0});
  });
  cx.notify();
}

// Focus moving inside the pane (the pane to its editor) tells the pane blur then focus, so
// the flag ends true; focus leaving the pane ends with a blur.
void TerminalView::on_focus(std::optional<core::EntityId> descendant, core::ViewContextBase& base) {
  has_focus = true;
  if (descendant) return;
  // The pane itself took the focus: hand it on to the input that should hold it, once
  // this focus change is over.
  Context cx(base.app(), base.window_id(), base.view_id());
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   // The focus may have left the pane during the loop turn. Without this second
                   // look the pane would pull it back from wherever the user went.
                   if (view.has_focus) view.focus_input_target(cx);
                 });
}

// A drag selection ends with the focus, because the button may be released where this pane does
// not hear of it.
void TerminalView::on_blur(std::optional<core::EntityId>, core::ViewContextBase&) {
  has_focus = false;
  pointer.drag_selecting = false;
}

// --- writing to the shell ------------------------------------------------------------------

void TerminalView::write_to_shell(std::string_view bytes) const {
  // The single way from the pane to the shell's input for keys, pastes, replies and commands.
  // While no shell runs the bytes are dropped.
  if (shell_) manager::PtyWriter::write(shell_->commands(), bytes);
}

// The modes are those of the terminal in front, so a full-screen program's own settings decide how
// the paste is encoded. Only the bits are copied under the lock; encoding and writing happen after
// it is released.
void TerminalView::paste_to_shell(std::string_view text) {
  std::uint32_t modes = 0;
  {
    std::lock_guard lock(session_handle_->mutex);
    modes = terminal_in_front(session_handle_->state).modes().bits;
  }
  write_to_shell(encode_paste(text, modes));
}

// --- input ---------------------------------------------------------------------------------

bool TerminalView::full_screen_use() const {
  // Takes the session lock on every call, so it must not be called by code that already holds it,
  // and two calls in a row may see different states.
  std::lock_guard lock(session_handle_->mutex);
  return alternate_screen_in_front(session_handle_->state);
}

// Concerns the foreground block only. Callers that want to know whether a program holds the
// terminal ask full_screen_use as well, as paste and interrupt do.
bool TerminalView::command_active() const {
  std::lock_guard lock(session_handle_->mutex);
  return foreground_block_running(session_handle_->state);
}

void TerminalView::set_input_placeholder() {
  editor().set_placeholder(input_placeholder(agent_mode), agent_mode);
}

// Decides what Enter means, in order of priority: restart an ended shell, serve an open path
// picker, ignore empty text, switch the input type, and only then run the text in the shell or
// hand it to the agent. An ended shell is passed over in agent mode, because a request does not
// need one.
void TerminalView::submit_input(Context& cx) {
  if (shell_ended && !agent_mode) {
    // What was typed stays in the input for the new shell.
    restart_shell(cx);
    return;
  }
  // Closing without restoring keeps the previewed history command in the editor, so that command
  // is what gets submitted. Restoring would bring back the half-typed text from before the popup.
  if (cmd_history_open) close_cmd_history(false, cx);
  if (path_picker_.valid() && cx.app().read_model(path_picker_).active()) {
    handle_action({PaneKeyAction::AcceptCompletion}, cx);
    return;
  }
  // A pending workflow supplies the command and is used up by the exchange. The editor handler
  // drops the workflow once the text differs from its command, so an edited command is not
  // replaced by the original here.
  std::string text =
      pending_workflow ? std::exchange(pending_workflow, std::nullopt)->command : editor().text();
  if (text.empty()) {
    cx.notify();
    return;
  }
  // Text that only switches the input type changes the mode and the lock and empties the editor.
  // It is neither run nor added to the history.
  if (auto type = slash_input_switch(text)) {
    agent_mode = type->agent;
    input_type_locked = type->locked;
    editor().set_text("");
    set_input_placeholder();
    cx.notify();
    return;
  }
  // Drops the selection show_workflow_argument may have left, which would point into text that is
  // about to be submitted.
  editor().select(std::nullopt);
  classify_submitted_input(text, cx);
  if (!agent_mode) {
    run_shell_input(std::move(text), cx);
    return;
  }
  // An agent request never goes to a program that holds the terminal: the controller
  // queues it while it is busy.
  std::optional<std::string> notice = load_attachments(editor().mentioned_files(), "[mention] ");
  submit_agent_query(std::move(text), cx);
  // The hand-over clears the notice line; what this submission refused stays visible.
  if (notice) {
    input_notice = std::move(notice);
    notice_offers_sign_in = false;
  }
  cx.notify();
}

// Runs a command for submit_input and run_agent_command alike. Everything that tracks the command,
// from the history to the session's note of it, is set before the bytes go to the shell, so output
// that arrives at once already finds its command known.
void TerminalView::run_shell_input(std::string text, Context& cx) {
  last_submit_to_agent = false;
  // A notice answers the submission before this one; a new command makes it stale.
  input_notice.reset();
  notice_offers_sign_in = false;
  // Repeats in a row are stored once: ls, ls, pwd, ls leaves ls, pwd, ls.
  if (session_history.empty() || session_history.back() != text) session_history.push_back(text);
  last_shell_command = text;
  editor().set_text("");
  editor().clear_ghost();
  track_cd_command(text, cx);
  // Key routing, pasting and attaching read this to tell whether an agent program holds the
  // terminal. on_command_finished clears it when nothing runs any more.
  foreground_command = text;
  with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) { note_submitted_command(s, text); });
  });
  // Ties a command that run_agent_command has just queued to its block, if the session opened one
  // on the note above. Otherwise a later BlocksChanged event tries again.
  bind_agent_commands();
  // Raised at submission, without waiting for the shell to report anything. on_command_finished
  // and on_pty_exit bring it back to the real state.
  command_running->store(true);
  write_to_shell(encode_shell_command(text));
  set_running_command(pane_id, text);
  // A new command returns to following the output, even if the user had scrolled up to read
  // something.
  stick_to_bottom = true;
  scroll_block_list_to_bottom(cx);
  // focus_input_target depends on whether a command is active, so the choice between the pane and
  // the editor waits a loop turn.
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   view.focus_input_target(cx);
                   cx.notify();
                 });
}

// Splits the pending attachments: text ones are folded into the query, the others travel beside it
// in the request. The exchange empties the list before the loop, so an attachment goes with one
// request and does not turn up again in the next.
void TerminalView::submit_agent_query(std::string query, Context& cx) {
  log_debug(kViewLogTarget, "[agent] submit_agent_query: {}", utf8_prefix(query, 80));
  input_notice.reset();
  notice_offers_sign_in = false;
  std::vector<PromptAttachment> texts;
  std::vector<PromptAttachment> others;
  for (auto& attachment : std::exchange(pending_attachments, {})) {
    (attachment.kind == PromptAttachment::Kind::Text ? texts : others)
        .push_back(std::move(attachment));
  }
  const std::string final_query = fold_text_attachments(std::move(query), texts);
  // The directory the session is in now, so a cd in the shell also moves the root of the next
  // agent request.
  const std::filesystem::path root =
      cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
  if (agent_) {
    agent_->append_prompt_history(final_query, root);
    // chat_mode is a single value, so at most one of the three flags is true, and in a mode that
    // is none of them all are false.
    agent_->set_mode_flags(chat_mode == ChatMode::Plan, chat_mode == ChatMode::Ask,
                           chat_mode == ChatMode::Multitask);
    QueryContext context;
    context.query = final_query;
    context.project_root = root;
    context.os = "linux";
    context.shell = shell_label();
    context.mode_preamble = mode_preamble(chat_mode, agent_->coordinator());
    context.response_style = std::string(response_style_text(agent_->response_style()));
    // The settings are asked at each request, so a model chosen since the last one counts without
    // restarting the pane.
    const std::string model_name = choose_agent_model(settings::AppSettings::load().selected_model,
                                                      env_text("KELMORA_AGENT_MODEL"));
    log_info(kViewLogTarget, "[agent] handing off to controller");
    agent_->submit(AgentRequest{final_query, std::move(others), model_name, std::move(context)});
  } else {
    log_warn(kViewLogTarget, "[agent] no agent controller for this pane; request dropped");
  }
  // Blocks attached for this request went to the agent when they were attached; the list
  // only showed them on the input.
  attached_blocks.clear();
  popups.image_viewer.reset();  // it showed one of the attachments just handed over
  last_submit_to_agent = true;
  stick_to_bottom = true;
  scroll_block_list_to_bottom(cx);
  editor().set_text("");
  cx.notify();
}

// Covers only what the view itself knows. PaneFrame::live_routing adds the focus, the editors'
// cursors and the session's modes. It does not lock the session.
TerminalKeyRouting TerminalView::key_routing() const {
  TerminalKeyRouting routing;
  routing.pane_focused = has_focus;
  routing.cmd_history_open = cmd_history_open;
  routing.history_search_open = history_search.open;
  routing.workflow_search_open = workflow_search.open;
  routing.correction_shown = correction.has_value();
  routing.rich_input_open = ai_cli_input_active;
  if (block_filter) routing.block_filter = block_filter->block;
  // The count is unsigned and the routing field signed, so it is capped at 2147483647 before the
  // conversion.
  routing.proxy_count = static_cast<std::int64_t>(
      std::min<std::uint64_t>(proxy_typed_count, std::numeric_limits<std::int32_t>::max()));
  return routing;
}

// The one place where keys, clicks, drops and dialog answers take effect. Actions that carry data
// have a branch each, and what remains is a PaneKeyAction and goes to the switch. The visitor is
// compiled for each alternative, so a new type that carries data needs a branch of its own before
// the final else. Some branches call this method again, so an action may run inside another.
void TerminalView::handle_action(const TerminalAction& action, Context& cx) {
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, SendPty>) {
          write_to_shell(a.bytes);
        } else if constexpr (std::is_same_v<A, SearchQueryAppend>) {
          if (a.workflow) {
            workflow_search_query_append(a.text, cx);
          } else {
            append_history_query(a.text, cx);
          }
        } else if constexpr (std::is_same_v<A, InsertText>) {
          if (a.rich) {
            rich_editor().insert_at_cursor(a.text);
            cx.notify();
          } else if (history_search.open || workflow_search.open) {
            // While a search is open the main editor only displays its query. The text therefore
            // joins the query, and the search writes the new query back into the editor.
            handle_action({SearchQueryAppend{workflow_search.open, a.text}}, cx);
          } else {
            editor().insert_at_cursor(a.text);
            cx.notify();
          }
        } else if constexpr (std::is_same_v<A, ForwardRichInputProxyKey>) {
          forward_rich_input_proxy_key(a.bytes, a.delta, cx);
        } else if constexpr (std::is_same_v<A, CloseBlockFilter>) {
          close_block_filter(a.block_id, cx);
        } else if constexpr (std::is_same_v<A, AttachDroppedFiles>) {
          attach_files(a.paths, cx);
        } else if constexpr (std::is_same_v<A, UserScrollInteraction>) {
          schedule_stick_check(cx);
        } else if constexpr (std::is_same_v<A, SlashPaletteMove> ||
                             std::is_same_v<A, RunSlashCommand>) {
          // The slash palette is not part of the pane yet.
          log_debug(kViewLogTarget, "[keys] {} has nothing to act on in this pane",
                    action.debug_text());
        } else if constexpr (std::is_same_v<A, SearchClick>) {
          // A click selects and accepts in one step. The results may have changed since the popup
          // was drawn, so the accept methods check the index against the present list.
          auto& selected = a.workflow ? workflow_search.selected : history_search.selected;
          selected = a.index;
          if (a.workflow) {
            accept_workflow(cx);
          } else {
            accept_history_search(cx);
          }
        } else {
          using K = PaneKeyAction;
          switch (a) {
            case K::Submit:
              submit_input(cx);
              // Applies to each Enter, also to one that submit_input ends early, such as Enter on
              // an empty input: it brings the list back to its end.
              stick_to_bottom = true;
              scroll_block_list_to_bottom(cx);
              break;
            case K::InsertNewline:
              editor().insert_at_cursor("\n");
              cx.notify();
              break;
            case K::AcceptGhost:
              editor().accept_ghost();
              cx.notify();
              break;
            case K::HistoryUp:
              navigate_history(HistoryDirection::Up, cx);
              break;
            case K::HistoryDown:
              navigate_history(HistoryDirection::Down, cx);
              break;
            case K::ToggleInputTypeLock:
              toggle_input_type_lock(cx);
              break;
            case K::ToggleVimMode:
              toggle_vim_mode(cx);
              break;
            case K::Interrupt:
              interrupt(cx);
              break;
            case K::CloseCmdHistory:
              close_cmd_history(true, cx);
              break;
            case K::ToggleRichInput:
              toggle_rich_input(cx);
              break;
            case K::SubmitRichInput:
              submit_rich_input(cx);
              break;
            case K::ToggleVoiceInput:
              toggle_voice_input(cx);
              break;
            case K::OpenFilePicker:
              open_attachment_picker(cx);
              break;
            case K::RevertLastAgentTurn:
              // Replaces any confirmation that was waiting.
              popups.pending_confirm =
                  PendingConfirm{"Revert agent edits?", std::string(kRevertAgentEditsText),
                                 "Revert", TerminalAction{K::RevertLastAgentTurnConfirmed}, true};
              cx.notify();
              break;
            case K::RevertLastAgentTurnConfirmed: {
              const std::string message =
                  agent_ ? agent_->revert_last_agent_turn() : "No agent checkpoint to revert.";
              log_info(kViewLogTarget, "[checkpoint] {}", message);
              // Reverting can change files in the working tree, so the git status is read again
              // for the session's directory.
              refresh_git_status(
                  cx.app().read_model(session_).read([](const auto& st) { return st.cwd; }));
              cx.notify();
              break;
            }
            case K::ResolveConfirm: {
              // The answer runs the action the stored confirmation holds, whatever a
              // stale click may carry.
              std::optional<PendingConfirm> pending = std::exchange(popups.pending_confirm, {});
              // The stored confirmation was already taken out, so an action that asks for a
              // further confirmation can store it without having it wiped here.
              if (pending && pending->action) handle_action(*pending->action, cx);
              cx.notify();
              break;
            }
            case K::DismissConfirm:
              popups.pending_confirm.reset();
              cx.notify();
              break;
            case K::AcceptRichGhost:
              rich_editor().accept_ghost();
              cx.notify();
              break;
            case K::OpenSideCmdHistory:
              open_rich_input_history(cx);
              break;
            case K::ApplyCorrection:
              apply_correction(cx);
              break;
            case K::DismissCorrection:
              correction.reset();
              cx.notify();
              break;
            case K::HistorySearchOpen:
              open_history_search(cx);
              break;
            case K::HistorySearchUp:
              move_search_selection(false, false, cx);
              break;
            case K::HistorySearchDown:
              move_search_selection(false, true, cx);
              break;
            case K::HistorySearchAccept:
              accept_history_search(cx);
              break;
            case K::HistorySearchClose:
              // restore_input_text is what closes the history search; apply_input_buffer does the
              // same for the workflow search. The true in both brings back the text from before
              // the search.
              restore_input_text(true, cx);
              break;
            case K::HistorySearchBackspace:
              history_search_backspace(cx);
              break;
            case K::WorkflowSearchOpen:
              open_workflow_search(cx);
              break;
            case K::WorkflowSearchUp:
              move_search_selection(true, false, cx);
              break;
            case K::WorkflowSearchDown:
              move_search_selection(true, true, cx);
              break;
            case K::WorkflowSearchAccept:
              accept_workflow(cx);
              break;
            case K::WorkflowSearchClose:
              apply_input_buffer(true, cx);
              break;
            case K::WorkflowSearchBackspace:
              workflow_search_backspace(cx);
              break;
            case K::Copy:
              if (auto text = editor().selected_text(); text && !text->empty()) {
                copy_text(std::move(*text), cx.app());
                cx.notify();
              }
              break;
            case K::Paste:
              if (cx.app().has_singleton<console::input_editor::InputEditorServices>()) {
                paste(cx.app()
                          .singleton<console::input_editor::InputEditorServices>()
                          .clipboard->read_text(),
                      cx);
              }
              break;
            default:
              log_debug(kViewLogTarget, "[keys] {} has nothing to act on in this pane",
                        pane_key_action_name(a));
              break;
          }
        }
      },
      action.value);
}

// Empty text is ignored so that copying nothing does not wipe the clipboard. Where the app has no
// editor services there is no clipboard to write to and the text is dropped.
void TerminalView::copy_text(std::string text, core::AppContext& app) {
  if (text.empty()) return;
  if (app.has_singleton<console::input_editor::InputEditorServices>()) {
    app.singleton<console::input_editor::InputEditorServices>().clipboard->write_text(
        std::move(text));
  }
}

// Chooses among three targets: the rich input over a running agent program, the main editor when
// nothing holds the terminal, and otherwise the program itself.
void TerminalView::paste(std::string text, Context& cx) {
  if (text.empty()) return;
  // Both conditions are needed. An open rich input without a known agent command leaves the paste
  // to the ordinary choice below.
  if (ai_cli_input_active && foreground_command &&
      model::foreground_ai_cli(*foreground_command) != model::AiCliKind::None) {
    paste_into_second_editor(text, cx);
    return;
  }
  if (!full_screen_use() && !command_active()) {
    editor().insert_at_cursor(text);
  } else {
    paste_to_shell(text);
  }
  cx.notify();
}

// The Ctrl-C byte 0x03 goes out even at an idle prompt, where the shell handles it. The extra
// notice is for a running program only, and the running state is read before the write, because
// the byte may end the program at once.
void TerminalView::interrupt(Context& cx) {
  const bool running = command_active() || full_screen_use();
  write_to_shell("\x03");
  if (running && shell_) manager::PtyWriter::notify_interrupt(shell_->commands());
  cx.notify();
}

// Called for each edit. During a search the editor holds a query and not a command, so the
// suggestion is cleared instead of being completed from the history.
void TerminalView::refresh_ghost_suggestion(std::string_view text, Context& cx) {
  if (history_search.open || workflow_search.open) {
    editor().set_ghost(std::nullopt);
    return;
  }
  const std::filesystem::path cwd =
      cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
  suggest_engine_.refresh(cwd);
  editor().set_ghost(suggest_engine_.suggest(text, session_history, cwd));
}

// Called before the shell receives the command, so cwd is still the directory that a relative cd
// starts from.
void TerminalView::track_cd_command(std::string_view command, Context& cx) {
  const std::filesystem::path cwd =
      cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
  if (auto visited = cd_visit_path(command, cwd)) suggest_engine_.record_visit(*visited);
}

// A block can run without the pane having its text, since foreground_command is set only by
// commands submitted here; such a block is listed as "a command".
void TerminalView::update_running_command() {
  if (command_active()) {
    set_running_command(pane_id, foreground_command.value_or("a command"));
  } else {
    set_running_command(pane_id, std::nullopt);
  }
}

// Looks for a corrected form of a failed command off the main loop. The request holds its own
// copies of the snapshot's fields, because the snapshot is not kept until the answer arrives. The
// answer is stored only while its block is still the newest finished one.
void TerminalView::request_correction(const model::BlockContextSnapshot& snapshot, Context& cx) {
  CorrectionLookup lookup = corrections_;
  if (!lookup) {
    // Looking for the bridge probes interpreters, which can take seconds: it happens in
    // the background task, once per process, and a missing bridge is told once.
    lookup = [](const command_corrections::CorrectionRequest& request)
        -> std::optional<command_corrections::Correction> {
      auto& bridge = command_corrections::CorrectionBridge::shared();
      if (!bridge.bridge_command()) {
        static std::once_flag told;
        std::call_once(told, [] {
          log_warn(kViewLogTarget,
                   "[corrections] no thefuck bridge found \u2014 install thefuck "
                   "(./scripts/install-deps.sh does)");
        });
        return std::nullopt;
      }
      return bridge.request(request);
    };
  }
  log_debug(kViewLogTarget, "[corrections] fetching suggestion for {}", snapshot.command);
  // A failed block without a known exit code is passed on as code 1, so the lookup still sees a
  // failure.
  command_corrections::CorrectionRequest request{snapshot.command, snapshot.output_text,
                                                 snapshot.cwd, snapshot.exit_code.value_or(1)};
  const model::BlockId block = snapshot.block_id;
  cx.spawn_local(
      [lookup = std::move(lookup), request = std::move(request)] { return lookup(request); },
      [block](TerminalView& view,
              std::optional<std::optional<command_corrections::Correction>> found, Context& cx) {
        // The outer optional is empty when the background task gave no result, the inner one when
        // the lookup found no correction. Either way the shown correction stays as it is.
        if (!found || !*found) return;
        // A newer command that finished meanwhile owns the slot.
        std::optional<model::BlockId> newest;
        {
          std::lock_guard lock(view.session_handle_->mutex);
          // Goes from the newest block back and skips running ones. If block 4 failed and block 5
          // is still running, the correction for 4 is shown; once 5 has finished it is dropped.
          for (auto it = view.session_handle_->state.blocks.rbegin();
               it != view.session_handle_->state.blocks.rend(); ++it) {
            if (it->status.is_finished()) {
              newest = it->id;
              break;
            }
          }
        }
        if (newest != block) return;
        view.correction = PaneCorrection{block, std::move(**found)};
        cx.notify();
      });
}

// Puts the corrected command into the editor without running it, so the user can still change it.
// The exchange empties the slot, which also removes the offer from the pane.
void TerminalView::apply_correction(Context& cx) {
  if (!correction) return;
  editor().set_text(std::exchange(correction, std::nullopt)->correction.command);
  editor().focus();
  cx.notify();
}

// Keeps at most one blink timer going: the armed flag stops a second, and each tick flips the
// cursor and arms the next. The chain ends when the full-screen program has left or the setting is
// off, and the cursor is then left on and not stuck in its dark phase.
void TerminalView::start_cursor_blink(Context& cx) {
  if (cursor_blink_armed) return;
  if (!settings::EditorSettings::current()->terminal.cursor_blink) {
    cursor_blink_on = true;
    return;
  }
  cursor_blink_armed = true;
  cx.spawn_timer(std::chrono::milliseconds(530), [](TerminalView& view,
                                                    std::optional<core::Instant>, Context& cx) {
    // Has to be lowered before start_cursor_blink is called again, which returns at once while the
    // flag is set and would end the blinking after one tick.
    view.cursor_blink_armed = false;
    if (view.full_screen_use() && settings::EditorSettings::current()->terminal.cursor_blink) {
      view.cursor_blink_on = !view.cursor_blink_on;
      view.start_cursor_blink(cx);
    } else {
      view.cursor_blink_on = true;
    }
    cx.notify();
  });
}

// The new mode applies to this pane even if saving fails. A failure is logged and the switch is
// not undone.
void TerminalView::toggle_vim_mode(Context& cx) {
  editor_settings.vim_mode_enabled = !editor_settings.vim_mode_enabled;
  if (auto saved = settings::EditorSettings::save(editor_settings); !saved) {
    log_warn(kViewLogTarget, "[settings] vim mode not saved: {}", saved.error().message());
  }
  editor().set_vim_mode(editor_settings.vim_mode_enabled);
  cx.notify();
}

void TerminalView::toggle_input_type_lock(Context& cx) {
  // The view:: names the free function, which the member of the same name would otherwise hide.
  const InputType next = view::toggle_input_type_lock({agent_mode, input_type_locked});
  agent_mode = next.agent;
  input_type_locked = next.locked;
  set_input_placeholder();
  cx.notify();
}

// Moves the input to agent mode and locks it there, so that classifying the typed text does not
// move it back.
void TerminalView::switch_to_agent_input(Context& cx) {
  const bool alternate = full_screen_use();
  if (foreground_command) {
    const auto kind = model::foreground_ai_cli(*foreground_command);
    if (kind != model::AiCliKind::None) {
      // While an agent program holds the terminal, the pane's own input mode stays as it is. A
      // program of a kind that does not run full screen counts from its start, one that does
      // counts only while the alternate screen is in front.
      if (!model::ai_cli_runs_full_screen(kind) || alternate) return;
    }
  }
  if (agent_mode && input_type_locked) return;
  agent_mode = true;
  input_type_locked = true;
  set_input_placeholder();
  cx.notify();
}

// Adds files to pending_attachments and returns the last notice, if there was one. A file that
// fails is skipped and the rest go on, while the limit ends the loop. With one place left and
// three readable files, the first is attached, the other two are refused and the limit notice
// comes back.
std::optional<std::string> TerminalView::load_attachments(
    const std::vector<std::filesystem::path>& paths, std::string_view log_tag) {
  std::optional<std::string> notice;
  for (const auto& path : paths) {
    if (pending_attachments.size() >= kMaxPendingAttachments) {
      notice = std::string(kAttachmentLimitNotice);
      break;
    }
    if (!load_attachment_) break;
    auto loaded = load_attachment_(path);
    if (loaded) {
      pending_attachments.push_back(std::move(*loaded));
    } else {
      log_warn(kViewLogTarget, "{}{}", log_tag, loaded.error().message());
      notice = loaded.error().message();
    }
  }
  return notice;
}

// Used for dropped files and for those picked in the dialog. Files an agent program should read
// become paths in its input; the others are loaded here and wait for the next agent request.
void TerminalView::attach_files(const std::vector<std::filesystem::path>& paths, Context& cx) {
  // An agent program holding the terminal reads files itself: their paths go into the
  // rich input over it.
  if (foreground_command && model::foreground_ai_cli_for_pane(
                                *foreground_command, full_screen_use()) != model::AiCliKind::None) {
    attach_to_rich_input(paths, cx);
    return;
  }
  if (auto notice = load_attachments(paths, "[attach] ")) {
    input_notice = std::move(notice);
    notice_offers_sign_in = false;
  }
  // Looks at the whole list and not at this call alone, so attachments from an earlier call also
  // turn the input to the agent.
  if (!pending_attachments.empty()) switch_to_agent_input(cx);
  cx.notify();
}

// The thread owns copies of the dialog and the sender and does not touch the view, which is why it
// can be detached. The answer comes back through the channel and is handled on the view's own
// loop.
void TerminalView::open_attachment_picker(Context& cx) {
  if (!attachment_dialog_) {
    log_warn(kViewLogTarget, "[attach] no file dialog to pick attachments with");
    return;
  }
  using Paths = std::vector<std::filesystem::path>;
  auto [chosen_tx, chosen_rx] = kelmora_common::make_channel<Paths>(1);
  cx.spawn_stream_local(
      std::move(chosen_rx),
      [](TerminalView& view, Paths paths, Context& cx) { view.attach_files(paths, cx); },
      [](TerminalView&, Context&) {});
  // The dialog blocks until the user answers.
  kelmora_common::spawn_thread("attach-picker", [dialog = attachment_dialog_,
                                                 tx = std::move(chosen_tx)]() mutable {
    auto chosen = dialog();
    if (!chosen) {
      log_error(kViewLogTarget, "[attach] file dialog failed: {}", chosen.error().message());
    }
    // A failed dialog still sends an empty list. attach_files then loads nothing and does not have
    // to tell the two cases apart.
    tx.send(chosen ? std::move(*chosen) : Paths{});
  }).detach();
}

// Turns what the editor reports into changes of the pane. Most branches end in the redraw at the
// bottom; those with nothing to show return before it.
void TerminalView::on_input_editor_event(const InputEditorEvent& event, Context& cx) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, editor_event::Edited>) {
          // Keeps the workflow while the text is still its filled command, as when accept_workflow
          // has just put it there. Any other text means the user has changed it, and the text
          // typed then counts at submission.
          if (pending_workflow && pending_workflow->command != e.text) pending_workflow.reset();
          refresh_ghost_suggestion(e.text, cx);
          if (editor_settings.input_autodetection_enabled && !input_type_locked) {
            schedule_input_classification(e.text, cx);
          }
        } else if constexpr (std::is_same_v<E, editor_event::Clicked>) {
          if (path_picker_.valid()) {
            cx.app().update_model(path_picker_,
                                  [](console::PathPicker& picker, auto&) { picker.dismiss(); });
          }
          editor().focus();
          cx.emit(TerminalViewClicked{});
        } else if constexpr (std::is_same_v<E, editor_event::GhostAcceptRequested>) {
          editor().accept_ghost();
        } else if constexpr (std::is_same_v<E, editor_event::LastArgumentRequested>) {
          // The word goes in as it was typed: an option's hyphens are part of it.
          if (!last_shell_command) return;
          auto insertion = last_argument_insertion(*last_shell_command);
          if (!insertion) return;
          editor().insert_at_cursor(*insertion);
        } else if constexpr (std::is_same_v<E, editor_event::HistoryNavigate>) {
          navigate_history(e.direction, cx);
          // navigate_history asks for its own redraw where something changed.
          return;
        } else if constexpr (std::is_same_v<E, editor_event::MentionQuery>) {
          if (!mention_roots_) return;
          const std::filesystem::path cwd =
              cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
          auto root = mention_roots_(cwd);
          if (!root) return;
          // The request value goes back with the results, so the editor can tell which query they
          // answer.
          editor().set_mention_completions(e.request,
                                           mention_completions(root->first, root->second, e.query));
        }
        cx.notify();
      },
      event);
}

// Shows the selected row in the editor the popup belongs to. In the second editor a history
// command carries a leading "!", so ls appears there as !ls. An index past the rows leaves the
// text alone.
void TerminalView::preview_cmd_history() {
  if (cmd_history_selected < cmd_history_entries.size()) {
    const std::string& command = cmd_history_entries[cmd_history_selected].command;
    cmd_history_editor().set_text(cmd_history_for_second_editor ? "!" + command : command);
  }
}

// With restore, the text from before the popup returns; without it, the previewed command stays.
// The text has to go back before cmd_history_saved_input is cleared.
void TerminalView::close_cmd_history(bool restore, Context& cx) {
  if (!cmd_history_open) return;
  cmd_history_open = false;
  if (restore) cmd_history_editor().set_text(cmd_history_saved_input);
  cmd_history_entries.clear();
  cmd_history_saved_input.clear();
  cx.notify();
}

// Fills the popup from the stored history, or from this pane's own when that yields no rows,
// narrows it by what is typed, and previews the first row. Nothing in the pane changes until there
// is at least one row to show.
void TerminalView::open_cmd_history(Context& cx) {
  const std::string input = editor().text();
  const std::string query = trimmed(input);
  std::vector<CmdHistoryEntry> rows;
  if (recent_commands_) {
    if (auto stored = recent_commands_()) {
      for (auto& entry : *stored) {
        if (!is_clear_word(entry.command))
          rows.push_back({entry.command, entry.last_used_at_unix_ms});
      }
    }
  }
  // Also reached when the stored history held nothing but clear commands. The pane's own history
  // has no times, so its rows all get the present one.
  if (rows.empty()) {
    const std::int64_t now = unix_ms_now();
    // Walks from the newest command back and keeps the first sight of each, so ls, pwd, ls becomes
    // ls, pwd.
    for (auto it = session_history.rbegin(); it != session_history.rend(); ++it) {
      if (is_clear_word(*it)) continue;
      if (std::ranges::any_of(rows, [&](const auto& row) { return row.command == *it; })) continue;
      rows.push_back({*it, now});
    }
  }
  // Keeps rows that start with the typed text, but only if some do. Typing git when the history
  // has just ls and pwd still lists both, where a strict filter would open nothing.
  if (!query.empty()) {
    std::vector<CmdHistoryEntry> matching;
    for (const auto& row : rows) {
      if (row.command.starts_with(query)) matching.push_back(row);
    }
    if (!matching.empty()) rows = std::move(matching);
  }
  if (rows.empty()) return;
  // Saves the input as it was and not the trimmed query, so closing the popup gives back spaces
  // and line breaks too.
  cmd_history_saved_input = input;
  cmd_history_entries = std::move(rows);
  cmd_history_selected = 0;
  cmd_history_open = true;
  cmd_history_for_second_editor = false;
  preview_cmd_history();
  cx.notify();
}

// Sends Up and Down to the first of these that is open: the history search, the path picker, the
// command history popup. With none open, Up opens the popup and Down does nothing.
void TerminalView::navigate_history(HistoryDirection direction, Context& cx) {
  if (history_search.open) {
    handle_action({direction == HistoryDirection::Up ? PaneKeyAction::HistorySearchUp
                                                     : PaneKeyAction::HistorySearchDown},
                  cx);
    return;
  }
  if (path_picker_.valid() && cx.app().read_model(path_picker_).active()) {
    cx.app().update_model(path_picker_, [direction](console::PathPicker& picker, auto&) {
      if (direction == HistoryDirection::Up) {
        picker.select_previous();
      } else {
        picker.select_next();
      }
    });
    cx.notify();
    return;
  }
  if (!cmd_history_open) {
    if (direction == HistoryDirection::Up) open_cmd_history(cx);
    return;
  }
  if (cmd_history_entries.empty()) {
    close_cmd_history(true, cx);
    return;
  }
  if (direction == HistoryDirection::Up) {
    // Up goes to higher rows and stops at the last one: with 3 rows the selection runs 0, 1, 2, 2.
    // The list is known not to be empty here, so size() - 1 cannot wrap around.
    cmd_history_selected = std::min(cmd_history_entries.size() - 1, cmd_history_selected + 1);
  } else if (cmd_history_selected > 0) {
    --cmd_history_selected;
  } else {
    // Down from the first row leaves the popup with an empty input, or a bare "!" in the second
    // editor. Unlike close_cmd_history with restore, it does not bring the saved text back.
    cmd_history_open = false;
    cmd_history_entries.clear();
    cmd_history_saved_input.clear();
    InputEditorPort& target = cmd_history_editor();
    target.set_text(cmd_history_for_second_editor ? "!" : "");
    target.clear_ghost();
    cx.notify();
    return;
  }
  preview_cmd_history();
  cx.notify();
}

// --- history and workflow searches ----------------------------------------------------

void TerminalView::open_history_search(Context& cx) {
  // Read before the editor is emptied below; restore_input_text puts it back when the search is
  // cancelled.
  history_search.saved_input = editor().text();
  history_search.open = true;
  history_search.query.clear();
  history_search.selected = 0;
  history_search.results = rank_history_matches(session_history, "");
  // Closes an open workflow search without writing its saved text, so that the two searches are
  // not open together.
  apply_input_buffer(false, cx);
  editor().set_text("");
  cx.notify();
}

// Ranks the whole history again for the longer query and returns to the first row, as the old
// index would point at a different command. The editor then shows the query.
void TerminalView::append_history_query(std::string_view text, Context& cx) {
  if (!history_search.open) return;
  history_search.query += text;
  history_search.selected = 0;
  history_search.results = rank_history_matches(session_history, history_search.query);
  editor().set_text(history_search.query);
  cx.notify();
}

// Backspace on an empty query leaves the search and restores the earlier input. Otherwise the
// shorter query is ranked afresh, since it can match commands the longer one had excluded.
void TerminalView::history_search_backspace(Context& cx) {
  if (!history_search.open) return;
  if (history_search.query.empty()) {
    restore_input_text(true, cx);
    return;
  }
  history_search.query = drop_last_character(history_search.query);
  history_search.selected = 0;
  history_search.results = rank_history_matches(session_history, history_search.query);
  editor().set_text(history_search.query);
  cx.notify();
}

// Puts the selected result into the editor without running it. If nothing matches, a typed query
// is used as the command itself; with no query either, the search closes as if cancelled.
void TerminalView::accept_history_search(Context& cx) {
  if (!history_search.open) return;
  std::optional<std::string> chosen;
  if (history_search.selected < history_search.results.size()) {
    chosen = history_search.results[history_search.selected].text;
  } else if (!history_search.query.empty()) {
    chosen = history_search.query;
  }
  if (!chosen) {
    restore_input_text(true, cx);
    return;
  }
  // Closed before the text is set, because refresh_ghost_suggestion gives no suggestion while a
  // search is open. chosen is a copy, so clearing the results does not touch it.
  history_search = {};
  editor().set_text(std::move(*chosen));
  cx.notify();
}

// Closes the history search, and restore decides whether the text saved at its opening returns.
// The exchange resets query, results and selection together. With the search closed it does
// nothing, so open_workflow_search can call it unconditionally.
void TerminalView::restore_input_text(bool restore, Context& cx) {
  if (!history_search.open) return;
  std::string saved = std::exchange(history_search, {}).saved_input;
  if (restore) editor().set_text(std::move(saved));
  cx.notify();
}

// Mirrors open_history_search over the loaded workflows; the empty query ranks all of them as the
// starting list.
void TerminalView::open_workflow_search(Context& cx) {
  workflow_search.saved_input = editor().text();
  workflow_search.open = true;
  workflow_search.query.clear();
  workflow_search.selected = 0;
  workflow_search.matches = rank_workflows(workflows, "");
  restore_input_text(false, cx);
  editor().set_text("");
  cx.notify();
}

void TerminalView::workflow_search_query_append(std::string_view text, Context& cx) {
  if (!workflow_search.open) return;
  workflow_search.query += text;
  workflow_search.selected = 0;
  workflow_search.matches = rank_workflows(workflows, workflow_search.query);
  editor().set_text(workflow_search.query);
  cx.notify();
}

void TerminalView::workflow_search_backspace(Context& cx) {
  if (!workflow_search.open) return;
  if (workflow_search.query.empty()) {
    apply_input_buffer(true, cx);
    return;
  }
  workflow_search.query = drop_last_character(workflow_search.query);
  workflow_search.selected = 0;
  workflow_search.matches = rank_workflows(workflows, workflow_search.query);
  editor().set_text(workflow_search.query);
  cx.notify();
}

// Takes the selected workflow, fills in its command and marks an argument for editing. In contrast
// to the history search, a query without a match is not used as a command: the earlier input
// returns.
void TerminalView::accept_workflow(Context& cx) {
  if (!workflow_search.open) return;
  if (workflow_search.selected >= workflow_search.matches.size()) {
    apply_input_buffer(true, cx);
    return;
  }
  // Copied out first, because the reset on the next line destroys the match list it comes from.
  console::Workflow chosen = workflow_search.matches[workflow_search.selected].first;
  workflow_search = {};
  // Set before the editor text, because the editor's Edited handler compares the new text with
  // pending_workflow and would drop one whose command differs.
  pending_workflow = console::fill_workflow(std::move(chosen));
  editor().set_text(pending_workflow->command);
  show_workflow_argument();
  cx.notify();
}

void TerminalView::show_workflow_argument() {
  // With no workflow, or an argument index past the last argument, the selection is cleared so
  // that none is left on other text.
  if (!pending_workflow || workflow_arg_index >= pending_workflow->arg_ranges.size()) {
    editor().select(std::nullopt);
    return;
  }
  const auto& range = pending_workflow->arg_ranges[workflow_arg_index];
  const std::string_view command = pending_workflow->command;
  // The ranges are byte offsets, while the editor selects by characters. In "echo é NAME" the last
  // word starts at byte 8, because é takes two bytes, but at character 7.
  editor().select(std::pair{console::char_count(command.substr(0, range.start)),
                            console::char_count(command.substr(0, range.end))});
}

// Closes the workflow search the way restore_input_text closes the history search, with or without
// putting the saved text back.
void TerminalView::apply_input_buffer(bool restore, Context& cx) {
  if (!workflow_search.open) return;
  std::string saved = std::exchange(workflow_search, {}).saved_input;
  if (restore) editor().set_text(std::move(saved));
  cx.notify();
}

// Moves the selection in one of the two searches and stops at both ends. With 3 results, Down from
// row 2 stays on 2 and Up from row 0 stays on 0.
void TerminalView::move_search_selection(bool workflow, bool down, Context& cx) {
  const bool open = workflow ? workflow_search.open : history_search.open;
  if (!open) return;
  const std::size_t count =
      workflow ? workflow_search.matches.size() : history_search.results.size();
  std::size_t& selected = workflow ? workflow_search.selected : history_search.selected;
  // Without this check count - 1 would wrap around to the largest unsigned value for an empty
  // list.
  if (count == 0) return;
  if (down) {
    selected = std::min(selected + 1, count - 1);
  } else if (selected > 0) {
    --selected;
  }
  cx.notify();
}

// The record is queued before the command runs, because run_shell_input already calls
// bind_agent_commands and has to find it there. The text is copied into the record and moved only
// afterwards.
void TerminalView::run_agent_command(std::string task_id, std::string tool_call_id,
                                     std::string command, Context& cx) {
  unbound_agent_commands_.push_back({std::move(task_id), std::move(tool_call_id), command});
  run_shell_input(std::move(command), cx);
}

// Pairs queued agent commands with the blocks they opened, so on_command_finished can report each
// result under its task and call ids. A command whose block is not there yet stays in the list for
// the next call.
void TerminalView::bind_agent_commands() {
  if (unbound_agent_commands_.empty()) return;
  std::lock_guard lock(session_handle_->mutex);
  const auto& blocks = session_handle_->state.blocks;
  std::erase_if(unbound_agent_commands_, [&](AgentCommand& pending) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      // Finished blocks and blocks that are already paired are passed over. The same text run
      // twice therefore binds to two different blocks, and not to an old run whose result is
      // already in.
      if (it->status.is_finished() || agent_commands_.contains(it->id)) continue;
      if (it->command != pending.command) continue;
      agent_commands_.emplace(it->id, std::move(pending));
      return true;
    }
    return false;
  });
}

// --- session events -------------------------------------------------------------------------

void TerminalView::schedule_follow_bottom(Context& cx, bool last) {
  // Waits a loop turn so that the scroll follows the change that asked for it. A full-screen
  // program has no block list to scroll. last forces the scroll even though on_command_finished
  // has cleared stick_to_bottom by the time the timer runs.
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [last](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   if (!view.full_screen_use() && (last || view.stick_to_bottom)) {
                     view.scroll_block_list_to_bottom(cx);
                   }
                 });
}

// Each kind of session event has its branch. Those that change the blocks rebuild the heights
// before they scroll, since the end of the list is only known from the new tree.
void TerminalView::on_session_update(const model::SessionEvent& event, Context& cx) {
  namespace ev = model::session_event;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::ContentChanged>) {
          // Gathers bursts of output: ten chunks within 5 ms lead to one rebuild 16 ms after the
          // first of them and not to ten.
          if (relayout_scheduled) return;
          relayout_scheduled = true;
          cx.spawn_timer(std::chrono::milliseconds(16),
                         [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                           // Lowered before the rebuild, so that content arriving from now on
                           // schedules the next one.
                           view.relayout_scheduled = false;
                           view.rebuild_block_heights(cx);
                           cx.notify();
                           if (view.stick_to_bottom) view.schedule_follow_bottom(cx);
                         });
        } else if constexpr (std::is_same_v<E, ev::BlocksChanged> ||
                             std::is_same_v<E, ev::Resized>) {
          if constexpr (std::is_same_v<E, ev::BlocksChanged>) {
            // Only a change of the blocks can start or end a command; a resize changes heights
            // alone.
            update_running_command();
            start_activity_ticker(cx);
          }
          bind_agent_commands();
          rebuild_block_heights(cx);
          cx.notify();
          if (stick_to_bottom) schedule_follow_bottom(cx);
        } else if constexpr (std::is_same_v<E, ev::BlockFinished>) {
          on_command_finished(e, cx);
        } else if constexpr (std::is_same_v<E, ev::FullScreenEntered>) {
          on_full_screen_entered(cx);
        } else if constexpr (std::is_same_v<E, ev::FullScreenLeft>) {
          on_full_screen_left(cx);
        } else if constexpr (std::is_same_v<E, ev::SessionInfoChanged>) {
          // The session tells a new directory only through this event.
          const std::filesystem::path cwd =
              cx.app().read_model(session_).read([](const auto& s) { return s.cwd; });
          // The event also reports other session information, so the work for a new directory runs
          // only when the path differs from the last one seen.
          if (last_seen_cwd != cwd) {
            last_seen_cwd = cwd;
            on_cwd_changed(cx);
          } else {
            cx.notify();
          }
        } else if constexpr (std::is_same_v<E, ev::CommandFinished>) {
          // The block's output now drains up to its fence; should the fence be lost, the
          // fallback finishes the block.
          arm_drain_fallback(cx);
        } else if constexpr (std::is_same_v<E, ev::ClearScreen>) {
          const float height = output_viewport_height(cx);
          if (height <= 1.0f) {
            // Not laid out (a hidden pane): the clear waits for the first real layout
            // instead of retrying every loop turn.
            clear_waiting_for_layout = true;
          } else {
            apply_screen_clear(height, cx);
          }
          // The heights come after the clear, so the scroll to the end counts the room it left.
          rebuild_block_heights(cx);
          stick_to_bottom = true;
          scroll_block_list_to_bottom(cx);
        }
      },
      event);
}

// Serves both the clear event and on_pane_resized, which makes up for a clear that came before the
// first layout. Lowering the flag here keeps that delayed clear from running twice.
// viewport_height takes the same value, so the clear and later scrolling use one height.
void TerminalView::apply_screen_clear(float height, Context& cx) {
  clear_waiting_for_layout = false;
  viewport_height = height;
  with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) { s.apply_clear(height); });
  });
}

// Reports the finished block to the agent, looks for a correction if it failed, rebuilds the list
// and then gives the input back. The last part runs only when no other command is active, so a
// finished block does not take the focus from a program that is still running.
void TerminalView::on_command_finished(const model::session_event::BlockFinished& finished,
                                       Context& cx) {
  if (finished.context) {
    const model::BlockContextSnapshot& snapshot = *finished.context;
    // The result of an agent command is the block that command opened, whatever else
    // finished meanwhile.
    bool agent_command = false;
    // Found by block id and not by command text, so two runs of the same command are not mixed up.
    // The pairing is erased even without a controller, as the block cannot finish again.
    if (auto it = agent_commands_.find(snapshot.block_id); it != agent_commands_.end()) {
      if (agent_)
        agent_->agent_command_finished(it->second.task_id, it->second.tool_call_id, snapshot);
      agent_commands_.erase(it);
      agent_command = true;
    }
    if (agent_) agent_->block_finished(snapshot);
    follow_up_finished_block(snapshot, agent_command, cx);
    // A command that succeeded makes the correction offered for an earlier one stale.
    if (snapshot.failed) {
      request_correction(snapshot, cx);
    } else {
      correction.reset();
    }
  }
  rebuild_block_heights(cx);
  cx.notify();
  // A finished command ends the following, after one last follow to its end.
  if (stick_to_bottom) schedule_follow_bottom(cx, /*last=*/true);
  stick_to_bottom = false;
  follow_cwd_after_command();
  update_running_command();
  // Asked anew, because the next command may already be running, for example one typed ahead. In
  // that case the focus and foreground_command are left as they are.
  const bool still_running = command_active();
  command_running->store(still_running);
  if (still_running) return;
  // Keys went to the program while it ran; the input takes them again.
  if (!full_screen_use()) editor().focus();
  if (foreground_command) {
    const auto kind = model::foreground_ai_cli(*foreground_command);
    if (kind == model::AiCliKind::Codex || kind == model::AiCliKind::Ollama) {
      set_rich_input_open(false);
      // Marks the stored size as stale, so the next layout sends a size even if the grid comes out
      // the same. For these two kinds the rich input closes with the program, which changes the
      // room the output has.
      grid_size_valid = false;
      foreground_command.reset();
      return;
    }
  }
  foreground_command.reset();
  // What was typed while the command ran may now read as a request or a command.
  const std::string typed = editor().text();
  if (!typed.empty() && editor_settings.input_autodetection_enabled && !input_type_locked) {
    schedule_input_classification(typed, cx);
  }
}

// Ends the session's use of the shell after an exit or a fatal error. The session is brought to a
// consistent end first, then the shell object goes, and last the input offers a restart.
void TerminalView::on_pty_exit(const kelmora_pty::PtyEvent& event, Context& cx) {
  ProcessState state;
  if (const auto* exited = std::get_if<kelmora_pty::event::Exited>(&event)) {
    state = {ProcessState::Status::Exited, static_cast<std::int32_t>(exited->code)};
  } else {
    const auto& error = std::get<kelmora_pty::event::Error>(event);
    // A resize failure leaves the session running.
    if (error.message.starts_with("resize error")) {
      log_error(kViewLogTarget, "PTY error: {}", error.message);
      return;
    }
    log_error(kViewLogTarget, "PTY error: {}", error.message);
    state = {ProcessState::Status::Failed, 0};
  }
  with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) {
      // A full-screen program that went down with the shell leaves its screen behind.
      if (s.alternate_screen_active()) s.feed(std::string_view("\x1b[?1049l"), colors);
      // Runs after the sequence above has left the alternate screen, so the exit is recorded with
      // the ordinary screen in front.
      s.on_shell_exit(state.code, colors);
    });
    model.update_mode_and_drain(mcx, state);
  });
  // Its loop has ended: keys, pastes and sizes have nowhere to go until a new shell runs.
  shell_.reset();
  // Drawn by render, and also the sign by which submit_input knows to restart. Exit code 3 gives
  // "The shell exited with code 3. Press Enter to start a new one."
  shell_ended = state.status == ProcessState::Status::Exited
                    ? fmt::format("The shell exited with code {}. Press Enter to start a new one.",
                                  state.code)
                    : std::string("The shell stopped. Press Enter to start a new one.");
  update_running_command();
  command_running->store(false);
  focus_input_target(cx);
  cx.notify();
}

// Both steps run in a single mutation, so the session's subscribers do not see the blocks without
// their gap. An empty block list still restores the gap.
void TerminalView::load_restored_session(
    const std::vector<kelmora_persistence::PersistedBlock>& blocks, float clear_gap_height,
    std::optional<model::BlockId> gap_before, bool gap_after_all, Context& cx) {
  with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) {
      // The blocks come first, because the gap is placed by the id of one of them or after all of
      // them.
      if (!blocks.empty()) load_blocks(s, blocks, unix_ms_now());
      restore_clear_gap(s, clear_gap_height, gap_before, gap_after_all);
    });
  });
  rebuild_block_heights(cx);
}

// --- geometry -------------------------------------------------------------------------------

float TerminalView::output_viewport_height(Context& cx) const {
  // The position that render_output saves under this name, which holds the pane id so that panes
  // do not read each other's. Before the first layout there is none, and the last known height
  // stands in.
  if (auto bounds = cx.element_position("terminal_output_viewport_" + pane_id);
      bounds && bounds->size.y > 1.0f) {
    return bounds->size.y;
  }
  return viewport_height;
}

// Turns the pane's size into a viewport height, that into a grid, and tells the session and the
// shell when something changed. It is called after each layout pass, so differences of up to 1 are
// ignored; otherwise rounding could cause a redraw that causes the next one.
void TerminalView::on_pane_resized(core::Vector2F size, Context& cx) {
  if (size.x < 1.0f || size.y < 1.0f) return;
  if (size.x > 1.0f && std::fabs(size.x - pane_width) > 1.0f) {
    // The width is stored before the rebuild, because listing_estimate reads it when it estimates
    // heights.
    pane_width = size.x;
    rebuild_block_heights(cx);
    cx.notify();
  }
  const bool full_screen = full_screen_use();
  const bool active = command_active();
  // The whole pane is the starting value and stays right for a full-screen program without the
  // rich input. In the other cases the saved position of the drawn viewport is preferred, as it
  // leaves out the input, notices and popups.
  float height = size.y;
  if (full_screen) {
    if (ai_cli_input_active) {
      if (auto alt = cx.element_position("terminal_alt_viewport_" + pane_id)) height = alt->size.y;
    }
  } else if (auto bounds = cx.element_position("terminal_output_viewport_" + pane_id)) {
    height = bounds->size.y;
  } else {
    // An estimate for the first layout, before a position is saved: a pane 600 high gives 525 with
    // room kept for the input, or 600 while a command runs.
    height = std::max(size.y - (active ? 0.0f : kInputAreaReserve), 1.0f);
  }
  if (std::fabs(height - viewport_height) > 1.0f) {
    viewport_height = height;
    if (stick_to_bottom) scroll_block_list_to_bottom(cx);
  }
  // A clear that arrived while the pane had no height is carried out now that there is one.
  if (clear_waiting_for_layout && viewport_height > 1.0f) {
    apply_screen_clear(viewport_height, cx);
    rebuild_block_heights(cx);
  }
  const GridSize grid = grid_size_for(cell_size, pane_width, viewport_height);
  // An equal grid alone is not enough to stop here: a switch of the full-screen state or of the
  // rich input has to go through even if rows and columns stay the same.
  if (grid_size_valid && grid == grid_size && full_screen == grid_fullscreen &&
      ai_cli_input_active == grid_ai_cli_input) {
    return;
  }
  // Every new size goes out at once, also while a command runs: a program that was not
  // told would go on printing at the old width, cut off at the pane's edge.
  // Entering or leaving a full-screen program forces one resize even at an unchanged size
  // (the program redraws on it), also when something else made the stored size stale.
  const bool force = grid_size_sent_ && full_screen != grid_fullscreen;
  // Stays set once a size has gone out, unlike grid_size_valid, which other methods clear to ask
  // for a new one. The first size therefore does not count as a full-screen switch, and a stale
  // size does not hide one.
  grid_size_sent_ = true;
  grid_size_valid = true;
  grid_size = grid;
  grid_fullscreen = full_screen;
  grid_ai_cli_input = ai_cli_input_active;
  model::PaneSize pane{at_least_one(cell_size.width),
                       at_least_one(cell_size.height),
                       pane_width,
                       viewport_height,
                       grid.cols,
                       grid.rows,
                       force};
  // Without a shell the resizer does nothing, but the session's grid still changes, and
  // restart_shell starts the next shell at that size.
  WriterResizer resizer(shell_ ? &shell_->commands() : nullptr);
  with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) { s.resize(pane, resizer); });
  });
  // The position read above belongs to the layout before this resize. A loop turn later the saved
  // position is compared once more, and a difference asks for a redraw, whose layout then brings a
  // new size through this method.
  cx.spawn_timer(std::chrono::nanoseconds(0), [](TerminalView& view, std::optional<core::Instant>,
                                                 Context& cx) {
    auto bounds = cx.element_position("terminal_output_viewport_" + view.pane_id);
    if (!bounds) return;
    if (bounds->size.x > 1.0f && std::fabs(bounds->size.x - view.pane_width) > 1.0f) {
      view.pane_width = bounds->size.x;
      view.rebuild_block_heights(cx);
      cx.notify();
    }
    if (bounds->size.y > 1.0f && std::fabs(bounds->size.y - view.viewport_height) > 1.0f) {
      view.viewport_height = bounds->size.y;
      if (view.stick_to_bottom) view.scroll_block_list_to_bottom(cx);
      cx.notify();
    }
  });
}

// Builds the tree of item heights anew: estimates from the session, measured heights where a block
// has been drawn, the agent's blocks merged in, then the clear gap shrunk by what came after it.
// The locks are taken one after another and not nested. The tree is replaced as a whole and not
// edited, so a holder of the old pointer keeps a consistent one.
void TerminalView::rebuild_block_heights(Context& cx) {
  const float line = at_least_one(cell_size.height);
  HeightInputs inputs;
  {
    std::lock_guard lock(session_handle_->mutex);
    inputs = block_height_inputs(session_handle_->state, line, listing_estimate());
  }
  // Rows times line height: 2 prompt rows at 18 give 36.
  prompt_area_height = static_cast<float>(inputs.prompt_rows) * line;
  bare_prompt_height = prompt_area_height;
  const float preamble_height = static_cast<float>(inputs.preamble_lines) * line;
  {
    std::lock_guard lock(measured_block_heights->mutex);
    const auto& measured = measured_block_heights->heights;
    for (HeightEntry& entry : inputs.commands) {
      // The running block keeps its estimate. render_output draws it at exactly the tree's height,
      // while a measured value would be from a moment when it had fewer rows.
      if (inputs.live && inputs.live->id == entry.id) continue;
      if (auto it = measured.find(entry.id); it != measured.end()) entry.height = it->second;
    }
  }
  std::vector<HeightEntry> agents = agent_ ? agent_->block_heights() : std::vector<HeightEntry>{};
  {
    std::lock_guard lock(measured_agent_heights->mutex);
    const auto& measured = measured_agent_heights->heights;
    for (HeightEntry& entry : agents) {
      if (auto it = measured.find(entry.id); it != measured.end()) entry.height = it->second;
    }
  }
  const auto entries = merge_height_entries(std::move(inputs.commands), std::move(agents));
  // Agent replies after a clear use up its gap as command blocks do.
  std::vector<model::TerminalSessionState::GapEntry> gap_entries;
  gap_entries.reserve(entries.size());
  for (const HeightEntry& entry : entries) {
    // Agent entries have no command block id, so they pass none; their height still counts.
    gap_entries.push_back({entry.agent ? std::nullopt : std::optional(entry.id), entry.height});
  }
  GapPlacement gap;
  // The gap is shrunk before the tree is built, so the tree holds its new height. If the session
  // has no gap, the default placement is used.
  with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) {
      s.shrink_clear_gap(gap_entries, prompt_area_height);
      if (s.clear_gap)
        gap = {s.clear_gap->height, s.clear_gap->after_block, s.clear_gap->after_all};
    });
  });
  block_heights = std::make_shared<const model::BlockHeightTree>(
      build_height_items(preamble_height, gap, prompt_area_height, entries));
  // The trace needs both the environment variable and the log level, so normally none of its text
  // is built. A block id of 18446744073709551615 in it means that no block is running.
  if (std::getenv("KELMORA_LOG_HEIGHT") != nullptr &&
      kelmora_common::log_enabled(kelmora_common::LogLevel::Info, kViewLogTarget)) {
    const float total = block_heights->total_height();
    const float viewport = output_viewport_height(cx);
    std::string measured = "None";
    if (inputs.live) {
      if (auto height = measured_block_heights->find(inputs.live->id)) {
        measured = fmt::format("Some({})", *height);
      }
    }
    log_info(kViewLogTarget,
             "[height] rebuild total={:.1f} viewport={:.1f} bottom_anchored={} auto_scroll={} | "
             "running block={} est={:.1f} measured={} logical_lines={}",
             total, viewport, viewport > total, stick_to_bottom,
             inputs.live ? inputs.live->id : std::numeric_limits<std::uint64_t>::max(),
             inputs.live ? inputs.live->estimate : 0.0f, measured,
             inputs.live ? inputs.live->logical_lines : std::numeric_limits<std::uint64_t>::max());
  }
}

void TerminalView::scroll_block_list_to_bottom(Context& cx) {
  {
    // An empty offset means the end of the list. render_output works out that position for each
    // frame, so growing output stays in view without a new offset.
    std::lock_guard lock(block_scroll->mutex);
    block_scroll->offset.reset();
  }
  cx.notify();
}

// Scrolls so that the block's lower edge meets the lower edge of the viewport. A block at 900 with
// height 200 in a viewport of 600 gives offset 500; near the start of the list the result is
// raised to 0. Following ends, or the next output would scroll away from the block.
void TerminalView::scroll_block_into_view_bottom(model::BlockId id, Context& cx) {
  if (!block_heights) return;
  const auto top = block_height_sum(*block_heights, {HeightTargetKind::CommandBlock, id});
  const auto height = block_height(*block_heights, id);
  if (!top || !height) return;
  {
    std::lock_guard lock(block_scroll->mutex);
    block_scroll->offset = std::max(0.0f, *top + *height - std::max(viewport_height, 1.0f));
  }
  stick_to_bottom = false;
  cx.notify();
}

// For a block near the end the offset may lie past the last scroll position. It is stored as it
// is, and render_output limits it when drawing.
void TerminalView::scroll_block_to_top(model::BlockId id, Context& cx) {
  if (!block_heights) return;
  const auto top = block_height_sum(*block_heights, {HeightTargetKind::CommandBlock, id});
  if (!top) return;
  {
    std::lock_guard lock(block_scroll->mutex);
    block_scroll->offset = *top;
  }
  stick_to_bottom = false;
  cx.notify();
}

// Decides from the scroll position whether new output should be followed. With 1000 of content and
// a viewport of 600 the end is 400: offset 398 still follows, 397 does not, which leaves room for
// rounding. An empty or NaN offset counts as the end, and so does a list shorter than the
// viewport.
void TerminalView::update_stick_to_bottom() {
  const float total = block_heights ? block_heights->total_height() : 0.0f;
  const float end = std::max(0.0f, total - viewport_height);
  float position = end;
  {
    std::lock_guard lock(block_scroll->mutex);
    if (block_scroll->offset && !std::isnan(*block_scroll->offset)) {
      position = std::min(*block_scroll->offset, end);
    }
  }
  stick_to_bottom = position >= end - 2.0f;
}

// Waits a loop turn, so that the scroll which raised the action has stored its new offset before
// it is read.
void TerminalView::schedule_stick_check(Context& cx) {
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   view.update_stick_to_bottom();
                   cx.notify();
                 });
}

void TerminalView::on_relayout_requested(Context& cx) {
  // Tells the notifier first that its message has arrived, so a height measured after this point
  // can ask for another rebuild.
  heights_measured->taken();
  rebuild_block_heights(cx);
  cx.notify();
}

// Reloads the editor settings and applies what differs. A change outside the terminal's type needs
// only a redraw; otherwise the new cell size sets off new heights, a new grid and new editor
// fonts.
void TerminalView::apply_typography(Context& cx) {
  const settings::EditorSettings loaded = settings::EditorSettings::load();
  const TypographyChange change = typography_change(editor_settings.terminal, loaded.terminal);
  const bool vim_changed = loaded.vim_mode_enabled != editor_settings.vim_mode_enabled;
  // Both comparisons with the old settings are done above, because this line overwrites them.
  editor_settings = loaded;
  if (vim_changed) editor().set_vim_mode(loaded.vim_mode_enabled);
  if (change == TypographyChange::None) {
    cx.notify();
    return;
  }
  const ClampedTypography clamped = clamp_typography(loaded.terminal);
  apply_global_typography(clamped);
  if (change == TypographyChange::FamilyAndMetrics) {
    font_family_id = fonts_->resolve_family(loaded.terminal.font_family).value_or(0);
  }
  cell_size = fonts_->cell_size(font_family_id, clamped.font_size, clamped.ratio);
  log_info(kViewLogTarget,
           "[settings] typography applied \u2014 size {} ratio {} \u2192 cell {:.3f}x{:.3f}",
           clamped.font_size, clamped.ratio, cell_size.width, cell_size.height);
  // A new cell size matters even if rows and columns come out the same, so the next layout has to
  // send it whatever the grid.
  grid_size_valid = false;
  rebuild_block_heights(cx);
  // The editors drawn at the terminal's size; the small ones keep the size they were made
  // with.
  for (auto* editor : {&input_editor_, &second_editor_, &feedback_editor_, &answer_editor_}) {
    if (*editor) (*editor)->set_font(font_family_id, clamped.font_size);
  }
  cx.notify();
}

// With blinking switched off the cursor shows, whatever phase the last timer left behind.
bool TerminalView::cursor_visible() const {
  if (!settings::EditorSettings::current()->terminal.cursor_blink) return true;
  return cursor_blink_on;
}

// An open rich input comes first, as it is used over a running program. Next comes the pane
// itself, from which PaneFrame sends keys to the program, and the main editor only when nothing
// runs.
void TerminalView::focus_input_target(Context& cx) {
  if (ai_cli_input_active) {
    rich_editor().focus();
  } else if (full_screen_use() || command_active()) {
    cx.focus_self();
  } else {
    editor().focus();
  }
}

// --- render ---------------------------------------------------------------------------------

ListingEstimate TerminalView::listing_estimate() const {
  auto listing = [](theme::Rgba c) { return console::Rgba{c.r, c.g, c.b, c.a}; };
  return {pane_width, listing_as_list,
          console::ListingPalette{listing(theme.normal[4]), listing(theme.normal[2]),
                                  listing(theme.foreground), listing(theme.accent)}};
}

// Collected anew for each render, so a changed theme, font or cursor setting shows in the next
// frame.
GridLinesStyle TerminalView::grid_style() const {
  GridLinesStyle style;
  style.font = font_family_id;
  style.palette = colors;
  style.background = to_rgba(theme.background);
  style.foreground = to_rgba(theme.foreground);
  style.cursor = to_rgba(theme.accent);
  style.font_size = effective_font_size();
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.cursor_style = settings::EditorSettings::current()->terminal.cursor_style;
  return style;
}

// Draws the alternate screen alone if a program has it in front, and otherwise the whole block
// list with the live prompt. The agent's texts are fetched before the session lock is taken, and
// that lock is then held to the end, because the blocks are read by reference while they are
// drawn.
el::ElementPtr TerminalView::render_output() {
  const GridLinesStyle style = grid_style();
  std::unordered_map<std::uint64_t, AgentBlockText> agent_texts;
  if (agent_) {
    for (AgentBlockText& text : agent_->block_texts()) agent_texts[text.id] = std::move(text);
  }
  std::lock_guard lock(session_handle_->mutex);
  const model::TerminalSessionState& state = session_handle_->state;
  // A program's grid in reverse screen swaps the default colours.
  const auto grid_style_of = [&style](const kelmora_terminal::Terminal& terminal) {
    return terminal.modes().has(kelmora_terminal::TermModes::REVERSE_SCREEN)
               ? reverse_screen_style(style)
               : style;
  };
  if (alternate_screen_in_front(state)) {
    GridSnapshot snapshot = grid_render_snapshot(state);
    // With the rich input open the typing goes there, not to the program's cursor.
    snapshot.cursor.shown = snapshot.cursor.shown && cursor_visible() && !ai_cli_input_active;
    // Returns without the block list. The name saved here is the one on_pane_resized looks up when
    // the rich input takes part of the pane.
    return alt_screen_viewport(snapshot.rows, snapshot.cursor,
                               grid_style_of(terminal_in_front(state)),
                               "terminal_alt_viewport_" + pane_id);
  }
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
  const auto draw_block = [&](const model::Block& block, float tree_height) -> el::ElementPtr {
    auto drawn = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
    drawn.add_child(text_line("$ " + block.command, style, dim));
    if (block.terminal) {
      // The running block: its newest rows, as many as its height counts, up to the cursor.
      const auto& grid = block.terminal->active();
      const bool cursor_shown =
          block.terminal->modes().has(kelmora_terminal::TermModes::CURSOR_VISIBLE);
      // Counts up to the cursor's row and leaves out the blank rows below it: 100 rows of
      // scrollback with the cursor in row 4 give 105. The total is at least 1, so the upper bound
      // of the clamp is not below its lower one on its account.
      const std::size_t total = grid.scrollback().size() + grid.cursor_row() + 1;
      // A height counted before the newest output arrived holds fewer rows than there are:
      // the newest of them are the ones shown.
      const std::size_t shown =
          std::clamp<std::size_t>(live_rows_held(tree_height, at_least_one(cell_size.height)), 1,
                                  std::min(total, kLiveLineCap));
      // With 105 rows of which 40 are shown, drawing starts at row 65 and the cursor's row becomes
      // 104 - 65 = 39, the last one drawn.
      const std::size_t first = total - shown;
      drawn.add_child(
          build_grid_lines_element(grid.line_range(first, total),
                                   {total - 1 - first, grid.cursor_col(),
                                    cursor_visible() && cursor_shown && !ai_cli_input_active},
                                   std::nullopt, grid_style_of(*block.terminal)));
      // Its height stays the estimate while it grows, so it is drawn at exactly that height.
      return at_height(std::make_unique<el::Flex>(std::move(drawn)), tree_height, /*clip=*/true);
    }
    // A collapsed block, or one without output, draws only its command line. That smaller height
    // is what gets measured and what the next rebuild uses.
    if (block.output && block.expanded && !block.output->empty()) {
      // Drawn as the running block was, at the pane's width now.
      drawn.add_child(build_grid_lines_element(sealed_rows(*block.output, state.cols), GridCursor{},
                                               std::nullopt, style));
    }
    // The block's laid-out height replaces its estimate in the block heights.
    return std::make_unique<MeasuredBlock>(std::make_unique<el::Flex>(std::move(drawn)), block.id,
                                           measured_block_heights, heights_measured);
  };
  // A block of the agent's conversation: its lines, and exactly their room (none without).
  const auto draw_agent_block = [&](const AgentBlockText& text) -> el::ElementPtr {
    auto drawn = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
    for (const AgentBlockText::Line& line : text.lines) {
      model::Rgba color = style.foreground;
      if (line.tone == AgentBlockText::Tone::Note) color = dim;
      if (line.tone == AgentBlockText::Tone::Error) color = colors.colors[model::ColorTable::kRed];
      // An empty line is drawn as a space, so it still takes up a row.
      drawn.add_child(text_line(line.text.empty() ? std::string(" ") : line.text, style, color));
    }
    // Agent heights have a map of their own, so an agent block and a command block with equal ids
    // do not overwrite each other's height.
    return std::make_unique<MeasuredBlock>(std::make_unique<el::Flex>(std::move(drawn)), text.id,
                                           measured_agent_heights, heights_measured);
  };
  // The live prompt's last rows, none while a command runs.
  el::ElementPtr prompt;
  const auto& screen = state.terminal.active();
  std::size_t shown = prompt_rows(state);
  // Before the shell's hooks have reported, a prompt cannot be told from output, so every row up
  // to the cursor is shown, unless a block is running.
  if (!state.hooks_seen && !state.running_block) shown = screen.cursor_row() + 1;
  if (shown > 0) {
    auto rows = screen.visible_lines();
    // With the cursor in row 5 and 2 rows to show, end is 6 and begin is 4. The inner minimum
    // keeps the subtraction from wrapping around when more rows are asked for than exist.
    const std::size_t end = std::min(rows.size(), screen.cursor_row() + 1);
    const std::size_t begin = end - std::min(end, shown);
    std::vector<kelmora_terminal::StyledLine> lines(rows.begin() + static_cast<long>(begin),
                                                    rows.begin() + static_cast<long>(end));
    // Typing at a prompt goes to the input editor, which draws the one cursor; the
    // shell's own cursor on its prompt line would be a second one where no key lands.
    prompt = build_grid_lines_element(lines, {screen.cursor_row() - begin, 0, false}, std::nullopt,
                                      grid_style_of(state.terminal));
  }
  // Noted now, because the loop below moves prompt into the column and leaves it null. That null
  // later tells that the prompt has been placed.
  const bool prompt_shown = prompt != nullptr;
  // The list is drawn item by item as the block heights hold it, so that what is drawn and
  // what the scrolling counts with stay the same.
  std::unordered_map<model::BlockId, const model::Block*> by_id;
  // The pointers refer to the session's own blocks and hold only while its lock is held, which is
  // until this method returns.
  for (const model::Block& block : state.blocks) by_id.emplace(block.id, &block);
  for (std::size_t i = 0; block_heights && i < block_heights->size(); ++i) {
    const model::BlockHeightItem& item = block_heights->item(i);
    switch (static_cast<HeightItemKind>(item.kind)) {
      case HeightItemKind::CommandBlock:
        if (const auto it = by_id.find(item.key); it != by_id.end()) {
          column.add_child(draw_block(*it->second, item.height));
        } else {
          // The tree can be older than the blocks. An item whose block is gone keeps its room, so
          // everything below it stays where the scroll offset expects it.
          column.add_child(empty_space(item.height));
        }
        break;
      case HeightItemKind::PromptArea:
        if (prompt) column.add_child(std::move(prompt));
        break;
      case HeightItemKind::AgentBlock:
        if (const auto it = agent_texts.find(item.key); it != agent_texts.end()) {
          column.add_child(draw_agent_block(it->second));
        } else {
          column.add_child(draw_agent_block(AgentBlockText{item.key, {}}));
        }
        break;
      default:
        // The clear gap, the end spacer and the preamble keep their room.
        column.add_child(empty_space(item.height));
        break;
    }
  }
  // A prompt the heights keep no room for goes last.
  if (prompt) column.add_child(std::move(prompt));
  // The prompt's grid adds its padding to the rows its height counts; the end of the list
  // is the end of that grid.
  float content = block_heights ? block_heights->total_height() : 0.0f;
  if (prompt_shown) content += kGridPaddingTop + kGridPaddingBottom;
  // The end position, and also the upper limit for a stored offset. With 1000 of content and a
  // viewport of 600 it is 400: an offset of 450 becomes 400, and one of 100 stays.
  float offset = std::max(content - viewport_height, 0.0f);
  {
    std::lock_guard scroll_lock(block_scroll->mutex);
    if (block_scroll->offset) offset = std::min(*block_scroll->offset, offset);
  }
  auto viewport = std::make_unique<TerminalScrollViewport>(
      std::make_unique<el::Flex>(std::move(column)), block_scroll, content, offset);
  // A scroll by the user comes back as an action that checks whether the list is still at its end,
  // which turns following off or on again.
  viewport->set_user_scroll_listener([](core::EventContext& ecx) {
    ecx.dispatch_typed_action_to_top_view(TerminalAction{UserScrollInteraction{}});
  });
  const auto thumb = [&](std::uint8_t alpha) {
    return pembraui_core::scene::Fill::solid(
        {style.foreground.r, style.foreground.g, style.foreground.b, alpha});
  };
  // The saved name must match the one that output_viewport_height and on_pane_resized build, or
  // both fall back to estimated heights.
  return std::make_unique<SavePosition>(
      "terminal_output_viewport_" + pane_id,
      std::make_unique<el::Scrollable>(el::Scrollable(scrolls.block_list, el::Axis::Vertical,
                                                      std::move(viewport), {},
                                                      {thumb(0x40), thumb(0x80), thumb(0x20)})
                                           .with_overlay_scrollbar(true)));
}

// Needs a stored confirmation, as it reads popups.pending_confirm without a check; render calls it
// only when one is set.
el::ElementPtr TerminalView::render_confirm_dialog(const GridLinesStyle& style,
                                                   core::EntityId view) const {
  const PendingConfirm& confirm = *popups.pending_confirm;
  const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
  const auto button = [&](std::string label, model::Rgba color, PaneKeyAction action,
                          std::string id) {
    auto clickable =
        el::boxed(el::EventHandler(text_line(std::move(label), style, color))
                      .on_left_mouse_down([view, action](core::EventContext& ecx, core::AppContext&,
                                                         core::Vector2F) {
                        // A button carries just the answer. handle_action finds the action to run
                        // in the stored confirmation at the time of the click.
                        ecx.dispatch_typed_action(view, TerminalAction{action});
                        return true;
                      }));
    return std::make_unique<SavePosition>(std::move(id) + pane_id, std::move(clickable));
  };
  auto column = el::Flex::column();
  column.add_child(text_line(confirm.title, style, style.foreground));
  column.add_child(text_line(confirm.body, style, dim));
  auto buttons = el::Flex::row().with_spacing(16);
  buttons.add_child(button("Cancel", dim, PaneKeyAction::DismissConfirm, "confirm_cancel_"));
  buttons.add_child(
      button(confirm.confirm_label,
             confirm.destructive ? colors.colors[model::ColorTable::kRed] : to_rgba(theme.accent),
             PaneKeyAction::ResolveConfirm, "confirm_ok_"));
  column.add_child(el::boxed(std::move(buttons)));
  return std::make_unique<el::Flex>(std::move(column));
}

// Needs a set input_notice. The sign-in link appears only if the notice offers it and a hook was
// supplied; the hook is copied into the click handler, which then does not depend on the view.
el::ElementPtr TerminalView::render_input_notice(const GridLinesStyle& style) const {
  const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
  if (!notice_offers_sign_in || !sign_in_) return text_line(*input_notice, style, dim);
  auto row = el::Flex::row();
  row.add_child(text_line(*input_notice + " \u00b7 ", style, dim));
  auto link =
      el::boxed(el::EventHandler(text_line("Sign in", style, to_rgba(theme.accent)))
                    .on_left_mouse_down([hook = sign_in_](core::EventContext&,
                                                          core::AppContext& app, core::Vector2F) {
                      hook(app);
                      return true;
                    }));
  row.add_child(std::make_unique<SavePosition>("sign_in_link_" + pane_id, std::move(link)));
  return std::make_unique<el::Flex>(std::move(row));
}

// Returns null with no search open, and render adds nothing then. Clicks carry a flag for the kind
// of search and the row, which handle_action turns into selecting and accepting.
el::ElementPtr TerminalView::render_search_popup(const GridLinesStyle& style, core::EntityId view) {
  if (!history_search.open && !workflow_search.open) return nullptr;
  const console::overlays::OverlayLook look{theme, style.font, terminal_font_size()};
  if (history_search.open) {
    return console::overlays::render_input_overlays(
        history_search.results, history_search.selected, history_search.query, look,
        [view](console::overlays::HistorySearchClick click, core::EventContext& ecx) {
          ecx.dispatch_typed_action(view, TerminalAction{SearchClick{false, click.index}});
        });
  }
  return console::overlays::render_workflows_overlay(
      workflow_search.matches, workflow_search.selected, workflow_search.query, look,
      workflow_rows_,
      [view](console::overlays::WorkflowSearchClick click, core::EventContext& ecx) {
        ecx.dispatch_typed_action(view, TerminalAction{SearchClick{true, click.index}});
      });
}

// Stacks the pane from top to bottom, with the messages, popups and the input below the output.
// The output alone is flexible and takes the room the others leave, so each extra line makes the
// viewport lower, which on_pane_resized learns from the saved position.
core::ElementBox TerminalView::render(core::ViewContextBase& cx) {
  const GridLinesStyle style = grid_style();
  auto pane = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  pane.add_child(el::Flexible::tight(1, render_output()));
  const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
  if (spawn_error)
    pane.add_child(text_line(*spawn_error, style, colors.colors[model::ColorTable::kRed]));
  if (shell_ended) pane.add_child(text_line(*shell_ended, style, to_rgba(theme.accent)));
  if (input_notice) pane.add_child(render_input_notice(style));
  if (popups.pending_confirm) pane.add_child(render_confirm_dialog(style, cx.view_id()));
  if (correction) {
    pane.add_child(text_line("apply correction \u00b7 " + correction->correction.label, style,
                             to_rgba(theme.accent)));
  }
  if (auto popup = render_search_popup(style, cx.view_id())) pane.add_child(std::move(popup));
  if (auto overlay = render_rich_input_bar(cx.view_id())) pane.add_child(std::move(overlay));
  // A full-screen program gets the room of the main editor as well. The call locks the session,
  // which render_output has released by now.
  if (!full_screen_use()) {
    // An editor with a view draws itself. One without is shown as plain text, with the placeholder
    // in a dimmer colour while it is empty.
    if (auto editor_view = editor().view_id()) {
      pane.add_child(std::make_unique<el::ChildView>(*editor_view));
    } else {
      const std::string text = editor().text();
      pane.add_child(text.empty()
                         ? text_line(std::string(input_placeholder(agent_mode)), style, dim)
                         : text_line(text, style, style.foreground));
    }
  }
  // The snapshot for this frame's key routing. The view is passed as a weak handle, so that the
  // frame, which the view's own render returns, does not keep the view alive.
  PaneFrame::Routing routing{
      key_routing(),      cx.window_id(),
      cx.view_id(),       input_editor_,
      session_handle_,    second_editor_,
      foreground_command, core::WeakViewHandle<TerminalView>(cx.window_id(), cx.view_id())};
  return std::make_unique<PaneFrame>(std::make_unique<el::Flex>(std::move(pane)), layout_tx_,
                                     std::move(routing));
}

}  // namespace kelmora::terminal::view
