// The pane's size, the block list's heights and its scrolling.

#include "kelmora/terminal/view/pane/terminal_view.hpp"

#include "kelmora/terminal/view/session/session_ops.hpp"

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

#include "pane/pane_support.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
namespace core = pembraui_core::core;
using kelmora_common::log_info;

// --- geometry -------------------------------------------------------------------------------

float TerminalView::output_viewport_height(Context& cx) const {
  if (auto bounds = cx.element_position(
          pane_support::viewport_position_id("terminal_output_viewport_", cx.view_id()));
      bounds && bounds->size.y > 1.0f) {
    return bounds->size.y;
  }
  return viewport_height;
}

void TerminalView::on_pane_resized(core::Vector2F size, Context& cx) {
  if (size.x < 1.0f || size.y < 1.0f) return;
  pane_height = size.y;
  if (size.x > 1.0f && std::fabs(size.x - pane_width) > 1.0f) {
    pane_width = size.x;
    rebuild_block_heights(cx);
    cx.notify();
  }
  const bool full_screen = full_screen_use();
  const bool active = command_active();
  float height = size.y;
  if (full_screen) {
    if (ai_cli_input_active) {
      if (auto alt = cx.element_position(
              pane_support::viewport_position_id("terminal_alt_viewport_", cx.view_id())))
        height = alt->size.y;
    }
  } else if (auto bounds = cx.element_position(
                 pane_support::viewport_position_id("terminal_output_viewport_", cx.view_id()))) {
    height = bounds->size.y;
    if (!header_lent) input_area_height_ = std::max(size.y - height, 0.0f);
  } else {
    height = std::max(size.y - (active ? 0.0f : pane_support::kInputAreaReserve), 1.0f);
  }
  if (std::fabs(height - viewport_height) > 1.0f) {
    viewport_height = height;
    if (stick_to_bottom) scroll_block_list_to_bottom(cx);
  }
  if (clear_waiting_for_layout && viewport_height > 1.0f) {
    apply_screen_clear(viewport_height, cx);
    rebuild_block_heights(cx);
  }
  const GridSize grid = grid_size_for(cell_size, pane_width, viewport_height);
  if (grid_size_valid && grid == grid_size && full_screen == grid_fullscreen &&
      ai_cli_input_active == grid_ai_cli_input) {
    return;
  }
  // The input's header goes while a command's output owns the pane and comes back at the
  // prompt: the rows that lends the command are not sent, or each command would be told a
  // new size as it starts and again as it ends. A new width or pane height still is. What
  // counts is whether the laid-out pane had the header: a command that ended after that
  // layout (its header is back in the next one) is not told the lent rows either.
  const bool without_header = header_lent;
  if (without_header && !grid_sent_without_header_ && grid_size_valid &&
      grid.cols == grid_size.cols && std::fabs(pane_height - grid_sent_pane_height_) <= 1.0f &&
      full_screen == grid_fullscreen && ai_cli_input_active == grid_ai_cli_input) {
    return;
  }
  grid_sent_without_header_ = without_header;
  grid_sent_pane_height_ = pane_height;
  // Every new size goes out at once, also while a command runs: a program that was not
  // told would go on printing at the old width, cut off at the pane's edge.
  // Entering or leaving a full-screen program forces one resize even at an unchanged size
  // (the program redraws on it), also when something else made the stored size stale.
  const bool force = grid_size_sent_ && full_screen != grid_fullscreen;
  grid_size_sent_ = true;
  grid_size_valid = true;
  grid_size = grid;
  grid_fullscreen = full_screen;
  grid_ai_cli_input = ai_cli_input_active;
  model::PaneSize pane{pane_support::at_least_one(cell_size.width),
                       pane_support::at_least_one(cell_size.height),
                       pane_width,
                       viewport_height,
                       grid.cols,
                       grid.rows,
                       force};
  pane_support::WriterResizer resizer(shell_ ? &shell_->commands() : nullptr);
  pane_support::with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) { s.resize(pane, resizer); });
  });
  cx.spawn_timer(std::chrono::nanoseconds(0), [](TerminalView& view, std::optional<core::Instant>,
                                                 Context& cx) {
    auto bounds = cx.element_position(
        pane_support::viewport_position_id("terminal_output_viewport_", cx.view_id()));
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

void TerminalView::rebuild_block_heights(Context& cx) {
  const float line = pane_support::at_least_one(cell_size.height);
  HeightSources sources;
  {
    // Only a copy is taken under the lock; listings are read after it is released.
    std::lock_guard lock(session_handle_->mutex);
    sources = copy_height_sources(session_handle_->state);
  }
  HeightInputs inputs = estimate_height_inputs(sources, line, listing_estimate());
  // The block list draws these rows below a top padding and keeps room under them.
  const auto padded_rows = [line](std::size_t rows) {
    return rows == 0 ? 0.0f
                     : static_cast<float>(rows) * line + kGridPaddingTop + kGridPaddingBottom;
  };
  // A shell that reports no prompts has the rows down to its cursor as its prompt area
  // (see prompt_rows); they are all the tree keeps for its prompt.
  bare_prompt_height = static_cast<float>(sources.bare_prompt_rows) * line;
  prompt_area_height = inputs.prompt_rows > 0 && sources.bare_prompt_rows > 0
                           ? bare_prompt_height + kGridPaddingTop + kGridPaddingBottom
                           : padded_rows(inputs.prompt_rows);
  const float preamble_height = padded_rows(inputs.preamble_lines);
  {
    std::lock_guard lock(measured_block_heights->mutex);
    const auto& measured = measured_block_heights->heights;
    for (HeightEntry& entry : inputs.commands) {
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
    gap_entries.push_back({entry.agent ? std::nullopt : std::optional(entry.id), entry.height});
  }
  GapPlacement gap;
  pane_support::with_session(cx.app(), session_, [&](TerminalSessionModel& model, auto& mcx) {
    model.mutate(mcx, [&](model::TerminalSessionState& s) {
      s.shrink_clear_gap(gap_entries, prompt_area_height);
      if (s.clear_gap)
        gap = {s.clear_gap->height, s.clear_gap->after_block, s.clear_gap->after_all};
    });
  });
  block_heights = std::make_shared<const model::BlockHeightTree>(
      build_height_items(preamble_height, gap, prompt_area_height, entries));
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
    std::lock_guard lock(block_scroll->mutex);
    block_scroll->offset.reset();
  }
  cx.notify();
}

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

void TerminalView::schedule_stick_check(Context& cx) {
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [](TerminalView& view, std::optional<core::Instant>, Context& cx) {
                   view.update_stick_to_bottom();
                   cx.notify();
                 });
}

void TerminalView::on_relayout_requested(Context& cx) {
  heights_measured->taken();
  rebuild_block_heights(cx);
  cx.notify();
}

void TerminalView::take_list_layout(Context& cx) {
  if (!std::exchange(list_layout->stale, false)) return;
  heights_measured->taken();
  rebuild_block_heights(cx);
  if (const float height = list_layout->viewport_height;
      height > 1.0f && std::fabs(height - viewport_height) > 1.0f) {
    viewport_height = height;
    if (stick_to_bottom) {
      std::lock_guard lock(block_scroll->mutex);
      block_scroll->offset.reset();
    }
  }
}

void TerminalView::apply_typography(Context& cx) {
  const settings::EditorSettings loaded = settings::EditorSettings::load();
  const TypographyChange change = typography_change(editor_settings.terminal, loaded.terminal);
  const bool vim_changed = loaded.vim_mode_enabled != editor_settings.vim_mode_enabled;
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
  grid_size_valid = false;
  rebuild_block_heights(cx);
  // The editors drawn at the terminal's size; the small ones keep the size they were made
  // with.
  for (auto* editor : {&input_editor_, &second_editor_, &feedback_editor_, &answer_editor_}) {
    if (*editor) (*editor)->set_font(font_family_id, clamped.font_size);
  }
  cx.notify();
}

bool TerminalView::cursor_visible() const {
  if (!settings::EditorSettings::current()->terminal.cursor_blink) return true;
  return cursor_blink_on;
}

void TerminalView::focus_input_target(Context& cx) {
  if (ai_cli_input_active) {
    rich_editor().focus();
  } else if (full_screen_use() || command_active()) {
    cx.focus_self();
  } else {
    editor().focus();
  }
}

}  // namespace kelmora::terminal::view
