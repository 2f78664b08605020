#pragma once

// The state and the rankings of the pane's two search pop-ups over the input: the
// history search (the pane's commands, fuzzy-matched) and the workflow search (named
// command templates). While one is open its query is what the input shows; closing it
// without a choice gives back the text typed before it opened.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/history_search.hpp"
#include "console/workflows.hpp"

namespace kelmora::terminal::view {

inline constexpr std::size_t kHistorySearchRows = 8;
inline constexpr std::size_t kWorkflowSearchRows = 12;

// The distinct commands of a history (oldest first), newest first with their use counts,
// gathered once when the search opens so that a keystroke only scores them.
class HistorySearchIndex {
 public:
  HistorySearchIndex() = default;
  explicit HistorySearchIndex(const std::vector<std::string>& history);

  // Whether this was gathered from `history` as it is now; a history only grows.
  bool gathered_from(const std::vector<std::string>& history) const {
    return history.size() == history_size_;
  }

  // The distinct commands newest first; with a query only those the history matcher
  // accepts, best first and ties newest first. At most 8.
  std::vector<console::HistoryMatch> rank(std::string_view query) const;

 private:
  static std::string_view slice(const std::string& all, const std::vector<std::size_t>& ends,
                                std::size_t place) {
    const std::size_t begin = place == 0 ? 0 : ends[place - 1];
    return std::string_view(all).substr(begin, ends[place] - begin);
  }
  std::string_view text(std::size_t place) const { return slice(texts_, ends_, place); }

  std::string texts_;  // the distinct commands end to end, newest first
  // The same, ASCII commands lower-cased: a keystroke scores them without lowering again.
  std::string lowered_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint64_t> uses_;
  std::vector<bool> ascii_;
  std::size_t history_size_ = 0;
};

struct HistorySearchState {
  std::string query;
  std::string saved_input;
  std::vector<console::HistoryMatch> results;
  HistorySearchIndex index;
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

// The workflows whose name starts with (100) or contains (50) the query, or whose
// description or command contains it (20), best first and stably; an empty query keeps
// all, longest name first. At most 12.
std::vector<std::pair<console::Workflow, float>> rank_workflows(
    const std::vector<console::Workflow>& workflows, std::string_view query);

}  // namespace kelmora::terminal::view
