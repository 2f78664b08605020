#include "kelmora/terminal/view/input/mention_completion.hpp"

#include <algorithm>

namespace kelmora::terminal::view {

std::vector<console::PathMatch> rank_mention_candidates(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& candidates,
    std::string_view query, std::size_t limit) {
  std::vector<console::PathMatch> matches;
  for (const auto& candidate : candidates) {
    // Nothing typed after "@" yet: every file matches with the same score, so they keep
    // the index's order.
    if (auto match = console::match_indexed_path(query, root, candidate.string())) {
      matches.push_back(std::move(*match));
    }
  }
  std::ranges::stable_sort(matches, [](const console::PathMatch& a, const console::PathMatch& b) {
    return a.score > b.score;
  });
  if (matches.size() > limit) matches.resize(limit);
  return matches;
}

std::vector<MentionCompletion> mention_completions(const std::filesystem::path& root,
                                                   const std::vector<std::filesystem::path>& files,
                                                   std::string_view query) {
  std::vector<MentionCompletion> out;
  for (auto& match : rank_mention_candidates(root, files, query, kMaxMentionCandidates)) {
    out.push_back({std::move(match.path), std::move(match.display)});
  }
  return out;
}

}  // namespace kelmora::terminal::view
