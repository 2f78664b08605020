/*
 * Quotes a text as a single argument for a given shell and builds the command line that changes
 * directory. quote_for_shell picks the quoter by ShellKind, and bash, zsh and unknown kinds share
 * the POSIX one. Every quoter keeps control bytes out of its output in raw form, writing them as
 * escapes or character codes in that shell's own syntax. cd_command_line adjusts the path first
 * and quotes it last.
 */
#include "kelmora/terminal/view/input/shell_quoting.hpp"

#include <fmt/format.h>

#include "kelmora_shell_hooks/quoting.hpp"

namespace kelmora::terminal::view {
namespace {

bool is_control_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    if (is_control_byte(c)) return true;
  }
  return false;
}

std::string posix_quote(std::string_view text) {
  if (!has_control_byte(text)) return kelmora_shell_hooks::quote_posix(text);
  // ANSI-C quoting (bash and zsh): a control byte typed raw would end the line or edit it.
  // '!' is written as an escape too, so an interactive shell's history expansion never
  // sees it.
  std::string out = "$'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (is_control_byte(c) || c == '!') {
      // Two digits are written even for small values, so a digit that follows in the text is not
      // read as part of the escape.
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Adjacent pieces join into one word: "a\nb" becomes 'a'\x0a'b'.
std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (is_control_byte(c)) {
      // Escapes are read only outside quotes: close, write the byte's escape, reopen.
      out += fmt::format("'\\x{:02x}'", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// PowerShell reads the typographic single quotes U+2018 to U+201B as quotes too.
bool powershell_quote_at(std::string_view text, std::size_t i) {
  // U+2018 to U+201B are the bytes E2 80 98 to E2 80 9B. The size check keeps text[i + 2] in
  // range.
  return text.substr(i, 2) == "\xe2\x80" && i + 2 < text.size() &&
         static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(text[i + 2]) <= 0x9b;
}

// Control bytes split the text into quoted pieces joined by +: "a\nb" becomes ('a' + [char]10 +
// 'b'). Flushing before each code makes the first operand a string, if only an empty one, so +
// concatenates instead of adding numbers.
std::string powershell_quote(std::string_view text) {
  std::string out = "(";
  std::string part = "'";
  bool first = true;
  const auto flush = [&] {
    part += '\'';
    if (!first) out += " + ";
    out += part;
    first = false;
    part = "'";
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      part += "''";
    } else if (powershell_quote_at(text, i)) {
      // The three-byte quote is written twice, which PowerShell reads as one literal quote. The
      // loop's own step then passes its last byte.
      part.append(text.substr(i, 3));
      part.append(text.substr(i, 3));
      i += 2;
    } else if (is_control_byte(c)) {
      flush();
      out += fmt::format(" + [char]{}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      part += c;
    }
  }
  flush();
  out += ')';
  // A plain name needs no parentheses.
  if (out.starts_with("('") && out.find("' + ") == std::string::npos &&
      out.find("+ [char]") == std::string::npos) {
    return out.substr(1, out.size() - 2);
  }
  return out;
}

std::string nushell_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (is_control_byte(c)) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

console::QuoteRules quote_rules_for(ShellKind kind) {
  return kind == ShellKind::Fish ? console::QuoteRules::Fish : console::QuoteRules::Posix;
}

std::string quote_for_shell(std::string_view text, ShellKind kind) {
  switch (kind) {
    case ShellKind::Fish:
      return fish_quote(text);
    case ShellKind::PowerShell:
      return powershell_quote(text);
    case ShellKind::Nushell:
      return nushell_quote(text);
    case ShellKind::Bash:
    case ShellKind::Zsh:
    case ShellKind::Unknown:
      break;
  }
  return posix_quote(text);
}

std::string cd_command_line(std::string_view path, ShellKind kind) {
  std::string target(path);
  // A leading dash would be read as an option, or as the previous directory for a lone "-": "-old"
  // becomes "./-old".
  if (target.starts_with('-')) target = "./" + target;
  if (kind == ShellKind::PowerShell) {
    // With -LiteralPath, characters such as [ and * in the path are not taken as wildcards.
    return "Set-Location -LiteralPath " + quote_for_shell(target, kind);
  }
  return "cd " + quote_for_shell(target, kind);
}

}  // namespace kelmora::terminal::view
