#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace kelmora_common::testing {

// Whether a program named `name` (as the kernel names it, up to 15 bytes) runs as a child of
// a child of this process: a command of a shell this process started. Once it runs, its
// shell has given it the terminal, so what a test writes to the terminal reaches it; before,
// the shell's line editor may read it as a plain byte.
bool shell_child_runs(std::string_view name);

// Runs `check` in a child process as a user whom file modes bind (root reads and writes any
// file): under root the child becomes the user nobody (65534), to whom `tree` is handed
// first. Answers the child's exit status; 98 when `tree` could not be handed over, 90 when
// the child could not become that user, 99 when it did not exit.
int run_as_plain_user(const std::filesystem::path& tree, const std::function<int()>& check);

}  // namespace kelmora_common::testing
