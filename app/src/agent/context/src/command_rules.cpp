/*
 * Decides from its words whether a shell command line was a build, test or lint run, and whether
 * that run passed. check_command_outcome lower-cases the line, simple_commands cuts it into
 * commands, and the leading words of each are compared with two marker tables, while is_make_build
 * covers make lines the tables do not list. The word lists are views into the lower-cased string,
 * so that string has to outlive them. Nothing here runs a command or keeps state between calls.
 */
#include "kelmora/agent/context/command_rules.hpp"
#include "kelmora_common/ascii.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "text_util.hpp"

namespace kelmora::agent::context {
namespace {

// Compared word by word, not as text, so "npm i" does not cover "npm install" and both need an
// entry. A match here outranks one in kCheckMarkers.
constexpr std::array<std::string_view, 12> kInstallMarkers = {
    "npm install", "npm i",         "npm ci",      "pnpm install", "pnpm i", "yarn install",
    "yarn add",    "cargo install", "pip install", "pip3 install", "go get", "brew install"};

// Entries must be lower case because the line is lower-cased first: "tsc --noEmit" arrives as "tsc
// --noemit". Words have to match whole and from the start of the command, so "npm run test:unit"
// does not match "npm run test".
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

// Splits on whitespace alone, so quotes have no meaning here. The views point into text and stay
// valid only as long as it does. Blank text gives an empty list.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\n\r\f\v", at);
    if (at == std::string_view::npos) break;
    auto end = text.find_first_of(" \t\n\r\f\v", at);
    // The last word has no whitespace after it, so it runs to the end of the text.
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// "/usr/bin/make" gives "make"; a word without a slash comes back unchanged.
std::string_view program_name(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// The simple commands of a line, split at the shell's list and pipe operators.
std::vector<std::vector<std::string_view>> simple_commands(std::string_view text) {
  std::vector<std::vector<std::string_view>> commands;
  std::size_t start = 0;
  // Runs one step past the last character so the final command is flushed without needing a
  // separator after it. The end flag is tested first, which keeps text[i] from being read at that
  // step.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (end || text[i] == ';' || text[i] == '&' || text[i] == '|' || text[i] == '\n') {
      auto words = words_of(text.substr(start, i - start));
      // Leading assignments go so that the program name comes first: "CI=1 npm test" becomes npm,
      // test. A word such as "--opt=x" also holds '=' but starts with '-', so it stays.
      while (!words.empty() && words.front().find('=') != std::string_view::npos &&
             !words.front().starts_with('-')) {
        words.erase(words.begin());
      }
      // A doubled operator leaves an empty piece: "a && b" is cut into "a", nothing and "b".
      // Dropping it here means each returned command has at least one word.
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
  // This also keeps command[i] in range in the loop below.
  if (wanted.size() > command.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const auto have = i == 0 ? program_name(command[i]) : command[i];
    if (have != wanted[i]) return false;
  }
  return true;
}

// A run of make that builds: no target (the Makefile's first, normally the build) or only
// targets that build or check. The folder and file options skip their value too.
bool is_make_build(const std::vector<std::string_view>& command) {
  if (command.empty() || program_name(command[0]) != "make") return false;
  constexpr std::array<std::string_view, 5> kBuildTargets = {"all", "build", "test", "check",
                                                             "lint"};
  // The line is lower-cased already: "-c" is make's -C.
  constexpr std::array<std::string_view, 2> kValued = {"-c", "-f"};
  // For "make -C sub all" the option skips "sub", "all" is a listed target, and the answer is
  // true. "make all install" fails at "install".
  for (std::size_t i = 1; i < command.size(); ++i) {
    const auto word = command[i];
    if (word.starts_with('-')) {
      // Steps over the option's value so that a folder or file name is not taken for a target.
      // When the option is the last word, the index passes the end and the loop stops.
      if (listed(kValued, word)) ++i;
      continue;
    }
    // A variable setting such as "v=1" is not a target and does not affect the answer.
    if (word.find('=') != std::string_view::npos) continue;
    if (!listed(kBuildTargets, word)) return false;
  }
  return true;
}

}  // namespace

// One matching command anywhere in the line is enough: "cd app && cargo test" counts as a check
// because its second command matches.
CommandCheckOutcome check_command_outcome(std::string_view command,
                                          std::optional<int> exit_status) {
  const std::string lowered = kelmora_common::ascii_lower(command);
  const auto commands = simple_commands(lowered);
  // Generic over the table because the two arrays differ in size and so in type.
  auto any_starts = [&](const auto& markers) {
    return std::any_of(commands.begin(), commands.end(), [&](const auto& words) {
      return std::any_of(markers.begin(), markers.end(),
                         [&](std::string_view m) { return starts_with_words(words, m); });
    });
  };
  // Tested before the check markers, so "npm ci && npm test" is NotACheck although its second
  // command is a listed check.
  if (any_starts(kInstallMarkers)) return CommandCheckOutcome::NotACheck;
  if (!any_starts(kCheckMarkers) && std::none_of(commands.begin(), commands.end(), is_make_build)) {
    return CommandCheckOutcome::NotACheck;
  }
  // An empty optional does not equal 0, so a check without an exit status is reported as
  // CheckFailed.
  return exit_status == 0 ? CommandCheckOutcome::CheckPassed : CommandCheckOutcome::CheckFailed;
}

}  // namespace kelmora::agent::context
