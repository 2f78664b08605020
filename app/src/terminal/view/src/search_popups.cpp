/*
 * Ranks rows for two search popups, one over past commands and one over saved workflows. Both
 * score every candidate, sort by falling score with a fixed rule for ties, and cut the list to a
 * set number of rows. The history ranking first folds repeats into one entry with a use count and
 * a recency, and both of these feed its score.
 */
#include "kelmora/terminal/view/search_popups.hpp"

#include <algorithm>
#include <unordered_map>

#include "console/text_util.hpp"

namespace kelmora::terminal::view {

namespace {

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through untouched and stay
// valid.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::vector<console::HistoryMatch> rank_history_matches(const std::vector<std::string>& history,
                                                        std::string_view query) {
  // The distinct commands, newest first, with their use counts; they point into
  // `history`, which outlives the ranking.
  struct Distinct {
    // A view into the history vector, also used as the map's key. The vector must not change while
    // the ranking runs.
    std::string_view text;
    std::uint64_t recency = 0;
    std::uint64_t uses = 0;
  };
  std::vector<Distinct> distinct;
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(history.size());
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    // The map holds each command's place in `distinct`, and a new one is pushed at exactly that
    // place. For history a, b, a the result is a with recency 0 and 2 uses, then b with recency 1
    // and 1 use.
    auto [slot, added] = index.try_emplace(*it, distinct.size());
    if (added) distinct.push_back({*it, static_cast<std::uint64_t>(distinct.size()), 0});
    ++distinct[slot->second].uses;
  }
  std::vector<console::HistoryMatch> rows;
  // Without a query the newest commands are shown as they stand. The negated recency as score
  // keeps the order falling, as in the scored case.
  if (query.empty()) {
    for (std::size_t i = 0; i < distinct.size() && rows.size() < kHistorySearchRows; ++i) {
      const Distinct& entry = distinct[i];
      rows.push_back({std::string(entry.text),
                      {},
                      entry.uses,
                      entry.recency,
                      -static_cast<float>(entry.recency)});
    }
    return rows;
  }
  // Every entry is scored; only the shown ones are built, best first, ties newest first.
  const std::u32string lowered = console::lower_chars(query);
  std::vector<std::pair<float, std::size_t>> scored;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const Distinct& entry = distinct[i];
    if (auto score = console::history_entry_score(lowered, entry.text, entry.recency, entry.uses)) {
      scored.emplace_back(*score, i);
    }
  }
  const std::size_t shown = std::min(scored.size(), kHistorySearchRows);
  // Sorts just the rows that will be shown. A partial sort isn't stable, so the index settles
  // ties, and a lower index is a newer command.
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(shown),
                    scored.end(), [](const auto& a, const auto& b) {
                      return a.first != b.first ? a.first > b.first : a.second < b.second;
                    });
  for (std::size_t i = 0; i < shown; ++i) {
    const Distinct& entry = distinct[scored[i].second];
    // Runs the fuller scorer on the few shown rows only, which spares building a match for every
    // entry.
    auto match = console::score_history_entry(
        lowered, console::HistoryEntryStats{std::string(entry.text), entry.recency, entry.uses});
    if (match) rows.push_back(std::move(*match));
  }
  return rows;
}

std::vector<std::pair<console::Workflow, float>> rank_workflows(
    const std::vector<console::Workflow>& workflows, std::string_view query) {
  std::vector<std::pair<console::Workflow, float>> ranked;
  const std::string q = lower_ascii(console::trim_unicode(query));
  for (const auto& workflow : workflows) {
    float score = 0;
    if (q.empty()) {
      score = static_cast<float>(workflow.name.size());
    } else {
      const std::string name = lower_ascii(workflow.name);
      // The tiers don't add up, and the best one wins: for "git", the name "Git clean" scores 100,
      // "Undo git add" 50, and a workflow with "git" only in its command 20. One without a match
      // is left out.
      if (name.starts_with(q)) {
        score = 100;
      } else if (name.find(q) != std::string::npos) {
        score = 50;
      } else if (lower_ascii(workflow.description).find(q) != std::string::npos ||
                 lower_ascii(workflow.command).find(q) != std::string::npos) {
        score = 20;
      } else {
        continue;
      }
    }
    ranked.emplace_back(workflow, score);
  }
  // The stable sort keeps workflows of equal score in their given order. The cut comes after it,
  // so only the lowest ranked are lost.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > kWorkflowSearchRows) ranked.resize(kWorkflowSearchRows);
  return ranked;
}

}  // namespace kelmora::terminal::view
