#include "workspace/project_sidebar/shell_quote.hpp"

#include <algorithm>
#include <string_view>

namespace kelmora::workspace::project_sidebar {

namespace {

using kelmora_shell_hooks::ShellKind;

bool bare_word(std::string_view word) {
  return !word.empty() && std::ranges::all_of(word, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '/' || c == '-';
  });
}

// In bash and zsh nothing is special between single quotes; a quote is closed, given
// escaped and reopened.
std::string posix_single_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// fish reads \' and \\ inside single quotes.
std::string fish_single_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// PowerShell ends a single-quoted string at any of its four single quote marks (the
// typographic ones too); each is doubled to stand for itself.
std::string powershell_single_quoted(std::string_view word) {
  static constexpr std::string_view kMarks[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  for (std::size_t i = 0; i < word.size();) {
    if (word[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool mark = false;
    for (std::string_view m : kMarks) {
      if (word.substr(i).starts_with(m)) {
        out += m;
        out += m;
        i += m.size();
        mark = true;
        break;
      }
    }
    if (!mark) out += word[i++];
  }
  return out + "'";
}

// nushell's single quotes have no escapes; a word holding one goes in a raw string whose
// closing delimiter it does not contain.
std::string nushell_quoted(std::string_view word) {
  if (word.find('\'') == std::string_view::npos) return "'" + std::string(word) + "'";
  std::string hashes = "#";
  while (word.find("'" + hashes) != std::string_view::npos) hashes += '#';
  return "r" + hashes + "'" + std::string(word) + "'" + hashes;
}

std::string quoted_word(std::string_view word, ShellKind kind) {
  if (bare_word(word)) return std::string(word);
  switch (kind) {
    case ShellKind::Fish:
      return fish_single_quoted(word);
    case ShellKind::PowerShell:
      return powershell_single_quoted(word);
    case ShellKind::Nushell:
      return nushell_quoted(word);
    case ShellKind::Bash:
    case ShellKind::Zsh:
    case ShellKind::Unknown:
      break;
  }
  return posix_single_quoted(word);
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
