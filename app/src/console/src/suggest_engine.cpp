/*
 * Works out the text to append to a command line while it is being typed. refresh reads one
 * directory's project files into cached lists, and suggest then tries its sources in a fixed order
 * until one has an answer. The script, make and branch sources use the lists from the last
 * refresh, so refresh has to run first when the directory changes; the directory passed to suggest
 * serves the sources that look at the disk themselves. Recorded visits rank the directories
 * offered after cd.
 */
#include "console/suggest_engine.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "console/command_specs.hpp"
#include "console/history_search.hpp"
#include "console/text_util.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_parser/lexer.hpp"

namespace kelmora::console {

namespace fs = std::filesystem;

namespace {

// The position is the rank: make_target_order puts "build" first, and a name that is not listed
// comes after all of these.
constexpr std::array<std::string_view, 11> kMakeTargetPriority = {
    "build", "test", "clean", "install", "run", "all", "lint", "fmt", "help", "docker", "deploy"};
// The first entry that fits wins, so the order decides between shared beginnings: "/a" is
// completed to "/agent", not "/ask".
constexpr std::array<std::string_view, 8> kSlashCommands = {
    "/agent", "/shell", "/clear", "/plan", "/debug", "/multitask", "/ask", "/model"};
// Each entry ends in a blank, which suggest_branch cuts off to recognise the bare command.
constexpr std::array<std::string_view, 8> kGitBranchCommands = {
    "git checkout ",  "git switch ",    "git merge ",       "git rebase ",
    "git branch -d ", "git branch -D ", "git push origin ", "git push --force-with-lease origin "};
// After one of these words suggest_script stays silent, since yarn then runs its own command and
// not a script. The whole word has to match: "yarn add" is silent, while "yarn ad" is still
// compared with the script names.
constexpr std::array<std::string_view, 18> kYarnOwn = {
    "add",     "why",     "link",    "pack",     "info",      "exec",
    "cache",   "audit",   "remove",  "unlink",   "config",    "create",
    "install", "upgrade", "publish", "outdated", "workspace", "workspaces"};
constexpr std::array<std::string_view, 18> kPnpmOwn = {
    "add",   "dlx",    "link",   "pack",   "exec",   "audit",   "store",   "prune",   "patch",
    "fetch", "remove", "update", "unlink", "create", "install", "publish", "rebuild", "outdated"};

// The file system reports metadata for the name, a link followed to what it names.
bool has_entry(const fs::path& path) {
  // A lookup that fails for another reason, such as denied access to a parent directory, also
  // counts as no entry.
  std::error_code ec;
  return fs::status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A file that is not valid UTF-8 is treated like one that cannot be read, so the scanners below
// see well-formed text.
std::optional<std::string> read_utf8(const fs::path& path) {
  auto bytes = kelmora_common::read_file(path);
  if (!bytes || !kelmora_common::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Makes two spellings of one directory compare equal: "/srv/app//" becomes "/srv/app". The size
// test keeps the root "/" from becoming empty.
fs::path without_trailing_separator(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

// Git stores a branch with a slash in its name as nested directories, hence the recursion. base
// stays the same at each depth, so the file refs/heads/feature/login yields "feature/login" and
// not "login".
void collect_branch_names(const fs::path& base, const fs::path& dir,
                          std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      collect_branch_names(base, it->path(), out);
    } else {
      std::string name = kelmora_common::utf8_lossy(it->path().lexically_relative(base).string());
      std::replace(name.begin(), name.end(), '\\', '/');
      out.push_back(std::move(name));
    }
  }
}

std::vector<std::string> scan_branches(const fs::path& cwd) {
  std::vector<std::string> branches;
  // Climbs to the nearest ancestor with a heads directory, so a subdirectory of a repository finds
  // its branches too. The root is its own parent, and that ends the loop.
  for (fs::path dir = cwd;; dir = dir.parent_path()) {
    auto heads = dir / ".git" / "refs" / "heads";
    if (has_entry(heads)) {
      collect_branch_names(heads, heads, branches);
      break;
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
  }
  // Directory listings come in no defined order, and suggest_branch offers the first name that
  // fits, so sorting makes its answer repeatable.
  std::sort(branches.begin(), branches.end());
  return branches;
}

bool in_list(std::string_view word, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The text after the first `n` characters of `text`.
std::string after_chars(std::string_view text, std::size_t n) {
  // A byte that cannot be decoded counts as one character, as it does in char_count, so both agree
  // on where a cut falls. A count past the end gives an empty text.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    std::size_t len = 0;
    decode_at(text, pos, &len);
    pos += len;
  }
  return std::string(text.substr(pos));
}

bool lower_starts_with(std::string_view text, std::string_view prefix) {
  return lower_chars(text).starts_with(lower_chars(prefix));
}

// The suggestion for an empty line. A git repository outranks any project type; after that come
// the package manager found by the last refresh, then cargo and python files in cwd, then the
// best-ranked make target, which sorting has put at the front.
std::optional<std::string> starter(const SuggestEngine& engine, const fs::path& cwd) {
  if (in_git_repository(cwd)) return "git status";
  switch (engine.package_manager()) {
    case PackageManager::Yarn:
      return "yarn dev";
    case PackageManager::Pnpm:
      return "pnpm dev";
    case PackageManager::Npm:
      return "npm start";
    case PackageManager::Absent:
      break;
  }
  if (has_cargo_manifest(cwd)) return "cargo check";
  if (is_python_project(cwd)) return "python ";
  if (!engine.make_targets().empty()) return "make " + engine.make_targets().front();
  return std::nullopt;
}

std::optional<std::string> slash_command(std::string_view text) {
  std::string_view t = trim_unicode(text);
  // The length limit leaves room for the longest entry, "/multitask", which has 10 characters. A
  // blank inside means that arguments have begun, so there is no command name left to complete.
  if (!t.starts_with('/') || t.find(' ') != std::string_view::npos || t.size() > 15) {
    return std::nullopt;
  }
  for (auto command : kSlashCommands) {
    // Needing more characters than were typed keeps a complete command such as "/plan" from
    // yielding an empty suggestion.
    if (command.size() > t.size() && command.starts_with(t)) {
      return std::string(command.substr(t.size()));
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the decoded text and the number of source bytes used, both quotes included, so that a
// caller can add it to its position. The six bytes "a\"b" give a"b and 6. A string without a
// closing quote gives no value.
std::optional<std::pair<std::string, std::size_t>> read_json_string(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return std::pair{std::move(out), i + 1};
    if (c == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          out += '\\';
          out += e;
          break;
      }
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

// Reads the pairs straight from the text without building a JSON tree: it finds the first
// "scripts", then the next '{', and goes pair by pair to a '}'. Strings are consumed whole, so a
// brace inside a script does not end the scan. Where the text breaks off or is malformed, the
// pairs read so far are kept.
std::vector<std::pair<std::string, std::string>> scan_package_scripts(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> scripts;
  auto at = text.find("\"scripts\"");
  if (at == std::string_view::npos) return scripts;
  // 9 is the length of "scripts" with its two quotes.
  auto brace = text.find('{', at + 9);
  if (brace == std::string_view::npos) return scripts;
  std::size_t i = brace + 1;
  while (i < text.size() && text[i] != '}') {
    if (text[i] != '"') {
      ++i;
      continue;
    }
    auto key = read_json_string(text.substr(i));
    if (!key) break;
    auto colon = text.find(':', i + key->second);
    if (colon == std::string_view::npos) break;
    i = colon + 1;
    while (i < text.size()) {
      std::size_t len = 0;
      if (!kelmora_common::is_unicode_white_space(decode_at(text, i, &len))) break;
      i += len;
    }
    if (i < text.size() && text[i] == '"') {
      auto value = read_json_string(text.substr(i));
      if (!value) break;
      scripts.emplace_back(std::move(key->first), std::move(value->first));
      i += value->second;
    } else {
      // A value that is not a string is passed over up to the next comma or brace. The position
      // stays on that character, so the outer loop still sees a closing brace and stops there.
      auto stop = text.find_first_of(",}", i);
      if (stop == std::string_view::npos) break;
      i = stop;
    }
  }
  // Sorting by name gives suggest_script its tie rule: of two equally short scripts, the
  // alphabetically first is offered.
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return scripts;
}

// An unlisted name gets the rank 11, the size of the list, so such names follow the listed ones in
// alphabetical order: zeta, test, alpha is sorted to test, alpha, zeta.
bool make_target_order(const std::string& a, const std::string& b) {
  auto rank = [](const std::string& name) {
    return static_cast<std::size_t>(
        std::find(kMakeTargetPriority.begin(), kMakeTargetPriority.end(), name) -
        kMakeTargetPriority.begin());
  };
  auto ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb;
  return a < b;
}

std::vector<std::string> scan_make_targets(std::string_view text) {
  std::vector<std::string> targets;
  std::set<std::string, std::less<>> seen;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t len = 0;
    // Recipe lines start with a tab, so an indented line cannot name a target. The emptiness test
    // above has to come first, because this decodes the character at position 0.
    if (kelmora_common::is_unicode_white_space(decode_at(line, 0, &len))) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim_unicode(line.substr(0, colon));
    // Skips special targets such as ".PHONY: all", computed names such as "$(OUT): main.o", and
    // rules that name several targets at once, since their left side holds a blank.
    if (name.empty() || name.starts_with('.') ||
        name.find_first_of("= $\\") != std::string_view::npos) {
      continue;
    }
    // A target may have several rules; it is listed once.
    if (!seen.insert(std::string(name)).second) continue;
    targets.emplace_back(name);
  }
  std::stable_sort(targets.begin(), targets.end(), make_target_order);
  return targets;
}

// Looks in dir and then in each ancestor. Any kind of entry counts, so the .git file of a worktree
// or submodule is accepted as well as a directory.
bool in_git_repository(const fs::path& dir) {
  for (fs::path d = dir;; d = d.parent_path()) {
    if (has_entry(d / ".git")) return true;
    if (!d.has_parent_path() || d.parent_path() == d) return false;
  }
}

bool has_cargo_manifest(const fs::path& dir) {
  return has_entry(dir / "Cargo.toml");
}

bool is_python_project(const fs::path& dir) {
  return has_entry(dir / "requirements.txt") || has_entry(dir / "pyproject.toml") ||
         has_entry(dir / "Pipfile");
}

// Reads the disk when the directory differs from the last one, with trailing slashes ignored. A
// repeated call for the same directory returns at once and keeps the cached lists, even if the
// files have changed meanwhile.
void SuggestEngine::refresh(const fs::path& dir) {
  fs::path normal = without_trailing_separator(dir);
  if (cwd_ && *cwd_ == normal) return;
  cwd_ = normal;
  ++reads_;
  auto package = read_utf8(normal / "package.json");
  // A missing file assigns an empty list, so that nothing from the previous directory lives on.
  scripts_ = package ? scan_package_scripts(*package) : decltype(scripts_){};
  auto makefile = read_utf8(normal / "Makefile");
  make_targets_ = makefile ? scan_make_targets(*makefile) : std::vector<std::string>{};
  git_branches_ = scan_branches(normal);
  // With several lock files present the order decides: yarn before pnpm before npm. A package.json
  // without a lock file counts as npm.
  if (has_entry(normal / "yarn.lock")) {
    package_manager_ = PackageManager::Yarn;
  } else if (has_entry(normal / "pnpm-lock.yaml")) {
    package_manager_ = PackageManager::Pnpm;
  } else if (has_entry(normal / "package-lock.json") || has_entry(normal / "package.json")) {
    package_manager_ = PackageManager::Npm;
  } else {
    package_manager_ = PackageManager::Absent;
  }
}

void SuggestEngine::record_visit(const fs::path& dir) {
  auto& visit = dir_visits_[dir];
  ++visit.count;
  // dir_score reads the same clock, so the age it computes is comparable with this time.
  visit.last_visit = clock_->now();
}

// Recency gives up to 10 points and falls in a straight line to 0 over 604800 seconds, which is
// seven days; each visit adds 3 points that do not fade. Two visits, the last one 302400 seconds
// ago, score 5 + 6 = 11. Capping the age keeps the recency part from going negative.
double SuggestEngine::dir_score(const fs::path& dir) const {
  auto it = dir_visits_.find(dir);
  if (it == dir_visits_.end()) return 0;
  std::chrono::duration<double> age = clock_->now() - it->second.last_visit;
  return (1.0 - std::min(age.count(), 604800.0) / 604800.0) * 10.0 +
         3.0 * static_cast<double>(it->second.count);
}

// Collects the subdirectories of cwd that start with the typed argument, adds fitting directories
// from the visit record, and returns the rest of the name with the highest score.
std::optional<std::string> SuggestEngine::suggest_cd(std::string_view text,
                                                     const fs::path& cwd) const {
  auto spans = kelmora_parser::parse_command_spans(text);
  if (spans.pipelines.empty() || spans.pipelines.front().empty()) return std::nullopt;
  const auto& command = spans.pipelines.front().front();
  if (command.words.front().text != "cd") return std::nullopt;
  std::string arg = command.words.size() > 1 ? command.words[1].text : "";
  if (arg.size() >= 2 && (arg.front() == '"' || arg.front() == '\'') && arg.back() == arg.front()) {
    arg = arg.substr(1, arg.size() - 2);
  }
  // An argument with a slash is not answered here; suggest goes on to its later sources,
  // path_ghost among them.
  if (arg.find('/') != std::string::npos) return std::nullopt;

  std::vector<std::pair<std::string, double>> candidates;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(cwd, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    // Hidden directories are offered once the argument itself starts with a dot.
    if (!name.starts_with(arg) || (name.starts_with('.') && !arg.starts_with('.'))) continue;
    names.push_back(std::move(name));
  }
  // Ties are settled by position in the list, so the order must not depend on the file system.
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    // A repository gets 5 extra points: unvisited it beats a plain unvisited directory at 0, but
    // not one visited a moment ago, at 13.
    double score = dir_score(cwd / name) + (has_entry(cwd / name / ".git") ? 5.0 : 0.0);
    candidates.emplace_back(std::move(name), score);
  }
  // Adds visited directories below cwd that the listing passed over, such as a symbolic link.
  // Names already present are skipped, so no directory is scored twice.
  for (const auto& [path, visit] : dir_visits_) {
    if (without_trailing_separator(path.parent_path()) != without_trailing_separator(cwd)) continue;
    std::string name = path.filename().string();
    if (!name.starts_with(arg)) continue;
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](const auto& c) { return c.first == name; })) {
      continue;
    }
    candidates.emplace_back(std::move(name), dir_score(path));
  }
  if (candidates.empty()) return std::nullopt;
  const auto* best = &candidates.front();
  for (const auto& c : candidates) {
    // With >= the last of several equal scores wins: if docs and src both score 0, src is offered.
    if (c.second >= best->second) best = &c;
  }
  // A bare "cd" needs the separating blank, so it gets " src", while "cd " gets "src" and "cd s"
  // gets "rc".
  if (arg.empty() && !command.trailing_whitespace) return " " + best->first;
  return best->first.substr(arg.size());
}

// Splits the text into the runner (name) and the typed part of a script (prefix), then offers the
// shortest script that starts with the prefix. With scripts deploy and dev, "yarn de" is completed
// with "v".
std::optional<std::string> SuggestEngine::suggest_script(std::string_view text) const {
  if (scripts_.empty()) return std::nullopt;
  std::string_view prefix;
  std::string_view name;
  auto last_word = [&]() -> std::string_view {
    if (ends_with_unicode_space(text)) return {};
    auto words = split_words_with_offsets(text);
    return words.empty() ? std::string_view{} : text.substr(words.back().start);
  };
  auto first_after = [](std::string_view rest) {
    auto words = split_words_with_offsets(rest);
    return words.empty() ? std::string(rest) : words.front().word;
  };
  if (text == "yarn" || text == "pnpm") {
    name = text;
  } else if (text == "npm run") {
    name = "npm run";
  } else if (text.starts_with("npm run ")) {
    name = "npm run";
    // "npm run " has 8 characters, so "npm run bu" leaves the prefix "bu". After a trailing blank
    // the prefix is empty and every script fits.
    prefix = ends_with_unicode_space(text) ? std::string_view{} : text.substr(8);
  } else if (text.starts_with("yarn ")) {
    if (in_list(first_after(text.substr(5)), kYarnOwn)) return std::nullopt;
    name = "yarn";
    prefix = last_word();
  } else if (text.starts_with("pnpm ")) {
    std::string_view rest = text.substr(5);
    if (in_list(first_after(rest), kPnpmOwn)) return std::nullopt;
    if (rest.size() > 3 && rest.starts_with("run ")) {
      name = "pnpm run";
      prefix = ends_with_unicode_space(text) ? std::string_view{} : text.substr(9);
    } else {
      name = "pnpm";
      prefix = last_word();
    }
  } else {
    return std::nullopt;
  }
  const std::string* winner = nullptr;
  for (const auto& [script, command] : scripts_) {
    if (script.starts_with(prefix) && (!winner || script.size() < winner->size())) winner = &script;
  }
  // A script already typed in full gives no value, so suggest goes on to its next source.
  if (!winner || *winner == prefix) return std::nullopt;
  // The result depends on what is already there: "yarn" gets " dev", "yarn " gets "dev" and "yarn
  // d" gets "ev".
  if (text == name) return " " + *winner;
  if (ends_with_unicode_space(text)) return *winner;
  return winner->substr(prefix.size());
}

// The targets are in rank order, so the first one that fits is the best: with test and tidy, "make
// t" gets "est". Options such as "-j4" are left alone.
std::optional<std::string> SuggestEngine::suggest_make(std::string_view text) const {
  if (make_targets_.empty()) return std::nullopt;
  if (text == "make") return " " + make_targets_.front();
  if (!text.starts_with("make ")) return std::nullopt;
  std::string_view rest = text.substr(5);
  if (rest.starts_with('-')) return std::nullopt;
  for (const auto& target : make_targets_) {
    if (!target.starts_with(rest)) continue;
    // When the first fitting target is already complete, the search ends here and does not offer a
    // longer name that begins the same way.
    if (target == rest) return std::nullopt;
    return target.substr(rest.size());
  }
  return std::nullopt;
}

std::optional<std::string> SuggestEngine::suggest_branch(std::string_view text) const {
  if (git_branches_.empty()) return std::nullopt;
  for (auto command : kGitBranchCommands) {
    // Without its final blank the entry equals the bare command, so "git switch" gets a blank and
    // the alphabetically first branch.
    if (text == command.substr(0, command.size() - 1)) return " " + git_branches_.front();
    if (!text.starts_with(command)) continue;
    std::string_view rest = text.substr(command.size());
    // An option follows, as in "git checkout -b", so no existing branch is offered.
    if (rest.starts_with('-')) return std::nullopt;
    for (const auto& branch : git_branches_) {
      if (!branch.starts_with(rest)) continue;
      if (branch == rest) return std::nullopt;
      return branch.substr(rest.size());
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Completes the last blank-separated word as a path, so a first word gets nothing. For "cat
// src/ma" it lists src below cwd, compares names with "ma" and, finding main.cpp, returns
// "in.cpp".
std::optional<std::string> path_ghost(std::string_view text, const fs::path& cwd) {
  auto blank = text.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view p = text.substr(blank + 1);
  if (p.empty() || p.starts_with('-')) return std::nullopt;
  fs::path dir = cwd;
  std::string_view typed = p;
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) {
    std::string_view dir_part = p.substr(0, slash + 1);
    typed = p.substr(slash + 1);
    auto home = kelmora_common::paths::home_dir();
    // Without a known home directory a "~/" path falls through to the last branch and is looked up
    // below cwd like any relative path.
    if (p.starts_with("~/") && !home.empty()) {
      dir = home / std::string(dir_part.substr(2));
    } else if (p.starts_with('/')) {
      dir = std::string(dir_part);
    } else {
      dir = cwd / std::string(dir_part);
    }
  }
  // Measured in characters, not bytes: the match ignores case, and a letter's upper and lower
  // forms can differ in byte length.
  const std::size_t typed_chars = char_count(typed);
  std::optional<std::pair<std::string, bool>> best;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A name must be longer than what was typed, so the suffix is never empty.
    if (char_count(name) <= typed_chars || !lower_starts_with(name, typed)) continue;
    if (name.starts_with('.') && !typed.starts_with('.')) continue;
    // The shortest name wins and equal lengths go to the alphabetically first, so the result does
    // not depend on the order of the listing.
    if (best && (name.size() > best->first.size() ||
                 (name.size() == best->first.size() && name >= best->first))) {
      continue;
    }
    std::error_code type_ec;
    // A symbolic link gets no slash, even if it points to a directory.
    bool is_dir = !it->is_symlink(type_ec) && it->is_directory(type_ec);
    best = std::pair{std::move(name), is_dir};
  }
  if (!best) return std::nullopt;
  return after_chars(best->first, typed_chars) + (best->second ? "/" : "");
}

// Scores each entry that starts with the text, ignoring case, with 3 points per use plus a recency
// part that is n for the newest entry and 1 for the oldest. With git push, git push, git pull, ls
// from old to new and "git p" typed, git pull scores 3 + 3 = 6 and the newer git push 6 + 2 = 8,
// so "ush" is returned.
std::optional<std::string> history_ghost(std::string_view text,
                                         const std::vector<std::string>& history) {
  if (history.empty()) return std::nullopt;
  const std::u32string lowered = lower_chars(text);
  const std::size_t n = history.size();
  std::optional<std::size_t> best;
  std::size_t best_score = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& entry = history[n - 1 - k];
    if (entry.size() <= text.size() || !lower_chars(entry).starts_with(lowered)) continue;
    std::size_t uses = static_cast<std::size_t>(std::count(history.begin(), history.end(), entry));
    std::size_t score = 3 * uses + (n - k);
    // The loop runs from new to old, so with >= the older of two equal scores wins.
    if (!best || score >= best_score) {
      best = n - 1 - k;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  // Cut by characters: the lowered forms match character for character.
  return after_chars(history[*best], lowered.size());
}

// The order sets the priority: the first source that returns a value ends the search, and history
// is asked last. The empty line is handled first, so the other sources see at least one character.
std::optional<std::string> SuggestEngine::suggest(std::string_view text,
                                                  const std::vector<std::string>& history,
                                                  const fs::path& cwd) const {
  if (text.empty()) return starter(*this, cwd);
  if (auto s = slash_command(text)) return s;
  if (auto s = suggest_cd(text, cwd)) return s;
  if (auto s = suggest_script(text)) return s;
  if (auto s = suggest_make(text)) return s;
  if (auto s = suggest_branch(text)) return s;
  if (auto s = command_ghost_suffix(text)) return s;
  if (auto s = path_ghost(text, cwd)) return s;
  return history_ghost(text, history);
}

}  // namespace kelmora::console
