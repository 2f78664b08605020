#pragma once

// How each shell quotes a path in a line of its own code.

#include <fmt/core.h>

#include <string>
#include <string_view>

namespace kelmora_shell_hooks::detail {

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

// PowerShell's single quotes: a quote inside is doubled.
inline std::string quote_powershell(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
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

}  // namespace kelmora_shell_hooks::detail
