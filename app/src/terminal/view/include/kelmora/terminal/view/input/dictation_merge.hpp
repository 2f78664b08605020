#pragma once

// Turns the recogniser's stream of live texts into the input's text: what the user typed
// before and between two live texts stays, phrases dictated before a pause stay, and a
// revised hypothesis replaces what it revises.

#include <optional>
#include <string>
#include <string_view>

namespace kelmora::terminal::view {

struct DictationMerge {
  // The text before the current dictation: the editor's text when dictation started or
  // last re-anchored, and every phrase committed since.
  std::string base;
  // The live text current at the last re-anchor; what a new live text shares with it is
  // already in `base`.
  std::string anchor;
  // The tail of the current live text shown after `base`, not yet committed.
  std::string pending;
  std::string last_live;
  std::optional<std::string> last_output;  // the last text put into the editor

  // A dictation starts on the editor's `text`.
  void start(std::string text);
};

// A and B with one space between them unless either is empty, A ends in white space or B
// begins with it.
std::string join_with_space(std::string_view a, std::string_view b);

// The editor's new text for the live text `live`, given the editor's current text; the
// merge re-anchors on the editor's text when `force` is set or the user changed it.
std::string merge_dictation_text(DictationMerge& state, std::string_view editor_text,
                                 std::string_view live, bool force);

}  // namespace kelmora::terminal::view
