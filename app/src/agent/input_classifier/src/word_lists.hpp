/*
 * Holds the fixed vocabularies that the classifier compares words and whole texts with, and the
 * lookup they share. Callers bring the text to lower case before calling contains, so entries have
 * to be lower case as well. Some words appear in several lists, and then the order of the tests in
 * classify_text decides which list counts. The lists carry different weight: one hit in
 * kFunctionWords can settle a verdict, while kCommonEnglishWords only adds to a share. A
 * compile-time check at the end guards the declared sizes.
 */
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace kelmora::agent::input_classifier::heuristic {

// Compares whole entries byte by byte, with no trimming or case folding, in a linear scan that is
// short enough to run for each word typed. N is deduced, so lists of different sizes share this
// one function.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Compared with the whole cleaned text in is_conversational, where only letters, digits, white
// space and U+0027 remain; an entry with other punctuation could not match. That is why "what's
// up" and "whats up" both appear. Entries must also stay within that function's limits of 40
// characters and 5 words. "ping" and "test" are command names too, but classify_text does not read
// this list.
inline constexpr std::array<std::string_view, 41> kConversationalPhrases = {"hello",
                                                                            "hi",
                                                                            "hey",
                                                                            "yo",
                                                                            "sup",
                                                                            "hola",
                                                                            "ping",
                                                                            "test",
                                                                            "ok",
                                                                            "okay",
                                                                            "thanks",
                                                                            "thank you",
                                                                            "thanks a lot",
                                                                            "thank you so much",
                                                                            "ty",
                                                                            "thx",
                                                                            "cool",
                                                                            "nice",
                                                                            "great",
                                                                            "awesome",
                                                                            "good",
                                                                            "lol",
                                                                            "haha",
                                                                            "good morning",
                                                                            "good afternoon",
                                                                            "good evening",
                                                                            "good night",
                                                                            "how are you",
                                                                            "how are you doing",
                                                                            "what's up",
                                                                            "whats up",
                                                                            "are you there",
                                                                            "you there",
                                                                            "hello there",
                                                                            "hi there",
                                                                            "hey there",
                                                                            "bye",
                                                                            "goodbye",
                                                                            "see you",
                                                                            "morning",
                                                                            "evening"};

// Opens a looser match than the full phrases: one of these words followed by up to two others, as
// in "hey buddy", is still small talk if none of the others is in kTaskWords.
inline constexpr std::array<std::string_view, 5> kGreetingWords = {"hi", "yo", "hey", "hello",
                                                                   "thanks"};

// Turns a greeting into real work: "hey buddy" is conversational, "hi fix this" is not, because of
// "fix". The match is on the exact word, so another form of a verb needs its own entry. The
// greeting itself is not tested against this list.
inline constexpr std::array<std::string_view, 16> kTaskWords = {
    "fix",  "add",  "run",   "why",   "how",   "can",    "make",   "help",
    "what", "test", "build", "write", "check", "create", "please", "update"};

// Used only while an agent conversation is active, and matched against the entire lowered text.
// "yes" counts, while "yes please" goes on to the later tests. Entries of two words need exactly
// one space between them.
inline constexpr std::array<std::string_view, 14> kReplyWords = {
    "no",    "ok",     "yes",     "okay",    "nice",     "go on",     "do it",
    "great", "thanks", "approve", "perfect", "continue", "thank you", "looks good"};

// As the first word, these give a strong shell verdict before history, starter words and function
// words are tried. A plain-English prompt typed after such a name therefore still runs as a shell
// command. Only the reply words and the "!" and "#" prefixes are tested earlier.
inline constexpr std::array<std::string_view, 4> kAiCliNames = {"codex", "claude", "gemini",
                                                                "ollama"};

// The first word is compared with its punctuation still on. Adding an entry has a second effect:
// each of its prefixes from two bytes up becomes a weak agent verdict when typed alone, so
// "refactor" also claims "ref". "convert" and "which" are in kKnownCommandNames too; this list is
// tested first, so they count as requests unless is_shell_command claims them and the text does
// not read as one.
inline constexpr std::array<std::string_view, 66> kAgentStarterWords = {
    "hello",       "hi",      "hey",       "thanks",    "explain",  "what",     "why",
    "how",         "fix",     "help",      "describe",  "show",     "tell",     "please",
    "summarize",   "list",    "generate",  "write",     "create",   "give",     "search",
    "analyze",     "debug",   "suggest",   "recommend", "refactor", "optimize", "continue",
    "approve",     "add",     "implement", "update",    "change",   "rename",   "improve",
    "document",    "review",  "convert",   "migrate",   "rewrite",  "remove",   "delete",
    "investigate", "compare", "extract",   "simplify",  "clarify",  "design",   "plan",
    "outline",     "rework",  "annotate",  "translate", "propose",  "draft",    "teach",
    "walk",        "when",    "where",     "who",       "which",    "whose",    "should",
    "could",       "would",   "does"};

// Looked up for the words after the first, and one hit is enough for a strong agent verdict, ahead
// of the known command names. "git is slow" goes to the agent this way when no history entry
// matches. Because a single hit weighs so much, a new entry here changes far more lines than one
// in kCommonEnglishWords.
inline constexpr std::array<std::string_view, 22> kFunctionWords = {
    "a",  "is",  "be",  "an",  "it",  "or",  "of",  "in",   "on",   "at",   "by",
    "as", "are", "was", "the", "its", "and", "but", "were", "been", "with", "about"};

// Tested on all words, the first included, after stripping that keeps U+0027. Entries must be
// whole words spelled with that character. One match gives a strong agent verdict in classify_text
// and makes reads_as_request true, whatever else the line holds.
inline constexpr std::array<std::string_view, 31> kContractions = {
    "don't",  "can't",     "won't",    "isn't",    "aren't", "wasn't",  "weren't", "doesn't",
    "didn't", "shouldn't", "wouldn't", "couldn't", "hasn't", "haven't", "hadn't",  "it's",
    "that's", "there's",   "here's",   "what's",   "let's",  "i'm",     "i've",    "i'll",
    "i'd",    "we're",     "we've",    "we'll",    "you're", "you've",  "they're"};

// Has two uses: as the first of at least two words it gives a strong agent verdict, and after the
// first word it marks a sentence in reads_as_request. The forms with an apostrophe are in
// kContractions too, which both functions test earlier; "lets" is found only here.
inline constexpr std::array<std::string_view, 11> kPronouns = {
    "i", "we", "my", "our", "you", "your", "me", "let's", "lets", "i'm", "i've"};

// A floor that works even when the context sets no lookups. A first word found here gives a strong
// shell verdict, but only after the starter, function word, contraction and pronoun tests have
// failed. "make" and "find" are let through when the rest looks like English.
// natural_language_score also uses the list, to leave the command name out of its share.
inline constexpr std::array<std::string_view, 138> kKnownCommandNames = {
    "git",       "cd",      "ls",         "echo",      "cargo",   "npm",      "yarn",
    "docker",    "kubectl", "grep",       "find",      "cat",     "head",     "tail",
    "sed",       "awk",     "curl",       "wget",      "ssh",     "scp",      "cp",
    "mv",        "rm",      "mkdir",      "chmod",     "chown",   "ps",       "kill",
    "sudo",      "apt",     "brew",       "pip",       "python",  "python3",  "node",
    "ruby",      "go",      "make",       "cmake",     "gcc",     "clang",    "rustc",
    "java",      "mvn",     "gradle",     "terraform", "ansible", "vim",      "nano",
    "code",      "open",    "touch",      "ln",        "mount",   "df",       "du",
    "top",       "htop",    "env",        "export",    "source",  "alias",    "unset",
    "set",       "which",   "type",       "man",       "less",    "more",     "sort",
    "uniq",      "wc",      "xargs",      "tee",       "tar",     "gzip",     "gunzip",
    "zip",       "unzip",   "rsync",      "ping",      "netstat", "ifconfig", "ip",
    "systemctl", "service", "journalctl", "launchctl", "podman",  "helm",     "minikube",
    "az",        "gcloud",  "aws",        "psql",      "mysql",   "mongo",    "redis-cli",
    "sqlite3",   "gh",      "svn",        "test",      "true",    "false",    "read",
    "printf",    "rustup",  "rustfmt",    "clippy",    "pnpm",    "npx",      "bun",
    "deno",      "k9s",     "ffmpeg",     "convert",   "mogrify", "jq",       "yq",
    "fx",        "tmux",    "screen",     "bat",       "rg",      "fd",       "fzf",
    "exa",       "lsd",     "stat",       "file",      "date",    "time",     "sleep",
    "watch",     "sh",      "bash",       "zsh",       "fish"};

// No single hit decides anything: natural_language_score needs a share of the words to be here. In
// "this command failed badly" 3 of 4 are found, which is 0.75 and gives the weak score 1. That
// makes room for words that are also common arguments, such as "file" or "version". A word listed
// twice still counts once per use, as contains stops at the first match.
inline constexpr std::array<std::string_view, 164> kCommonEnglishWords = {
    "a",       "an",      "the",      "is",       "are",     "was",       "were",     "be",
    "been",    "being",   "have",     "has",      "had",     "do",        "does",     "did",
    "will",    "would",   "shall",    "should",   "may",     "might",     "must",     "can",
    "could",   "this",    "that",     "these",    "those",   "it",        "its",      "they",
    "them",    "their",   "we",       "our",      "you",     "your",      "i",        "my",
    "me",      "he",      "she",      "his",      "her",     "to",        "of",       "in",
    "on",      "at",      "by",       "for",      "with",    "about",     "as",       "into",
    "through", "during",  "before",   "after",    "above",   "below",     "from",     "up",
    "down",    "out",     "off",      "over",     "under",   "again",     "and",      "but",
    "or",      "nor",     "so",       "yet",      "both",    "either",    "neither",  "not",
    "no",      "all",     "any",      "few",      "more",    "most",      "other",    "some",
    "such",    "than",    "too",      "very",     "just",    "here",      "there",    "when",
    "where",   "who",     "which",    "then",     "also",    "only",      "even",     "if",
    "because", "while",   "although", "though",   "unless",  "until",     "since",    "now",
    "still",   "already", "always",   "never",    "did",     "does",      "done",     "got",
    "get",     "go",      "going",    "making",   "use",     "using",     "see",      "like",
    "know",    "think",   "want",     "need",     "last",    "error",     "fail",     "failed",
    "output",  "code",    "result",   "command",  "file",    "directory", "function", "variable",
    "type",    "value",   "return",   "message",  "problem", "issue",     "question", "time",
    "version", "number",  "string",   "list",     "item",    "me",        "my",       "please",
    "work",    "plan",    "solution", "available"};

}  // namespace kelmora::agent::input_classifier::heuristic

namespace kelmora::agent::input_classifier::heuristic {

// A list shorter than its declared size would be padded with empty entries that
// match an empty word.
template <std::size_t N>
constexpr bool all_filled(const std::array<std::string_view, N>& list) {
  // Empty entries matter because strip_and_lower returns an empty string for a word with no
  // letters or digits, such as "&&". With padding in a list, each such word would count as a hit.
  return std::none_of(list.begin(), list.end(), [](std::string_view w) { return w.empty(); });
}
// Fails the build when a list has fewer entries than its declared size; too many are already a
// compile error. Lists are named one by one, so a new list is checked only once it is added here.
static_assert(all_filled(kConversationalPhrases) && all_filled(kGreetingWords) &&
              all_filled(kTaskWords) && all_filled(kReplyWords) && all_filled(kAiCliNames) &&
              all_filled(kAgentStarterWords) && all_filled(kFunctionWords) &&
              all_filled(kContractions) && all_filled(kPronouns) &&
              all_filled(kKnownCommandNames) && all_filled(kCommonEnglishWords));

}  // namespace kelmora::agent::input_classifier::heuristic
