#pragma once

// A command given as the words its program must receive, written as the text a shell of
// the given kind reads back into exactly those words: nothing in a word expands,
// substitutes, globs or ends the command.

#include <span>
#include <string>

#include "kelmora_shell_hooks/shell_hooks.hpp"

namespace kelmora::workspace::project_sidebar {

// Words of letters, digits and "_./-" stay bare; every other word is quoted in the
// shell's own single-quote form (an unknown shell is taken for a POSIX one). The words
// must hold no control characters: typed into a terminal those act as keys.
std::string command_for_shell(std::span<const std::string> words,
                              kelmora_shell_hooks::ShellKind kind);

}  // namespace kelmora::workspace::project_sidebar
