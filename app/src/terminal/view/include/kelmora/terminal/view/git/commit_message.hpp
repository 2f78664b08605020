#pragma once

// What the git panel's Generate button sends to the model: the staged diff of the files
// the user ticked (those that look like secrets left out), the repository's commitlint
// rules when it has any, and the instructions around them. The model call itself is the
// pane's `CommitMessageWriter`, which the program builds over its agent backend.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora::terminal::view {

// Environment files, private keys, key stores and credential files: their content is
// never sent to the model.
bool looks_like_secret(std::string_view path);

struct CommitMessageFiles {
  std::vector<std::string> sent;      // in the given order
  std::vector<std::string> left_out;  // looked like secrets
};
CommitMessageFiles commit_message_files(const std::vector<std::string>& files);

inline constexpr std::size_t kCommitDiffLimit = 12000;

// The diff cut to its first `kCommitDiffLimit` bytes (never inside a character) with a
// truncation line; whole when it fits.
std::string limit_commit_diff(std::string diff);

// "# commitlint config (<file>)\n" and the first commitlint file of `root` that reads as
// UTF-8, else package.json's "commitlint" member as sorted, indented JSON; none when the
// repository has no rules.
std::optional<std::string> commitlint_rules(const std::filesystem::path& root);

// The user message of the request: the rules (or the Conventional Commits ones), the
// diff (or, when it is empty, the list of files) and the instructions.
std::string commit_message_prompt(const std::optional<std::string>& rules, std::string_view diff,
                                  const std::vector<std::string>& files);

extern const std::string_view kCommitMessageSystem;

// What the model is sent for `files` of the repository at `root`: those files are staged,
// each in turn, and their staged changes only are sent, with the repository's rules.
struct CommitMessageRequest {
  std::string system;
  std::string prompt;
};
kelmora_common::Result<CommitMessageRequest> commit_message_request(
    const std::filesystem::path& root, const std::vector<std::string>& files);

// Writes a commit message for the staged `files` of the repository at `root`, on a worker
// thread: the message, or why none could be written.
using CommitMessageWriter = std::function<kelmora_common::Result<std::string>(
    const std::filesystem::path& root, const std::vector<std::string>& files)>;

}  // namespace kelmora::terminal::view
