// Drawing the pane each frame.

#include "kelmora/terminal/view/terminal_view.hpp"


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

#include "pane_support.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
using kelmora_common::log_debug;
using kelmora_common::log_error;
using kelmora_common::log_info;
using kelmora_common::log_warn;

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
      const KeyRoute route = route_terminal_key(live_routing(app), key->keystroke);
      if (route.action) cx.dispatch_typed_action(routing_.pane, *route.action);
      if (route.consumed) return true;
    } else if (const auto* typed = std::get_if<core::TypedCharacters>(&event)) {
      // Text an input method committed goes where a typed key would: to the program that
      // holds the terminal, else into the main editor (which reads keys, not text).
      const TerminalKeyRouting live = live_routing(app);
      if (live.focus == KeyFocus::RichEditor && !typed->chars.empty()) {
        cx.dispatch_typed_action(routing_.pane, TerminalAction{InsertText{typed->chars, true}});
        return true;
      }
      const bool ours = live.focus == KeyFocus::PaneView || live.focus == KeyFocus::MainEditor;
      if (ours && !typed->chars.empty()) {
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
  return style;
}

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
    return alt_screen_viewport(snapshot.rows, snapshot.cursor,
                               grid_style_of(terminal_in_front(state)),
                               "terminal_alt_viewport_" + pane_id);
  }
  auto column = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
  const auto draw_block = [&](const model::Block& block, float tree_height) -> el::ElementPtr {
    auto drawn = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
    drawn.add_child(pane_support::text_line("$ " + block.command, style, dim));
    if (block.terminal) {
      // The running block: its newest rows, as many as its height counts, up to the cursor.
      const auto& grid = block.terminal->active();
      const bool cursor_shown =
          block.terminal->modes().has(kelmora_terminal::TermModes::CURSOR_VISIBLE);
      const std::size_t total = grid.scrollback().size() + grid.cursor_row() + 1;
      // A height counted before the newest output arrived holds fewer rows than there are:
      // the newest of them are the ones shown.
      const std::size_t shown = std::clamp<std::size_t>(
          live_rows_held(tree_height, pane_support::at_least_one(cell_size.height)), 1,
          std::min(total, kLiveLineCap));
      const std::size_t first = total - shown;
      drawn.add_child(
          build_grid_lines_element(grid.line_range(first, total),
                                   {total - 1 - first, grid.cursor_col(),
                                    cursor_visible() && cursor_shown && !ai_cli_input_active},
                                   std::nullopt, grid_style_of(*block.terminal)));
      // Its height stays the estimate while it grows, so it is drawn at exactly that height.
      return pane_support::at_height(std::make_unique<el::Flex>(std::move(drawn)), tree_height,
                                     /*clip=*/true);
    }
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
      drawn.add_child(
          pane_support::text_line(line.text.empty() ? std::string(" ") : line.text, style, color));
    }
    return std::make_unique<MeasuredBlock>(std::make_unique<el::Flex>(std::move(drawn)), text.id,
                                           measured_agent_heights, heights_measured);
  };
  // The live prompt's last rows, none while a command runs.
  el::ElementPtr prompt;
  const auto& screen = state.terminal.active();
  std::size_t shown = prompt_rows(state);
  if (!state.hooks_seen && !state.running_block) shown = screen.cursor_row() + 1;
  if (shown > 0) {
    auto rows = screen.visible_lines();
    const std::size_t end = std::min(rows.size(), screen.cursor_row() + 1);
    const std::size_t begin = end - std::min(end, shown);
    std::vector<kelmora_terminal::StyledLine> lines(rows.begin() + static_cast<long>(begin),
                                                    rows.begin() + static_cast<long>(end));
    // Typing at a prompt goes to the input editor, which draws the one cursor; the
    // shell's own cursor on its prompt line would be a second one where no key lands.
    prompt = build_grid_lines_element(lines, {screen.cursor_row() - begin, 0, false}, std::nullopt,
                                      grid_style_of(state.terminal));
  }
  const bool prompt_shown = prompt != nullptr;
  // The list is drawn item by item as the block heights hold it, so that what is drawn and
  // what the scrolling counts with stay the same.
  std::unordered_map<model::BlockId, const model::Block*> by_id;
  for (const model::Block& block : state.blocks) by_id.emplace(block.id, &block);
  for (std::size_t i = 0; block_heights && i < block_heights->size(); ++i) {
    const model::BlockHeightItem& item = block_heights->item(i);
    switch (static_cast<HeightItemKind>(item.kind)) {
      case HeightItemKind::CommandBlock:
        if (const auto it = by_id.find(item.key); it != by_id.end()) {
          column.add_child(draw_block(*it->second, item.height));
        } else {
          column.add_child(pane_support::empty_space(item.height));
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
        column.add_child(pane_support::empty_space(item.height));
        break;
    }
  }
  // A prompt the heights keep no room for goes last.
  if (prompt) column.add_child(std::move(prompt));
  // The prompt's grid adds its padding to the rows its height counts; the end of the list
  // is the end of that grid.
  float content = block_heights ? block_heights->total_height() : 0.0f;
  if (prompt_shown) content += kGridPaddingTop + kGridPaddingBottom;
  float offset = std::max(content - viewport_height, 0.0f);
  {
    std::lock_guard scroll_lock(block_scroll->mutex);
    if (block_scroll->offset) offset = std::min(*block_scroll->offset, offset);
  }
  auto viewport = std::make_unique<TerminalScrollViewport>(
      std::make_unique<el::Flex>(std::move(column)), block_scroll, content, offset);
  viewport->set_user_scroll_listener([](core::EventContext& ecx) {
    ecx.dispatch_typed_action_to_top_view(TerminalAction{UserScrollInteraction{}});
  });
  const auto thumb = [&](std::uint8_t alpha) {
    return pembraui_core::scene::Fill::solid(
        {style.foreground.r, style.foreground.g, style.foreground.b, alpha});
  };
  return std::make_unique<SavePosition>(
      "terminal_output_viewport_" + pane_id,
      std::make_unique<el::Scrollable>(el::Scrollable(scrolls.block_list, el::Axis::Vertical,
                                                      std::move(viewport), {},
                                                      {thumb(0x40), thumb(0x80), thumb(0x20)})
                                           .with_overlay_scrollbar(true)));
}

el::ElementPtr TerminalView::render_confirm_dialog(const GridLinesStyle& style,
                                                   core::EntityId view) const {
  const PendingConfirm& confirm = *popups.pending_confirm;
  const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
  const auto button = [&](std::string label, model::Rgba color, PaneKeyAction action,
                          std::string id) {
    auto clickable =
        el::boxed(el::EventHandler(pane_support::text_line(std::move(label), style, color))
                      .on_left_mouse_down([view, action](core::EventContext& ecx, core::AppContext&,
                                                         core::Vector2F) {
                        ecx.dispatch_typed_action(view, TerminalAction{action});
                        return true;
                      }));
    return std::make_unique<SavePosition>(std::move(id) + pane_id, std::move(clickable));
  };
  auto column = el::Flex::column();
  column.add_child(pane_support::text_line(confirm.title, style, style.foreground));
  column.add_child(pane_support::text_line(confirm.body, style, dim));
  auto buttons = el::Flex::row().with_spacing(16);
  buttons.add_child(button("Cancel", dim, PaneKeyAction::DismissConfirm, "confirm_cancel_"));
  buttons.add_child(button(confirm.confirm_label,
                           confirm.destructive ? colors.colors[model::ColorTable::kRed]
                                               : pane_support::to_rgba(theme.accent),
                           PaneKeyAction::ResolveConfirm, "confirm_ok_"));
  column.add_child(el::boxed(std::move(buttons)));
  return std::make_unique<el::Flex>(std::move(column));
}

el::ElementPtr TerminalView::render_input_notice(const GridLinesStyle& style) const {
  const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
  if (!notice_offers_sign_in || !sign_in_)
    return pane_support::text_line(*input_notice, style, dim);
  auto row = el::Flex::row();
  row.add_child(pane_support::text_line(*input_notice + " \u00b7 ", style, dim));
  auto link =
      el::boxed(el::EventHandler(
                    pane_support::text_line("Sign in", style, pane_support::to_rgba(theme.accent)))
                    .on_left_mouse_down([hook = sign_in_](core::EventContext&,
                                                          core::AppContext& app, core::Vector2F) {
                      hook(app);
                      return true;
                    }));
  row.add_child(std::make_unique<SavePosition>("sign_in_link_" + pane_id, std::move(link)));
  return std::make_unique<el::Flex>(std::move(row));
}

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

core::ElementBox TerminalView::render(core::ViewContextBase& cx) {
  const GridLinesStyle style = grid_style();
  auto pane = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  pane.add_child(el::Flexible::tight(1, render_output()));
  const model::Rgba dim{style.foreground.r, style.foreground.g, style.foreground.b, 0x99};
  if (spawn_error)
    pane.add_child(
        pane_support::text_line(*spawn_error, style, colors.colors[model::ColorTable::kRed]));
  if (shell_ended)
    pane.add_child(
        pane_support::text_line(*shell_ended, style, pane_support::to_rgba(theme.accent)));
  if (input_notice) pane.add_child(render_input_notice(style));
  if (popups.pending_confirm) pane.add_child(render_confirm_dialog(style, cx.view_id()));
  if (correction) {
    pane.add_child(
        pane_support::text_line("apply correction \u00b7 " + correction->correction.label, style,
                                pane_support::to_rgba(theme.accent)));
  }
  if (auto popup = render_search_popup(style, cx.view_id())) pane.add_child(std::move(popup));
  if (auto overlay = render_rich_input_bar(cx.view_id())) pane.add_child(std::move(overlay));
  if (!full_screen_use()) {
    if (auto editor_view = editor().view_id()) {
      pane.add_child(std::make_unique<el::ChildView>(*editor_view));
    } else {
      const std::string text = editor().text();
      pane.add_child(text.empty() ? pane_support::text_line(
                                        std::string(input_placeholder(agent_mode)), style, dim)
                                  : pane_support::text_line(text, style, style.foreground));
    }
  }
  PaneFrame::Routing routing{
      key_routing(),      cx.window_id(),
      cx.view_id(),       input_editor_,
      session_handle_,    second_editor_,
      foreground_command, core::WeakViewHandle<TerminalView>(cx.window_id(), cx.view_id())};
  return std::make_unique<PaneFrame>(std::make_unique<el::Flex>(std::move(pane)), layout_tx_,
                                     std::move(routing));
}

}  // namespace kelmora::terminal::view
