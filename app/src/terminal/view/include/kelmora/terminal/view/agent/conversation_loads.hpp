#pragma once

// The two reads of a pane's past agent conversations, run as background tasks: each
// opens the session database for itself and never fails (an error reads as empty).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelmora_persistence/records.hpp"

namespace kelmora::terminal::view {

inline constexpr std::int64_t kConversationSummaryLimit = 20;

struct LoadedConversation {
  std::vector<kelmora_persistence::ConversationBlock> blocks;
  std::int64_t max_sort_order = 0;  // of all the pane's agent blocks
};

// A pane's id as the session database keys it, from its canonical text form; none for
// any other text.
std::optional<kelmora_persistence::Uuid> pane_uuid_of(std::string_view text);

// At most 20 conversations of the pane, most recently active first.
std::vector<kelmora_persistence::ConversationSummary> fetch_conversation_summaries(
    const kelmora_persistence::Uuid& pane);

// The conversation's blocks in stored order, with the pane's largest sort order; nothing
// when the session database could not be read.
std::optional<LoadedConversation> fetch_conversation(const kelmora_persistence::Uuid& pane,
                                                     const kelmora_persistence::Uuid& conversation);

}  // namespace kelmora::terminal::view
