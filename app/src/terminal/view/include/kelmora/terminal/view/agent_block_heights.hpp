#pragma once

// Estimated heights of a conversation's agent blocks, from each block's kind and the
// line count of its main text, with no text layout: what the block list places an
// agent block by until it has measured it.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "kelmora/agent/controller/blocks.hpp"
#include "kelmora/terminal/view/block_heights.hpp"
#include "kelmora/terminal/view/ports.hpp"

namespace kelmora::terminal::view {

// The pieces of `text` split at each line feed, an empty last piece not counted: "" has
// none, "\n" one, "a\nb" and "a\nb\n" two.
std::size_t text_line_count(std::string_view text);

float agent_block_height_estimate(const agent::controller::AgentBlock& block);

// One entry per block, in order, with its id and creation instant.
std::vector<HeightEntry> agent_block_height_list(
    std::span<const agent::controller::AgentBlock> blocks);

// The text the pane draws for each block, in order: the request, the replies, notes, the
// tools at work and errors, line by line (an expanded group shows its members' lines);
// kinds the pane has no drawing for yet give no lines. A request is a card, which offers
// its restore point when its id is among `restorable`.
std::vector<AgentBlockText> agent_block_texts(std::span<const agent::controller::AgentBlock> blocks,
                                              const std::set<std::uint64_t>& restorable = {});

}  // namespace kelmora::terminal::view
