#pragma once
// rich_input/ holds the rich input and its bar over an AI command-line agent in the terminal.

// The rich input: a second editor shown over an AI command-line agent that holds the
// terminal. What is typed there goes to the agent when submitted; a text beginning with
// "!" is a command for the side shell instead. These are its small pure rules.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/model/ai_cli.hpp"

namespace kelmora::terminal::view {

// The count of characters passed through to the program after a key moved it by
// `delta`; never below 0.
std::uint64_t next_proxy_count(std::uint64_t count, std::int32_t delta);

// Each path as UTF-8 text (an ill-formed byte shown as U+FFFD) between single quotes
// the way a shell reads them: a quote inside the path closes, escapes and reopens the
// quoting ('\''), so the path comes through whole.
std::vector<std::string> quoted_paths(const std::vector<std::filesystem::path>& paths);

// `paths` quoted and joined by one blank, as they are added to the rich input.
std::string rich_input_paths(const std::vector<std::filesystem::path>& paths);

// How long after the submitted text the carriage return that submits it follows: codex
// and ollama take it at once, the others need the pasted text to settle first.
std::chrono::milliseconds rich_submit_return_delay(model::AiCliKind kind);

// The command after a leading "!" of a trimmed rich-input text, trimmed; none when the
// text is not a side-shell command.
std::optional<std::string> side_shell_command(std::string_view text);

// The prefix the rich input's text gives its up-arrow pop-up: trimmed, after the "!".
std::string rich_history_prefix(std::string_view rich_text);

// The up-arrow pop-up's rows for the rich input: the pane's commands (oldest first in
// `history`) newest first, trimmed, without "clear", "cls" and repeats; with a typed
// prefix (after the "!" of the rich input's text) only the commands beginning with it.
std::vector<std::string> rich_history_candidates(const std::vector<std::string>& history,
                                                 std::string_view rich_text);

}  // namespace kelmora::terminal::view
