/*
 * Builds one command line from separate words, quoting each word by the rules of the given shell.
 * Words of plain ASCII characters pass unchanged; the rest go to the quoting function for that
 * shell, and an Unknown kind is quoted as POSIX.
 */
#include "workspace/project_sidebar/shell_quote.hpp"

#include <algorithm>
#include <string_view>

#include "kelmora_shell_hooks/quoting.hpp"

namespace kelmora::workspace::project_sidebar {

namespace {

using kelmora_shell_hooks::ShellKind;

// An empty word is not bare: unquoted, it would vanish from the command line and shift the later
// arguments.
bool bare_word(std::string_view word) {
  return !word.empty() && std::ranges::all_of(word, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '/' || c == '-';
  });
}

std::string quoted_word(std::string_view word, ShellKind kind) {
  if (bare_word(word)) return std::string(word);
  switch (kind) {
    case ShellKind::Fish:
      return kelmora_shell_hooks::quote_fish(word);
    case ShellKind::PowerShell:
      return kelmora_shell_hooks::quote_powershell(word);
    case ShellKind::Nushell:
      return kelmora_shell_hooks::quote_nushell(word);
    case ShellKind::Bash:
    case ShellKind::Zsh:
    case ShellKind::Unknown:
      break;
  }
  return kelmora_shell_hooks::quote_posix(word);
}

}  // namespace

std::string command_for_shell(std::span<const std::string> words, ShellKind kind) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += quoted_word(word, kind);
  }
  return out;
}

}  // namespace kelmora::workspace::project_sidebar
