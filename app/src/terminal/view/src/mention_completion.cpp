/*
 * Chooses the files offered for a mention query. The candidates are scored against the query,
 * sorted best first and cut to a limit; each survivor is then paired with its path under the root
 * and a label relative to it.
 */
#include "kelmora/terminal/view/mention_completion.hpp"

#include <algorithm>

#include "console/command_specs.hpp"

namespace kelmora::terminal::view {

std::vector<std::filesystem::path> rank_mention_candidates(
    const std::vector<std::filesystem::path>& candidates, std::string_view query,
    std::size_t limit) {
  struct Scored {
    int score;
    // Points into `candidates`, which outlives the ranking, so sorting moves no paths.
    const std::filesystem::path* path;
  };
  std::vector<Scored> matches;
  for (const auto& candidate : candidates) {
    // Nothing typed after "@" yet: every file, in the index's order.
    if (query.empty()) {
      matches.push_back({0, &candidate});
    } else if (auto score = console::fuzzy_score(candidate.generic_string(), query)) {
      matches.push_back({*score, &candidate});
    }
  }
  // Stable, so ties keep the index's order: scores 5, 9, 5 become 9, then the first 5, then the
  // second. With an empty query all scores are 0 and nothing moves.
  std::ranges::stable_sort(matches, [](const Scored& a, const Scored& b) {
    return a.score > b.score;
  });
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 0; i < matches.size() && i < limit; ++i) out.push_back(*matches[i].path);
  return out;
}

std::vector<MentionCompletion> mention_completions(const std::filesystem::path& root,
                                                   const std::vector<std::filesystem::path>& files,
                                                   std::string_view query) {
  std::vector<MentionCompletion> out;
  for (auto& file : rank_mention_candidates(files, query, kMaxMentionCandidates)) {
    // An absolute `file` would replace `root` in this join, so the files must be relative to it.
    out.push_back({root / file, file.generic_string()});
  }
  return out;
}

}  // namespace kelmora::terminal::view
