#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "console/command_specs.hpp"
#include "console/fs_suggest.hpp"

// The state of a terminal view's completion pop-up: the list on show, the selected
// row and whether it is shown. Every change is reported through `on_event`, which
// the view's model wiring forwards to its subscribers.
namespace kelmora::console {

enum class PathPickerEvent : std::uint8_t { Updated = 0, Dismissed = 1, SelectionChanged = 2 };

class PathPicker {
 public:
  explicit PathPicker(std::function<void(PathPickerEvent)> on_event = {})
      : on_event_(std::move(on_event)) {}

  void refresh(std::string_view text, const std::filesystem::path& cwd, bool commands_first,
               QuoteRules rules = QuoteRules::Posix);
  void select_next();
  void select_previous();
  void dismiss();

  const std::optional<CompletionList>& completions() const { return completions_; }
  std::size_t selected() const { return selected_; }
  bool active() const { return active_; }

 private:
  void emit(PathPickerEvent event) {
    if (on_event_) on_event_(event);
  }

  std::function<void(PathPickerEvent)> on_event_;
  std::optional<CompletionList> completions_;
  std::size_t selected_ = 0;
  bool active_ = false;
};

}  // namespace kelmora::console
