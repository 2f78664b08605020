/*
 * Applies edits of the filter editor to the open block filter and closes that filter, rebuilding
 * the block heights and notifying the context after either change.
 */
#include "kelmora/terminal/view/pane/terminal_view.hpp"

namespace kelmora::terminal::view {

void TerminalView::on_filter_editor_event(const InputEditorEvent& event, Context& cx) {
  const auto* edited = std::get_if<editor_event::Edited>(&event);
  if (edited == nullptr || !block_filter) return;
  console::BlockFilter& filter = block_filter->filter;
  if (filter.query == edited->text) return;
  filter.query = edited->text;
  if (filter.regex_mode) {
    filter.pattern = console::compile_filter_pattern(filter.query);
    filter.pattern_invalid = filter.pattern == nullptr;
  }
  // Matching lines are what the filtered block shows: its height changes with the query.
  rebuild_block_heights(cx);
  cx.notify();
}

void TerminalView::close_block_filter(model::BlockId block, Context& cx) {
  if (!block_filter || block_filter->block != block) return;
  // The filter goes before its editor is cleared, so an Edited event raised by the clearing
  // returns early instead of rebuilding the heights.
  block_filter.reset();
  filter_editor_->set_text("");
  editor().focus();
  rebuild_block_heights(cx);
  cx.notify();
}

}  // namespace kelmora::terminal::view
