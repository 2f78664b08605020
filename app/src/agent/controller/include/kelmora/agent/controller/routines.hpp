#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Small stateless routines that the account page and the commit-message context call;
// none touches a conversation.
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

}  // namespace kelmora::agent::controller
