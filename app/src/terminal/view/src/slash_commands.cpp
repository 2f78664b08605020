/*
 * Searches the kSlashCommands table: find_slash_command needs the whole name,
 * slash_command_matches takes a prefix such as "/" and gives nothing once whitespace appears; both
 * return non-owning pointers to table entries.
 */
#include "kelmora/terminal/view/slash_commands.hpp"

namespace kelmora::terminal::view {

const SlashCommand* find_slash_command(std::string_view name) {
  for (const auto& command : kSlashCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::vector<const SlashCommand*> slash_command_matches(std::string_view text) {
  std::vector<const SlashCommand*> out;
  if (!text.starts_with('/') || text.find_first_of(" \t\r\n") != std::string_view::npos) {
    return out;
  }
  for (const auto& command : kSlashCommands) {
    if (command.name.starts_with(text)) out.push_back(&command);
  }
  return out;
}

}  // namespace kelmora::terminal::view
