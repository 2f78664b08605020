#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Scoring of the command-history search, prefix-bound history navigation and the
// last argument of a command line.
namespace kelmora::console {

// One distinct command of the history.
struct HistoryEntryStats {
  std::string text;
  std::uint64_t recency = 0;  // 0 for the newest entry
  std::uint64_t uses = 0;
};

struct HistoryMatch {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // byte ranges, one per matched char
  std::uint64_t uses = 0;
  std::uint64_t recency = 0;
  float score = 0;
};

// Lower-cases `text` character by character into code points (one per character of
// `text`, so positions in the result are positions in the original).
std::u32string lower_chars(std::string_view text);

// Leftmost greedy positions of `query`'s characters in `chars`, or none.
std::optional<std::vector<std::size_t>> subsequence_positions(std::u32string_view query,
                                                              std::u32string_view chars);

// The shared fuzzy score of matched positions: runs of adjacent matches, a match at
// the start or after one of `boundaries`, and an early first match.
float subsequence_score(const std::vector<std::size_t>& positions, std::u32string_view chars,
                        std::u32string_view boundaries);

// `query` holds lower-cased characters. None when they do not occur in order.
std::optional<HistoryMatch> score_history_entry(std::u32string_view query,
                                                const HistoryEntryStats& entry);
// The score `score_history_entry` gives the entry, without building its match: for
// ranking many entries and building the shown ones only.
std::optional<float> history_entry_score(std::u32string_view query, std::string_view text,
                                         std::uint64_t recency, std::uint64_t uses);
// The score `history_entry_score` gives an ASCII text, from the text lower-cased ahead:
// for scoring one history against many queries.
std::optional<float> lowered_ascii_history_entry_score(std::u32string_view query,
                                                       std::string_view lowered,
                                                       std::uint64_t recency, std::uint64_t uses);

// Byte ranges of the characters at `positions`; `offsets` holds the byte offset of
// every character of `text`.
std::vector<std::pair<std::size_t, std::size_t>> match_char_ranges(
    const std::vector<std::size_t>& positions, const std::vector<std::size_t>& offsets,
    std::string_view text);

// The next newer history entry that begins with `prefix`, after the one at `shown`.
std::optional<std::pair<std::size_t, std::string>> prefixed_history_matches(
    const std::vector<std::string>& history, std::string_view prefix, bool navigating,
    std::size_t shown);

// The last word of `line` without its leading dashes.
std::optional<std::string> last_argument(std::string_view line);

}  // namespace kelmora::console
