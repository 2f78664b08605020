/*
 * Encodes typed and pasted text as bytes for a shell and works out small facts about the input
 * line, such as where a cd leads or which input type comes next. Both encoders first bring line
 * ends to LF and then write each one as CR, the byte the Enter key sends. Nothing here keeps
 * state: results depend on the arguments alone.
 */
#include "kelmora/terminal/view/input/shell_input.hpp"

#include <cctype>

#include "console/history_search.hpp"

namespace kelmora::terminal::view {
namespace {

// CR LF and lone CRs become LF.
std::string normalise_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair, so "a\r\nb" gives one line end, not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_blank(char c) {
  // The cast is needed because isspace is undefined for negative values, which UTF-8 bytes can be
  // as plain char.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// The result is a view into the caller's buffer and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string encode_shell_command(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  // Ctrl+U, which shell line editors commonly bind to erasing typed input, goes first: "a\nb"
  // becomes Ctrl+U, "a", CR, "b", CR.
  out += '\x15';
  for (char c : normalise_line_endings(text)) out += c == '\n' ? '\r' : c;
  out += '\r';
  return out;
}

std::string unfinished_line(std::string held, std::string_view bytes) {
  // Only what follows the last line end is still unfinished: held "ec" with "ho\rls" gives "ls",
  // while "ec" with "ho" gives "echo".
  const std::size_t end = bytes.find_last_of("\r\n");
  if (end != std::string_view::npos) return std::string(bytes.substr(end + 1));
  held += bytes;
  return held;
}

std::string encode_paste(std::string_view text, std::uint32_t modes) {
  std::string body;
  body.reserve(text.size());
  for (char c : normalise_line_endings(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      body += '\r';
    } else if (byte >= 0x20 || c == '\t') {
      // Other control bytes are dropped, ESC among them, so the text cannot carry the end marker
      // added below.
      body += c;
    }
  }
  if ((modes & kBracketedPasteMode) == 0) return body;
  return "\x1b[200~" + body + "\x1b[201~";
}

std::optional<std::string> last_argument_insertion(std::string_view last_command) {
  auto word = console::last_argument(last_command);
  if (!word) return std::nullopt;
  return " " + *word;
}

std::optional<std::filesystem::path> cd_visit_path(std::string_view command,
                                                   const std::filesystem::path& cwd) {
  if (!command.starts_with("cd ")) return std::nullopt;
  const std::string_view target = trim(command.substr(3));
  if (target.empty()) return std::nullopt;
  if (target.front() == '~' || target.front() == '/') return std::filesystem::path(target);
  return cwd / target;
}

InputType toggle_input_type_lock(InputType type) {
  // Repeated calls cycle: unlocked shell, locked shell, locked agent, unlocked shell. An unlocked
  // agent is locked first.
  if (!type.locked) return {type.agent, true};
  if (type.agent) return {false, false};
  return {true, true};
}

std::optional<InputType> slash_input_switch(std::string_view text) {
  if (text == "/agent") return InputType{true, true};
  if (text == "/shell") return InputType{false, true};
  return std::nullopt;
}

std::string_view input_placeholder(bool agent) {
  return agent ? "Ask Kelmora\u2026" : "Ask AI or run a command";
}

std::string drop_last_character(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    --end;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop walks back to its first
    // byte: "é" loses both bytes.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) break;
  }
  return std::string(text.substr(0, end));
}

}  // namespace kelmora::terminal::view
