#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelmora_shell_hooks {

// The start files (name, text) of a zsh whose ZDOTDIR is its hook folder: they run the
// user's own start files, then load the hooks from the same folder.
std::vector<std::pair<std::string, std::string>> zsh_start_files();

}  // namespace kelmora_shell_hooks
