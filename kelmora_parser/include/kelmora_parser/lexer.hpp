#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Cuts a command line as typed into tokens with byte spans and groups them into
// pipelines of simple commands. Nothing is expanded or unquoted: every token keeps
// its text and position, for colouring, completion and classification.
namespace kelmora_parser {

enum class TokenKind : std::uint8_t {
  Word,
  SingleQuoted,
  DoubleQuoted,
  Backtick,
  Pipe,
  Or,
  And,
  Semicolon,
  Newline,
  Whitespace,
  Comment,
  Background,
  RedirectOut,
  AppendOut,
  RedirectIn,
  RedirectErr,
  AppendErr,
  RedirectAll,
  SubstitutionStart,
  OpenParen,
  CloseParen,
};

struct Token {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  TokenKind kind = TokenKind::Word;
  friend bool operator==(const Token&, const Token&) = default;
};

struct WordSpan {
  std::string text;  // as typed, quotes included
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const WordSpan&, const WordSpan&) = default;
};

struct CommandSpan {
  // The last whitespace after the command's last word; absent when a word came last.
  std::optional<std::pair<std::size_t, std::size_t>> trailing_whitespace;
  std::vector<WordSpan> words;  // never empty
};

using Pipeline = std::vector<CommandSpan>;

struct CommandLineSpans {
  std::vector<Pipeline> pipelines;
};

enum class CommandStatus : std::uint8_t { Accepted = 0, Rejected = 1, NoCommand = 2 };

struct SimpleCommand {
  std::string name;  // empty without a command word
  std::size_t name_start = 0;
  std::size_t name_end = 0;
  std::vector<WordSpan> args;
  std::vector<WordSpan> assignments;
  CommandStatus status = CommandStatus::NoCommand;
};

// Tokens covering the whole input in order, without gaps or overlaps.
std::vector<Token> lex_command_line(std::string_view text);

// The token's text, with its span clamped to the input.
std::string_view token_text(const Token& token, std::string_view text);

// Pipelines of commands. Words are the word-like tokens; adjacent quoted and plain
// pieces with nothing between them form one word, as the shell reads them
// (FOO="a b" is one word), and so does an assignment with a command substitution as
// its value (B=$(pwd)).
CommandLineSpans parse_command_spans(std::string_view text);

// Leading NAME=value assignments, the command word and its arguments; `accepts`
// decides whether the command word is known.
SimpleCommand parse_simple_command(const CommandSpan& command,
                                   const std::function<bool(std::string_view)>& accepts);

// Whether `word` is a NAME=value assignment.
bool is_assignment(std::string_view word);

}  // namespace kelmora_parser
