/*
 * Turns a typed command line into tokens, then words, commands and pipelines, without ever failing
 * on unfinished input. lex_command_line calls scan again and again, each token starting where the
 * last one ended. parse_command_spans walks those tokens, growing the last word or starting a new
 * one, and closes commands and pipelines at the separators. parse_simple_command then splits the
 * words of one command. No state is kept between calls.
 */
#include "kelmora_parser/lexer.hpp"

#include <algorithm>

namespace kelmora_parser {
namespace {

// Tells whether the byte at `i`, which must be inside the input, ends a plain word. A '$' does so
// only before '(': in $HOME$(x) the word runs through HOME and stops at the second '$'.
bool is_word_stop(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case '#':
    case '&':
    case '\'':
    case '(':
    case ')':
    case ';':
    case '<':
    case '>':
    case '`':
    case '|':
      return true;
    case '$':
      return i + 1 < s.size() && s[i + 1] == '(';
    default:
      return false;
  }
}

bool at(std::string_view s, std::size_t i, char c) {
  return i < s.size() && s[i] == c;
}

// Scans one token starting at `i` and returns its end and kind.
std::pair<std::size_t, TokenKind> scan(std::string_view s, std::size_t i) {
  // `i` must be inside the input. The returned end is always greater than `i`, and the loop in
  // lex_command_line relies on that to finish.
  const char c = s[i];
  switch (c) {
    case ' ':
    case '\t': {
      std::size_t j = i;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      return {j, TokenKind::Whitespace};
    }
    case '\n':
      return {i + 1, TokenKind::Newline};
    case '\r':
      return {at(s, i + 1, '\n') ? i + 2 : i + 1, TokenKind::Newline};
    case '"':
    case '\'':
    case '`': {
      // A backslash skips the next byte in all three quote kinds, single quotes included, so
      // 'it\'s' is one token of seven bytes.
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != c) j += s[j] == '\\' ? 2 : 1;
      // Takes in the closing quote, or stops at the end of the input when there is none: for "ab
      // without its closing quote, j is 3 and min(4, 3) gives 3.
      j = std::min(j + 1, s.size());
      return {j, c == '"'    ? TokenKind::DoubleQuoted
                 : c == '\'' ? TokenKind::SingleQuoted
                             : TokenKind::Backtick};
    }
    case '#': {
      // The line break is left out, so it becomes a Newline token of its own.
      std::size_t j = s.find('\n', i);
      return {j == std::string_view::npos ? s.size() : j, TokenKind::Comment};
    }
    case '&':
      if (at(s, i + 1, '>')) return {i + 2, TokenKind::RedirectAll};
      if (at(s, i + 1, '&')) return {i + 2, TokenKind::And};
      return {i + 1, TokenKind::Background};
    case '|':
      if (at(s, i + 1, '|')) return {i + 2, TokenKind::Or};
      return {i + 1, TokenKind::Pipe};
    case '>':
      if (at(s, i + 1, '>')) return {i + 2, TokenKind::AppendOut};
      return {i + 1, TokenKind::RedirectOut};
    case '<':
      return {i + 1, TokenKind::RedirectIn};
    case ';':
      return {i + 1, TokenKind::Semicolon};
    case '(':
      return {i + 1, TokenKind::OpenParen};
    case ')':
      return {i + 1, TokenKind::CloseParen};
    case '$':
      if (at(s, i + 1, '(')) return {i + 2, TokenKind::SubstitutionStart};
      break;
    case '2':
      // Reached only when the 2 starts a token. In a2>b the word scan has already taken the 2,
      // which leaves a plain RedirectOut.
      if (at(s, i + 1, '>')) {
        return at(s, i + 2, '>') ? std::pair{i + 3, TokenKind::AppendErr}
                                 : std::pair{i + 2, TokenKind::RedirectErr};
      }
      break;
    case '\\':
      // An escaped line break separates words when it starts a token; inside a word, the loop
      // below skips over it and the word goes on.
      if (at(s, i + 1, '\n')) return {i + 2, TokenKind::Whitespace};
      break;
    default:
      break;
  }
  // A word: the first byte always belongs to it (even '$' or '2').
  std::size_t j = i;
  bool first = true;
  while (j < s.size() && (first || !is_word_stop(s, j))) {
    first = false;
    j += s[j] == '\\' ? 2 : 1;
  }
  return {std::min(j, s.size()), TokenKind::Word};
}

bool word_like(TokenKind k) {
  return k == TokenKind::Word || k == TokenKind::SingleQuoted || k == TokenKind::DoubleQuoted ||
         k == TokenKind::Backtick;
}

// Wider than word_like: redirects and parentheses are also stored among a command's words, but as
// entries of their own, so `cat <in` gives cat, < and in.
bool becomes_word(TokenKind k) {
  switch (k) {
    case TokenKind::Word:
    case TokenKind::SingleQuoted:
    case TokenKind::DoubleQuoted:
    case TokenKind::Backtick:
    case TokenKind::RedirectOut:
    case TokenKind::AppendOut:
    case TokenKind::RedirectIn:
    case TokenKind::RedirectErr:
    case TokenKind::AppendErr:
    case TokenKind::RedirectAll:
    case TokenKind::SubstitutionStart:
    case TokenKind::OpenParen:
    case TokenKind::CloseParen:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<Token> lex_command_line(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    auto [end, kind] = scan(text, i);
    tokens.push_back({i, end, kind});
    i = end;
  }
  return tokens;
}

std::string_view token_text(const Token& token, std::string_view text) {
  std::size_t end = std::min(token.end, text.size());
  // Clamped to `end` rather than to the text size, so the subtraction can't wrap even for a token
  // that lies wholly past the input.
  std::size_t start = std::min(token.start, end);
  return text.substr(start, end - start);
}

CommandLineSpans parse_command_spans(std::string_view text) {
  CommandLineSpans out;
  CommandSpan command;
  Pipeline pipeline;
  // Whether the last word may still grow: a word-like token directly followed by
  // another one is a single shell word.
  bool joinable = false;

  auto flush_command = [&] {
    // A command without words is dropped, so stray operators leave no empty entries behind.
    if (!command.words.empty()) pipeline.push_back(std::move(command));
    command = CommandSpan{};
    // `joinable` may be true only while the command has a word, because the loop reads
    // words.back() on the strength of it.
    joinable = false;
  };
  auto flush_pipeline = [&] {
    flush_command();
    if (!pipeline.empty()) out.pipelines.push_back(std::move(pipeline));
    pipeline = Pipeline{};
  };

  const std::vector<Token> tokens = lex_command_line(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // An assignment's value may be a command substitution: B=$(pwd) make runs make,
    // so the whole $( ... ) belongs to the assignment word.
    if (t.kind == TokenKind::SubstitutionStart && joinable && command.words.back().end == t.start &&
        is_assignment(command.words.back().text)) {
      WordSpan& word = command.words.back();
      // Depth counts plain parentheses as well as substitutions. For B=$(dirname $(pwd)) it goes
      // 1, 2, 1, 0, and the word ends at the second closing parenthesis.
      int depth = 0;
      std::size_t j = i;
      for (; j < tokens.size(); ++j) {
        const TokenKind k = tokens[j].kind;
        if (k == TokenKind::SubstitutionStart || k == TokenKind::OpenParen) ++depth;
        if (k == TokenKind::CloseParen && --depth == 0) break;
      }
      // Without a closing parenthesis j runs off the list, and the word takes in the rest of the
      // input.
      const std::size_t last = std::min(j, tokens.size() - 1);
      word.end = tokens[last].end;
      // Cut from the input again rather than appended, since the tokens passed over may include
      // whitespace and operators. A pipe in there doesn't split the command.
      word.text = std::string(text.substr(word.start, word.end - word.start));
      command.trailing_whitespace.reset();
      // `joinable` stays true here, so a piece that touches the parenthesis still joins:
      // B=$(pwd)/x is one word.
      i = last;
      continue;
    }
    if (becomes_word(t.kind)) {
      std::string_view piece = token_text(t, text);
      if (joinable && word_like(t.kind) && command.words.back().end == t.start) {
        command.words.back().text.append(piece);
        command.words.back().end = t.end;
      } else {
        command.words.push_back({std::string(piece), t.start, t.end});
      }
      command.trailing_whitespace.reset();
      // After a redirect or parenthesis the next piece starts a new word, even with nothing
      // between them.
      joinable = word_like(t.kind);
      continue;
    }
    joinable = false;
    switch (t.kind) {
      case TokenKind::Whitespace:
        // Whitespace before the first word is noted here too, but the next word clears it.
        command.trailing_whitespace = std::pair{t.start, t.end};
        break;
      case TokenKind::Pipe:
        flush_command();
        break;
      default:  // Or, And, Semicolon, Background, Newline, Comment
        flush_pipeline();
        break;
    }
  }
  flush_pipeline();
  return out;
}

// Only the part before the first '=' is checked, so the value may be empty or hold more '=' signs.
// Letters are compared as ASCII, independent of the locale, and the test for eq == 0 keeps name[0]
// valid.
bool is_assignment(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  auto name = word.substr(0, eq);
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!(name[0] == '_' || letter(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return c == '_' || letter(c) || (c >= '0' && c <= '9'); });
}

SimpleCommand parse_simple_command(const CommandSpan& command,
                                   const std::function<bool(std::string_view)>& accepts) {
  SimpleCommand out;
  bool named = false;
  // The first word that isn't an assignment becomes the name, whatever it is, even "(" or ">".
  // Everything after it is an argument, including words such as X=y.
  for (const WordSpan& w : command.words) {
    if (named) {
      out.args.push_back(w);
    } else if (is_assignment(w.text)) {
      out.assignments.push_back(w);
    } else {
      named = true;
      out.name = w.text;
      out.name_start = w.start;
      out.name_end = w.end;
      // An empty `accepts` gives Rejected instead of throwing when called.
      out.status = accepts && accepts(w.text) ? CommandStatus::Accepted : CommandStatus::Rejected;
    }
  }
  // With assignments alone the name stays empty and the status NoCommand, but the span points at
  // the first assignment: FOO=1 gives 0 to 5.
  if (!named && !out.assignments.empty()) {
    out.name_start = out.assignments.front().start;
    out.name_end = out.assignments.front().end;
  }
  return out;
}

}  // namespace kelmora_parser
