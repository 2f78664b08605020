#pragma once

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The user's shell aliases, read from the shell itself, and their expansion as the
// first word of a command is typed.
namespace kelmora::console {

using ShellAliases = std::map<std::string, std::string, std::less<>>;

// How a shell prints its alias list: bash and sh print "alias name='value'", zsh
// prints "name='value'", fish prints "alias name 'value'".
enum class AliasFormat { Posix, Zsh, Fish };

AliasFormat alias_format_for_shell(std::string_view shell_path);

ShellAliases parse_alias_output(std::string_view output, AliasFormat format);

struct AliasLoadOptions {
  // The shell to ask; empty means $SHELL, else "/bin/sh".
  std::string shell;
  // A shell whose start-up files hang is stopped after this long.
  std::chrono::milliseconds timeout{5000};
};

// Runs the shell with "-i -c alias" and parses its answer. Blocks: call it off the
// UI thread (see load_shell_aliases_in_background). Every failure gives fewer or no
// aliases.
ShellAliases load_shell_aliases(const AliasLoadOptions& options = {});

// load_shell_aliases on a thread of its own; the future holds the result.
std::future<ShellAliases> load_shell_aliases_in_background(AliasLoadOptions options = {});

// The words a shell runs as a command besides the programs on PATH: its builtins and
// keywords, and the functions and aliases its start-up files define for the user.
using ShellWords = std::set<std::string, std::less<>>;

// One word per line of a shell's listing; blank lines and lines with blanks in them
// (messages of start-up files) are skipped.
ShellWords parse_shell_words(std::string_view listing);

// Asks bash, zsh or fish (as load_shell_aliases does) for those words. Blocks. Another
// shell, or one that fails or hangs, gives none.
ShellWords load_shell_words(const AliasLoadOptions& options);

// `text` with its first word replaced by that word's alias, or none.
std::optional<std::string> expand_alias(const ShellAliases& aliases, std::string_view text);

}  // namespace kelmora::console
