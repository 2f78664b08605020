#include "kelmora/terminal/view/popups/search_popups.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "console/command_specs.hpp"
#include "console/text_util.hpp"
#include "kelmora_common/ascii.hpp"

namespace kelmora::terminal::view {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

HistorySearchIndex::HistorySearchIndex(const std::vector<std::string>& history)
    : history_size_(history.size()) {
  std::size_t bytes = 0;
  for (const std::string& command : history) bytes += command.size();
  // Room for every command once, end to end, so that scoring them all reads memory in
  // order; pages past the distinct ones are never touched.
  texts_.reserve(bytes);
  lowered_.reserve(bytes);
  ends_.reserve(history.size());
  uses_.reserve(history.size());
  ascii_.reserve(history.size());
  // Newest first, a command's place is its newest use. The table of places (plus one; 0 is
  // free) is open-addressed, one allocation in all: a node-based map allocates once per
  // command, which at 100,000 commands cost more than scoring them.
  std::size_t capacity = 16;
  while (capacity < 2 * history.size()) capacity *= 2;
  std::vector<std::uint32_t> slots(capacity, 0);
  const std::hash<std::string_view> hasher;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const std::string_view command = *it;
    for (std::size_t slot = hasher(command) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
      if (slots[slot] == 0) {
        slots[slot] = static_cast<std::uint32_t>(ends_.size() + 1);
        const bool ascii = std::all_of(command.begin(), command.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        texts_ += command;
        for (char c : command) lowered_ += ascii ? kelmora_common::ascii_lower(c) : c;
        ends_.push_back(texts_.size());
        uses_.push_back(1);
        ascii_.push_back(ascii);
        break;
      }
      const std::size_t place = slots[slot] - 1;
      if (text(place) == command) {
        ++uses_[place];
        break;
      }
    }
  }
}

std::vector<console::HistoryMatch> HistorySearchIndex::rank(std::string_view query) const {
  // A command's recency is its place among the distinct commands.
  std::vector<console::HistoryMatch> rows;
  if (query.empty()) {
    for (std::size_t i = 0; i < ends_.size() && rows.size() < kHistorySearchRows; ++i) {
      rows.push_back({std::string(text(i)), {}, uses_[i], i, -static_cast<float>(i)});
    }
    return rows;
  }
  // Every command is scored and only the best are kept, best first and ties newest first:
  // a command comes after every kept one of its score or more, as it is the oldest so far.
  const std::u32string lowered = console::lower_chars(query);
  std::array<std::pair<float, std::size_t>, kHistorySearchRows> best;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    auto score = ascii_[i] ? console::lowered_ascii_history_entry_score(
                                 lowered, slice(lowered_, ends_, i), i, uses_[i])
                           : console::history_entry_score(lowered, text(i), i, uses_[i]);
    if (!score || (kept == best.size() && *score <= best[kept - 1].first)) continue;
    std::size_t at = kept < best.size() ? kept++ : kept - 1;
    for (; at > 0 && best[at - 1].first < *score; --at) best[at] = best[at - 1];
    best[at] = {*score, i};
  }
  for (std::size_t i = 0; i < kept; ++i) {
    const std::size_t place = best[i].second;
    auto match = console::score_history_entry(
        lowered, console::HistoryEntryStats{std::string(text(place)), place, uses_[place]});
    if (match) rows.push_back(std::move(*match));
  }
  return rows;
}

namespace {

// Whether each blank-separated word of `query` occurs in `text`.
bool every_word_in(std::string_view query, std::string_view text) {
  bool any = false;
  while (!query.empty()) {
    const std::size_t start = query.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    query.remove_prefix(start);
    const std::string_view word = query.substr(0, query.find(' '));
    if (text.find(word) == std::string_view::npos) return false;
    any = true;
    query.remove_prefix(word.size());
  }
  return any;
}

}  // namespace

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
      if (name.starts_with(q)) {
        score = 100;
      } else if (name.find(q) != std::string::npos) {
        score = 50;
      } else if (every_word_in(q, name)) {
        // "delete git branch" finds "Delete local git branch".
        score = 40;
      } else if (lower_ascii(workflow.description).find(q) != std::string::npos ||
                 lower_ascii(workflow.command).find(q) != std::string::npos) {
        score = 20;
      } else if (const auto fuzzy = console::fuzzy_score(name, q)) {
        // The typed letters in order in the name, the closer together the better.
        score = 10 + 9.0f * static_cast<float>(*fuzzy) / static_cast<float>(32 * q.size());
      } else {
        continue;
      }
    }
    ranked.emplace_back(workflow, score);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > kWorkflowSearchRows) ranked.resize(kWorkflowSearchRows);
  return ranked;
}

}  // namespace kelmora::terminal::view
