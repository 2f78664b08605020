#pragma once

// How each shell quotes a path in a line of its own code.

#include <fmt/core.h>

#include <string>
#include <string_view>

namespace kelmora_shell_hooks {

// Single quotes for POSIX shells: a quote inside becomes '\''.
inline std::string quote_posix(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// fish's single quotes know two escapes: \' and \\.
inline std::string quote_fish(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// PowerShell ends a single-quoted string at any of its four single quote marks (the
// typographic ones too); each is doubled to stand for itself.
inline std::string quote_powershell(std::string_view text) {
  static constexpr std::string_view kMarks[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool mark = false;
    for (std::string_view m : kMarks) {
      if (text.substr(i).starts_with(m)) {
        out += m;
        out += m;
        i += m.size();
        mark = true;
        break;
      }
    }
    if (!mark) out += text[i++];
  }
  return out + "'";
}

// nushell's single-quoted strings have no escapes; a raw string takes any text that does
// not contain its closing delimiter.
inline std::string quote_nushell(std::string_view text) {
  if (text.find('\'') == std::string_view::npos) return fmt::format("'{}'", text);
  std::string hashes = "#";
  while (text.find("'" + hashes) != std::string_view::npos) hashes += '#';
  return fmt::format("r{0}'{1}'{0}", hashes, text);
}

}  // namespace kelmora_shell_hooks
