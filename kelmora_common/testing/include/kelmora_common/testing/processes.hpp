#pragma once

#include <string_view>

namespace kelmora_common::testing {

// Whether a program named `name` (as the kernel names it, up to 15 bytes) runs as a child of
// a child of this process: a command of a shell this process started. Once it runs, its
// shell has given it the terminal, so what a test writes to the terminal reaches it; before,
// the shell's line editor may read it as a plain byte.
bool shell_child_runs(std::string_view name);

}  // namespace kelmora_common::testing
