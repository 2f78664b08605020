#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/history_search.hpp"
#include "console/workflows.hpp"

// What the workflow and history search overlays show, apart from how they are drawn:
// titles, row texts with the selection marker, the matched stretches of each
// command and the fixed lines. The terminal view turns these into elements.
namespace kelmora::console {

inline constexpr std::string_view kSelectedMarker = "▶ ";
inline constexpr std::string_view kUnselectedMarker = "  ";

struct WorkflowOverlayRow {
  std::string name_line;                   // marker, then the name
  std::optional<std::string> description;  // absent when the workflow has none
  bool selected = false;
  friend bool operator==(const WorkflowOverlayRow&, const WorkflowOverlayRow&) = default;
};

struct WorkflowsOverlayModel {
  std::string title;
  std::vector<WorkflowOverlayRow> rows;
  std::optional<std::string> empty_line;  // "No workflows found" when there are no rows
};

WorkflowsOverlayModel workflows_overlay_model(
    const std::vector<std::pair<Workflow, float>>& entries, std::size_t selected,
    std::string_view query);

// A stretch of a command drawn in one colour: the accent when matched.
struct HighlightRun {
  std::string text;
  bool matched = false;
  friend bool operator==(const HighlightRun&, const HighlightRun&) = default;
};

struct HistoryOverlayRow {
  std::string_view marker;
  std::vector<HighlightRun> command;
  std::string uses;  // "×" and the count
  bool selected = false;
};

struct HistoryOverlayModel {
  std::string magnifier;  // U+1F50D and a blank
  std::string title;
  std::vector<HistoryOverlayRow> rows;
  std::optional<std::string> empty_line;  // "No matches" when there are no rows
  std::string footer;
};

HistoryOverlayModel history_overlay_model(const std::vector<HistoryMatch>& entries,
                                          std::size_t selected, std::string_view query);

// `text` cut into runs by whole characters: a character is matched when its first
// byte lies inside one of `ranges` (start inclusive, end exclusive).
std::vector<HighlightRun> highlight_runs(
    std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges);

}  // namespace kelmora::console
