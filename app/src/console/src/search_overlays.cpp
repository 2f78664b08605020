/*
 * Turns search results into plain display models for the workflow and history overlays, marking
 * the selected row and cutting matched text into highlighted runs.
 */
#include "console/search_overlays.hpp"

#include <algorithm>

#include "console/text_util.hpp"

namespace kelmora::console {

namespace {

std::string_view marker(bool selected) {
  return selected ? kSelectedMarker : kUnselectedMarker;
}

}  // namespace

WorkflowsOverlayModel workflows_overlay_model(
    const std::vector<std::pair<Workflow, float>>& entries, std::size_t selected,
    std::string_view query) {
  WorkflowsOverlayModel model;
  model.title = query.empty() ? "Workflows" : "Workflows: " + std::string(query);
  if (entries.empty()) model.empty_line = "No workflows found";
  // A `selected` beyond the last entry simply leaves every row unmarked.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& workflow = entries[i].first;
    WorkflowOverlayRow row;
    row.selected = i == selected;
    row.name_line = std::string(marker(row.selected)) + workflow.name;
    if (!workflow.description.empty()) row.description = workflow.description;
    model.rows.push_back(std::move(row));
  }
  return model;
}

// Joined together, the runs give back the text unchanged. `git` with the range 0 to 1 becomes a
// matched `g` and an unmatched `it`; empty text gives no runs.
std::vector<HighlightRun> highlight_runs(
    std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  std::vector<HighlightRun> runs;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t n = 1;
    decode_at(text, at, &n);
    // The first byte of a character decides for all of it, so a multi-byte character is never
    // split between runs.
    const bool matched =
        std::ranges::any_of(ranges, [at](const auto& r) { return at >= r.first && at < r.second; });
    // A new run starts only when the state flips, so adjacent ranges merge into one run.
    if (runs.empty() || runs.back().matched != matched) runs.push_back({{}, matched});
    runs.back().text.append(text.substr(at, n));
    at += n;
  }
  return runs;
}

HistoryOverlayModel history_overlay_model(const std::vector<HistoryMatch>& entries,
                                          std::size_t selected, std::string_view query) {
  HistoryOverlayModel model;
  model.magnifier = "\U0001F50D ";
  model.title = query.empty() ? "Recent commands" : "Search: " + std::string(query);
  if (entries.empty()) model.empty_line = "No matches";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    model.rows.push_back({marker(i == selected), highlight_runs(entry.text, entry.ranges),
                          "×" + std::to_string(entry.uses), i == selected});
  }
  model.footer = "↑↓ navigate · Enter accept · Esc cancel";
  return model;
}

}  // namespace kelmora::console
