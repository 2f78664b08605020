#pragma once

// The slash commands of the input bar's palette, in their fixed order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora/terminal/view/pane/ports.hpp"

namespace kelmora::terminal::view {

enum class SlashCommandKind : std::uint8_t {
  InputMode = 0,
  Clear = 1,
  ChatMode = 2,
  ModelMenu = 3
};

struct SlashCommand {
  std::string_view name;
  std::string_view description;
  SlashCommandKind kind;
  std::uint8_t argument;  // input mode: 1 agent, 0 shell; chat mode: the mode's number
};

inline constexpr std::array<SlashCommand, 8> kSlashCommands = {{
    {"/agent", "Switch this input to agent mode", SlashCommandKind::InputMode, 1},
    {"/shell", "Switch this input to shell mode", SlashCommandKind::InputMode, 0},
    {"/clear", "Start a fresh conversation", SlashCommandKind::Clear, 0},
    {"/plan", "Research and propose a plan before editing", SlashCommandKind::ChatMode, 1},
    {"/debug", "Reproduce, instrument, root-cause, fix, verify", SlashCommandKind::ChatMode, 2},
    {"/multitask", "Fan out independent subtasks in parallel", SlashCommandKind::ChatMode, 3},
    {"/ask", "Read-only Q&A \u2014 never edits or runs mutations", SlashCommandKind::ChatMode, 4},
    {"/model", "Open the model switcher", SlashCommandKind::ModelMenu, 0},
}};

// The command of exactly that name (case matters); none for any other.
const SlashCommand* find_slash_command(std::string_view name);

// The palette for an input text: while the text, leading white space left out, is one word
// starting with "/", the commands whose names start with it, in table order; otherwise none
// (also when nothing matches). White space is Unicode's.
std::vector<const SlashCommand*> slash_command_matches(std::string_view text);

// The lines of the confirmation asked before the conversation goes back to an earlier
// message: the files it reverts, then, when there are any, the later messages it removes
// and the files it keeps because someone changed them after the agent.
std::vector<std::string> checkpoint_restore_confirm_text(std::size_t files, std::size_t messages,
                                                         std::size_t kept = 0);
// How many of the changed files a revert puts back, and how many it keeps.
std::pair<std::size_t, std::size_t> checkpoint_revert_counts(const CheckpointChanges& changes);

// What undoing the agent's last turn would revert: the newest restore point's changes,
// read from the disk now; none without a restore point.
std::optional<CheckpointChanges> agent_last_checkpoint(const AgentPort& agent);
// The revert confirmation's text for those changes: each file with its line changes, then
// the later requests that go; none when no file would change.
std::optional<std::string> checkpoint_revert_body(const CheckpointChanges& changes);

}  // namespace kelmora::terminal::view
