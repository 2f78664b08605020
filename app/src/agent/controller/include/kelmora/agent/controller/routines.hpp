#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small stateless routines that the account page, the commit-message context and the
// command input's path suggestions call; none touches a conversation.
namespace kelmora::agent::controller {

// "label  ·  resets Mar 4, 3:05 PM" in local time; the label alone for a reset time of
// 0 or below; "label  ·  resets " when the time cannot be shown as a date.
std::string allowance_reset_line(std::string_view label, std::int64_t resets_at_unix_s);

struct StagedFile {
  std::filesystem::path path;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
};

// "main.rs (+12/-3)" for each of the first `limit` files, in order.
std::vector<std::string> staged_file_summaries(const std::vector<StagedFile>& files,
                                               std::size_t limit);

struct FsCompletionEntry {
  std::string name;
  std::string path;
  std::optional<std::string> description;  // never set here
  float score = 0;
  bool is_dir = false;
  std::uint8_t match_kind = 0;  // the matcher's kind, as its byte value
};

// One entry of a directory read for the path suggestions, or none when it is not
// offered: a hidden name unless the typed text starts with ".", or a name that does not
// match. A symbolic link to a directory is not a directory here.
std::optional<FsCompletionEntry> fs_completion_entry(std::string_view typed,
                                                     const std::filesystem::directory_entry& entry);

}  // namespace kelmora::agent::controller
