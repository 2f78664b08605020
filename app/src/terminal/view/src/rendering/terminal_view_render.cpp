// Drawing the pane each frame.

#include "kelmora/terminal/view/pane/terminal_view.hpp"

#include <algorithm>
#include <array>

#include "kelmora/terminal/model/ai_cli.hpp"
#include "kelmora/terminal/model/diagnostics.hpp"
#include "kelmora/terminal/render/block_list_element.hpp"
#include "kelmora/terminal/render/dir_listing_paint.hpp"
#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora/terminal/rich_output/block_header.hpp"
#include "kelmora/terminal/rich_output/sticky_header.hpp"
#include "kelmora/terminal/view/actions/pane_callbacks.hpp"
#include "kelmora/terminal/view/agent/agent_text_lines.hpp"
#include "kelmora/terminal/view/agent/pane_strips.hpp"
#include "kelmora/terminal/view/git/git_changes_panel.hpp"
#include "kelmora/terminal/view/input/input_header.hpp"
#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/popups/cmd_history_popup.hpp"
#include "kelmora/terminal/view/popups/confirm_dialog.hpp"
#include "kelmora/terminal/view/popups/pane_menus.hpp"
#include "kelmora/terminal/view/rendering/sliding_header.hpp"
#include "kelmora/terminal/view/session/block_heights.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora/terminal/view/side_shell/side_shell.hpp"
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
#include "pembraui_core/elements/selectable.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "settings/app_settings.hpp"
#include "settings/ui_settings.hpp"

#include "pane/pane_support.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
namespace sc = pembraui_core::scene;

namespace {

// The pane's frame: reports the size the pane was laid out at, so the shell's grid
// follows the pane, and sees every key pressed in the pane before the focused editor
// does. What the routing needs of the session and the editor is read when the key
// arrives; the rest comes from the last render.
class PaneFrame final : public el::Element {
 public:
  struct Routing {
    TerminalKeyRouting snapshot;
    core::WindowId window{};
    core::EntityId pane = 0;
    std::weak_ptr<InputEditorPort> editor;
    model::SessionHandle session;
    std::weak_ptr<InputEditorPort> rich_editor;
    std::optional<std::string> foreground_command;
    core::WeakViewHandle<TerminalView> view;
    // Where the block menu was last drawn, while it is open.
    std::string block_menu_position;
    // The frame holds the main editor (its header is not hidden behind a running command).
    bool editor_drawn = true;
    // The main editor's key gate, kept set while a command runs.
    std::shared_ptr<bool> editor_key_gate;
    // The views of the pane's further inputs, in the order of PaneInput.
    std::array<std::optional<core::EntityId>, kPaneInputCount> pane_inputs{};
  };

  PaneFrame(el::ElementPtr child, kelmora_common::Sender<core::Vector2F> sender, Routing routing)
      : child_(std::move(child)), sender_(std::move(sender)), routing_(std::move(routing)) {}
  core::Vector2F layout(core::Vector2F min, core::Vector2F max, el::LayoutContext& ctx,
                        core::AppContext& app) override {
    reported_.reset();
    if (std::isfinite(max.x) && std::isfinite(max.y) && max.x >= 1 && max.y >= 1) reported_ = max;
    return child_->layout(min, max, ctx, app);
  }
  void after_layout(el::AfterLayoutContext& ctx, core::AppContext& app) override {
    child_->after_layout(ctx, app);
    auto size = reported_ ? reported_ : child_->size();
    if (size) (void)sender_.send(*size);
  }
  void paint(core::Vector2F origin, el::PaintContext& ctx, core::AppContext& app) override {
    child_->paint(origin, ctx, app);
  }
  std::optional<core::Vector2F> size() const override { return child_->size(); }
  std::optional<el::ElementOrigin> origin() const override { return child_->origin(); }
  bool dispatch_event(const core::Event& event, core::EventContext& cx,
                      core::AppContext& app) override {
    if (const auto* key = std::get_if<core::KeyDown>(&event)) {
      TerminalKeyRouting live = live_routing(app);
      if (routing_.editor_key_gate) *routing_.editor_key_gate = live.command_running;
      const bool handed_back = keyboard_due_back(live, app);
      if (handed_back) live.focus = KeyFocus::MainEditor;
      const KeyRoute route = route_terminal_key(live, key->keystroke);
      if (route.action) cx.dispatch_typed_action(routing_.pane, *route.action);
      if (handed_back) {
        auto editor = routing_.editor.lock();
        if (!route.consumed) editor->take_key(key->keystroke);
        editor->focus();
        return true;
      }
      if (route.consumed) return true;
      // The keys that follow a hand-back come before the frame that draws the editor again.
      if (live.focus == KeyFocus::MainEditor && !routing_.editor_drawn) {
        if (auto editor = routing_.editor.lock()) {
          editor->take_key(key->keystroke);
          return true;
        }
      }
    } else if (const auto* typed = std::get_if<core::TypedCharacters>(&event)) {
      // Text an input method committed goes where a typed key would: to the program that
      // holds the terminal, else into the main editor (which reads keys, not text).
      const TerminalKeyRouting live = live_routing(app);
      if (routing_.editor_key_gate) *routing_.editor_key_gate = live.command_running;
      if (keyboard_due_back(live, app) && !typed->chars.empty()) {
        auto editor = routing_.editor.lock();
        editor->commit_text(typed->chars);
        editor->focus();
        return true;
      }
      if (live.focus == KeyFocus::RichEditor && !typed->chars.empty()) {
        if (auto rich = routing_.rich_editor.lock()) rich->insert_at_cursor(typed->chars);
        return true;
      }
      const bool ours = live.focus == KeyFocus::PaneView || live.focus == KeyFocus::MainEditor;
      if (ours && !typed->chars.empty()) {
        if (live.command_running) {
          cx.dispatch_typed_action(routing_.pane, TerminalAction{actions::SendPty{typed->chars}});
          return true;
        }
        if (live.focus == KeyFocus::MainEditor) {
          if (live.history_search_open) {
            cx.dispatch_typed_action(
                routing_.pane, TerminalAction{actions::HistorySearchQueryAppend{typed->chars}});
          } else if (live.workflow_search_open) {
            cx.dispatch_typed_action(
                routing_.pane, TerminalAction{actions::WorkflowSearchQueryAppend{typed->chars}});
          } else if (auto editor = routing_.editor.lock()) {
            editor->commit_text(typed->chars);
          }
          return true;
        }
      }
    }
    const bool handled = child_->dispatch_event(event, cx, app);
    if (routing_.snapshot.block_menu_open) close_block_menu_on_other_button(event, cx);
    if (const auto* drop = std::get_if<core::DragAndDropFiles>(&event); drop && !handled) {
      // Files dropped anywhere on the pane go with the next agent request.
      const auto area = bounds();
      const core::Vector2F at = drop->location;
      if (area && at.x >= area->min.x && at.x <= area->max.x && at.y >= area->min.y &&
          at.y <= area->max.y && !drop->paths.empty()) {
        std::vector<std::filesystem::path> paths(drop->paths.begin(), drop->paths.end());
        cx.dispatch_typed_action(routing_.pane, TerminalAction{actions::AttachDroppedFiles{paths}});
        return true;
      }
    }
    return handled;
  }

 private:
  // The pane holds the keyboard itself only for a running program. With no program to
  // take them, keys that reach the pane belong to the input: after a command's end, which
  // reaches the session before the pane hears of it, and after a press on the output,
  // before the pane has handed the focus on. The pane takes no text of its own, so they
  // would otherwise land nowhere.
  bool keyboard_due_back(const TerminalKeyRouting& live, core::AppContext& app) const {
    if (live.focus != KeyFocus::PaneView || live.command_running || live.full_screen) {
      return false;
    }
    if (routing_.editor.expired()) return false;
    auto handle = app.upgrade(routing_.view);
    return handle && app.read_view(*handle) != nullptr;
  }

  // The block menu's underlay closes it on a left press elsewhere; a press of another
  // button elsewhere means the user has moved on just as well. Pushed after the pane's own
  // handlers, so it runs before them: a right press on another block reopens the menu there.
  void close_block_menu_on_other_button(const core::Event& event, core::EventContext& cx) const {
    const bool other_button = std::holds_alternative<core::RightMouseDown>(event) ||
                              std::holds_alternative<core::MiddleMouseDown>(event);
    if (!other_button) return;
    const auto at = core::event_position(event);
    const auto area = bounds();
    if (!at || !area || at->x < area->min.x || at->x > area->max.x || at->y < area->min.y ||
        at->y > area->max.y) {
      return;
    }
    if (const auto menu = cx.saved_position(routing_.block_menu_position)) {
      if (at->x >= menu->min.x && at->x <= menu->max.x && at->y >= menu->min.y &&
          at->y <= menu->max.y) {
        return;
      }
    }
    cx.dispatch_typed_action(routing_.pane, TerminalAction{actions::CloseBlockMenu{}});
  }

  TerminalKeyRouting live_routing(core::AppContext& app) const {
    TerminalKeyRouting r = routing_.snapshot;
    std::optional<std::string> foreground_command = routing_.foreground_command;
    // Keys can arrive faster than frames: what the last key changed is read from the pane.
    if (auto handle = app.upgrade(routing_.view)) {
      if (const TerminalView* view = app.read_view(*handle)) {
        const TerminalKeyRouting now = view->key_routing();
        r.rich_input_open = now.rich_input_open;
        r.proxy_count = now.proxy_count;
        r.workflow_filling = now.workflow_filling;
        // The slash palette follows the text typed so far: Enter after "/clear" typed
        // within one frame runs "/clear", not the first command "/" listed.
        r.slash_matches = now.slash_matches;
        r.slash_selection = now.slash_selection;
        r.block_menu_open = now.block_menu_open;
        r.confirm_dialog_shown = confirm_dialog_answers(*view, routing_.window).has_value();
        foreground_command = view->foreground_command;
        if (view->path_picker().valid()) {
          r.path_picker_visible = app.read_model(view->path_picker()).active();
        }
      }
    }
    auto editor = routing_.editor.lock();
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
    } else if (const auto input = std::ranges::find(routing_.pane_inputs, focused);
               input != routing_.pane_inputs.end()) {
      r.focus = KeyFocus::OtherInput;
      r.pane_input = static_cast<PaneInput>(input - routing_.pane_inputs.begin());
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
      std::lock_guard lock(routing_.session->mutex);
      const auto& state = routing_.session->state;
      const auto modes = terminal_in_front(state).modes();
      r.full_screen = alternate_screen_in_front(state);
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

}  // namespace

// --- render ---------------------------------------------------------------------------------

ListingEstimate TerminalView::listing_estimate() const {
  auto listing = [](theme::Rgba c) { return console::Rgba{c.r, c.g, c.b, c.a}; };
  return {pane_width, listing_as_list,
          console::ListingPalette{listing(theme.normal[4]), listing(theme.normal[2]),
                                  listing(theme.foreground), listing(theme.accent)}};
}

GridLinesStyle TerminalView::grid_style() const {
  GridLinesStyle style;
  style.font = font_family_id;
  style.palette = colors;
  style.background = pane_support::to_rgba(theme.background);
  style.foreground = pane_support::to_rgba(theme.foreground);
  style.cursor = pane_support::to_rgba(theme.accent);
  style.font_size = effective_font_size();
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.cursor_style = settings::EditorSettings::current()->terminal.cursor_style;
  style.cell_width = pane_support::at_least_one(cell_size.width);
  style.glyph_cache = glyph_cache;
  return style;
}

namespace {

// What the frame copies of a visible command block while it holds the session lock; the
// stored output is shared, never copied.
struct VisibleCommandBlock {
  model::BlockId id = 0;
  std::string command;
  std::filesystem::path cwd;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint64_t> duration_ms;
  render::BlockStatusEntry status;
  bool expanded = true;
  model::SharedOutput output;
  std::optional<render::Lines> live_lines;  // the running block's newest rows
  std::optional<render::OutputCursor> live_cursor;
  bool reverse_screen = false;
  std::optional<model::Instant> started;
};

const model::Block* find_block(const std::vector<model::Block>& blocks, model::BlockId id) {
  // Blocks are kept in the order of their ids; a search stays cheap for long sessions.
  const auto it = std::ranges::lower_bound(blocks, id, {}, &model::Block::id);
  if (it != blocks.end() && it->id == id) return &*it;
  const auto found = std::ranges::find(blocks, id, &model::Block::id);
  return found == blocks.end() ? nullptr : &*found;
}

// A live row as the list draws it: a double-width row's characters two cells apart, and
// the cursor column on it counted in drawn cells.
model::OutputLine drawn_row(kelmora_terminal::StyledLine&& row, const model::ColorTable& colors) {
  const bool doubled = row.size != kelmora_terminal::LineSize::Normal;
  model::OutputLine line = model::style_output_lines(std::move(row), colors);
  return doubled ? render::double_width_row(std::move(line)) : line;
}
std::size_t drawn_column(const kelmora_terminal::StyledLine& row, std::size_t column) {
  return row.size != kelmora_terminal::LineSize::Normal ? column * 2 : column;
}

// What a block's header is drawn from; the output and the live rows are the caller's.
VisibleCommandBlock header_copy(const model::Block& block) {
  VisibleCommandBlock copy;
  copy.id = block.id;
  copy.command = block.command;
  copy.cwd = block.cwd;
  copy.exit_code = block.status.exit_code;
  copy.duration_ms = block.duration_ms;
  copy.expanded = block.expanded;
  copy.started = block.started_at;
  if (block.status.kind == model::BlockStatus::Kind::Stopped) {
    copy.status = {2, 0};
  } else if (block.status.is_finished()) {
    copy.status = {block.status.exit_code ? 1u : 0u, block.status.exit_code.value_or(0)};
  } else {
    copy.status = {3, 0};
  }
  return copy;
}

// What a block's header shows, and what its copy and menu buttons ask of the pane.
rich_output::StickyHeaderInfo header_info(const VisibleCommandBlock& block) {
  rich_output::StickyHeaderInfo info;
  info.duration_ms = block.duration_ms;
  info.command = block.command;
  info.running = block.status.status == 3;
  if (block.status.status == 2) {
    // Unfinished but not running: the close stopped it.
    info.exit = rich_output::StickyExitStatus{rich_output::StickyExitStatus::Kind::Stopped, 0};
  } else if (!info.running) {
    info.exit = block.exit_code
                    ? rich_output::StickyExitStatus{rich_output::StickyExitStatus::Kind::Code,
                                                    *block.exit_code}
                    : rich_output::StickyExitStatus{rich_output::StickyExitStatus::Kind::NoCode, 0};
  }
  info.started = block.started;
  info.block_id = block.id;
  info.on_copy = [](core::EventContext& ecx, const std::string& command) {
    ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::CopyText{command}});
  };
  info.on_menu = [](core::EventContext& ecx, std::uint64_t id) {
    ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::ToggleBlockMenu{id}});
  };
  return info;
}

el::ElementPtr fix_button(const VisibleCommandBlock& block, bool analysing,
                          rich_output::RichContext& context) {
  if (!rich_output::sticky_exit_failed(header_info(block).exit)) return nullptr;
  return rich_output::render_fix_header_button(
      block.id, analysing, context, [](core::EventContext& ecx, std::uint64_t id) {
        ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::AnalyzeBlock{id}});
      });
}

// A click on the block list as the pane's action.
void block_list_action(core::EventContext& ecx, render::BlockListAction action) {
  using Kind = render::BlockListAction::Kind;
  switch (action.kind) {
    case Kind::ClearHints:
      ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::ClearBlockHints{}});
      return;
    case Kind::SelectLink:
      ecx.dispatch_typed_action_to_top_view(
          TerminalAction{actions::SelectLink{action.block, std::move(action.text)}});
      return;
    case Kind::OpenLink:
      ecx.dispatch_typed_action_to_top_view(
          TerminalAction{actions::OpenLink{std::move(action.text)}});
      return;
    case Kind::SelectDirEntry:
      ecx.dispatch_typed_action_to_top_view(TerminalAction{
          actions::SelectDirEntry{action.block, std::move(action.text), action.flag}});
      return;
    case Kind::OpenDirEntry:
      ecx.dispatch_typed_action_to_top_view(
          TerminalAction{actions::OpenDirEntry{action.block, std::move(action.text), action.flag}});
      return;
    case Kind::SetDirSort:
      ecx.dispatch_typed_action_to_top_view(TerminalAction{
          actions::SetDirSort{action.flag ? actions::DirSort::Size : actions::DirSort::Name}});
      return;
    case Kind::SetDirView:
      ecx.dispatch_typed_action_to_top_view(TerminalAction{
          actions::SetDirView{action.flag ? actions::DirView::List : actions::DirView::Grid}});
      return;
  }
}

}  // namespace

el::ElementPtr TerminalView::render_output(core::ViewContextBase& cx) {
  const GridLinesStyle style = grid_style();
  const auto grid_style_of = [&style](const kelmora_terminal::Terminal& terminal) {
    // A program's grid in reverse screen swaps the default colours.
    return terminal.modes().has(kelmora_terminal::TermModes::REVERSE_SCREEN)
               ? reverse_screen_style(style)
               : style;
  };
  // A command on the primary screen that asked for mouse reports gets the pointer over the
  // list as a full-screen program gets it over its grid.
  bool program_reads_mouse = false;
  {
    std::lock_guard lock(session_handle_->mutex);
    const model::TerminalSessionState& state = session_handle_->state;
    program_reads_mouse = program_tracks_mouse(state);
    if (alternate_screen_in_front(state)) {
      GridSnapshot snapshot = grid_render_snapshot(state);
      // With the rich input open the typing goes there, not to the program's cursor.
      snapshot.cursor.shown = snapshot.cursor.shown && cursor_visible() && !ai_cli_input_active;
      // Presses, drags, the wheel and the modifiers go to the program when it asked for them.
      return terminal_pointer_area(
          alt_screen_overflow_cover(
              style.background,
              alt_screen_viewport(
                  snapshot.rows, snapshot.cursor, snapshot.selection,
                  grid_style_of(terminal_in_front(state)),
                  pane_support::viewport_position_id("terminal_alt_viewport_", cx.view_id()))),
          false);
    }
  }
  const auto tree =
      block_heights ? block_heights : std::make_shared<const model::BlockHeightTree>();
  // Scroll position: the stored offset, or the end while the list follows it.
  const float viewport = std::max(viewport_height, 1.0f);
  const float total = tree->total_height();
  const float max_scroll = std::max(total - viewport, 0.0f);
  float scroll_top = max_scroll;
  {
    std::lock_guard scroll_lock(block_scroll->mutex);
    if (block_scroll->offset && !std::isnan(*block_scroll->offset)) {
      scroll_top = std::min(*block_scroll->offset, max_scroll);
    }
  }
  const bool virtualized = block_list_virtualized();
  const std::vector<model::VisibleItem> visible =
      virtualized ? tree->items_in_viewport(scroll_top, viewport)
                  : tree->items_in_viewport(0, total);
  const float lead = virtualized && !visible.empty() ? visible.front().top : 0.0f;
  // The output selection keeps its points against the area the list is laid out in, which
  // starts at the first item laid out and below the space a short list leaves: when either
  // moves (the list went back to its end, a block came or went), the points move with the
  // text they were on.
  const float content_top = std::max(0.0f, viewport - total) - lead;
  if (content_top != pointer.selection_content_top) {
    pointer.output_selection->shift({0, content_top - pointer.selection_content_top});
    pointer.selection_content_top = content_top;
  }

  render::BlockListState list;
  list.height_tree = tree;
  list.colors = theme;
  list.viewport_height = viewport;
  list.scroll_offset = scroll_top - lead;
  list.font_family = font_family_id;
  list.font_size = style.font_size;
  list.cell_width = pane_support::at_least_one(cell_size.width);
  list.line_height = pane_support::at_least_one(cell_size.height);
  list.command_heights = measured_block_heights;
  list.agent_heights = measured_agent_heights;
  list.heights_changed = heights_measured;
  list.glyph_cache = glyph_cache;
  list.fonts = fonts_ ? fonts_->store() : nullptr;
  list.listing_sort = dir_sort != 0;
  list.listing_view = listing_as_list;
  for (const model::VisibleItem& item : visible) {
    list.items.push_back({render::item_kind_of_tree_kind(item.item.kind), item.item.key, item.index,
                          item.top - scroll_top, item.item.height,
                          std::max(0.0f, (virtualized ? scroll_top : 0) - item.top)});
  }

  // How long the copy under the session lock and the list's build take, when asked for.
  const std::optional<std::chrono::steady_clock::time_point> build_start =
      model::log_pty_enabled() ? std::optional(std::chrono::steady_clock::now()) : std::nullopt;
  // The session lock is held only to copy what the visible items need, and the header of
  // the block pinned over the top.
  std::vector<VisibleCommandBlock> commands;
  // The finished blocks in view, at the heights the list is built with.
  std::vector<std::pair<std::uint64_t, float>> finished_heights;
  const std::optional<PinnedBlock> pinned = pinned_command_block(*tree, scroll_top);
  std::optional<VisibleCommandBlock> pinned_header;
  bool prompt_wanted = false;
  for (const render::BlockListItem& item : list.items) {
    prompt_wanted = prompt_wanted || item.kind == render::BlockListItemKind::Prompt;
  }
  {
    std::lock_guard lock(session_handle_->mutex);
    const model::TerminalSessionState& state = session_handle_->state;
    for (const render::BlockListItem& item : list.items) {
      if (item.kind == render::BlockListItemKind::LooseOutput)
        list.loose_lines = state.prompt_lines;
      if (item.kind != render::BlockListItemKind::Command) continue;
      const model::Block* block = find_block(state.blocks, item.id);
      if (!block) continue;
      VisibleCommandBlock copy = header_copy(*block);
      copy.output = block->output;
      if (!block->terminal) finished_heights.emplace_back(item.id, item.height);
      if (block->terminal) {
        // The running block: its rows up to the cursor, as its height counts them.
        const auto& grid = block->terminal->active();
        const LiveRowSpan span = live_row_span(grid);
        // A height counted before the newest output arrived holds fewer rows than there
        // are: the newest of them are the ones shown.
        const std::size_t shown =
            std::clamp<std::size_t>(live_rows_held(item.height, list.line_height), 1, span.size());
        const std::size_t first = span.end - shown;
        render::Lines lines;
        lines.reserve(shown);
        auto rows = grid.line_range(first, span.end);
        const std::size_t cursor_column =
            rows.empty() ? grid.cursor_col() : drawn_column(rows.back(), grid.cursor_col());
        for (auto& row : rows) lines.push_back(drawn_row(std::move(row), colors));
        copy.live_lines = std::move(lines);
        const auto modes = block->terminal->modes();
        copy.reverse_screen = modes.has(kelmora_terminal::TermModes::REVERSE_SCREEN);
        const bool cursor_shown = modes.has(kelmora_terminal::TermModes::CURSOR_VISIBLE);
        copy.live_cursor =
            render::OutputCursor{span.end - 1 - first, cursor_column,
                                 cursor_visible() && cursor_shown && !ai_cli_input_active};
      }
      commands.push_back(std::move(copy));
    }
    if (pinned) {
      if (const model::Block* block = find_block(state.blocks, pinned->id)) {
        pinned_header = header_copy(*block);
      }
    }
    if (prompt_wanted) {
      // The live prompt's last rows, none while a command runs.
      const auto& screen = state.terminal.active();
      std::size_t shown = prompt_rows(state);
      if (!state.hooks_seen && !state.running_block) shown = screen.cursor_row() + 1;
      if (shown > 0) {
        auto rows = screen.visible_lines();
        const std::size_t end = std::min(rows.size(), screen.cursor_row() + 1);
        const std::size_t begin = end - std::min(end, shown);
        render::PromptSnapshot prompt;
        // Typing at a prompt goes to the input editor, which draws the one cursor.
        prompt.cursor_line = screen.cursor_row() - begin;
        prompt.cursor_column =
            end > begin ? drawn_column(rows[end - 1], screen.cursor_col()) : screen.cursor_col();
        for (std::size_t i = begin; i < end; ++i) {
          prompt.lines.push_back(drawn_row(std::move(rows[i]), colors));
        }
        list.prompt = std::move(prompt);
      }
    }
  }

  // Outside the lock: the lines, listings and headers of the visible blocks.
  const ListingEstimate listing_colors = listing_estimate();
  if (!rich_state_) rich_state_ = std::make_shared<rich_output::RichRenderState>();
  rich_output::RichContext header_context(
      rich_output::RichLook{theme, style.font, terminal_font_size()}, *rich_state_, {});
  const auto now = std::chrono::steady_clock::now();
  // The open output filter's bar, under the header of the block it filters.
  const auto filter_bar = [&](const VisibleCommandBlock& block,
                              rich_output::RichContext& context) -> el::ElementPtr {
    const auto editor = filter_editor_ ? filter_editor().view_id() : std::nullopt;
    if (!block_filter || block_filter->block != block.id || !editor) return nullptr;
    const console::BlockFilter& filter = block_filter->filter;
    rich_output::BlockFilterBar bar;
    bar.block_id = block.id;
    bar.editor = *editor;
    bar.query = filter.query;
    bar.regex_mode = filter.regex_mode;
    bar.bad_pattern = filter.pattern_invalid;
    bar.hits = block_outputs_.filter_hits(block.id, block.output, filter, theme);
    bar.status_color = rich_output::sticky_status_color(header_info(block).exit, theme);
    bar.on_toggle_regex = [](core::EventContext& ecx, std::uint64_t id) {
      ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::ToggleBlockFilterRegex{id}});
    };
    bar.on_close = [](core::EventContext& ecx, std::uint64_t id) {
      ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::CloseBlockFilter{id}});
    };
    return rich_output::render_block_filter_bar(std::move(bar), context);
  };
  // A Fix button waits while the block's analysis runs, as the block list shows it.
  const SelfHealEntries self_heal_entries = self_heal_ ? self_heal_->entries() : SelfHealEntries{};
  const auto analysing = [&](model::BlockId id) {
    return displayed_self_heal(self_heal_entries, id).kind == SelfHealKind::Analyzing;
  };
  for (VisibleCommandBlock& block : commands) {
    const auto key = static_cast<render::BlockTextKey>(block.id);
    list.block_status[block.id] = block.status;
    render::BlockOutput output;
    output.output_visible = block.expanded ? 1 : 0;
    if (block.live_lines) {
      output.lines = std::make_shared<const render::Lines>(std::move(*block.live_lines));
      output.cursor = block.live_cursor;
      output.reverse_screen = block.reverse_screen;
    } else if (block.output) {
      const console::BlockFilter* filter =
          block_filter && block_filter->block == block.id ? &block_filter->filter : nullptr;
      output.lines = block_outputs_.shown_lines(block.id, block.output, filter, theme);
      output.widths = block_outputs_.shown_widths(block.id, block.output, filter, theme);
      // The list finds a shown line's links and tooltips here by its place among the shown
      // lines: with a filter or the note about lost output those are not the stored ones.
      list.shared_lines[key] = output.lines;
      if (!filter && block.expanded && listing_colors.palette) {
        const auto& dir =
            block_outputs_.listing(block.id, block.command, block.cwd, block.exit_code,
                                   block.output, *listing_colors.palette, list.listing_sort);
        if (dir) {
          list.dir_listings[block.id] = *dir;
          // The card's text is its entries: line i of the block is entry i.
          output.lines = render::listing_lines(*dir, theme);
          output.widths.reset();
          list.shared_lines[key] = output.lines;
        }
      }
    }
    if (output.lines) list.outputs[key] = std::move(output);
    rich_output::StickyHeaderInfo info = header_info(block);
    info.fix_button = fix_button(block, analysing(block.id), header_context);
    list.header_elements[block.id] = rich_output::render_block_header(
        std::move(info), filter_bar(block, header_context), header_context, now);
    if (auto card = render_fix_card(block.id, self_heal_entries, header_context)) {
      list.trailer_elements[block.id] = std::move(card);
    }
  }
  if (block_filter) {
    list.filter_block = block_filter->block;
    list.output_filter = [filter = block_filter->filter](std::string_view text) {
      return console::block_filter_ranges(filter, text);
    };
  }
  if (selected_link)
    list.selected_link = render::SelectedLink{
        selected_link->url, static_cast<render::BlockTextKey>(selected_link->block)};
  if (selected_dir_entry) {
    list.selected_listing_entry = render::SelectedListingEntry{
        selected_dir_entry->name, selected_dir_entry->block, selected_dir_entry->is_dir};
  }
  if (!block_hover) block_hover = std::make_shared<render::BlockListHover>();
  list.hover = block_hover;
  list.on_action = block_list_action;
  list.link_tooltip = render::link_hint_tooltip(list);

  // The agent's blocks: its replies as markdown, its tool steps, results, approvals and
  // turn headers as cards, the rest as lines of text; each a child of the list.
  if (agent_) {
    const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
    std::unordered_map<std::uint64_t, AgentBlockText> agent_texts;
    for (AgentBlockText& text : agent_->block_texts()) {
      // Every block's plain text, on screen or not: a selection from a command block over
      // agent blocks copies these lines.
      const render::BlockTextKey key = render::agent_text_key(text.id);
      auto lines = std::make_shared<const render::Lines>(agent_text_lines(text.plain, theme));
      list.shared_lines[key] = lines;
      list.outputs[key] = render::BlockOutput{std::move(lines), 1, std::nullopt};
      agent_texts[text.id] = std::move(text);
    }
    for (const render::BlockListItem& item : list.items) {
      if (item.kind != render::BlockListItemKind::Agent) continue;
      auto drawn = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
      if (const auto it = agent_texts.find(item.id); it != agent_texts.end()) {
        const AgentBlockText& text = it->second;
        for (const AgentBlockText::Line& line : text.lines) {
          if (line.card) {
            drawn.add_child(render_agent_card(line, style));
            continue;
          }
          model::Rgba color = style.foreground;
          if (line.tone == AgentBlockText::Tone::Note) color = dim;
          if (line.tone == AgentBlockText::Tone::Error)
            color = colors.colors[model::ColorTable::kRed];
          drawn.add_child(pane_support::text_line(line.text.empty() ? std::string(" ") : line.text,
                                                  style, color));
        }
      }
      list.agent_elements[item.id] = std::make_unique<el::Container>(
          el::Container(std::make_unique<el::Flex>(std::move(drawn)))
              .with_padding(el::EdgeInsets{0, style.padding_x, 0, style.padding_x}));
    }
  }

  // A block whose top scrolled above the viewport keeps its header in view.
  el::ElementPtr sticky;
  if (pinned_header) {
    const VisibleCommandBlock& block = *pinned_header;
    rich_output::StickyHeaderInfo info = header_info(block);
    info.fix_button = fix_button(block, analysing(block.id), header_context);
    sticky = std::make_unique<SlidingHeader>(
        pinned->room,
        el::boxed(rich_output::render_sticky_block_header(
            header_context.state.mouse_state_for("sticky_header:" + std::to_string(block.id)),
            std::move(info), header_context, now)));
  }

  auto element = std::make_unique<render::BlockListElement>(std::move(list));
  if (build_start) {
    if (auto line = model::block_list_build_line(std::chrono::steady_clock::now() - *build_start,
                                                 visible.size())) {
      kelmora_common::log_info(kViewLogTarget, "{}", *line);
    }
  }
  // Drags, double and triple clicks select the list's text, and a drag with Alt and Super
  // held a rectangle of it; copy reads what they selected.
  el::SelectableArea area =
      el::SelectableArea(
          pointer.output_selection, std::move(element),
          [selected = pointer.selected_text](std::optional<std::string> text, core::EventContext&,
                                             core::AppContext& app) {
            bool changed = false;
            selected.update([&](std::optional<std::string>& held) {
              changed = text && !text->empty() && held != text;
              held = text;
            });
            // What is selected becomes the desktop's selection, as soon as it changes.
            if (changed) publish_selection(*text, app);
          })
          // A drag that leaves the viewport scrolls the list toward the pointer.
          .on_selection_changed([](core::EventContext& ecx, core::AppContext&, core::Vector2F at) {
            ecx.dispatch_typed_action_to_top_view(
                TerminalAction{actions::DragSelectScrollCheck{at.y}});
          })
          .allow_rect_selection(true);
  // A double click takes the run of non-blank characters around it.
  if (word_at_) static_cast<void>(std::move(area).with_smart_select_rules({word_at_}));
  auto selectable = el::boxed(std::move(area));
  auto scroller = std::make_unique<TerminalScrollViewport>(std::move(selectable), block_scroll,
                                                           total, scroll_top - lead);
  scroller->set_user_scroll_listener([](core::EventContext& ecx) {
    ecx.dispatch_typed_action_to_top_view(TerminalAction{actions::UserScrollInteraction{}});
  });
  scroller->set_takes_wheel(!program_reads_mouse);
  // A finished block first laid out at its estimate, or a viewport that came back at
  // another height (the input returning when a command ends), would show for a frame and
  // be drawn again at once: the pane is built again before the frame is drawn. A running
  // block's measured height is not taken while it runs, so output does not cost this.
  scroller->set_layout_listener([window = cx.window_id(), view = cx.view_id(),
                                 laid_out = list_layout, measured = measured_block_heights,
                                 finished = std::move(finished_heights),
                                 viewport](float height, core::AppContext& app) {
    bool changed = std::fabs(height - viewport) > 1.0f;
    for (const auto& [id, built] : finished) {
      if (changed) break;
      const auto now = measured->find(id);
      changed = now && std::fabs(*now - built) > 0.5f;
    }
    if (!changed || laid_out->stale) return;
    laid_out->stale = true;
    laid_out->viewport_height = height;
    app.invalidate_view(window, view);
  });
  const auto thumb = [&](std::uint8_t alpha) {
    return pembraui_core::scene::Fill::solid(
        {style.foreground.r, style.foreground.g, style.foreground.b, alpha});
  };
  const auto track = pembraui_core::scene::Fill::solid(
      {style.background.r, style.background.g, style.background.b, style.background.a});
  // The bar takes its own strip at the right edge: the list is laid out narrower by it, so
  // long output lines wrap before the bar instead of running under it.
  el::ElementPtr scrollable = std::make_unique<el::Scrollable>(
      el::Scrollable(scrolls.block_list, el::Axis::Vertical, std::move(scroller), {},
                     {thumb(102), thumb(229), track}));
  // The part of the list in view: a program on the primary screen counts its mouse cells
  // from its top.
  scrollable = std::make_unique<SavePosition>(
      pane_support::viewport_position_id("terminal_block_viewport_", cx.view_id()),
      std::move(scrollable));
  if (sticky) {
    auto stack = std::make_unique<el::Stack>();
    stack->add_child(std::move(scrollable));
    // Only as tall as itself at the top: the list below it still takes the wheel and the
    // pointer.
    stack->add_child(std::make_unique<el::Align>(core::Vector2F{-1, -1}, std::move(sticky)));
    scrollable = std::move(stack);
  }
  // The open block menu lies over the list: at the click that opened it, or at the right
  // edge level with its block's top (70 px below it, kept 200 px above the bottom); a
  // block no longer in the list shows none. It is kept inside the list either way.
  const std::optional<float> menu_block_top =
      popups.block_menu
          ? block_height_sum(*tree, {HeightTargetKind::CommandBlock, popups.block_menu->block})
          : std::nullopt;
  if (el::ElementPtr menu = menu_block_top ? render_block_menu_popup(*this) : nullptr) {
    el::ChildPositioning at;
    if (const auto& click = popups.block_menu->position) {
      at.x.offset = click->x + 4;
      at.y.offset = click->y + 4;
    } else {
      float y = std::min(viewport, std::max(*menu_block_top - scroll_top, 0.0f)) + 70;
      if (y + 200 > viewport) y = std::max(viewport - 200, 0.0f);
      at.x.anchor_alignment = el::AnchorPoint::End;
      at.x.child_alignment = el::AnchorPoint::End;
      at.x.offset = -10;
      at.y.offset = y;
    }
    auto stack = std::make_unique<el::Stack>();
    stack->add_child(std::move(scrollable));
    stack->add_positioned_child(std::move(menu), std::move(at));
    scrollable = std::move(stack);
  }
  if (program_reads_mouse) scrollable = terminal_pointer_area(std::move(scrollable), false);
  // A right click opens the menu of the block under it; a release drops the block hints
  // and the wheel's scrolling tells whether the list still follows its end.
  scrollable = block_menu_on_right_click(
      block_list_gesture_area(std::move(scrollable), block_hover, !program_reads_mouse),
      pane_support::viewport_position_id("terminal_output_viewport_", cx.view_id()));
  scrollable = output_focus_area(with_checkpoint_preview(std::move(scrollable)));
  return std::make_unique<SavePosition>(
      pane_support::viewport_position_id("terminal_output_viewport_", cx.view_id()),
      std::move(scrollable));
}

el::ElementPtr TerminalView::render_search_popup(const GridLinesStyle& style, core::EntityId view,
                                                 bool workflows) {
  const console::overlays::OverlayLook look{theme, style.font, terminal_font_size()};
  if (!workflows) {
    if (!history_search.open) return nullptr;
    return console::overlays::render_input_overlays(
        history_search.results, history_search.selected, history_search.query, look,
        [view](console::overlays::HistorySearchClick click, core::EventContext& ecx) {
          ecx.dispatch_typed_action(view, TerminalAction{actions::HistorySearchClick{click.index}});
        });
  }
  if (!workflow_search.open) return nullptr;
  return console::overlays::render_workflows_overlay(
      workflow_search.matches, workflow_search.selected, workflow_search.query, look,
      workflow_rows_,
      [view](console::overlays::WorkflowSearchClick click, core::EventContext& ecx) {
        ecx.dispatch_typed_action(view, TerminalAction{actions::WorkflowSearchClick{click.index}});
      });
}

core::ElementBox TerminalView::render(core::ViewContextBase& cx) {
  const GridLinesStyle style = grid_style();
  auto pane = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  {
    Context view_cx(cx.app(), cx.window_id(), cx.view_id());
    take_list_layout(view_cx);
  }
  pane.add_child(el::Flexible::tight(1, render_output(cx)));
  // Notices under the output line up with the input's text, not the window's edge.
  auto inset = [](el::ElementPtr line) {
    return el::boxed(el::Container(std::move(line)).with_padding({4, 12, 4, 12}));
  };
  if (spawn_error)
    pane.add_child(inset(
        pane_support::text_line(*spawn_error, style, colors.colors[model::ColorTable::kRed])));
  if (shell_ended)
    pane.add_child(
        inset(pane_support::text_line(*shell_ended, style, pane_support::to_rgba(theme.accent))));
  el::ElementPtr history = render_cmd_history_popup(*this, cx.app());
  const bool full_screen = full_screen_use();
  bool editor_drawn = false;
  header_lent = false;
  const auto agent_kind = [&](bool alternate) {
    return foreground_command ? model::foreground_ai_cli_for_pane(*foreground_command, alternate)
                              : model::AiCliKind::None;
  };
  // The rich input, with its history over it while that is open.
  const auto add_rich_input = [&](bool alternate) {
    el::ElementPtr overlay = render_rich_input_bar(cx.view_id(), alternate);
    if (!overlay) return;
    if (history && cmd_history_for_second_editor) pane.add_child(std::move(history));
    pane.add_child(std::move(overlay));
  };
  if (full_screen) {
    // A full-screen program has the pane to itself; an AI agent among them gets the side
    // shell card and the rich input under its screen. The rich input the user opened over
    // any other program stays shown, since its keys go there.
    if (agent_kind(true) != model::AiCliKind::None) {
      if (auto card = render_side_shell_card(*this, cx.app())) pane.add_child(std::move(card));
    }
    add_rich_input(true);
  } else {
    if (auto popup = render_search_popup(style, cx.view_id(), false))
      pane.add_child(std::move(popup));
    if (history && !cmd_history_for_second_editor) pane.add_child(std::move(history));
    if (auto popup = render_search_popup(style, cx.view_id(), true))
      pane.add_child(std::move(popup));
    if (auto popups = render_pane_popups(*this, cx.app())) pane.add_child(std::move(popups));
    if (auto card = render_agent_edits_card(*this)) pane.add_child(std::move(card));
    if (auto panel = render_git_changes_panel(*this, cx.app())) pane.add_child(std::move(panel));
    if (auto strip = render_background_task_strip(*this)) pane.add_child(std::move(strip));
    if (auto strip =
            render_self_heal_strip(*this, self_heal_ ? self_heal_->entries() : SelfHealEntries{}))
      pane.add_child(std::move(strip));
    if (auto card = render_side_shell_card(*this, cx.app())) pane.add_child(std::move(card));
    if (auto row = render_pending_attachments_row(*this)) pane.add_child(std::move(row));
    add_rich_input(false);
    // An agent running on the primary screen takes its prompts through the rich input, in
    // place of the pane's own input.
    if (agent_kind(false) == model::AiCliKind::None) {
      if (auto header = render_input_header(*this, cx.app())) {
        pane.add_child(std::move(header));
        editor_drawn = true;
      } else {
        header_lent = true;
        if (auto bar = render_agent_command_bar(*this)) pane.add_child(std::move(bar));
      }
    }
  }
  // An opaque theme fills the pane; a translucent one lets its picture through, under a
  // faint wash of the background colour.
  const theme::Rgba& back = theme.background;
  el::Decoration fill;
  fill.background = sc::Fill::solid(back.a == 255 ? sc::ColorU{back.r, back.g, back.b, 255}
                                                  : sc::ColorU{0, 0, 0, 0});
  el::Container column(std::make_unique<el::Flex>(std::move(pane)));
  el::ElementPtr body = back.a == 255
                            ? el::boxed(std::move(column).with_decoration(fill))
                            : el::boxed(std::move(column).with_decoration(fill).with_overlay(
                                  sc::Fill::solid(sc::ColorU{back.r, back.g, back.b, 26})));
  PaneFrame::Routing routing{key_routing(),
                             cx.window_id(),
                             cx.view_id(),
                             input_editor_,
                             session_handle_,
                             second_editor_,
                             foreground_command,
                             core::WeakViewHandle<TerminalView>(cx.window_id(), cx.view_id()),
                             "block_menu_" + pane_id,
                             editor_drawn,
                             input_key_gate_};
  const auto view_of = [](const std::shared_ptr<InputEditorPort>& editor) {
    return editor ? editor->view_id() : std::nullopt;
  };
  routing.pane_inputs = {view_of(filter_editor_), view_of(branch_name_editor_),
                         view_of(model_search_editor_), view_of(feedback_editor_),
                         view_of(answer_editor_)};
  return std::make_unique<PaneFrame>(
      with_confirm_overlay(*this,
                           with_image_viewer(*this, with_commit_error_card(*this, std::move(body))),
                           cx.window_id()),
      layout_tx_, std::move(routing));
}

}  // namespace kelmora::terminal::view
