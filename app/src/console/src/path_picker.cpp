/*
 * Holds the state of a completion popup: refresh fills or closes it, the select methods move
 * through it and wrap at both ends, and events go out after the state has changed.
 */
#include "console/path_picker.hpp"

#include "console/fs_suggest.hpp"

namespace kelmora::console {

void PathPicker::refresh(std::string_view text, const std::filesystem::path& cwd,
                         bool commands_first, QuoteRules rules) {
  std::optional<CompletionList> list;
  if (commands_first) list = command_suggestions(text);
  // File names are looked up only when no command suggestions were asked for or found.
  if (!list) list = fs_completion_list(text, cwd, rules);
  if (list) {
    completions_ = std::move(list);
    selected_ = 0;
    active_ = true;
    emit(PathPickerEvent::Updated);
  } else if (active_) {
    dismiss();
  }
}

void PathPicker::select_next() {
  if (!active_ || !completions_ || completions_->items.empty()) return;
  selected_ = (selected_ + 1) % completions_->items.size();
  emit(PathPickerEvent::SelectionChanged);
}

void PathPicker::select_previous() {
  if (!active_ || !completions_ || completions_->items.empty()) return;
  // Zero is handled apart because the unsigned index would wrap below it.
  selected_ = selected_ == 0 ? completions_->items.size() - 1 : selected_ - 1;
  emit(PathPickerEvent::SelectionChanged);
}

void PathPicker::dismiss() {
  if (!active_) return;
  active_ = false;
  completions_.reset();
  selected_ = 0;
  emit(PathPickerEvent::Dismissed);
}

}  // namespace kelmora::console
