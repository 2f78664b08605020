/*
 * Works out what a project folder holds: its name, git branch and upstream state, whether it is a
 * monorepo, which language runtimes it uses and which commands to offer for it. detect_project
 * gathers all of this, reading the git facts and the monorepo layout from root, and runtimes and
 * actions from dir. Most answers come from marker files and plain text scans; outside programs are
 * started for versions and git, through run_probe with its time limit. A file that cannot be read
 * or a program that does not answer leaves its part empty or at a fallback instead of raising an
 * error.
 */
#include "workspace/project_sidebar/detect.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kelmora_common/git_command.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/utf8.hpp"
#include "workspace/panel_text.hpp"

namespace kelmora::workspace::project_sidebar {

namespace fs = std::filesystem;

namespace {

// --- text ------------------------------------------------------------------------------

// The code point at byte `i` and its length; an ill-formed byte counts as one U+FFFD.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  // A length of 1 makes loops that step by it advance in every case. Callers keep i below
  // text.size().
  if (n <= 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

// Splits at Unicode white space, not just ASCII. The words are views into text and must not
// outlive it; " a  bc" gives "a" and "bc", with no empty words between.
std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::optional<std::size_t> word;
  while (i < text.size()) {
    auto [cp, n] = code_point_at(text, i);
    if (kelmora_common::is_unicode_white_space(cp)) {
      if (word) words.push_back(text.substr(*word, i - *word));
      word.reset();
    } else if (!word) {
      word = i;
    }
    i += n;
  }
  if (word) words.push_back(text.substr(*word));
  return words;
}

// Cuts between code points, never inside one; a text shorter than count comes back whole.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) {
    i += code_point_at(text, i).second;
  }
  return std::string(text.substr(0, i));
}

// Takes off a whole run: "vv1.2" gives "1.2". A lone "v" gives an empty view, which callers have
// to check for.
std::string_view strip_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// Lines split at line feeds, a carriage return before each removed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Less-or-equal, so an empty text still yields one empty line, and "a\n" yields "a" and an empty
  // line.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// --- files -----------------------------------------------------------------------------

bool present(const fs::path& path) {
  std::error_code ec;
  // A path that cannot be examined counts as absent.
  return fs::exists(path, ec) && !ec;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  // The error-code form: a path that cannot be looked at (a symbolic-link loop, a folder
  // the user may not enter) is absent, never an exception on the detection thread.
  std::error_code ec;
  // Folders, pipes and devices are turned away before the open, which could block on a pipe. A
  // symbolic link to a regular file is followed.
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !kelmora_common::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// --- outside programs ------------------------------------------------------------------

struct ToolRun {
  std::string out;
  std::string err;
};

// `options` run never on a terminal, stopped after the probe time-out; none when it could
// not start, had to be stopped or was ended by a signal (what it wrote may be cut short).
std::optional<ToolRun> run_probe(kelmora_common::SpawnOptions options) {
  options.new_session = true;
  auto run =
      kelmora_common::run_process(std::move(options), {}, std::chrono::milliseconds(kProbeTimeout));
  if (!run || run->timed_out || run->status.signal != 0) return std::nullopt;
  return ToolRun{std::move(run->out), std::move(run->err)};
}

// `program` with `argument`, the program from an absolute PATH folder.
std::optional<ToolRun> run_tool(std::string_view program, std::string_view argument) {
  auto found = kelmora_common::find_program_on_path(program);
  if (!found) return std::nullopt;
  kelmora_common::SpawnOptions options;
  options.argv = {found->string(), std::string(argument)};
  return run_probe(std::move(options));
}

// git looking at `dir`: it starts nothing that the repository names.
std::optional<ToolRun> run_git_look(const fs::path& dir, std::vector<std::string> args) {
  auto options =
      kelmora_common::git_spawn_options({kelmora_common::GitUse::Look, dir, std::move(args)});
  if (!options) return std::nullopt;
  return run_probe(std::move(*options));
}

std::optional<std::string> trimmed_nonempty(std::string_view bytes) {
  std::string text = kelmora_common::utf8_lossy(bytes);
  std::string_view trimmed = kelmora_common::trim_unicode_white_space(text);
  // trimmed looks into the local text, so the result has to be copied out before returning.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// --- version texts ---------------------------------------------------------------------

std::string second_word(const std::string& output) {
  // "rustc 1.2.3 (abc)" gives "1.2.3"; an output of a single word is returned whole.
  auto words = split_space(output);
  return words.size() >= 2 ? std::string(words[1]) : output;
}

std::string token_or_whole(const std::string& output) {
  return first_version_token(output).value_or(output);
}

std::string go_version(const std::string& output) {
  for (std::string_view word : split_space(output)) {
    // In "go version go1.2 linux/amd64" the bare "go" is too short to match, and "go1.2" gives
    // "1.2".
    if (word.size() >= 3 && word.starts_with("go") && (word[2] == '1' || word[2] == '2')) {
      return std::string(word.substr(2));
    }
  }
  return output;
}

std::string java_version(const std::string& output) {
  // The version is expected in quotes: version "1.2.3" gives 1.2.3. Without quotes the first
  // version-like word is used, and an unclosed quote takes the rest of the output.
  const auto first = output.find('"');
  if (first == std::string::npos) return token_or_whole(output);
  const auto second = output.find('"', first + 1);
  if (second == std::string::npos) return output.substr(first + 1);
  return output.substr(first + 1, second - first - 1);
}

// The version of a Node project from .node-version or .nvmrc, without leading "v"s.
std::optional<std::string> node_version_file(const fs::path& dir) {
  // .node-version is asked first. A file that is blank or holds nothing but "v" counts as absent,
  // and the next one is tried.
  for (const char* name : {".node-version", ".nvmrc"}) {
    if (auto text = read_text(dir / name)) {
      std::string_view version = strip_leading_v(kelmora_common::trim_unicode_white_space(*text));
      if (!version.empty()) return std::string(version);
    }
  }
  return std::nullopt;
}

bool any_exists(const fs::path& dir, std::initializer_list<const char*> names) {
  return std::ranges::any_of(names, [&](const char* name) { return present(dir / name); });
}

// Calls `visit` with each entry of `folder` until it answers true; false when the listing
// fails at its start. An entry that cannot be read ends the listing, without the
// exception a plain range loop would throw.
template <typename F>
bool each_entry(const fs::path& folder, F&& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (visit(*it)) break;
  }
  return true;
}

bool has_kotlin_source(const fs::path& dir) {
  bool found = false;
  each_entry(dir, [&](const fs::directory_entry& entry) {
    // Looks at the folder itself, not its subfolders, and stops at the first match. A listing that
    // cannot start leaves found false.
    found = entry.path().extension() == ".kt";
    return found;
  });
  return found;
}

// --- quick actions ---------------------------------------------------------------------

// A control character would act as a key when typed into the pane (a line kill, an
// Enter), which no quoting can stop.
bool typable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, n] = code_point_at(text, i);
    // Covers the controls below 0x20, DEL and the range 0x80 to 0x9F. The test is on decoded code
    // points, because the continuation bytes of ordinary letters also fall into that last range.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return false;
    i += n;
  }
  return true;
}

// command joins the words with single spaces and no quoting, while words keeps their borders. The
// label starts as the command, and callers may replace it.
QuickAction action_of(std::vector<std::string> words) {
  QuickAction action;
  for (const auto& word : words) {
    if (!action.command.empty()) action.command += ' ';
    action.command += word;
  }
  action.label = action.command;
  action.words = std::move(words);
  return action;
}

// The lock file tells the package manager, with bun before pnpm before yarn when several lie side
// by side; npm is the fallback. yarn takes the script name without "run".
std::vector<std::string> manager_prefix(const fs::path& dir) {
  if (present(dir / "bun.lockb") || present(dir / "bun.lock")) return {"bun", "run"};
  if (present(dir / "pnpm-lock.yaml")) return {"pnpm", "run"};
  if (present(dir / "yarn.lock")) return {"yarn"};
  return {"npm", "run"};
}

// --- git trust -------------------------------------------------------------------------

std::optional<unsigned> owner_of(const fs::path& path) {
  struct stat st {};
  // lstat reads the owner of a link itself, not of what it points to. A failure gives none, which
  // compares unequal to every user id.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_uid);
}

// Brings different spellings of a folder to one form: links are resolved where the path exists,
// otherwise only "." and ".." are worked out. A trailing slash is dropped, so "/a/b/" and "/a/b"
// compare equal.
fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) out = path.lexically_normal();
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

// The safe.directory values of git's system and global configuration, in the order git
// reads them.
std::vector<std::string> safe_directories() {
  std::vector<std::string> values;
  // The repository's own configuration is not asked, so a repository cannot vouch for itself; git
  // is run from "/" and not from the project.
  for (const char* scope : {"--system", "--global"}) {
    auto run =
        run_git_look(fs::path("/"), {"config", scope, "--includes", "--get-all", "safe.directory"});
    // Without the test for empty output, lines_of would give one empty line, and that would clear
    // the values of the earlier scope.
    if (!run || run->out.empty()) continue;
    std::string_view out = run->out;
    // The final line feed has to go, or it would produce an empty last line and be taken for a
    // reset.
    if (out.ends_with('\n')) out.remove_suffix(1);
    for (std::string_view line : lines_of(out)) {
      // An empty value resets the list read so far.
      if (line.empty()) {
        values.clear();
      } else {
        values.emplace_back(line);
      }
    }
  }
  return values;
}

bool safe_directory_matches(std::string value, const fs::path& root) {
  if (value == "*") return true;
  if (value.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // substr(1) keeps the slash: "~/work" with HOME set to "/home/me" becomes "/home/me/work".
    value = std::string(home ? home : "") + value.substr(1);
  }
  const fs::path target = comparable(root);
  if (value.ends_with("/*")) {
    const std::string prefix = comparable(value.substr(0, value.size() - 2)).string() + "/";
    return target.string().starts_with(prefix);
  }
  return comparable(value) == target;
}

}  // namespace

std::string_view runtime_display_name(RuntimeKind kind) {
  // With no default case, a compiler can warn when a kind is added without a name. The empty text
  // is for a value outside the enum.
  switch (kind) {
    case RuntimeKind::Node:
      return "Node";
    case RuntimeKind::Deno:
      return "Deno";
    case RuntimeKind::Bun:
      return "Bun";
    case RuntimeKind::Rust:
      return "Rust";
    case RuntimeKind::Go:
      return "Go";
    case RuntimeKind::Python:
      return "Python";
    case RuntimeKind::Java:
      return "Java";
    case RuntimeKind::Ruby:
      return "Ruby";
    case RuntimeKind::Php:
      return "PHP";
    case RuntimeKind::Swift:
      return "Swift";
    case RuntimeKind::Kotlin:
      return "Kotlin";
  }
  return "";
}

// Blocks until the probes have answered or timed out. They run one after another, so their waits
// add up.
DetectedProject detect_project(const fs::path& dir, const fs::path& root) {
  DetectedProject project;
  project.name = detect_project_name(dir, root);
  project.dir = dir;
  project.root = root;
  project.branch = read_head_branch(root);
  project.upstream_status = read_upstream_status(root);
  project.is_monorepo = detect_monorepo(root);
  project.runtimes = detect_runtimes(dir);
  project.quick_actions = detect_quick_actions(dir);
  return project;
}

// Sources in order: package.json in dir, Cargo.toml in dir and then in root, the name of the root
// folder, and at last the word "project".
std::string detect_project_name(const fs::path& dir, const fs::path& root) {
  if (auto package = read_text(dir / "package.json")) {
    std::string_view text = *package;
    if (auto at = text.find("\"name\""); at != std::string_view::npos) {
      std::string_view rest = text.substr(at + 6);
      auto skip_space = [](std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
          auto [cp, n] = code_point_at(s, i);
          if (!kelmora_common::is_unicode_white_space(cp)) break;
          i += n;
        }
        return s.substr(i);
      };
      rest = skip_space(rest);
      // Anything but a colon followed by a quoted, non-empty string gives up on package.json and
      // goes on to Cargo.toml.
      if (rest.starts_with(':')) {
        rest = skip_space(rest.substr(1));
        if (rest.starts_with('"')) {
          rest.remove_prefix(1);
          if (auto close = rest.find('"'); close != std::string_view::npos && close > 0) {
            return std::string(rest.substr(0, close));
          }
        }
      }
    }
  }
  for (const fs::path& cargo : {dir / "Cargo.toml", root / "Cargo.toml"}) {
    auto text = read_text(cargo);
    if (!text) continue;
    for (std::string_view raw : lines_of(*text)) {
      std::string_view line = kelmora_common::trim_unicode_white_space(raw);
      if (!line.starts_with("name")) continue;
      // 4 is the length of "name". A longer key such as "names" leaves "s = ..." here, which does
      // not start with "=", and the scan goes on.
      std::string_view rest = kelmora_common::trim_unicode_white_space(line.substr(4));
      if (!rest.starts_with('=')) continue;
      std::string_view value = kelmora_common::trim_unicode_white_space(rest.substr(1));
      while (value.starts_with('"')) value.remove_prefix(1);
      while (value.ends_with('"')) value.remove_suffix(1);
      if (!value.empty()) return std::string(value);
      // An empty name ends the scan of this file, and the next candidate is tried.
      break;
    }
  }
  fs::path last = root;
  // A trailing slash makes the filename empty, so "/a/b/" is first turned into "/a/b". For "/" the
  // name stays empty and the fallback is used.
  if (!last.has_filename()) last = last.parent_path();
  const fs::path name = last.filename();
  if (!name.empty() && name != "." && name != ".." &&
      kelmora_common::is_valid_utf8(name.native())) {
    return name.string();
  }
  return "project";
}

std::optional<std::string> read_head_branch(const fs::path& root) {
  auto head = read_text(root / ".git" / "HEAD");
  if (!head) return std::nullopt;
  std::string_view text = kelmora_common::trim_unicode_white_space(*head);
  constexpr std::string_view kRef = "ref: refs/heads/";
  // "ref: refs/heads/feature/x" gives "feature/x", with the slash kept.
  if (text.starts_with(kRef)) return std::string(text.substr(kRef.size()));
  // A detached HEAD holds a commit id instead of a branch and is shown by its first seven
  // characters.
  return first_chars(text, 7);
}

// "## main...origin/main [ahead 1, behind 2]" gives "↑1 ahead, ↓2 behind". Git allows no "[" in a
// branch name, so the first one opens the counts. Other pieces, such as "gone", are dropped, and
// none is returned when nothing remains.
std::optional<std::string> upstream_status_from_header(std::string_view line) {
  const auto open = line.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inside = line.substr(open + 1);
  if (auto close = inside.rfind(']'); close != std::string_view::npos) {
    inside = inside.substr(0, close);
  }
  std::string out;
  std::size_t start = 0;
  while (start <= inside.size()) {
    auto comma = inside.find(',', start);
    if (comma == std::string_view::npos) comma = inside.size();
    std::string_view piece =
        kelmora_common::trim_unicode_white_space(inside.substr(start, comma - start));
    std::string text;
    if (char_count(piece) > 5) {
      if (piece.starts_with("ahead ")) {
        text = "\u2191" + std::string(piece.substr(6)) + " ahead";
      } else if (piece.starts_with("behind ")) {
        text = "\u2193" + std::string(piece.substr(7)) + " behind";
      }
    }
    if (!text.empty()) {
      if (!out.empty()) out += ", ";
      out += text;
    }
    if (comma == inside.size()) break;
    start = comma + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> read_upstream_status(const fs::path& root) {
  // This has to come before git is started in the repository, because git status reads the
  // configuration found there.
  if (!repository_trusted(root, static_cast<unsigned>(::geteuid()))) return std::nullopt;
  // A look takes no optional locks: the background status neither rewrites the index nor
  // stands in the way of the user's own git commands.
  auto run = run_git_look(root, {"status", "--short", "--branch", "--porcelain"});
  if (!run) return std::nullopt;
  const std::string out = kelmora_common::utf8_lossy(run->out);
  // lines_of returns at least one line, so front() is valid even when git printed nothing; an
  // empty line has no "[" and gives none.
  return upstream_status_from_header(lines_of(out).front());
}

bool detect_monorepo(const fs::path& root) {
  for (const char* name : {"packages", "apps", "services", "libs"}) {
    const fs::path folder = root / name;
    if (!is_folder(folder)) continue;
    // Counted per folder and not in total: one project in packages and one in apps do not reach
    // the limit, two in either do.
    int dirs = 0;
    each_entry(folder, [&](const fs::directory_entry& entry) {
      std::error_code entry_ec;
      // The increment comes last in the condition, so dirs grows only for folders, and the walk
      // stops at the second one.
      return entry.is_directory(entry_ec) && !entry_ec && ++dirs >= 2;
    });
    if (dirs >= 2) return true;
  }
  return any_exists(root, {"pnpm-workspace.yaml", "rush.json", "nx.json", "lerna.json"});
}

std::optional<std::string> probe_tool_version(std::string_view program, std::string_view argument) {
  auto run = run_tool(program, argument);
  if (!run) return std::nullopt;
  // Some tools, java among them, print their version on standard error, which is used when
  // standard output is blank.
  if (auto out = trimmed_nonempty(run->out)) return out;
  return trimmed_nonempty(run->err);
}

std::optional<std::string> first_version_token(std::string_view output) {
  for (std::string_view word : split_space(output)) {
    std::string_view rest = strip_leading_v(word);
    // A leading digit alone is not enough: in "tool 12 v1.2.3" the 12 has no dot, and the result
    // is "1.2.3".
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9' &&
        rest.find('.') != std::string_view::npos) {
      return std::string(rest);
    }
  }
  return std::nullopt;
}

std::vector<RuntimeInfo> detect_runtimes(const fs::path& dir) {
  std::vector<RuntimeInfo> out;
  // A program that is not found or prints nothing adds no entry, so a marker file alone does not
  // put a runtime on the list.
  auto probe = [&](RuntimeKind kind, const char* program, const char* argument, auto extract) {
    if (auto output = probe_tool_version(program, argument)) {
      out.push_back({extract(*output), kind});
    }
  };
  auto whole = [](const std::string& s) { return s; };

  if (any_exists(dir, {"package.json", "node_modules"})) {
    // The branches exclude one another, so at most one of Bun, Deno and Node is listed.
    if (any_exists(dir, {"bun.lockb", "bunfig.toml"})) {
      probe(RuntimeKind::Bun, "bun", "--version", whole);
    } else if (any_exists(dir, {"deno.json", "deno.jsonc"})) {
      probe(RuntimeKind::Deno, "deno", "--version", whole);
    } else if (auto version = node_version_file(dir)) {
      // The version named by the project is preferred to that of the installed node, which is not
      // started in this case.
      out.push_back({*version, RuntimeKind::Node});
    } else if (auto output = probe_tool_version("node", "--version")) {
      std::string_view version = strip_leading_v(*output);
      if (!version.empty()) out.push_back({std::string(version), RuntimeKind::Node});
    }
  }
  if (present(dir / "Cargo.toml")) probe(RuntimeKind::Rust, "rustc", "--version", second_word);
  if (present(dir / "go.mod")) probe(RuntimeKind::Go, "go", "version", go_version);
  if (any_exists(dir, {"pom.xml", "build.gradle", "build.gradle.kts"})) {
    // Kotlin is listed beside Java, not instead of it. A Kotlin build script settles the question
    // without a search for sources.
    if (present(dir / "build.gradle.kts") || has_kotlin_source(dir)) {
      probe(RuntimeKind::Kotlin, "kotlin", "-version", token_or_whole);
    }
    probe(RuntimeKind::Java, "java", "-version", java_version);
  }
  if (any_exists(dir, {"pyproject.toml", "requirements.txt", "setup.py", "Pipfile"})) {
    auto output = probe_tool_version("python3", "--version");
    // python is tried only when python3 gave no output.
    if (!output) output = probe_tool_version("python", "--version");
    if (output) out.push_back({second_word(*output), RuntimeKind::Python});
  }
  if (present(dir / "Gemfile")) probe(RuntimeKind::Ruby, "ruby", "--version", second_word);
  if (present(dir / "composer.json")) probe(RuntimeKind::Php, "php", "--version", second_word);
  if (present(dir / "Package.swift")) {
    probe(RuntimeKind::Swift, "swift", "--version", token_or_whole);
  }
  return out;
}

// A text scan and not a JSON parse: names come in file order with escapes left as written. A text
// without "scripts" gives an empty list.
std::vector<std::string> read_package_scripts(std::string_view text) {
  std::vector<std::string> names;
  const auto at = text.find("\"scripts\"");
  if (at == std::string_view::npos) return names;
  const auto brace = text.find('{', at);
  if (brace == std::string_view::npos) return names;
  std::size_t i = brace + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '}') break;
    if (c == '"') {
      std::size_t close = i + 1;
      while (close < text.size() && !(text[close] == '"' && text[close - 1] != '\\')) ++close;
      // A name whose quote never closes ends the scan; the names found before it are kept.
      if (close >= text.size()) break;
      names.emplace_back(text.substr(i + 1, close - i - 1));
      const auto colon = text.find(':', close + 1);
      const std::size_t from = colon != std::string_view::npos ? colon + 1 : close + 1;
      const auto end = text.find_first_of(",}", from);
      i = end != std::string_view::npos ? end : from;
      continue;
    }
    // White space, commas and every other character are passed over.
    i += code_point_at(text, i).second;
  }
  return names;
}

// A strict weak order, as sorting needs: equal names answer false. Ranked names come first in
// table order, the rest by byte order, so zeta, test, dev, alpha becomes dev, test, alpha, zeta.
bool script_order_less(std::string_view a, std::string_view b) {
  constexpr std::array<std::string_view, 10> kRanked{
      "dev", "start", "serve", "preview", "watch", "build", "test", "lint", "check", "format"};
  auto rank = [&](std::string_view name) -> std::optional<std::size_t> {
    auto it = std::ranges::find(kRanked, name);
    if (it == kRanked.end()) return std::nullopt;
    return static_cast<std::size_t>(it - kRanked.begin());
  };
  const auto ra = rank(a);
  const auto rb = rank(b);
  if (ra && rb) return *ra < *rb;
  if (ra || rb) return ra.has_value();
  return a < b;
}

bool makefile_has_target(std::string_view makefile, std::string_view target) {
  // The colon is part of the search text, so "test" does not match a "tests:" rule.
  const std::string rule = std::string(target) + ":";
  for (std::string_view raw : lines_of(makefile)) {
    std::string_view line = kelmora_common::trim_unicode_white_space(raw);
    if (line.starts_with(rule)) return true;
    if (line.size() > 5 && line.starts_with(".PHONY")) {
      auto words = split_space(line);
      // The line starts with ".PHONY", so words holds at least one word and begin() + 1 is never
      // past end().
      if (std::find(words.begin() + 1, words.end(), target) != words.end()) return true;
    }
  }
  return false;
}

// Targets come in the order of this table, not of the makefile, and targets outside the table are
// not listed.
std::vector<std::string> makefile_targets(std::string_view makefile) {
  std::vector<std::string> targets;
  for (const char* candidate :
       {"dev", "start", "run", "build", "test", "lint", "check", "install"}) {
    if (makefile_has_target(makefile, candidate)) targets.emplace_back(candidate);
  }
  return targets;
}

std::vector<QuickAction> detect_quick_actions(const fs::path& dir) {
  std::vector<QuickAction> actions;
  if (present(dir / "package.json")) {
    const std::vector<std::string> prefix = manager_prefix(dir);
    std::vector<std::string> scripts;
    if (auto text = read_text(dir / "package.json")) scripts = read_package_scripts(*text);
    std::ranges::stable_sort(scripts, script_order_less);
    for (auto& script : scripts) {
      // A script name with a control character is dropped, not escaped.
      if (!typable(script)) continue;
      std::vector<std::string> words = prefix;
      words.push_back(script);
      QuickAction action = action_of(std::move(words));
      // The label is the bare script name, while command keeps the prefix, as in "npm run dev".
      // script must still be intact here, so it is copied into words and not moved.
      action.label = script;
      actions.push_back(std::move(action));
    }
  }
  if (present(dir / "Cargo.toml")) {
    for (const char* verb : {"run", "test", "build", "check"})
      actions.push_back(action_of({"cargo", verb}));
  }
  std::optional<std::string> makefile =
      read_text(dir / (present(dir / "Makefile") ? "Makefile" : "makefile"));
  if (makefile) {
    for (auto& target : makefile_targets(*makefile)) actions.push_back(action_of({"make", target}));
  }
  if (present(dir / "go.mod")) {
    QuickAction run = action_of({"go", "run", "."});
    run.label = "go run";
    QuickAction test = action_of({"go", "test", "./..."});
    test.label = "go test";
    actions.push_back(std::move(run));
    actions.push_back(std::move(test));
  }
  std::vector<QuickAction> kept;
  for (auto& action : actions) {
    // Compares with the last kept action only, which suffices for repeated script names because
    // the sort has put them side by side.
    if (!kept.empty() && kept.back().command == action.command) continue;
    kept.push_back(std::move(action));
  }
  // The order of the blocks above decides what stays: 8 scripts plus a Cargo.toml keep the
  // scripts, cargo run and cargo test.
  if (kept.size() > 10) kept.resize(10);
  return kept;
}

// A path that does not exist or cannot be resolved is used as given.
fs::path canonical_or_given(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

std::optional<fs::path> find_git_root(const fs::path& path) {
  for (fs::path at = canonical_or_given(path);; at = at.parent_path()) {
    std::error_code ec;
    // A relative path ends at an empty one on the way up, which is skipped because "" / ".git"
    // would look in the current directory. The test accepts .git as a file too, as linked
    // worktrees have it.
    if (!at.empty() && fs::exists(at / ".git", ec) && !ec) return at;
    // The root directory has been tested by now and is its own parent, so without this exit the
    // loop would never end.
    if (!at.has_relative_path()) return std::nullopt;
  }
}

bool repository_trusted(const fs::path& root, unsigned user) {
  const auto root_owner = owner_of(root);
  const auto git_owner = owner_of(root / ".git");
  // An owner that cannot be read for .git does not count against the folder, but one that cannot
  // be read for root does. Git is asked for its safe.directory values only when ownership does not
  // settle the answer.
  if (root_owner == user && (!git_owner || git_owner == user)) return true;
  return std::ranges::any_of(safe_directories(), [&](const std::string& value) {
    return safe_directory_matches(value, root);
  });
}

}  // namespace kelmora::workspace::project_sidebar
