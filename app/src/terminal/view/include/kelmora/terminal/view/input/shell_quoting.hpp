#pragma once

// Folder names written into a command line the pane types for the user ("cd" into a
// folder of the folder menu or of a directory listing). Names come from the disk or from
// program output, so each shell gets a form it reads back as exactly that name, with no
// expansion, substitution or second command, whatever the name holds.

#include <string>
#include <string_view>

#include "console/fs_suggest.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"

namespace kelmora::terminal::view {

using kelmora_shell_hooks::ShellKind;

// `text` as one word of a `kind` command line. POSIX shells (and unknown ones) get single
// quotes, or $'...' when the text holds control characters; fish gets single quotes with
// \\ and \' and control characters as \xHH outside them; PowerShell gets single quotes
// with every single-quote character doubled and control characters as [char] codes;
// nushell gets a double-quoted string with escapes.
std::string quote_for_shell(std::string_view text, ShellKind kind);

// How `kind` reads the quotes of a word typed into the input.
console::QuoteRules quote_rules_for(ShellKind kind);

// The line that changes `kind`'s directory to `path` ("cd " and the quoted path; PowerShell
// takes it literally, without wildcards). A path starting with '-' is written as ./-...
// so that no shell reads it as an option.
std::string cd_command_line(std::string_view path, ShellKind kind);

}  // namespace kelmora::terminal::view
