#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/command_specs.hpp"

// File and directory completions for the command input.
namespace kelmora::console {

// How the pane's shell reads quotes in a typed word: fish takes \' and \\ inside single
// quotes as escapes, POSIX shells take everything there as it stands.
enum class QuoteRules : std::uint8_t { Posix, Fish };

// Words are read as the shell reads them: a blank escaped with a backslash or inside
// quotes belongs to the word, and a word still being typed may end inside quotes.
bool classify_cd_command(std::string_view text, QuoteRules rules = QuoteRules::Posix);
std::string expand_tilde(std::string_view text);
// The folder a typed word points into and the start of the name in it: the word's quotes
// and escapes undone, its leading ~ expanded unless it was quoted or escaped.
std::pair<std::filesystem::path, std::string> resolve_path_fragment(
    std::string_view fragment, const std::filesystem::path& cwd,
    QuoteRules rules = QuoteRules::Posix);

struct NameMatch {
  MatchKind kind = MatchKind::Prefix;
  float score = 0;
};
std::optional<NameMatch> match_name(std::string_view query, std::string_view candidate);

// A file of the code index matched against the input bar's file search.
struct PathMatch {
  float score = 0;
  MatchKind kind = MatchKind::Prefix;
  std::filesystem::path path;  // the index root joined with the file's relative path
  std::string display;         // the relative path, "/" between its components
  bool is_dir = false;         // the index lists files only
  friend bool operator==(const PathMatch&, const PathMatch&) = default;
};
// `match_name` of the query and the relative path as displayed; none without a match.
std::optional<PathMatch> match_indexed_path(std::string_view query,
                                            const std::filesystem::path& root,
                                            std::string_view relative);

bool compare_completions(const CompletionItem& a, const CompletionItem& b);
std::optional<std::vector<CompletionItem>> list_dir_matches(const std::filesystem::path& dir,
                                                            std::string_view prefix);
std::optional<CompletionList> fs_completion_list(std::string_view text,
                                                 const std::filesystem::path& cwd,
                                                 QuoteRules rules = QuoteRules::Posix);

// A shell's form of one whole word of its command line, read back as exactly that text.
using QuoteWord = std::function<std::string(std::string_view word)>;

// The input with the accepted item in place of the typed word, the name escaped so
// that the shell reads it back as the same name (control characters included). Names
// are escaped with backslashes, as POSIX shells read them; a shell that does not read
// backslashes that way gives `quote_word`, and a name that needs quoting is then written
// as one quoted word after the folder the user typed, a folder's "/" after its closing
// quote so that what is typed next is not inside the quotes. A folder typed inside
// quotes still open gets the name inside the same quotes, closed after it.
std::string apply_fs_completion(std::string_view text, const CompletionList& list,
                                const CompletionItem& item, const QuoteWord& quote_word = {},
                                QuoteRules rules = QuoteRules::Posix);

}  // namespace kelmora::console
