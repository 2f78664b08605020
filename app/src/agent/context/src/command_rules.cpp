#include "kelmora/agent/context/command_rules.hpp"
#include "kelmora_common/ascii.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kelmora_common/paths.hpp"

#include "text_util.hpp"

namespace kelmora::agent::context {
namespace {

constexpr std::array<std::string_view, 32> kReadOnlyCommands = {
    "ls",      "cat",   "head",     "tail",    "less",     "more",     "pwd",    "which",
    "whereis", "file",  "stat",     "wc",      "du",       "df",       "ps",     "date",
    "whoami",  "uname", "hostname", "id",      "echo",     "grep",     "rg",     "fd",
    "find",    "tree",  "basename", "dirname", "realpath", "readlink", "uptime", "history"};

constexpr std::array<std::string_view, 14> kReadOnlyGitSubcommands = {
    "status", "log",      "diff",     "show",      "branch",   "tag",       "remote",
    "blame",  "shortlog", "describe", "rev-parse", "ls-files", "ls-remote", "reflog"};

constexpr std::array<std::string_view, 9> kFindActions = {
    "-ok", "-fls", "-exec", "-okdir", "-delete", "-fprint", "-execdir", "-fprint0", "-fprintf"};

// Folders and files that hold credentials: reading them is never automatic.
constexpr std::array<std::string_view, 14> kSecretNames = {
    ".ssh",    ".gnupg",     ".aws",
    ".kube",   ".docker",    ".password-store",
    ".netrc",  ".pgpass",    ".git-credentials",
    ".npmrc",  ".pypirc",    "shadow",
    "gshadow", "credentials"};

constexpr std::array<std::string_view, 12> kInstallMarkers = {
    "npm install", "npm i",         "npm ci",      "pnpm install", "pnpm i", "yarn install",
    "yarn add",    "cargo install", "pip install", "pip3 install", "go get", "brew install"};

constexpr std::array<std::string_view, 51> kCheckMarkers = {"cargo test",
                                                            "cargo check",
                                                            "cargo clippy",
                                                            "cargo build",
                                                            "go test",
                                                            "go build",
                                                            "go vet",
                                                            "npm test",
                                                            "npm run test",
                                                            "npm run build",
                                                            "npm run typecheck",
                                                            "npm run lint",
                                                            "npm run check",
                                                            "npm run ci",
                                                            "pnpm test",
                                                            "pnpm run test",
                                                            "pnpm run build",
                                                            "pnpm run typecheck",
                                                            "pnpm run lint",
                                                            "pnpm run check",
                                                            "pnpm check",
                                                            "yarn test",
                                                            "yarn build",
                                                            "yarn typecheck",
                                                            "yarn lint",
                                                            "yarn check",
                                                            "vitest",
                                                            "jest",
                                                            "pytest",
                                                            "npx tsc",
                                                            "tsc --noemit",
                                                            "tsc -p",
                                                            "eslint",
                                                            "mypy",
                                                            "ruff check",
                                                            "ruff format --check",
                                                            "make test",
                                                            "make check",
                                                            "make lint",
                                                            "gradle test",
                                                            "gradle build",
                                                            "gradlew test",
                                                            "gradlew build",
                                                            "mvn test",
                                                            "mvn verify",
                                                            "mvn package",
                                                            "cmake --build",
                                                            "ctest",
                                                            "dotnet test",
                                                            "dotnet build",
                                                            "typecheck"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\n\r\f\v", at);
    if (at == std::string_view::npos) break;
    auto end = text.find_first_of(" \t\n\r\f\v", at);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string_view program_name(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// A program counts as itself only when named bare and found in a folder of PATH
// given as an absolute path: "./ls", "bin/cat" or a PATH entry "." could be a script
// of the project's own.
bool found_on_path(std::string_view word) {
  if (word.empty() || word.find('/') != std::string_view::npos) return false;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (dir.starts_with('/')) {
      auto candidate = std::filesystem::path(dir) / word;
      std::error_code ec;
      if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec)) {
        return true;
      }
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

bool names_secret(std::string_view word) {
  std::size_t start = 0;
  while (start <= word.size()) {
    auto end = word.find('/', start);
    if (end == std::string_view::npos) end = word.size();
    const auto part = word.substr(start, end - start);
    if (listed(kSecretNames, part) || part == ".env" || part.starts_with(".env.") ||
        part.starts_with("id_rsa") || part.starts_with("id_ed25519") ||
        part.starts_with("id_ecdsa")) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool read_only_git(const std::vector<std::string_view>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto word = words[i];
    if (word.starts_with('-')) {
      auto option = word;
      while (option.starts_with('-')) option.remove_prefix(1);
      // "-c name=value" sets any configuration, pagers and aliases included.
      if (option == "c" || option.starts_with("c=") || option.starts_with("config-env")) {
        return false;
      }
      if (word.find('=') == std::string_view::npos &&
          (option == "C" || option == "git-dir" || option == "work-tree")) {
        ++i;
      }
      continue;
    }
    if (!listed(kReadOnlyGitSubcommands, word)) return false;
    const bool listing_only =
        word == "branch" || word == "tag" || word == "remote" || word == "reflog";
    if (listing_only) return i + 1 == words.size();
    return std::none_of(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(),
                        [](std::string_view w) {
                          return w.starts_with("--output") || w.starts_with("--ext-diff") ||
                                 w.starts_with("--textconv");
                        });
  }
  return false;
}

// The simple commands of a line, split at the shell's list and pipe operators.
std::vector<std::vector<std::string_view>> simple_commands(std::string_view text) {
  std::vector<std::vector<std::string_view>> commands;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (end || text[i] == ';' || text[i] == '&' || text[i] == '|' || text[i] == '\n') {
      auto words = words_of(text.substr(start, i - start));
      while (!words.empty() && words.front().find('=') != std::string_view::npos &&
             !words.front().starts_with('-')) {
        words.erase(words.begin());
      }
      if (!words.empty()) commands.push_back(std::move(words));
      start = i + 1;
    }
  }
  return commands;
}

// Whether the command's words begin with the marker's words, the first compared as a
// program name ("./gradlew test" runs gradlew).
bool starts_with_words(const std::vector<std::string_view>& command, std::string_view marker) {
  const auto wanted = words_of(marker);
  if (wanted.size() > command.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const auto have = i == 0 ? program_name(command[i]) : command[i];
    if (have != wanted[i]) return false;
  }
  return true;
}

}  // namespace

bool is_read_only_command(std::string_view command) {
  const auto trimmed = trim(command);
  if (trimmed.empty()) return false;
  for (std::string_view bad : {";", "&&", "||", "|", ">", "<", "`", "$", "&", "\n", "\r"}) {
    if (trimmed.find(bad) != std::string_view::npos) return false;
  }
  const auto words = words_of(trimmed);
  if (words.empty() || !found_on_path(words.front())) return false;
  const auto name = words.front();
  const std::vector<std::string_view> args(words.begin() + 1, words.end());
  if (std::any_of(args.begin(), args.end(), names_secret)) return false;
  if (std::any_of(args.begin(), args.end(), [](auto w) { return w.starts_with("--output"); })) {
    return false;
  }
  if (name == "git") return read_only_git(words);
  if (name == "fd") {
    for (auto w : args) {
      if (w == "-x" || w == "-X" || w == "--exec" || w == "--exec-batch" ||
          w.starts_with("--exec=") || w.starts_with("--exec-batch=")) {
        return false;
      }
    }
  }
  if (name == "find" &&
      std::any_of(args.begin(), args.end(), [](auto w) { return listed(kFindActions, w); })) {
    return false;
  }
  if (name == "rg" && std::any_of(args.begin(), args.end(),
                                  [](auto w) { return w == "--pre" || w.starts_with("--pre="); })) {
    return false;
  }
  if (name == "tree" && std::any_of(args.begin(), args.end(), [](auto w) {
        return w == "-o" || (w.starts_with('-') && !w.starts_with("--") &&
                             w.find('o') != std::string_view::npos);
      })) {
    return false;
  }
  return listed(kReadOnlyCommands, name);
}

bool command_reaches_outside(std::string_view command, const CommandScope& scope) {
  const auto words = words_of(trim(command));
  for (std::size_t i = 1; i < words.size(); ++i) {
    auto word = words[i];
    // "--file=x" names x; a quoted word is taken without its quotes.
    if (word.starts_with('-')) {
      auto equals = word.find('=');
      if (equals == std::string_view::npos) continue;
      word.remove_prefix(equals + 1);
    }
    while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
    if (word.empty()) continue;
    std::filesystem::path path;
    if (word == "~" || word.starts_with("~/")) {
      path = kelmora_common::paths::home_dir() /
             std::string(word.substr(std::min<std::size_t>(word.size(), 2)));
    } else if (word.starts_with('/')) {
      path = std::string(word);
    } else {
      path = scope.cwd / std::string(word);
    }
    const auto real = scope.canonical ? scope.canonical(path) : path;
    if (scope.is_sensitive && (scope.is_sensitive(path) || scope.is_sensitive(real))) return true;
    bool inside = std::any_of(scope.roots.begin(), scope.roots.end(), [&](const auto& root) {
      const auto base = scope.canonical ? scope.canonical(root) : root;
      auto [r, p] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
      return r == base.end() || (std::next(r) == base.end() && r->empty());
    });
    if (!inside) return true;
  }
  return false;
}

CommandCheckOutcome check_command_outcome(std::string_view command,
                                          std::optional<int> exit_status) {
  const std::string lowered = kelmora_common::ascii_lower(command);
  const auto commands = simple_commands(lowered);
  auto any_starts = [&](const auto& markers) {
    return std::any_of(commands.begin(), commands.end(), [&](const auto& words) {
      return std::any_of(markers.begin(), markers.end(),
                         [&](std::string_view m) { return starts_with_words(words, m); });
    });
  };
  if (any_starts(kInstallMarkers)) return CommandCheckOutcome::NotACheck;
  if (!any_starts(kCheckMarkers)) return CommandCheckOutcome::NotACheck;
  return exit_status == 0 ? CommandCheckOutcome::CheckPassed : CommandCheckOutcome::CheckFailed;
}

}  // namespace kelmora::agent::context
