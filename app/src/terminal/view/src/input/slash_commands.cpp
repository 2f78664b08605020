/*
 * Looks up slash commands for the input line and words the question shown before an agent's file
 * changes are reverted. For the palette, slash_command_matches drops leading white space and
 * returns pointers into kSlashCommands, so nothing is copied or owned by the caller. For a revert,
 * agent_last_checkpoint fetches the newest checkpoint's changes, checkpoint_revert_counts splits
 * its files into reverted and kept, and checkpoint_revert_body joins the sentences and file names
 * into one text.
 */
#include "kelmora/terminal/view/input/slash_commands.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "kelmora_common/utf8.hpp"

namespace kelmora::terminal::view {
namespace {

// The byte length of the white space `text` starts with (one code point), 0 when it starts
// with anything else; bytes that are not UTF-8 count as no white space.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &cp);
  // utf8proc returns a negative length for invalid bytes, and cp must not be used then.
  if (n <= 0 || !kelmora_common::is_unicode_white_space(static_cast<char32_t>(cp))) return 0;
  return static_cast<std::size_t>(n);
}

bool contains_space(std::string_view text) {
  while (!text.empty()) {
    if (leading_space(text) > 0) return true;
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &cp);
    // A byte that does not decode is skipped alone, so the loop moves forward on malformed input
    // too.
    text.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 1);
  }
  return false;
}

}  // namespace

const SlashCommand* find_slash_command(std::string_view name) {
  // The loop must bind by reference: the address returned is that of the table's entry, not of a
  // loop copy.
  for (const auto& command : kSlashCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::vector<const SlashCommand*> slash_command_matches(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  std::vector<const SlashCommand*> out;
  // A word followed by a blank is finished: the palette is for the word being typed.
  if (!text.starts_with('/') || contains_space(text)) return out;
  for (const auto& command : kSlashCommands) {
    // Matching is by prefix and keeps the table's order; a lone "/" fits every name that starts
    // with a slash.
    if (command.name.starts_with(text)) out.push_back(&command);
  }
  return out;
}

std::vector<std::string> checkpoint_restore_confirm_text(std::size_t files, std::size_t messages,
                                                         std::size_t kept) {
  std::vector<std::string> lines;
  // The first line is given even for zero files; the two below appear only when their count is not
  // zero.
  lines.push_back(fmt::format("Revert {} file{} to their state before this message", files,
                              files == 1 ? "" : "s"));
  if (messages != 0) {
    // Two messages give "Remove 2 later messages and everything the agent did after them".
    lines.push_back(fmt::format("Remove {} later message{} and everything the agent did after {}",
                                messages, messages == 1 ? "" : "s", messages == 1 ? "it" : "them"));
  }
  if (kept != 0) {
    lines.push_back(fmt::format("Keep {} file{} changed since the agent's edit as {} {}", kept,
                                kept == 1 ? "" : "s", kept == 1 ? "it" : "they",
                                kept == 1 ? "is" : "are"));
  }
  return lines;
}

std::pair<std::size_t, std::size_t> checkpoint_revert_counts(const CheckpointChanges& changes) {
  const auto kept = static_cast<std::size_t>(
      std::count_if(changes.files.begin(), changes.files.end(),
                    [](const CheckpointChanges::File& f) { return f.changed_since; }));
  // Kept files are a subset of all files, so the subtraction cannot wrap: five files with two
  // changed since give {3, 2}.
  return {changes.files.size() - kept, kept};
}

std::optional<CheckpointChanges> agent_last_checkpoint(const AgentPort& agent) {
  const auto newest = agent.last_checkpoint();
  if (!newest) return std::nullopt;
  return agent.checkpoint_changed_files(*newest);
}

std::optional<std::string> checkpoint_revert_body(const CheckpointChanges& changes) {
  // With no files there is nothing to confirm, so no text is made, even if later messages exist.
  if (changes.files.empty()) return std::nullopt;
  constexpr std::size_t kFilesNamed = 6;
  std::string body;
  const auto [reverted, kept] = checkpoint_revert_counts(changes);
  for (const std::string& line :
       checkpoint_restore_confirm_text(reverted, changes.later_messages, kept)) {
    if (!body.empty()) body += '\n';
    body += "\u2022 " + line;
  }
  body += "\n\n";
  for (std::size_t i = 0; i < changes.files.size() && i < kFilesNamed; ++i) {
    const CheckpointChanges::File& file = changes.files[i];
    // filename() is empty for a path that ends in a separator; the full path is shown then.
    const std::string name = std::filesystem::path(file.path).filename().string();
    if (i > 0) body += ", ";
    body += fmt::format("{} (+{}/-{}{})", name.empty() ? file.path : name, file.added, file.removed,
                        file.changed_since ? ", changed since: kept" : "");
  }
  if (changes.files.size() > kFilesNamed) {
    // With eight files, six are named and ", +2 more" follows.
    body += fmt::format(", +{} more", changes.files.size() - kFilesNamed);
  }
  // A file the agent created goes with the revert: the user is told before confirming.
  body += "\n\nFiles the agent created are deleted. This cannot be undone.";
  return body;
}

}  // namespace kelmora::terminal::view
