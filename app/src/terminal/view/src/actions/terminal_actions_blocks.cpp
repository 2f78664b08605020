// Actions on one block of the list: its hints (the selected link or listing entry),
// expansion, copying, the block menu, its filter bar, scrolling and agent context.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "actions/terminal_action_arms.hpp"
#include "console/dir_listing.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/view/input/shell_quoting.hpp"
#include "kelmora/terminal/view/session/block_heights.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "pane/pane_support.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
using Arms = TerminalActionArms;
using Context = TerminalActionArms::Context;

namespace {

void schedule_block_scroll_check(TerminalView& v, Context& cx) {
  v.schedule_stick_check(cx);
}

// The block's finished context (null while it runs); none for an unknown block.
std::optional<std::shared_ptr<const model::BlockContextSnapshot>> block_context_of(
    const TerminalView& v, model::BlockId id) {
  std::lock_guard lock(v.session()->mutex);
  for (const auto& block : v.session()->state.blocks) {
    if (block.id == id) return block.context;
  }
  return std::nullopt;
}

// A listing entry that must not go to the desktop's opener: a program (any execute bit)
// or a launcher file, which the opener would run.
bool runs_when_opened(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return true;
  if (path.extension() == ".desktop") return true;
  using std::filesystem::perms;
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
         perms::none;
}

}  // namespace

// --- hints

void Arms::run(TerminalView& v, const actions::ClearBlockHints&, Context& cx) {
  v.selected_dir_entry.reset();
  v.selected_link.reset();
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::SelectDirEntry& a, Context& cx) {
  v.selected_link.reset();
  v.selected_dir_entry = SelectedDirEntry{a.name, a.block_id, a.is_dir};
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::SelectLink& a, Context& cx) {
  v.selected_dir_entry.reset();
  v.selected_link = SelectedLink{a.url, a.block_id};
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::OpenDirEntry& a, Context& cx) {
  const std::filesystem::path home = kelmora_common::paths::home_dir();
  std::filesystem::path dir;
  {
    // A block trimmed from the session meanwhile leaves its name to the shell's directory.
    std::lock_guard lock(v.session()->mutex);
    const model::TerminalSessionState& state = v.session()->state;
    dir = block_cwd_or_session_cwd(state, a.block_id);
    // A folder written from the home folder ("~/repo") is expanded here: the cd line quotes
    // its path, and a quoted "~" is a folder of that name, not the home folder.
    const std::string dir_text = dir.string();
    if (!home.empty() && (dir_text == "~" || dir_text.starts_with("~/"))) {
      dir = home / dir_text.substr(std::min<std::size_t>(2, dir_text.size()));
    }
    // The entry lies in the folder the block listed, which need not be the block's own.
    if (const model::Block* block = state.find_block(a.block_id)) {
      dir = console::listing_folder(block->command, dir, home).value_or(dir);
    }
  }
  std::string name = a.name;
  while (name.size() > 1 && name.ends_with('/')) name.pop_back();
  if (!name.empty()) {
    const std::filesystem::path path =
        name.starts_with('/') ? std::filesystem::path(name) : dir / name;
    std::error_code ec;
    if (a.is_dir || std::filesystem::is_directory(path, ec)) {
      // Into the folder, in this pane's shell.
      v.run_shell_input(cd_command_line(path.string(), v.shell_kind()), cx);
    } else if (runs_when_opened(path)) {
      // Shown in its folder, never started: the name came from a program's output.
      cx.app().platform().open_containing_folder(path.string());
    } else {
      v.open_path(path, cx);
    }
  }
  v.selected_dir_entry.reset();
  v.selected_link.reset();
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::OpenLink& a, Context& cx) {
  v.selected_dir_entry.reset();
  v.selected_link.reset();
  // A link comes from a program's output: only web pages go to the browser, never a file
  // or one of our own links that the system opener would hand to a program.
  if (rich_output::link_opens_in_browser(a.url)) {
    cx.app().open_url(a.url);
  } else {
    kelmora_common::log_warn(kViewLogTarget, "[links] not opened: only http and https links open");
  }
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::SetDirSort& a, Context& cx) {
  v.dir_sort = static_cast<std::uint8_t>(a.value);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::SetDirView& a, Context& cx) {
  v.dir_view = static_cast<std::uint8_t>(a.value);
  v.listing_as_list = a.value == actions::DirView::List;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CopyText& a, Context& cx) {
  v.copy_text(a.text, cx.app());
}

// --- expansion

void Arms::run(TerminalView& v, const actions::ToggleBlockExpansion& a, Context& cx) {
  const bool agent_group = v.agent_ && v.agent_->toggle_expanded(a.block_id);
  if (!agent_group) {
    pane_support::with_session(cx.app(), v.session_, [&](TerminalSessionModel& m, auto& mcx) {
      m.mutate(mcx, [&](model::TerminalSessionState& s) {
        for (auto& block : s.blocks) {
          if (block.id == a.block_id) block.expanded = !block.expanded;
        }
      });
    });
    v.rebuild_block_heights(cx);
  }
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ToggleAgentThinking& a, Context& cx) {
  if (v.agent_) v.agent_->toggle_expanded(a.block_id);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ToggleToolStep& a, Context& cx) {
  if (v.agent_) v.agent_->toggle_expanded(a.block_id);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ToggleDiffExpand& a, Context& cx) {
  // A step without a tool id has no diff of its own to open.
  if (a.tool_id.empty()) return;
  if (!v.expanded_diffs.erase(a.tool_id)) v.expanded_diffs.insert(a.tool_id);
  v.rebuild_block_heights(cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ToggleCheckpointPreview& a, Context& cx) {
  toggle_checkpoint_preview(v.popups.checkpoint_preview, a.block_id);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CloseCheckpointPreview&, Context& cx) {
  if (!v.popups.checkpoint_preview) return;
  v.popups.checkpoint_preview.reset();
  cx.notify();
}

// --- the block menu

void Arms::run(TerminalView& v, const actions::ToggleBlockMenu& a, Context& cx) {
  toggle_block_menu(v.popups.block_menu, a.block_id);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::OpenBlockMenuAtClick& a, Context& cx) {
  if (!v.block_heights) return;
  const float content = v.block_heights->total_height();
  const float viewport = std::max(v.viewport_height, 1.0f);
  const float max_offset = std::max(0.0f, content - viewport);
  float offset = max_offset;
  {
    std::lock_guard lock(v.block_scroll->mutex);
    if (v.block_scroll->offset) offset = std::min(*v.block_scroll->offset, max_offset);
  }
  // A list shorter than the viewport is drawn against its bottom.
  const float y = offset + a.local_y - std::max(0.0f, viewport - content);
  if (const auto block = block_at(*v.block_heights, y)) {
    open_block_menu_at(v.popups.block_menu, *block, {a.local_x, a.local_y});
    cx.notify();
  }
}

void Arms::run(TerminalView& v, const actions::CloseBlockMenu&, Context& cx) {
  if (!v.popups.block_menu) return;
  v.popups.block_menu.reset();
  cx.notify();
}

namespace {

// Copies what `text_of` makes of the block from the session, then closes the block menu.
template <typename TextOf>
void copy_block_text(TerminalView& v, model::BlockId block, TextOf text_of, Context& cx) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(v.session()->mutex);
    text = text_of(v.session()->state, block);
  }
  if (text) v.copy_text(std::move(*text), cx.app());
  v.popups.block_menu.reset();
  cx.notify();
}

}  // namespace

void Arms::run(TerminalView& v, const actions::CopyBlockOutput& a, Context& cx) {
  copy_block_text(v, a.block_id, block_output_text, cx);
}

void Arms::run(TerminalView& v, const actions::CopyBlockCommandAndOutput& a, Context& cx) {
  copy_block_text(v, a.block_id, block_command_and_output_text, cx);
}

void Arms::run(TerminalView& v, const actions::ScrollBlockToTop& a, Context& cx) {
  v.scroll_block_to_top(a.block_id, cx);
  v.popups.block_menu.reset();
  schedule_block_scroll_check(v, cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ScrollBlockToBottom& a, Context& cx) {
  v.scroll_block_into_view_bottom(a.block_id, cx);
  v.popups.block_menu.reset();
  schedule_block_scroll_check(v, cx);
  cx.notify();
}

// --- the filter bar

void Arms::run(TerminalView& v, const actions::ToggleBlockFilter& a, Context& cx) {
  if (v.block_filter && v.block_filter->block == a.block_id) {
    v.block_filter.reset();
    v.filter_editor_->set_text("");
  } else {
    v.block_filter = ActiveBlockFilter{a.block_id, {}};
    v.filter_editor_->set_text("");
    cx.spawn_timer(std::chrono::nanoseconds(0), [](TerminalView& view, std::optional<core::Instant>,
                                                   Context&) { view.filter_editor_->focus(); });
  }
  v.popups.block_menu.reset();
  v.rebuild_block_heights(cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CloseBlockFilter& a, Context& cx) {
  v.close_block_filter(a.block_id, cx);
}

void Arms::run(TerminalView& v, const actions::ToggleBlockFilterRegex& a, Context& cx) {
  if (v.block_filter && v.block_filter->block == a.block_id) {
    auto& filter = v.block_filter->filter;
    filter.regex_mode = !filter.regex_mode;
    filter.pattern = filter.regex_mode ? console::compile_filter_pattern(filter.query) : nullptr;
    filter.pattern_invalid = filter.regex_mode && !filter.query.empty() && !filter.pattern;
  }
  v.rebuild_block_heights(cx);
  cx.notify();
}

// --- scrolling

void Arms::run(TerminalView& v, const actions::BlockScroll&, Context& cx) {
  {
    std::lock_guard lock(v.block_scroll->mutex);
    v.stick_to_bottom = !v.block_scroll->offset.has_value();
  }
  schedule_block_scroll_check(v, cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::DragSelectScrollCheck& a, Context& cx) {
  const auto bounds = cx.element_position(
      pane_support::viewport_position_id("terminal_output_viewport_", cx.view_id()));
  if (!bounds) return;
  const float top = bounds->origin.y;
  const float bottom = bounds->origin.y + bounds->size.y;
  float step = 0;
  if (a.cursor_y < top) {
    step = -std::min(top - a.cursor_y, 40.0f);
  } else if (a.cursor_y > bottom) {
    step = std::min(a.cursor_y - bottom, 40.0f);
  } else {
    return;
  }
  const float content = v.block_heights ? v.block_heights->total_height() : 0.0f;
  const float max_offset = std::max(0.0f, content - v.viewport_height);
  {
    std::lock_guard lock(v.block_scroll->mutex);
    const float current =
        v.block_scroll->offset ? std::min(*v.block_scroll->offset, max_offset) : max_offset;
    const float next = std::clamp(current + step, 0.0f, max_offset);
    const bool at_bottom = next >= max_offset - 2.0f;
    v.stick_to_bottom = at_bottom;
    v.block_scroll->offset = at_bottom ? std::nullopt : std::optional(next);
  }
  schedule_block_scroll_check(v, cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::UserScrollInteraction&, Context& cx) {
  schedule_block_scroll_check(v, cx);
}

// --- agent context

void Arms::run(TerminalView& v, const actions::OpenInAgent& a, Context& cx) {
  if (!block_context_of(v, a.block_id)) return;
  if (std::ranges::find(v.attached_blocks, a.block_id) == v.attached_blocks.end()) {
    v.attached_blocks.push_back(a.block_id);
  }
  v.open_in_agent_input(cx);
}

void Arms::run(TerminalView& v, const actions::DetachBlock& a, Context& cx) {
  std::erase(v.attached_blocks, a.block_id);
  cx.notify();
}

// --- on the view

ShellKind TerminalView::shell_kind() const {
  return kelmora_shell_hooks::shell_kind_from_path(shell_ ? shell_->program() : std::string());
}

void TerminalView::open_path(const std::filesystem::path& path, Context& cx) {
  cx.app().open_path(path.string());
}

}  // namespace kelmora::terminal::view
