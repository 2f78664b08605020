/*
 * Decides whether a typed line goes to the shell or to the agent. classify_text runs an ordered
 * chain of tests in which the first match wins, so moving a test changes results. classify_input
 * trims the text, classifies it, and for longer unfinished lines classifies it again without the
 * last word; it then weighs the verdicts against the current mode, so that weak evidence does not
 * pull the user out of agent mode. is_conversational is a separate test that uses neither context
 * nor verdicts.
 */
#include "kelmora/agent/input_classifier/input_classifier.hpp"

#include <algorithm>

#include "heuristic.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_parser/lexer.hpp"
#include "word_lists.hpp"

namespace kelmora::agent::input_classifier {
namespace {

using namespace heuristic;

constexpr ClassifierVerdict agent(int strength) {
  return {true, strength};
}
constexpr ClassifierVerdict shell(int strength) {
  return {false, strength};
}

// The command word after NAME=value assignments, as the shell reads the line.
std::string command_word_after_assignments(std::string_view text) {
  const auto spans = kelmora_parser::parse_command_spans(text);
  // Both levels are checked because front() on an empty container is undefined. The empty result
  // makes classify_text keep the first word as typed.
  if (spans.pipelines.empty() || spans.pipelines.front().empty()) return {};
  const auto simple = kelmora_parser::parse_simple_command(spans.pipelines.front().front(),
                                                           [](std::string_view) { return true; });
  return simple.name;
}

bool is_starter_prefix(std::string_view word) {
  return std::any_of(kAgentStarterWords.begin(), kAgentStarterWords.end(),
                     [&](std::string_view entry) {
                       // Only a strictly longer entry counts, so "ex" matches through "explain"
                       // while "explain" itself does not.
                       return word.size() < entry.size() && entry.starts_with(word);
                     });
}

// Leaving agent mode takes a shell verdict of strength 2, while leaving shell mode takes any agent
// verdict with strength above 0. The cast works because kShell is 0 and kAgent is 1.
int decide_from_full(const ClassifierVerdict& full, int current_mode) {
  if (static_cast<int>(full.is_agent) == current_mode) return current_mode;
  if (current_mode == kAgent) return full.strength == 2 ? kShell : kAgent;
  return full.strength != 0 ? kAgent : kShell;
}

}  // namespace

// `input` must already be in ASCII lower case, since only the entries are lowered here. Blank
// entries are skipped but still use up one of the 30 places.
bool matches_recent_history(std::string_view input, const std::vector<std::string>& history) {
  std::size_t seen = 0;
  for (auto it = history.rbegin(); it != history.rend() && seen < 30; ++it, ++seen) {
    const auto entry = ascii_lower(heuristic::trim(*it));
    if (entry.empty()) continue;
    if (entry.size() >= input.size() && entry.starts_with(input)) return true;
    // Allows a recent command plus up to two more bytes: after "ls", "ls -" matches (4 bytes
    // against a limit of 4) and "ls -l" does not.
    if (input.starts_with(entry) && input.size() <= entry.size() + 2) return true;
  }
  return false;
}

bool is_identifier_like(std::string_view word) {
  // all_of holds for an empty range, so the empty word needs its own answer.
  if (word.empty()) return false;
  const std::u32string_view extra = U"-./_~";
  const auto chars = decode(word);
  return std::all_of(chars.begin(), chars.end(), [&](char32_t c) {
    return is_alnum_char(c) || extra.find(c) != std::u32string_view::npos;
  });
}

bool has_shell_syntax(std::string_view text) {
  using kelmora_parser::TokenKind;
  for (const auto& token : kelmora_parser::lex_command_line(text)) {
    switch (token.kind) {
      case TokenKind::Pipe:
      case TokenKind::Or:
      case TokenKind::And:
      case TokenKind::Semicolon:
      case TokenKind::Background:
      case TokenKind::RedirectOut:
      case TokenKind::AppendOut:
      case TokenKind::RedirectIn:
      case TokenKind::RedirectErr:
      case TokenKind::AppendErr:
      case TokenKind::RedirectAll:
        return true;
      default:
        break;
    }
  }
  // A long option counts only after a space, as in "git log --oneline". The tests below catch
  // paths at the start, such as "/usr/bin", but not a slash followed by a space.
  if (text.find(" --") != std::string_view::npos) return true;
  if (text == "/" || text.starts_with("./") || text.starts_with("../")) return true;
  return text.size() > 1 && text[0] == '/' && text[1] != ' ';
}

bool has_function_words(const std::vector<std::string_view>& rest) {
  // Options must be ruled out first: strip_and_lower turns "-a" into "a", which is in
  // kFunctionWords.
  if (std::any_of(rest.begin(), rest.end(), [](auto w) { return w.starts_with('-'); })) {
    return false;
  }
  return std::any_of(rest.begin(), rest.end(),
                     [](auto w) { return contains(kFunctionWords, strip_and_lower(w, false)); });
}

bool is_english_make_or_find(std::string_view lower_first,
                             const std::vector<std::string_view>& words) {
  if ((lower_first != "make" && lower_first != "find") || words.size() < 3) return false;
  std::size_t alphabetic = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (std::all_of(words[i].begin(), words[i].end(),
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) {
      ++alphabetic;
    }
  }
  // The first word is left out of the share. "find failing tests" has 2 of 2 alphabetic words and
  // passes; "find . -name foo" has 1 of 3 and fails.
  return static_cast<double>(alphabetic) >= 0.6 * static_cast<double>(words.size() - 1);
}

bool ends_with_bang_or_period(std::string_view text) {
  return text.ends_with('!') || text.ends_with('.');
}

bool reads_as_request(std::string_view text, const std::vector<std::string_view>& words) {
  // A question mark or a contraction settles the matter before any sign of a command line is
  // looked for.
  if (text.ends_with('?')) return true;
  if (std::any_of(words.begin(), words.end(),
                  [](auto w) { return contains(kContractions, strip_and_lower(w, true)); })) {
    return true;
  }
  if (words.empty()) return false;
  if (is_english_make_or_find(lower(words.front()), words)) return true;
  bool sentence = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    // A trailing full stop or comma is the sentence's; one inside belongs to a name.
    const std::string_view inner = w.substr(0, w.find_last_not_of(".,!") + 1);
    // For a word made only of ".,!", find_last_not_of gives npos, and adding 1 wraps to 0, so
    // inner is empty. One word like "notes.txt" or "-l" overrules function words already found,
    // which is why the loop runs to the end before answering.
    if (w.starts_with('-') || inner.find_first_of("/=$*~\\\"'`.") != std::string_view::npos) {
      return false;
    }
    const auto plain = strip_and_lower(w, false);
    if (contains(kFunctionWords, plain) || contains(kPronouns, plain)) sentence = true;
  }
  return sentence;
}

ClassifierVerdict classify_text(std::string_view text, const ClassifierContext& context) {
  // Comes before every word test, so "# explain this" is still a shell line.
  if (text.starts_with('!') || text.starts_with('#')) return shell(2);
  const auto words = split_words(text);
  std::string first = words.empty() ? std::string() : std::string(words.front());
  // For "MODE=1 cargo run" the tests on `first` see "cargo". `words` keeps the assignment, so word
  // counts still include it.
  if (first.find('=') != std::string::npos) {
    if (auto command = command_word_after_assignments(text); !command.empty()) first = command;
  }
  const auto lower_first = lower(first);
  const auto lower_text = lower(text);
  // Must precede the shell lookup, because a reply such as "yes" can also be the name of a
  // program. The whole text has to match.
  if (context.agent_conversation_active && contains(kReplyWords, lower_text)) return agent(2);
  if (contains(kAiCliNames, lower_first)) return shell(2);
  // A single letter would be the start of too many past commands to mean anything.
  if (text.size() >= 2 && matches_recent_history(ascii_lower(text), context.history)) {
    return shell(2);
  }
  // What the shell itself runs is a command, unless it reads as a sentence and shows
  // nothing of a command line ("and" after ";" is fish, not English).
  if (!first.empty() && context.is_shell_command && context.is_shell_command(first) &&
      (has_shell_syntax(text) || !reads_as_request(text, words))) {
    return shell(2);
  }
  if (words.size() == 1) {
    // A lone word may be half typed, so a prefix gives weak evidence. "who" lands here as well,
    // being the start of "whose", and gets strength 1.
    if (lower_first.size() >= 2 && is_starter_prefix(lower_first)) return agent(1);
    if (contains(kAgentStarterWords, lower_first)) return agent(2);
  } else if (contains(kAgentStarterWords, lower_first)) {
    return agent(2);
  }
  // begin() + 1 is not valid on an empty vector, which blank text produces.
  const std::vector<std::string_view> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  if (words.size() >= 2 && has_function_words(rest)) return agent(2);
  if (std::any_of(words.begin(), words.end(),
                  [](auto w) { return contains(kContractions, strip_and_lower(w, true)); })) {
    return agent(2);
  }
  if (words.size() >= 2 && contains(kPronouns, lower_first)) return agent(2);
  const bool english_make_or_find = is_english_make_or_find(lower_first, words);
  // "make" and "find" are known command names, so without the exception "find failing tests" would
  // stop here as a strong shell verdict; instead it can reach the weak agent verdict at the end.
  if (!english_make_or_find && is_known_command_word(first, context)) return shell(2);
  if (has_shell_syntax(text)) return shell(2);
  // One unknown name, such as "myscript", is weak evidence: it keeps the shell in shell mode but
  // does not end agent mode.
  if (words.size() == 1 && is_identifier_like(first)) return shell(1);
  if (text.ends_with('?')) return agent(2);
  const int score = natural_language_score(words, context);
  if (score == 1 || score == 2) return agent(score);
  const bool ending_test = words.size() >= 3;
  // Eight or more words with no option and no path-like word such as "src/main" are taken as
  // prose.
  if (words.size() >= 8) {
    const bool command_like = std::any_of(words.begin(), words.end(), [](auto w) {
      return w.starts_with('-') || (is_identifier_like(w) && w.find('/') != std::string_view::npos);
    });
    if (!command_like) return agent(2);
  }
  // A final ".." may be a parent directory rather than the end of a sentence.
  if (ending_test && ends_with_bang_or_period(text) && !text.ends_with("..")) return agent(1);
  // Strength 0 leaves the mode as it was when decide_from_full weighs it.
  return english_make_or_find ? agent(1) : shell(0);
}

int classify_input(std::string_view text, const ClassifierContext& context) {
  const auto trimmed = heuristic::trim(text);
  if (trimmed.empty()) return kUndecided;
  const auto full = classify_text(trimmed, context);
  const char last = trimmed.back();
  const bool finished = last == ',' || last == '.' || last == '!' || last == ';' || last == '?';
  const auto words = split_words(trimmed);
  if (finished || words.size() <= 2) {
    return decide_from_full(full, context.current_mode);
  }
  // The last word is still being typed: judge the text without it as well. Words end at
  // any Unicode white space, so the last one starts right after the last of it.
  const auto cut = static_cast<std::size_t>(words.back().data() - trimmed.data());
  // The subtraction above is valid because split_words returns views into `trimmed`.
  const auto head = heuristic::trim(trimmed.substr(0, cut));
  if (head.empty()) return decide_from_full(full, context.current_mode);
  const auto prefix = classify_text(head, context);
  if (!full.is_agent && !prefix.is_agent) {
    return context.current_mode == kAgent && full.strength < 2 ? kAgent : kShell;
  }
  // At least one reading is for the agent here, and classify_text gives those strength 1 or 2, so
  // one is enough. With no command lookups set, "error message outp" alone is shell(0), as 2 of 3
  // words is too few, but "error message" scores 2 and the result is kAgent.
  if (context.current_mode == kAgent) return kAgent;
  return std::max(full.strength, prefix.strength) != 0 ? kAgent : kShell;
}

bool is_conversational(std::string_view text) {
  const auto lowered = lower(heuristic::trim(text));
  // The limit is 40 characters, not bytes, so accented or non-Latin text gets the same room.
  if (decode(lowered).size() > 40 || split_words(lowered).size() > 5) return false;
  std::u32string kept;
  for (char32_t c : decode(lowered)) {
    if (is_alnum_char(c) || kelmora_common::is_unicode_white_space(c) || c == '\'')
      kept.push_back(c);
  }
  // Kept in a named string because `cleaned` and `words` are views into it.
  const auto kept_text = encode(kept);
  const auto cleaned = heuristic::trim(kept_text);
  // Whole phrases are accepted before the task words are looked at, so "test" passes although it
  // is also a task word. Punctuation is gone by now: "Thanks, a lot!" is compared as "thanks a
  // lot".
  if (contains(kConversationalPhrases, cleaned)) return true;
  const auto words = split_words(cleaned);
  // The empty test must come first: text such as "!!!" has no words left, and front() would be
  // undefined.
  if (words.empty() || !contains(kGreetingWords, words.front()) || words.size() > 3) return false;
  return std::none_of(words.begin() + 1, words.end(),
                      [](auto w) { return contains(kTaskWords, w); });
}

}  // namespace kelmora::agent::input_classifier
