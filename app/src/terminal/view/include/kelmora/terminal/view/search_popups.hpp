#pragma once

// The state and the rankings of the pane's two search pop-ups over the input: the
// history search (the pane's commands, fuzzy-matched) and the workflow search (named
// command templates). While one is open its query is what the input shows; closing it
// without a choice gives back the text typed before it opened.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/history_search.hpp"
#include "console/workflows.hpp"

namespace kelmora::terminal::view {

inline constexpr std::size_t kHistorySearchRows = 8;
inline constexpr std::size_t kWorkflowSearchRows = 12;

struct HistorySearchState {
  std::string query;
  std::string saved_input;
  std::vector<console::HistoryMatch> results;
  std::size_t selected = 0;
  bool open = false;
};

struct WorkflowSearchState {
  std::string query;
  std::string saved_input;
  std::vector<std::pair<console::Workflow, float>> matches;
  std::size_t selected = 0;
  bool open = false;
};

// The distinct commands of `history` (oldest first), newest first with their use
// counts; with a query only those the history matcher accepts, best first. At most 8.
std::vector<console::HistoryMatch> rank_history_matches(const std::vector<std::string>& history,
                                                        std::string_view query);

// The workflows whose name starts with (100) or contains (50) the query, or whose
// description or command contains it (20), best first and stably; an empty query keeps
// all, longest name first. At most 12.
std::vector<std::pair<console::Workflow, float>> rank_workflows(
    const std::vector<console::Workflow>& workflows, std::string_view query);

}  // namespace kelmora::terminal::view
