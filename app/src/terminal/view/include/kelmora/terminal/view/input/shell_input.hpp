#pragma once

// What the terminal view writes to a pane's shell and how it reads the command lines it
// submitted: the byte layout of a submitted command and of pasted text, the quoting of a
// path for a command line, and the small readings of past command lines.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::terminal::view {

// Ctrl-U (the shell discards what was typed at its own prompt), then the text's lines
// (CR LF, LF and a lone CR all end a line) each ended by one CR.
std::string encode_shell_command(std::string_view text);

// The line still unfinished once `bytes` followed the keys `held` sent to a running
// command: what comes after the last line end (CR or LF) of them together. Keys that end
// in a line end leave nothing for the shell's next prompt to hold.
std::string unfinished_line(std::string held, std::string_view bytes);

// Pasted text with every line ending turned into one CR. Control characters other than
// tab and line endings are dropped first, so pasted text can neither end a bracketed paste
// early nor send escape sequences of its own. With bracketed paste (bit 0x200 of `modes`)
// the text is wrapped in ESC [200~ and ESC [201~.
inline constexpr std::uint32_t kBracketedPasteMode = 0x200;
std::string encode_paste(std::string_view text, std::uint32_t modes);

// The text Alt+. inserts after `last_command`: a blank and its last whitespace-separated
// word without the dashes it begins with (an option's name); none without a word.
std::optional<std::string> last_argument_insertion(std::string_view last_command);

// The directory a submitted "cd <target>" will visit, for the suggestion engine: the
// trimmed target itself when it begins with '~' or '/', else joined onto `cwd`; none for
// any other line or a blank target. Nothing is checked on disk.
std::optional<std::filesystem::path> cd_visit_path(std::string_view command,
                                                   const std::filesystem::path& cwd);

// The main input's type: where a submission goes and whether detection may change it.
struct InputType {
  bool agent = false;
  bool locked = false;
  friend bool operator==(const InputType&, const InputType&) = default;
};
// Unlocked: locked in the same type; locked agent: unlocked shell; locked shell: locked
// agent.
InputType toggle_input_type_lock(InputType type);
// "/agent" and "/shell", exactly, switch and lock the type; any other text gives none.
std::optional<InputType> slash_input_switch(std::string_view text);
inline constexpr std::string_view kRichInputPlaceholder =
    "Enter your prompt, or ! to run a shell command...";
inline constexpr std::string_view kFilterPlaceholder = "Filter output\u2026";

// "Ask Kelmora…" in agent mode, "Ask AI or run a command" in shell mode.
std::string_view input_placeholder(bool agent);

// The text without the ASCII white space around it.
std::string_view trim(std::string_view text);

// The text after its last Unicode scalar value is removed (a search query's backspace).
std::string drop_last_character(std::string_view text);

}  // namespace kelmora::terminal::view
