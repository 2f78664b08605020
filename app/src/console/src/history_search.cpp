/*
 * Scores history entries against a query and reports which bytes matched. The query must arrive
 * lower-cased, since only the entry's text is lowered here; its characters are then sought from
 * left to right. Consecutive hits, word starts and an early first hit earn points, and recent or
 * frequent use adds a bonus. ASCII entries take a one-pass scorer, others go through a list of
 * positions, and both routes must yield equal scores or entries would rank by their character set.
 * The helpers for positions and scores also serve other kinds of name matching.
 */
#include "console/history_search.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

#include "console/case_fold.hpp"
#include "console/text_util.hpp"
#include "kelmora_common/ascii.hpp"

namespace kelmora::console {

namespace {

// Simple (one-to-one) case mapping keeps one lowered character per character of the
// text, so matched positions map straight back to byte offsets.
void lower_with_offsets(std::string_view text, std::u32string& chars,
                        std::vector<std::size_t>* offsets) {
  // Results are appended, so callers pass empty containers. The byte count is an upper bound for
  // the number of characters.
  chars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    char32_t cp = decode_at(text, pos, &len);
    chars.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    if (offsets) offsets->push_back(pos);
    pos += len;
  }
}

}  // namespace

// Uses the same one-to-one mapping as the history entries, so a query lowered here compares with
// them character by character.
std::u32string lower_chars(std::string_view text) {
  std::u32string out;
  lower_with_offsets(text, out, nullptr);
  return out;
}

// `origins`, when given, receives for each output character the index of the source character,
// counted in characters and not bytes. `aİb` yields four characters with origins 0, 1, 1, 2.
std::u32string full_lower_chars(std::string_view text, std::vector<std::size_t>* origins) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t index = 0;
  for (std::size_t pos = 0; pos < text.size(); ++index) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, pos, &len);
    // Moving on by at least one byte makes the loop end even if a decode reports no length.
    pos += std::max<std::size_t>(len, 1);
    // utf8proc_tolower returns a single character, so the two-character lower case of U+0130 is
    // written out here.
    if (c == U'\u0130') {
      out.append(U"i\u0307");
      if (origins) origins->insert(origins->end(), 2, index);
      continue;
    }
    out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    if (origins) origins->push_back(index);
  }
  return out;
}

// Takes the leftmost hit for each character. That decides correctly whether a match exists but
// need not find the tightest one: `ab` in `a ab` gives 0 and 3, not 2 and 3. An empty query gives
// an empty list, not a failure.
std::optional<std::vector<std::size_t>> subsequence_positions(std::u32string_view query,
                                                              std::u32string_view chars) {
  std::vector<std::size_t> positions;
  positions.reserve(query.size());
  std::size_t from = 0;
  for (char32_t q : query) {
    auto found = chars.find(q, from);
    if (found == std::u32string_view::npos) return std::nullopt;
    positions.push_back(found);
    // Starting after the last hit keeps one character from serving twice, so `ll` needs two of
    // them.
    from = found + 1;
  }
  return positions;
}

// `gs` in `git status` hits 0 and 4: 5 for the start of the text, 4 for following a space and 20
// for a first hit at 0, together 29.
float subsequence_score(const std::vector<std::size_t>& positions, std::u32string_view chars,
                        std::u32string_view boundaries) {
  if (positions.empty()) return 0;
  float score = 0;
  std::uint32_t run = 1;
  for (std::size_t i = 1; i < positions.size(); ++i) {
    if (positions[i] == positions[i - 1] + 1) {
      ++run;
      // The bonus grows with the run: the second character in a row adds 6, the third 9.
      score += static_cast<float>(3 * run);
    } else {
      run = 1;
    }
  }
  for (std::size_t p : positions) {
    if (p == 0) {
      score += 5;
    } else if (boundaries.find(chars[p - 1]) != std::u32string_view::npos) {
      score += 4;
    }
  }
  return score + static_cast<float>(20 - std::min<std::size_t>(positions.front(), 20));
}

std::vector<std::pair<std::size_t, std::size_t>> match_char_ranges(
    const std::vector<std::size_t>& positions, const std::vector<std::size_t>& offsets,
    std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  ranges.reserve(positions.size());
  for (std::size_t p : positions) {
    if (p >= offsets.size()) continue;
    std::size_t start = offsets[p];
    // A character ends where the next one starts, or at the end of the text. For `aé` the offsets
    // are 0 and 1, so position 1 gives the bytes from 1 up to 3.
    std::size_t end = p + 1 < offsets.size() ? offsets[p + 1] : text.size();
    ranges.emplace_back(start, end);
  }
  return ranges;
}

namespace {

// A word starts after a space, not after other white space such as a tab.
constexpr std::u32string_view kHistoryBoundaries = U" -/_";

float recency_and_use_bonus(std::uint64_t recency, std::uint64_t uses) {
  // Capping before the subtraction keeps the unsigned value from wrapping. Recency 3 with 4 uses
  // gives 47 + 8 = 55; the most possible is 70.
  return static_cast<float>(50 - std::min<std::uint64_t>(recency, 50)) +
         static_cast<float>(2 * std::min<std::uint64_t>(uses, 10));
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The fuzzy score of an ASCII text, found in one pass over its bytes and keeping no
// positions: the same score `subsequence_score` gives the leftmost greedy positions (the
// boundaries are all ASCII and lower-casing leaves them alone). `find(q, from)` is where
// the lowered character `q` next occurs at or after `from`, else the text's size.
template <typename Find>
std::optional<float> ascii_subsequence_score(std::u32string_view query, std::string_view text,
                                             Find find) {
  // The points are small whole numbers, which a float holds exactly, so adding them in another
  // order than subsequence_score does gives the same sum.
  float score = 0;
  std::uint32_t run = 1;
  std::size_t from = 0;
  std::optional<std::size_t> previous;
  for (char32_t q : query) {
    // Such a character cannot occur in ASCII text, and the cast to char below would mangle it.
    if (q >= 0x80) return std::nullopt;
    const std::size_t found = find(static_cast<char>(q), from);
    if (found == text.size()) return std::nullopt;
    if (!previous) {
      score += static_cast<float>(20 - std::min<std::size_t>(found, 20));
    } else if (found == *previous + 1) {
      ++run;
      score += static_cast<float>(3 * run);
    } else {
      run = 1;
    }
    if (found == 0) {
      score += 5;
    } else if (kHistoryBoundaries.find(static_cast<char32_t>(text[found - 1])) !=
               std::u32string_view::npos) {
      score += 4;
    }
    previous = found;
    // `found` is below the size, so `from` is at most the size when `find` is called again.
    from = found + 1;
  }
  return previous ? score : 0.0f;
}

std::optional<float> ascii_subsequence_score(std::u32string_view query, std::string_view text) {
  return ascii_subsequence_score(query, text, [text](char q, std::size_t from) {
    while (from < text.size() && kelmora_common::ascii_lower(text[from]) != q) ++from;
    return from;
  });
}

}  // namespace

std::optional<float> history_entry_score(std::u32string_view query, std::string_view text,
                                         std::uint64_t recency, std::uint64_t uses) {
  if (is_ascii(text)) {
    auto score = ascii_subsequence_score(query, text);
    if (!score) return std::nullopt;
    return *score + recency_and_use_bonus(recency, uses);
  }
  std::u32string chars;
  lower_with_offsets(text, chars, nullptr);
  auto found = subsequence_positions(query, chars);
  if (!found) return std::nullopt;
  return subsequence_score(*found, chars, kHistoryBoundaries) +
         recency_and_use_bonus(recency, uses);
}

// `lowered` must be ASCII and already lower-cased, because memchr compares its bytes as they are.
std::optional<float> lowered_ascii_history_entry_score(std::u32string_view query,
                                                       std::string_view lowered,
                                                       std::uint64_t recency, std::uint64_t uses) {
  auto score = ascii_subsequence_score(query, lowered, [lowered](char q, std::size_t from) {
    const void* at = from < lowered.size()
                         ? std::memchr(lowered.data() + from, q, lowered.size() - from)
                         : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - lowered.data())
              : lowered.size();
  });
  if (!score) return std::nullopt;
  return *score + recency_and_use_bonus(recency, uses);
}

std::optional<HistoryMatch> score_history_entry(std::u32string_view query,
                                                const HistoryEntryStats& entry) {
  const std::string_view text = entry.text;
  // Most entries do not match: they are turned away before anything is built for them.
  if (is_ascii(text) && !ascii_subsequence_score(query, text)) return std::nullopt;
  std::u32string chars;
  std::vector<std::size_t> offsets;
  offsets.reserve(entry.text.size());
  lower_with_offsets(entry.text, chars, &offsets);

  auto found = subsequence_positions(query, chars);
  if (!found) return std::nullopt;
  const std::vector<std::size_t>& positions = *found;

  HistoryMatch match;
  match.text = entry.text;
  // The ranges are byte offsets into entry.text, which match.text repeats, so they can be applied
  // to the match directly.
  match.ranges = match_char_ranges(positions, offsets, text);
  match.uses = entry.uses;
  match.recency = entry.recency;
  match.score = subsequence_score(positions, chars, kHistoryBoundaries) +
                recency_and_use_bonus(entry.recency, entry.uses);
  return match;
}

// Steps from the entry at index `shown` to the next one with the same prefix. For `ls`, `cd a`,
// `ls -l` with prefix `ls`, 0 leads to 2, and 2 leads to nothing. An index that is not among the
// matches also gives nothing.
std::optional<std::pair<std::size_t, std::string>> prefixed_history_matches(
    const std::vector<std::string>& history, std::string_view prefix, bool navigating,
    std::size_t shown) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].starts_with(prefix)) candidates.push_back(i);
  }
  if (candidates.empty() || !navigating) return std::nullopt;
  auto it = std::find(candidates.begin(), candidates.end(), shown);
  if (it == candidates.end() || it + 1 == candidates.end()) return std::nullopt;
  return std::pair{*(it + 1), history[*(it + 1)]};
}

// Leading dashes are dropped, so `ls --all` gives `all` and a lone `-` gives an empty string
// rather than no value.
std::optional<std::string> last_argument(std::string_view line) {
  auto words = split_words_with_offsets(trim_unicode(line));
  if (words.empty()) return std::nullopt;
  std::string_view word = words.back().word;
  while (word.starts_with('-')) word.remove_prefix(1);
  return std::string(word);
}

}  // namespace kelmora::console
