#include "kelmora/agent/tools/command_policy.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/place_policy.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_parser/lexer.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;

namespace {

// One word as the program receives it.
struct Word {
  std::string text;
};

// What the words after the options are: paths the program reads, text it only prints or
// looks up (echo, which), or nothing at all.
enum class Operands { Paths, Text, None };
// Whether the program reads every folder below its paths.
enum class Walks { Never, Always, WithRecursion };

struct Options {
  // Letters that may stand alone or bundled after one dash ("-la").
  std::string_view letters;
  // Letters whose value is the rest of the word or the next word ("-n 5", "-n5").
  std::string_view valued;
  // Long options and single-dash words matched whole, written as the program takes
  // them: "--all" a flag, "--sort=" an option whose value follows "=" or comes as the
  // next word, "--color=?" one whose value may only follow "=".
  std::vector<std::string_view> words;
};

struct ProgramRule {
  std::string_view name;
  Options options;
  Operands operands = Operands::Paths;
  Walks walks = Walks::Never;
  // "-20" for the first or last lines.
  bool numeric_option = false;
  std::size_t max_words = std::numeric_limits<std::size_t>::max();
};

Options flags(std::string_view letters, std::string_view valued = {},
              std::vector<std::string_view> words = {}) {
  return Options{letters, valued, std::move(words)};
}

// The programs that may run unasked, each with the options that only change what it
// prints. Left out on purpose: pagers (they wait for keys and run input filters),
// printenv and history (the environment and past commands hold secrets), and every
// option that runs a program (find -exec, rg --pre, fd -x, rg -z, fd -l), writes or
// deletes (-delete, -fprint, tree -o, -R with -H), follows links out of a walk, or reads
// the environment (ps e).
const std::vector<ProgramRule>& program_rules() {
  static const auto* rules = new std::vector<ProgramRule>{
      {"ls",
       flags("aAbBcCdfFgGhHiklLmnNopqQrRsStuUvxXZ1", "wIT",
             {"--all",
              "--almost-all",
              "--classify",
              "--color=?",
              "--directory",
              "--dereference",
              "--human-readable",
              "--si",
              "--inode",
              "--literal",
              "--numeric-uid-gid",
              "--recursive",
              "--reverse",
              "--size",
              "--sort=",
              "--time=",
              "--time-style=",
              "--group-directories-first",
              "--full-time",
              "--no-group",
              "--quoting-style=",
              "--indicator-style=",
              "--ignore=",
              "--hide=",
              "--width="}),
       Operands::Paths, Walks::WithRecursion},
      {"cat", flags("AbeEnstTuv", {},
                    {"--show-all", "--number-nonblank", "--show-ends", "--number",
                     "--squeeze-blank", "--show-tabs", "--show-nonprinting"})},
      {"head",
       flags("qvz", "nc",
             {"--lines=", "--bytes=", "--quiet", "--silent", "--verbose", "--zero-terminated"}),
       Operands::Paths, Walks::Never, true},
      {"tail",
       flags("qvz", "nc",
             {"--lines=", "--bytes=", "--quiet", "--silent", "--verbose", "--zero-terminated"}),
       Operands::Paths, Walks::Never, true},
      {"wc", flags("clmwL", {}, {"--bytes", "--chars", "--lines", "--words", "--max-line-length"})},
      {"pwd", flags("LP"), Operands::None},
      {"stat",
       flags("Lft", "c", {"--dereference", "--file-system", "--terse", "--format=", "--printf="})},
      {"file", flags("bhiLNkr", {},
                     {"--brief", "--mime", "--mime-type", "--mime-encoding", "--dereference",
                      "--no-dereference"})},
      {"du",
       flags("abchHklmsSx0", "d",
             {"--max-depth=", "--human-readable", "--summarize", "--all", "--apparent-size",
              "--total", "--si", "--bytes"}),
       Operands::Paths, Walks::Always},
      {"df", flags("ahHiklPTx", {},
                   {"--human-readable", "--inodes", "--local", "--portability", "--print-type",
                    "--all", "--si", "--total"})},
      {"echo", flags("neE"), Operands::Text},
      {"basename", flags("az", "s", {"--multiple", "--suffix=", "--zero"}), Operands::Text},
      {"dirname", flags("z", {}, {"--zero"}), Operands::Text},
      {"realpath", flags("eLmPqsz", {},
                         {"--canonicalize-existing", "--canonicalize-missing", "--logical",
                          "--physical", "--quiet", "--strip", "--no-symlinks", "--zero",
                          "--relative-to=", "--relative-base="})},
      {"readlink", flags("efmnqsvz", {},
                         {"--canonicalize", "--canonicalize-existing", "--canonicalize-missing",
                          "--no-newline", "--quiet", "--silent", "--verbose", "--zero"})},
      {"which", flags("a"), Operands::Text},
      {"whereis", flags("bms"), Operands::Text},
      {"whoami", {}, Operands::None, Walks::Never, false, 0},
      {"id", flags("gGnruz"), Operands::Text},
      {"uname",
       flags("asnrvmpio", {},
             {"--all", "--kernel-name", "--nodename", "--kernel-release", "--kernel-version",
              "--machine", "--processor", "--hardware-platform", "--operating-system"}),
       Operands::None},
      {"uptime", flags("ps", {}, {"--pretty", "--since"}), Operands::None},
      // Both set the clock or the name when given anything at all.
      {"date", {}, Operands::None, Walks::Never, false, 0},
      {"hostname", {}, Operands::None, Walks::Never, false, 0},
      {"grep",
       flags("EFGPivwxclLoqsbHhnTZzraIU", "efmABC",
             {"--extended-regexp",
              "--fixed-strings",
              "--basic-regexp",
              "--perl-regexp",
              "--regexp=",
              "--file=",
              "--ignore-case",
              "--no-ignore-case",
              "--word-regexp",
              "--line-regexp",
              "--null-data",
              "--no-messages",
              "--invert-match",
              "--max-count=",
              "--byte-offset",
              "--line-number",
              "--with-filename",
              "--no-filename",
              "--only-matching",
              "--quiet",
              "--silent",
              "--binary-files=",
              "--text",
              "--files-without-match",
              "--files-with-matches",
              "--count",
              "--initial-tab",
              "--null",
              "--before-context=",
              "--after-context=",
              "--context=",
              "--color=?",
              "--colour=?",
              "--include=",
              "--exclude=",
              "--exclude-dir=",
              "--recursive"}),
       Operands::Paths, Walks::Always},
      {"rg",
       flags("iSswxvnNlcFuHUoa0qbIp", "eACBtTgmMjrEf",
             {"--ignore-case",
              "--smart-case",
              "--case-sensitive",
              "--word-regexp",
              "--line-regexp",
              "--invert-match",
              "--line-number",
              "--no-line-number",
              "--files-with-matches",
              "--files-without-match",
              "--count",
              "--count-matches",
              "--fixed-strings",
              "--hidden",
              "--no-ignore",
              "--no-ignore-vcs",
              "--no-ignore-parent",
              "--unrestricted",
              "--multiline",
              "--only-matching",
              "--text",
              "--json",
              "--vimgrep",
              "--column",
              "--no-heading",
              "--heading",
              "--color=",
              "--sort=",
              "--sortr=",
              "--max-depth=",
              "--max-count=",
              "--max-filesize=",
              "--type=",
              "--type-not=",
              "--glob=",
              "--iglob=",
              "--context=",
              "--after-context=",
              "--before-context=",
              "--files",
              "--type-list",
              "--regexp=",
              "--replace=",
              "--trim",
              "--stats",
              "--no-messages",
              "--quiet",
              "--null",
              "--pretty",
              "--max-columns=",
              "--no-filename",
              "--with-filename",
              "--byte-offset",
              "--passthru",
              "--threads=",
              "--encoding=",
              "--crlf",
              "--pcre2",
              "--file="}),
       Operands::Paths, Walks::Always},
      {"fd",
       flags("HIuisgFpa0", "tedESc",
             {"--hidden",          "--no-ignore",    "--no-ignore-vcs", "--unrestricted",
              "--case-sensitive",  "--ignore-case",  "--glob",          "--regex",
              "--fixed-strings",   "--full-path",    "--absolute-path", "--print0",
              "--max-depth=",      "--min-depth=",   "--exact-depth=",  "--type=",
              "--extension=",      "--exclude=",     "--size=",         "--changed-within=",
              "--changed-before=", "--max-results=", "--color="}),
       Operands::Paths, Walks::Always},
      {"tree",
       flags("adfiFsphugDQNCnAtvUxJX", "LIP",
             {"--noreport", "--dirsfirst", "--gitignore", "--du",
              "--charset=", "--filelimit=", "--sort=", "--prune", "--matchdirs", "--ignore-case"}),
       Operands::Paths, Walks::Always},
  };
  return *rules;
}

const ProgramRule* rule_for(std::string_view name) {
  for (const auto& rule : program_rules()) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

// find's expression: the tests and the actions that only print, each with the number
// of words it takes. Link-following (-L, -H, -follow) and every action that runs,
// writes or deletes are missing, so they ask.
const std::vector<std::pair<std::string_view, int>>& find_primaries() {
  static const auto* primaries = new std::vector<std::pair<std::string_view, int>>{
      {"-print", 0},     {"-print0", 0},     {"-ls", 0},         {"-empty", 0},
      {"-readable", 0},  {"-writable", 0},   {"-executable", 0}, {"-prune", 0},
      {"-quit", 0},      {"-depth", 0},      {"-xdev", 0},       {"-mount", 0},
      {"-noleaf", 0},    {"-true", 0},       {"-false", 0},      {"-not", 0},
      {"-a", 0},         {"-o", 0},          {"-and", 0},        {"-or", 0},
      {"!", 0},          {"(", 0},           {")", 0},           {",", 0},
      {"-P", 0},         {"-nouser", 0},     {"-nogroup", 0},    {"-daystart", 0},
      {"-name", 1},      {"-iname", 1},      {"-path", 1},       {"-ipath", 1},
      {"-wholename", 1}, {"-iwholename", 1}, {"-lname", 1},      {"-ilname", 1},
      {"-type", 1},      {"-xtype", 1},      {"-maxdepth", 1},   {"-mindepth", 1},
      {"-size", 1},      {"-mtime", 1},      {"-mmin", 1},       {"-atime", 1},
      {"-amin", 1},      {"-ctime", 1},      {"-cmin", 1},       {"-newer", 1},
      {"-anewer", 1},    {"-cnewer", 1},     {"-perm", 1},       {"-user", 1},
      {"-group", 1},     {"-uid", 1},        {"-gid", 1},        {"-links", 1},
      {"-inum", 1},      {"-regex", 1},      {"-iregex", 1},     {"-regextype", 1},
      {"-samefile", 1},  {"-printf", 1},     {"-used", 1},       {"-fstype", 1}};
  return *primaries;
}

// The options of the git subcommands that only show the repository: formatting and
// selection of what is shown. Missing on purpose: --output (writes a file), --ext-diff and
// --no-index (run a program or read any file), --show-signature (runs gpg), and the
// subcommand forms that create, delete or reach the network.
Options git_show_options() {
  return flags("pusbwWMz", "nSGU",
               {"--patch",
                "--no-patch",
                "--stat",
                "--stat=?",
                "--shortstat",
                "--numstat",
                "--name-only",
                "--name-status",
                "--oneline",
                "--graph",
                "--decorate",
                "--decorate=?",
                "--no-decorate",
                "--all",
                "--branches",
                "--tags",
                "--remotes",
                "--reverse",
                "--first-parent",
                "--merges",
                "--no-merges",
                "--abbrev-commit",
                "--no-abbrev-commit",
                "--abbrev=?",
                "--format=",
                "--pretty=?",
                "--date=",
                "--author=",
                "--committer=",
                "--grep=",
                "--since=",
                "--until=",
                "--after=",
                "--before=",
                "--max-count=",
                "--skip=",
                "--follow",
                "--no-color",
                "--color=?",
                "--word-diff",
                "--word-diff=?",
                "--ignore-all-space",
                "--ignore-space-change",
                "--no-ext-diff",
                "--no-textconv",
                "--cached",
                "--staged",
                "--left-right",
                "--topo-order",
                "--date-order",
                "--full-history",
                "--parents",
                "--relative-date",
                "--minimal",
                "--patience",
                "--histogram",
                "--diff-filter=",
                "--find-renames",
                "--unified=",
                "--function-context",
                "--raw",
                "--summary",
                "--compact-summary",
                "--exit-code",
                "--quiet",
                "--full-index",
                "--no-prefix",
                "--no-renames",
                "--ignore-blank-lines",
                "--dirstat"});
}

struct GitSubcommand {
  std::string_view name;
  Options options;
  bool operands = true;
};

const std::vector<GitSubcommand>& git_subcommands() {
  static const auto* subcommands = new std::vector<GitSubcommand>{
      {"status",
       flags("sbzv", {},
             {"--short", "--branch", "--porcelain", "--porcelain=?", "--long", "-u", "-uno",
              "-unormal", "-uall", "--untracked-files=?", "--ignored", "--ignored=?",
              "--ahead-behind", "--no-ahead-behind", "--no-renames", "--show-stash", "--verbose"})},
      {"log", git_show_options()},
      {"show", git_show_options()},
      {"diff", git_show_options()},
      {"blame",
       flags("wMeslpt", "L", {"--porcelain", "--line-porcelain", "--show-email", "--date="})},
      {"shortlog",
       flags("snec", {}, {"--summary", "--numbered", "--email", "--committer", "--all"})},
      {"describe", flags({}, {},
                         {"--tags", "--always", "--long", "--abbrev=?", "--all", "--exact-match",
                          "--contains", "--match=", "--exclude="})},
      {"rev-parse",
       flags("q", {},
             {"--show-toplevel", "--show-prefix", "--show-cdup", "--git-dir", "--git-common-dir",
              "--is-inside-work-tree", "--is-inside-git-dir", "--is-bare-repository",
              "--abbrev-ref", "--abbrev-ref=?", "--short", "--short=?", "--verify",
              "--symbolic-full-name", "--quiet", "--absolute-git-dir", "--branches", "--tags"})},
      {"ls-files",
       flags("cdmoisukztvf", {},
             {"--cached", "--deleted", "--modified", "--others", "--ignored", "--stage",
              "--unmerged", "--killed", "--exclude-standard", "--directory", "--no-empty-directory",
              "--full-name", "--error-unmatch", "--exclude=", "--eol", "--deduplicate"})},
      // The listing forms only: a name after them creates or deletes.
      {"branch", flags("arv", {}, {"--list", "--all", "--remotes", "--verbose", "--show-current"}),
       false},
      {"tag", flags("l", {}, {"--list"}), false},
      {"remote", flags("v", {}, {"--verbose"}), false},
      {"reflog", flags({}), false},
  };
  return *subcommands;
}

bool plain_unquoted(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_./:@%+,=-~^").find(c) != std::string_view::npos;
}

bool printable_ascii(char c) {
  return c >= 0x20 && c < 0x7f;
}

// The words of `command` after the shell's quote removal and tilde expansion, or nothing
// when any part of it is not plain: an operator, a substitution, a variable, an escape,
// a glob or brace, an unterminated quote, a tilde form other than "~" and "~/", a
// character outside printable ASCII. Words are kept apart from the shell's own reading
// in bash, zsh and fish alike, so one rule fits the pane's shell whichever it is.
std::optional<std::vector<Word>> plain_words(std::string_view command, const fs::path& home) {
  const auto tokens = kelmora_parser::lex_command_line(command);
  std::vector<Word> words;
  bool joined = false;  // the previous token was part of a word
  for (const auto& token : tokens) {
    const std::string_view text = kelmora_parser::token_text(token, command);
    switch (token.kind) {
      case kelmora_parser::TokenKind::Whitespace:
        // A continued line ("\" and a line feed) is not plain.
        if (text.find('\\') != std::string_view::npos) return std::nullopt;
        joined = false;
        continue;
      case kelmora_parser::TokenKind::Word: {
        const bool starts_word = !joined;
        if (!joined) words.push_back({});
        std::string& out = words.back().text;
        for (std::size_t i = 0; i < text.size(); ++i) {
          const char c = text[i];
          if (!plain_unquoted(c)) return std::nullopt;
          const bool first = starts_word && i == 0;
          // zsh turns "=ls" into a program's path; old fish read "%" and "^" at a word's
          // start as process expansion and redirection.
          if (first && (c == '=' || c == '%' || c == '^')) return std::nullopt;
          if (c == '~') {
            if (!first) {
              // After "=" or ":" some shells expand it too ("--file=~/x").
              if (i > 0 && (text[i - 1] == '=' || text[i - 1] == ':')) return std::nullopt;
              out += c;
              continue;
            }
            // "~" alone or "~/…" is the home folder; "~user", "~+", "~-" are not plain.
            const bool alone = text.size() == 1;
            if (!alone && text[1] != '/') return std::nullopt;
            if (alone && &token != &tokens.back()) {
              const auto& next = *(&token + 1);
              if (next.kind != kelmora_parser::TokenKind::Whitespace) return std::nullopt;
            }
            if (home.empty()) return std::nullopt;
            out += home.native();
            continue;
          }
          out += c;
        }
        joined = true;
        continue;
      }
      case kelmora_parser::TokenKind::SingleQuoted:
      case kelmora_parser::TokenKind::DoubleQuoted: {
        const char quote = text.front();
        if (text.size() < 2 || text.back() != quote) return std::nullopt;
        const auto inner = text.substr(1, text.size() - 2);
        for (char c : inner) {
          if (!printable_ascii(c) || c == '\\') return std::nullopt;
          if (quote == '"' && (c == '$' || c == '`' || c == '!')) return std::nullopt;
        }
        if (!joined) words.push_back({});
        words.back().text.append(inner);
        joined = true;
        continue;
      }
      default:
        return std::nullopt;
    }
  }
  return words;
}

// A program counts as itself only when named bare and found in a folder of PATH given
// as an absolute path, with no relative entry (".", an empty one) searched before it:
// "./ls", "bin/cat" or a PATH entry "." could be a script of the project's own.
bool found_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.starts_with('/')) return false;
    const auto candidate = fs::path(dir) / name;
    std::error_code ec;
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// What the program's words say, once its options are known to be harmless.
struct Reading {
  std::vector<std::string> paths;
  bool walks = false;
  // The folder relative paths start from, when an option moved it ("git -C dir").
  std::optional<std::string> moved_to;
  // A walk goes on through links to folders, wherever they lead.
  bool follows_links = false;
  // git: the path parts of "<rev>:<path>", ":<path>" and ":<n>:<path>" operands, which git
  // takes from the top of the repository (or from where it runs, for "./" and "../").
  std::vector<std::string> object_paths;
  // git: the command prints the remotes' URLs.
  bool shows_remote_urls = false;
};

enum class OptionMatch { Unknown, Flag, TakesNext, Valued };

// Looks `word` (an option) up in `options`; `value` gets an attached value; `recursive`
// is set by an option that makes the program walk folders.
OptionMatch match_option(std::string_view word, const Options& options, std::string& value,
                         bool& recursive, bool numeric_option) {
  auto listed = [&](std::string_view entry) {
    return std::find(options.words.begin(), options.words.end(), entry) != options.words.end();
  };
  if (word.starts_with("--")) {
    const auto equals = word.find('=');
    const auto name = word.substr(0, equals);
    if (name == "--recursive") recursive = true;
    if (equals == std::string_view::npos) {
      if (listed(name)) return OptionMatch::Flag;
      if (listed(std::string(name) + "=")) return OptionMatch::TakesNext;
      return OptionMatch::Unknown;
    }
    if (listed(std::string(name) + "=") || listed(std::string(name) + "=?")) {
      value = word.substr(equals + 1);
      return OptionMatch::Valued;
    }
    return OptionMatch::Unknown;
  }
  if (listed(word)) return OptionMatch::Flag;
  if (numeric_option && word.size() > 1 &&
      std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return OptionMatch::Flag;
  }
  // Letters bundled after one dash: each a flag, or the last one's value follows.
  for (std::size_t i = 1; i < word.size(); ++i) {
    const char letter = word[i];
    if (letter == 'r' || letter == 'R') recursive = true;
    if (options.letters.find(letter) != std::string_view::npos) continue;
    if (options.valued.find(letter) != std::string_view::npos) {
      if (i + 1 == word.size()) return OptionMatch::TakesNext;
      value = word.substr(i + 1);
      return OptionMatch::Valued;
    }
    return OptionMatch::Unknown;
  }
  return OptionMatch::Flag;
}

// Reads the words after the program name by the rule's options; nothing when one is
// unknown. Values of options count as paths too: a pattern that is not one names a file
// inside the folder it runs in, which asks nothing.
std::optional<Reading> read_arguments(const Options& options, const std::vector<Word>& words,
                                      std::size_t from, Operands operands, bool numeric_option,
                                      bool& walks_flag) {
  Reading reading;
  bool options_done = false;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i].text;
    if (!options_done && word == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && word.size() > 1 && word.front() == '-') {
      std::string value;
      switch (match_option(word, options, value, walks_flag, numeric_option)) {
        case OptionMatch::Unknown:
          return std::nullopt;
        case OptionMatch::Flag:
          break;
        case OptionMatch::Valued:
          reading.paths.push_back(value);
          break;
        case OptionMatch::TakesNext:
          if (++i == words.size()) return std::nullopt;
          reading.paths.push_back(words[i].text);
          break;
      }
      continue;
    }
    if (operands == Operands::None) return std::nullopt;
    if (operands == Operands::Paths) reading.paths.push_back(word);
  }
  return reading;
}

std::optional<Reading> read_find(const std::vector<Word>& words) {
  Reading reading;
  reading.walks = true;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i].text;
    const bool expression =
        word.starts_with('-') || word == "!" || word == "(" || word == ")" || word == ",";
    if (!expression) {
      reading.paths.push_back(word);
      continue;
    }
    const auto& primaries = find_primaries();
    auto it = std::find_if(primaries.begin(), primaries.end(),
                           [&](const auto& p) { return p.first == word; });
    if (it == primaries.end()) return std::nullopt;
    for (int n = 0; n < it->second; ++n) {
      if (++i == words.size()) return std::nullopt;
      reading.paths.push_back(words[i].text);
    }
  }
  return reading;
}

// The path part of a git operand that names a file of a commit or of the index:
// "HEAD:path", ":path", ":2:path", and the pathspec forms ":(top)path", ":!path", ":/path".
// Nothing for a word without ":". A revision holding ":" itself ("HEAD^{/fix:}") only makes
// the part judged longer, which asks no less.
std::optional<std::string> object_path(std::string_view word) {
  const auto colon = word.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = word.substr(colon + 1);
  if (colon == 0) {
    if (rest.size() >= 2 && rest[0] >= '0' && rest[0] <= '3' && rest[1] == ':') {
      rest.remove_prefix(2);
    } else if (rest.starts_with('(')) {
      const auto close = rest.find(')');
      rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
    } else {
      while (!rest.empty() && (rest.front() == '!' || rest.front() == '^' || rest.front() == '/')) {
        rest.remove_prefix(1);
      }
    }
  }
  return std::string(rest);
}

std::optional<Reading> read_git(const std::vector<Word>& words) {
  Reading reading;
  std::size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i].text;
    if (word == "--no-pager" || word == "-P" || word == "--no-optional-locks" ||
        word == "--literal-pathspecs") {
      continue;
    }
    if (word == "-C") {
      if (reading.moved_to || ++i == words.size()) return std::nullopt;
      reading.paths.push_back(words[i].text);
      reading.moved_to = words[i].text;
      continue;
    }
    // Any other global option (-c, --config-env, --git-dir, --work-tree, --exec-path)
    // changes which configuration or repository git trusts.
    if (word.starts_with('-')) return std::nullopt;
    break;
  }
  if (i == words.size()) return std::nullopt;
  const auto& subcommands = git_subcommands();
  auto sub = std::find_if(subcommands.begin(), subcommands.end(),
                          [&](const auto& s) { return s.name == words[i].text; });
  if (sub == subcommands.end()) return std::nullopt;
  bool walks_flag = false;
  const bool numeric = sub->name == "log" || sub->name == "show";
  auto rest = read_arguments(sub->options, words, i + 1,
                             sub->operands ? Operands::Paths : Operands::None, numeric, walks_flag);
  if (!rest) return std::nullopt;
  for (const auto& path : rest->paths) {
    if (auto object = object_path(path)) reading.object_paths.push_back(std::move(*object));
  }
  reading.paths.insert(reading.paths.end(), rest->paths.begin(), rest->paths.end());
  reading.shows_remote_urls =
      sub->name == "remote" &&
      std::any_of(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(),
                  [](const Word& w) { return w.text == "--verbose" || w.text.starts_with("-v"); });
  return reading;
}

// ps prints other processes' full command lines (keys and tokens given as arguments
// included) in every BSD form ("aux", "x", "u": their COMMAND column), in -f and -F, and to
// any width once it writes into a pipe, as here; with the environment flag (the BSD "e")
// their variables too. Only the dash forms that name each process by its short name
// (ps, -e, -A, -l, -j, -H and the thread views) run unasked; a width option asks as well.
bool plain_ps(const std::vector<Word>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i].text;
    if (!word.starts_with('-') || word.size() < 2) return false;
    word.remove_prefix(1);
    if (!std::all_of(word.begin(), word.end(), [](char c) {
          return std::string_view("AadeHjlLTy").find(c) != std::string_view::npos;
        })) {
      return false;
    }
  }
  return true;
}

std::optional<Reading> read_command(const std::vector<Word>& words) {
  if (words.empty() || !found_on_path(words.front().text)) return std::nullopt;
  const std::string& name = words.front().text;
  if (name == "git") return read_git(words);
  if (name == "find") return read_find(words);
  if (name == "ps") return plain_ps(words) ? std::optional<Reading>(Reading{}) : std::nullopt;
  const ProgramRule* rule = rule_for(name);
  if (!rule || words.size() - 1 > rule->max_words) return std::nullopt;
  bool walks_flag = false;
  auto reading =
      read_arguments(rule->options, words, 1, rule->operands, rule->numeric_option, walks_flag);
  if (!reading) return std::nullopt;
  reading->walks =
      rule->walks == Walks::Always || (rule->walks == Walks::WithRecursion && walks_flag);
  // Of the walking programs' link-following options only ls's are known to look; a value
  // that holds an "L" counts too, which only asks more.
  if (name == "ls") {
    for (std::size_t i = 1; i < words.size() && words[i].text != "--"; ++i) {
      const std::string& word = words[i].text;
      if (word == "--dereference" ||
          (word.starts_with('-') && !word.starts_with("--") && word.find('L') != word.npos)) {
        reading->follows_links = true;
      }
    }
  }
  return reading;
}

// Key, credential and secret files by name, wherever they lie.
bool names_secret(const fs::path& path) {
  static constexpr std::array<std::string_view, 17> kNames = {".ssh",
                                                              ".gnupg",
                                                              ".aws",
                                                              ".kube",
                                                              ".docker",
                                                              ".netrc",
                                                              ".pgpass",
                                                              ".git-credentials",
                                                              ".npmrc",
                                                              ".pypirc",
                                                              ".password-store",
                                                              "shadow",
                                                              "gshadow",
                                                              "credentials",
                                                              "secret.key",
                                                              "mcp-secrets.json",
                                                              "credentials.json"};
  for (const auto& part : path) {
    const std::string text = part.native();
    if (std::find(kNames.begin(), kNames.end(), text) != kNames.end()) return true;
    if (text == ".env" || text == ".envrc" || text.starts_with(".env.")) return true;
    for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"}) {
      if (text.starts_with(key)) return true;
    }
    for (std::string_view ending : {".pem", ".key", ".p12", ".pfx", ".keystore"}) {
      if (text.size() > ending.size() && text.ends_with(ending)) return true;
    }
  }
  return false;
}

bool below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

std::vector<fs::path> secret_places(const CommandScope& scope) {
  std::vector<fs::path> places = scope.private_dirs;
  if (!scope.home.empty()) {
    for (const char* place :
         {".ssh", ".gnupg", ".aws", ".kube", ".docker", ".password-store", ".netrc", ".pgpass",
          ".git-credentials", ".config/gcloud", ".local/share/keyrings", ".kelmora"}) {
      places.push_back(scope.home / place);
    }
  }
  return places;
}

// Whether a configuration key's value names a program git runs: the keys git's
// configuration manual says run a command, plus filter.<driver>.process from its attributes
// manual. Matched on section and variable name alone (git folds both to lower case), so
// "diff.<driver>.textconv" and "credential.<url>.helper" match whatever the driver or URL.
// Every pager.<cmd> counts, its boolean form too. core.hooksPath is left to the hook check,
// which finds the hooks where it points, so a repository that only keeps its hooks in a
// folder of its own still reads unasked.
bool names_program(std::string_view key) {
  static constexpr std::array<std::string_view, 37> kKeys = {"core.fsmonitor",
                                                             "core.pager",
                                                             "core.editor",
                                                             "core.askpass",
                                                             "core.sshcommand",
                                                             "core.gitproxy",
                                                             "core.alternaterefscommand",
                                                             "sequence.editor",
                                                             "diff.external",
                                                             "diff.command",
                                                             "diff.textconv",
                                                             "filter.clean",
                                                             "filter.smudge",
                                                             "filter.process",
                                                             "merge.driver",
                                                             "difftool.cmd",
                                                             "mergetool.cmd",
                                                             "interactive.difffilter",
                                                             "gpg.program",
                                                             "gpg.defaultkeycommand",
                                                             "credential.helper",
                                                             "remote.receivepack",
                                                             "remote.uploadpack",
                                                             "remote.vcs",
                                                             "uploadpack.packobjectshook",
                                                             "browser.cmd",
                                                             "guitool.cmd",
                                                             "man.cmd",
                                                             "man.viewer",
                                                             "help.browser",
                                                             "web.browser",
                                                             "instaweb.browser",
                                                             "instaweb.httpd",
                                                             "imap.tunnel",
                                                             "sendemail.smtpserver",
                                                             "sendemail.tocmd",
                                                             "sendemail.cccmd"};
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  if (first == std::string_view::npos) return false;
  const std::string name = kelmora_common::ascii_lower(std::string(key.substr(0, first)) +
                                                       std::string(key.substr(last)));
  return name.starts_with("pager.") || std::find(kKeys.begin(), kKeys.end(), name) != kKeys.end();
}

// git run in `dir` with `args`, briefly: it only shows what it would use.
kelmora_common::Result<kelmora_common::ProcessOutput> run_git_briefly(
    const fs::path& dir, std::vector<std::string> args) {
  kelmora_common::SpawnOptions options;
  options.argv = {"git"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir;
  return kelmora_common::run_process(std::move(options), {}, std::chrono::seconds(2));
}

// What a command may reach through git, as the command's own rules say.
struct GitTrust {
  // A file the agent may write unasked: the user's own configuration there is not theirs.
  std::function<bool(const fs::path&)> writable;
  // A place a looking command may show: inside the roots, outside the secret places.
  std::function<bool(const fs::path&)> may_show;
  // A place the repository's own files may lie: inside the roots.
  std::function<bool(const fs::path&)> inside;
  fs::path home;
  // The command prints the remotes' URLs.
  bool shows_remote_urls = false;
};

// A URL git reaches by starting a helper program: "ext::<command>", "fd::<n>", and any
// "<transport>::<address>", which runs git-remote-<transport>.
bool names_helper_transport(std::string_view url) {
  const auto colons = url.find("::");
  if (colons == std::string_view::npos || colons == 0) return false;
  return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colons), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The folder a remote's URL names when it is a repository on this machine: a path, or a
// file:// URL; nothing for a URL of another host or transport ("host:path" among them).
std::optional<fs::path> local_repository(std::string_view url) {
  if (url.starts_with("file://")) return fs::path(std::string(url.substr(7)));
  if (url.find("://") != std::string_view::npos || names_helper_transport(url)) return std::nullopt;
  const auto colon = url.find(':');
  if (colon != std::string_view::npos && colon < url.find('/')) return std::nullopt;
  return fs::path(std::string(url));
}

// A configuration key split as git reads it: section, the subsection as written (a remote's
// name, a URL), and the variable, the first and the last folded to lower case.
struct ConfigKey {
  std::string section;
  std::string_view subsection;
  std::string variable;
};

ConfigKey split_key(std::string_view key) {
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  if (first == std::string_view::npos) return {kelmora_common::ascii_lower(key), {}, {}};
  return {kelmora_common::ascii_lower(key.substr(0, first)),
          first == last ? std::string_view{} : key.substr(first + 1, last - first - 1),
          kelmora_common::ascii_lower(key.substr(last + 1))};
}

// Whether the entry names a transport that runs a program: a remote's URL (a promisor
// remote's too, which even git log fetches from for a missing object) or a rewrite to one,
// and any protocol.*.allow, which opens the transports git keeps shut.
bool names_transport_program(const ConfigKey& key, std::string_view value) {
  if (key.section == "remote" && (key.variable == "url" || key.variable == "pushurl")) {
    return names_helper_transport(value);
  }
  if (key.section == "url" && (key.variable == "insteadof" || key.variable == "pushinsteadof")) {
    return names_helper_transport(key.subsection);
  }
  return key.section == "protocol" && key.variable == "allow";
}

// Whether the entry's value names a file git reads and may print back (in an error that
// quotes a line, or as its own output).
bool names_read_file(const ConfigKey& key) {
  // Section and variable alone, as git folds them: "gpg.ssh.allowedSignersFile" is read as
  // gpg's allowedsignersfile.
  static constexpr std::array<std::string_view, 10> kKeys = {
      "blame.ignorerevsfile", "core.excludesfile",      "core.attributesfile", "diff.orderfile",
      "mailmap.file",         "gpg.allowedsignersfile", "gpg.revocationfile",  "include.path",
      "includeif.path",       "commit.template"};
  const std::string name = key.section + "." + key.variable;
  return std::find(kKeys.begin(), kKeys.end(), name) != kKeys.end();
}

// Why the file a configuration entry names may not be read unasked, or nothing. A relative
// name is judged from every folder git may take it from: where it runs, and the folder of
// the file that names it.
std::optional<std::string> named_file_asks_because(std::string_view value, const fs::path& dir,
                                                   const fs::path& origin, const GitTrust& trust) {
  if (value.empty()) return std::nullopt;  // an empty value clears the list
  std::vector<fs::path> forms;
  if (value == "~" || value.starts_with("~/")) {
    if (trust.home.empty()) return "git's configuration names a file in an unknown home folder";
    forms.push_back(trust.home / std::string(value.substr(std::min<std::size_t>(2, value.size()))));
  } else if (value.starts_with('~') || value.starts_with("%(")) {
    // Another user's home folder, or git's own installation folder.
    return "git's configuration names the file " + std::string(value);
  } else if (fs::path(value).is_absolute()) {
    forms.emplace_back(value);
  } else {
    forms.push_back(dir / std::string(value));
    if (!origin.empty()) forms.push_back(origin.parent_path() / std::string(value));
  }
  for (const auto& file : forms) {
    if (!trust.may_show(file.lexically_normal())) {
      return "git's configuration names " + file.lexically_normal().native() +
             ", which lies outside the project or in a key place";
    }
  }
  return std::nullopt;
}

// Why git, started in `dir`, might run a program its configuration names, show a file it
// names, or show a remote's password, or nothing when it would not. git itself shows the
// configuration, with the same repository discovery the command uses (a ".git" file, a bare
// layout, includes). The system's and the user's own files are the user's choice and count
// only when they lie where the agent may write; everything else (the repository's files,
// what they include, the environment's settings) counts always.
std::optional<std::string> git_config_asks_because(const fs::path& dir, const GitTrust& trust) {
  auto run = run_git_briefly(
      dir, {"config", "--list", "--includes", "--show-scope", "--show-origin", "-z"});
  const std::string unseen = "git could not show the configuration it would use";
  if (!run) return unseen + ": " + run.error().message();
  if (run->timed_out || !run->status.success()) return unseen;
  // Each entry is three fields ended by NUL: scope, origin, and the key with its value
  // after a line feed (no line feed when the key has no value).
  std::vector<std::string_view> fields;
  std::string_view rest = run->out;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return unseen;
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (fields.size() % 3 != 0) return unseen;
  // The remotes git fetches a missing object from while it only shows (log, show, blame).
  std::set<std::string, std::less<>> promisors;
  for (std::size_t i = 0; i < fields.size(); i += 3) {
    const auto line = fields[i + 2].find('\n');
    const ConfigKey parts = split_key(fields[i + 2].substr(0, line));
    const std::string value = line == std::string_view::npos
                                  ? std::string("true")
                                  : kelmora_common::ascii_lower(fields[i + 2].substr(line + 1));
    if (parts.section == "remote" && parts.variable == "promisor" &&
        (value == "true" || value == "yes" || value == "on" || value == "1")) {
      promisors.emplace(parts.subsection);
    }
    if (parts.section == "extensions" && parts.variable == "partialclone") {
      promisors.emplace(fields[i + 2].substr(line + 1));
    }
  }
  for (std::size_t i = 0; i < fields.size(); i += 3) {
    const std::string_view scope = fields[i];
    const std::string_view origin = fields[i + 1];
    const auto line = fields[i + 2].find('\n');
    const std::string_view key = fields[i + 2].substr(0, line);
    const std::string_view value =
        line == std::string_view::npos ? std::string_view{} : fields[i + 2].substr(line + 1);
    const ConfigKey parts = split_key(key);
    // Whoever wrote it, a password in a URL is shown by what prints the URLs.
    if (trust.shows_remote_urls &&
        ((parts.section == "remote" && (parts.variable == "url" || parts.variable == "pushurl") &&
          url_holds_credentials(value)) ||
         (parts.section == "url" && url_holds_credentials(parts.subsection)))) {
      return "a remote's URL holds a password or token (" +
             std::string(key.substr(0, key.rfind('.'))) + ")";
    }
    fs::path file;
    if (origin.starts_with("file:")) {
      file = fs::path(std::string(origin.substr(5)));
      if (file.is_relative()) file = dir / file;
    }
    if (scope == "system" || scope == "global") {
      if (file.empty() || !trust.writable(file)) continue;
    }
    if (names_program(key)) {
      return "git's configuration names a program it may run (" + std::string(key) + ")";
    }
    if (names_transport_program(parts, value)) {
      return "git's configuration names a transport that runs a program (" + std::string(key) + ")";
    }
    if (names_read_file(parts)) {
      if (auto why = named_file_asks_because(value, dir, file, trust)) return why;
    }
    if (parts.section == "remote" && parts.variable == "url" &&
        promisors.contains(parts.subsection)) {
      if (auto local = local_repository(value);
          local &&
          !trust.inside((local->is_absolute() ? *local : dir / *local).lexically_normal())) {
        return "git's configuration fetches from a repository outside the project (" +
               std::string(key) + ")";
      }
    }
  }
  return std::nullopt;
}

// Where the repository git finds in `dir` keeps its files.
struct GitPlaces {
  bool found = false;
  fs::path git_dir;
  fs::path common_dir;
  // The top of the work tree; none for a bare repository or inside the git directory.
  std::optional<fs::path> top;
};

// The places of the repository git finds in `dir`, or nothing when git could not tell.
std::optional<GitPlaces> git_places(const fs::path& dir) {
  auto dirs = run_git_briefly(dir, {"rev-parse", "--absolute-git-dir", "--git-common-dir"});
  if (!dirs || dirs->timed_out) return std::nullopt;
  GitPlaces places;
  if (!dirs->status.success()) return places;  // no repository here
  std::string_view out = dirs->out;
  const auto first = out.find('\n');
  const auto second = first == std::string_view::npos ? first : out.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  places.found = true;
  places.git_dir = std::string(out.substr(0, first));
  const fs::path common(std::string(out.substr(first + 1, second - first - 1)));
  places.common_dir = common.is_absolute() ? common : dir / common;
  auto top = run_git_briefly(dir, {"rev-parse", "--show-toplevel"});
  if (!top || top->timed_out) return std::nullopt;
  if (top->status.success()) places.top = fs::path(top->out.substr(0, top->out.find('\n')));
  return places;
}

// Why the repository git finds in `dir` lies where a looking command may not show it: its
// git directory (a ".git" file may point anywhere) or its work tree outside the project,
// as when the project is a folder of a larger repository, the home folder among them.
std::optional<std::string> git_places_ask_because(const fs::path& dir, const GitTrust& trust) {
  auto places = git_places(dir);
  if (!places) return "git could not show where the repository lies";
  if (!places->found) return std::nullopt;
  for (const auto& place : {places->git_dir, places->common_dir}) {
    if (!trust.inside(place))
      return "the repository's git directory " + place.native() + " lies outside the project";
  }
  if (places->top && !trust.may_show(*places->top)) {
    return "the repository's work tree " + places->top->native() +
           " lies outside the project or in a key place";
  }
  // A repository of the home folder's dot-files shows them in every log and diff, hidden
  // places that no looking command reads unasked while the home folder is a root.
  if (places->top && !trust.home.empty() && trust.inside(trust.home) &&
      below(trust.home.lexically_normal(), places->top->lexically_normal())) {
    return "the repository " + places->top->native() + " holds the home folder's hidden files";
  }
  // Objects borrowed from another store show as the repository's own; the stores they
  // borrow from again are followed, a few deep.
  std::vector<fs::path> stores = {places->common_dir / "objects"};
  for (std::size_t next = 0; next < stores.size(); ++next) {
    if (next > 16) return "the repository borrows objects from more stores than can be checked";
    std::ifstream alternates(stores[next] / "info/alternates");
    for (std::string line; std::getline(alternates, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      const fs::path store = fs::path(line).is_absolute() ? fs::path(line) : stores[next] / line;
      if (!trust.inside(store.lexically_normal())) {
        return "the repository borrows objects from " + store.native() + ", outside the project";
      }
      stores.push_back(store.lexically_normal());
    }
  }
  return std::nullopt;
}

// Why git, started in `dir`, might run one of the repository's hooks, or nothing when it
// would not. The looking commands write the index when they refresh it, which runs
// post-index-change, and reference-transaction runs on any change of a ref; a file edit can
// make either by renaming an executable file there. Outside a repository there are no hooks.
std::optional<std::string> git_hooks_ask_because(const fs::path& dir) {
  static constexpr std::array<std::string_view, 2> kHooks = {"post-index-change",
                                                             "reference-transaction"};
  std::vector<std::string> args = {"rev-parse"};
  for (std::string_view hook : kHooks) {
    args.push_back("--git-path");
    args.push_back("hooks/" + std::string(hook));
  }
  auto run = run_git_briefly(dir, std::move(args));
  if (!run || run->timed_out) return "git could not show where its hooks lie";
  if (!run->status.success()) return std::nullopt;
  std::string_view rest = run->out;
  for (std::string_view hook : kHooks) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return "git could not show where its hooks lie";
    const fs::path file(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (::access((file.is_absolute() ? file : dir / file).c_str(), X_OK) == 0) {
      return "the repository has a hook git may run (" + std::string(hook) + ")";
    }
  }
  return std::nullopt;
}

// The checked-out submodules of the repository git finds in `dir`, or nothing when git
// cannot list them: status and diff go into each and use its own configuration and hooks.
std::optional<std::vector<fs::path>> submodule_dirs(const fs::path& dir) {
  auto top = run_git_briefly(dir, {"rev-parse", "--show-toplevel"});
  if (!top || top->timed_out) return std::nullopt;
  if (!top->status.success()) return std::vector<fs::path>{};  // no work tree, no submodules
  const fs::path root(top->out.substr(0, top->out.find('\n')));
  // The repository's own configuration was judged first, and names no monitor.
  auto listed = run_git_briefly(root, {"-c", "core.fsmonitor=false", "ls-files", "-s", "-z"});
  if (!listed || listed->timed_out || !listed->status.success()) return std::nullopt;
  std::vector<fs::path> dirs;
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto tab = entry.find('\t');
    if (!entry.starts_with("160000 ") || tab == std::string_view::npos) continue;
    const fs::path sub = root / std::string(entry.substr(tab + 1));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(sub / ".git", ec))) dirs.push_back(sub);
  }
  return dirs;
}

// Why git, started in `dir`, might run a program its configuration or hooks name, show a
// file its configuration names or a remote's password, or show a repository outside the
// project, in the repository or in any submodule it goes into; `budget` bounds the
// repositories looked at.
std::optional<std::string> git_asks_because(const fs::path& dir, const GitTrust& trust,
                                            int& budget) {
  if (budget-- <= 0) return "the repository has more submodules than can be checked";
  if (auto why = git_places_ask_because(dir, trust)) return why;
  if (auto why = git_config_asks_because(dir, trust)) return why;
  if (auto why = git_hooks_ask_because(dir)) return why;
  auto subs = submodule_dirs(dir);
  if (!subs) return "git could not list the repository's submodules";
  for (const auto& sub : *subs) {
    if (auto why = git_asks_because(sub, trust, budget)) {
      return "in the submodule " + sub.native() + ": " + *why;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_read_only_command(std::string_view command) {
  auto words = plain_words(command, kelmora_common::paths::home_dir());
  return words && read_command(*words).has_value();
}

std::optional<std::string> command_asks_because(std::string_view command,
                                                const CommandScope& scope) {
  auto words = plain_words(command, scope.home);
  if (!words || words->empty()) {
    return "the shell would change its words (quotes, globs, braces, escapes, variables, "
           "substitutions, redirections or several commands)";
  }
  auto reading = read_command(*words);
  if (!reading)
    return "`" + (*words)[0].text + "` is not a program, or an option, known only to look";
  // Links first, then "..": the system takes a ".." after a link from the link's target,
  // so folding it away beforehand would judge a different place than the one opened.
  const auto real = [](const fs::path& p) { return canonical_or_ancestor(p).lexically_normal(); };
  const auto inside = [&](const fs::path& resolved) {
    return std::any_of(scope.roots.begin(), scope.roots.end(), [&](const fs::path& root) {
      return !root.empty() && below(resolved, real(root));
    });
  };
  const auto places = secret_places(scope);
  const auto secret = [&](const fs::path& written, const fs::path& resolved) {
    if (names_secret(written) || names_secret(resolved) || is_sensitive_path(written)) {
      return true;
    }
    if (in_hidden_home_place(written, scope.roots, scope.home)) return true;
    return std::any_of(places.begin(), places.end(), [&](const fs::path& place) {
      return below(written, place) || below(resolved, real(place));
    });
  };
  if (scope.cwd.empty() || !inside(real(scope.cwd))) return "it would start outside the project";
  fs::path start = scope.cwd;
  if (reading->moved_to)
    start = fs::path(*reading->moved_to).is_absolute() ? fs::path(*reading->moved_to)
                                                       : scope.cwd / *reading->moved_to;
  // Why the program may not read `text` taken from `base`, or nothing.
  const auto path_asks_because = [&](const std::string& text,
                                     const fs::path& base) -> std::optional<std::string> {
    const fs::path joined = fs::path(text).is_absolute() ? fs::path(text) : base / text;
    const fs::path written = joined.lexically_normal();
    const fs::path resolved = real(joined);
    if (secret(written, resolved)) return "`" + text + "` is a key, credential or private place";
    if (!inside(resolved)) return "`" + text + "` lies outside the project";
    if (auto why = git_credentials_shown_because(resolved, false)) return why;
    return std::nullopt;
  };
  std::vector<fs::path> walked;
  if (reading->walks) walked.push_back(scope.cwd);
  for (const auto& text : reading->paths) {
    if (text.empty()) continue;
    const fs::path base = reading->moved_to && &text != &reading->paths.front() ? start : scope.cwd;
    if (auto why = path_asks_because(text, base)) return why;
    if (reading->walks)
      walked.push_back(fs::path(text).is_absolute() ? fs::path(text) : base / text);
  }
  // Of the walking programs these print what the files hold, not only their names: grep
  // everything, rg the hidden folders (a git directory among them) only when told to.
  const std::string& program = (*words)[0].text;
  const bool prints_walked =
      program == "grep" ||
      (program == "rg" && std::any_of(words->begin() + 1, words->end(), [](const Word& w) {
         return w.text == "--hidden" || w.text == "--unrestricted" ||
                (w.text.starts_with('-') && !w.text.starts_with("--") &&
                 w.text.find('u') != std::string::npos);
       }));
  // A search that walks a folder reads what lies below it.
  for (const auto& folder : walked) {
    const fs::path resolved = real(folder);
    for (const auto& place : places) {
      if (below(place.lexically_normal(), folder.lexically_normal()) ||
          below(real(place), resolved)) {
        return "it would walk into " + place.native();
      }
    }
    if (auto why = hidden_home_walk_asks_because(folder, scope.roots, scope.home)) return why;
    if (prints_walked) {
      if (auto why = git_credentials_shown_because(resolved, true)) return why;
    }
  }
  // A walk that follows links reads wherever a link below the folder leads.
  if (reading->follows_links) {
    for (const auto& folder : walked) {
      std::vector<fs::path> queue{real(folder)};
      std::set<fs::path> seen;
      std::size_t entries = 0;
      while (!queue.empty()) {
        const fs::path dir = std::move(queue.back());
        queue.pop_back();
        if (!seen.insert(dir).second) continue;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
          if (++entries > 20000) return "it would follow links through more than can be checked";
          const auto type = it->symlink_status(ec).type();
          if (type == fs::file_type::directory) queue.push_back(it->path());
          if (type != fs::file_type::symlink) continue;
          const fs::path target = real(it->path());
          if (!inside(target) || secret(it->path(), target)) {
            return "it would follow the link " + it->path().native() + " out of the project";
          }
          if (fs::is_directory(target, ec)) queue.push_back(target);
        }
      }
    }
  }
  // git runs what its configuration names (a file-system monitor for status, a text
  // converter or external diff for diff and log, a filter for changed files, a pager) and
  // some of the repository's hooks, and a file edit inside the project can write both.
  if (program == "git") {
    const auto in_project = [&](const fs::path& file) { return inside(real(file)); };
    const GitTrust trust{
        in_project,
        [&](const fs::path& place) { return inside(real(place)) && !secret(place, real(place)); },
        in_project, scope.home, reading->shows_remote_urls};
    int budget = 32;
    if (auto why = git_asks_because(start, trust, budget)) return why;
    if (reading->object_paths.empty()) return std::nullopt;
    // A file of a commit or of the index is judged where git takes it from, the top of the
    // work tree, and where the command runs (for "./" and "../").
    auto places_found = git_places(start);
    if (!places_found) return "git could not show where the repository lies";
    for (const auto& text : reading->object_paths) {
      if (text.empty()) continue;
      if (places_found->top) {
        if (auto why = path_asks_because(text, *places_found->top)) return why;
      }
      if (auto why = path_asks_because(text, start)) return why;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> command_run_dir(std::optional<std::string_view> cwd_argument,
                                        const AgentSessionId& session) {
  if (cwd_argument) return resolve_tool_path(*cwd_argument, session);
  if (auto moved = session_command_cwd(session)) return moved;
  return session_workdir(session);
}

CommandScope command_scope(std::optional<std::string_view> cwd_argument,
                           const AgentSessionId& session) {
  CommandScope scope;
  scope.roots = session_roots(session);
  auto dir = command_run_dir(cwd_argument, session);
  if (!dir && !scope.roots.empty()) dir = scope.roots.front();
  scope.cwd = dir.value_or(fs::path());
  scope.home = kelmora_common::paths::home_dir();
  for (auto folder : {kelmora_common::paths::roaming_dir(), kelmora_common::paths::local_dir()}) {
    if (!folder.empty()) scope.private_dirs.push_back(std::move(folder));
  }
  return scope;
}

}  // namespace kelmora::agent::tools
