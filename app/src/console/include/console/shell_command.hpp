#pragma once

#include <array>
#include <string_view>

namespace kelmora::console {

// Words that always read as a command, whatever the catalogue knows (exact case).
inline constexpr std::array<std::string_view, 21> kShellCommandWords = {
    "cd",    "echo",  "exit",    "history", "clear", "source", "export",
    "unset", "alias", "unalias", "type",    "which", "jobs",   "fg",
    "bg",    "kill",  "sh",      "bash",    "zsh",   "sudo",   "nohup"};

// Whether `text` reads as a shell command rather than a request in plain language,
// judged from its first command word alone (leading NAME=value assignments skipped):
// a path or script name, one of the words above, a command of the built-in table or
// a program on the search path. Runs on every render of the input, so it looks at
// nothing but that word and the shared command sets.
bool looks_like_shell_command(std::string_view text);

}  // namespace kelmora::console
