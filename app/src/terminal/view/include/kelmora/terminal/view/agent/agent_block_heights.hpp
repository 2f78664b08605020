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
#include "kelmora/terminal/rich_output/agent_cards.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "kelmora/terminal/view/session/block_heights.hpp"

namespace kelmora::terminal::view {

// The pieces of `text` split at each line feed, an empty last piece not counted: "" has
// none, "\n" one, "a\nb" and "a\nb\n" two.
std::size_t text_line_count(std::string_view text);

// The card of a failure: its title by the kind of failure, and whether "Continue" may
// try again (not while signed out or out of credits).
rich_output::ErrorCard error_card(std::uint64_t block_id,
                                  const agent::controller::ErrorBlock& error);

// A tool or thinking step among `flipped_steps` is estimated folded the other way from
// its block's flag, as the pane draws it.
float agent_block_height_estimate(const agent::controller::AgentBlock& block,
                                  const std::set<std::uint64_t>& flipped_steps = {});

// One entry per block, in order, with its id and creation instant.
std::vector<HeightEntry> agent_block_height_list(
    std::span<const agent::controller::AgentBlock> blocks,
    const std::set<std::uint64_t>& flipped_steps = {});

// The text the pane draws for each block, in order: the request, the replies, notes, the
// tools at work and errors, line by line. Requests, tool steps, thinking steps, results,
// approvals, questions, plans, the working placeholder, activity groups and turn headers
// are cards; an unfolded turn's rows follow its header, indented. A request offers its
// restore point when its id is among `restorable`; a tool or thinking step among
// `flipped_steps` is drawn folded the other way from its block's flag.
// The block as plain text, one line per fact: a request, reply or note line by line, an
// approval's reason and "$ " command, each question with its "→ " answers, a result's
// command, "exit N" or "done" and output, a step's summary, the start of a thought, the
// first 10 lines of a plan, a queued message, an error's lines, and the members of an
// unfolded group or turn.
std::vector<AgentBlockText::PlainLine> agent_block_plain_lines(
    const agent::controller::AgentBlock& block);

std::vector<AgentBlockText> agent_block_texts(std::span<const agent::controller::AgentBlock> blocks,
                                              const std::set<std::uint64_t>& restorable = {},
                                              const std::set<std::uint64_t>& flipped_steps = {});

}  // namespace kelmora::terminal::view
