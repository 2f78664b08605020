#pragma once

// File-mention completion of the main input: the files of the indexed root holding the
// pane's directory, ranked against what the user typed after "@".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/fs_suggest.hpp"

namespace kelmora::terminal::view {

inline constexpr std::size_t kMaxMentionCandidates = 20;
// The most files of the working directory walked for a mention when no indexed root
// holds it.
inline constexpr std::uint64_t kMentionWalkLimit = 10000;

// The indexed root that holds a directory and its files (relative to the root); none
// when no root holds it.
using MentionRoots = std::function<
    std::optional<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>>(
        const std::filesystem::path&)>;

// A completion offered for a mention: the file and the text the menu shows for it.
struct MentionCompletion {
  std::filesystem::path path;
  std::string label;
  friend bool operator==(const MentionCompletion&, const MentionCompletion&) = default;
};

// The files of `root` (given relative to it) that the path matcher finds for `query`,
// best score first, equal scores in their given order, at most `limit`.
std::vector<console::PathMatch> rank_mention_candidates(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& candidates,
    std::string_view query, std::size_t limit);

// The completions of a mention query over the files of `root`.
std::vector<MentionCompletion> mention_completions(const std::filesystem::path& root,
                                                   const std::vector<std::filesystem::path>& files,
                                                   std::string_view query);

}  // namespace kelmora::terminal::view
