/*
 * Wraps the git command line for the status code: each call starts a process, waits for it and
 * turns its exit status and raw output into a value or an error. The query functions answer
 * failure with an empty or fallback value, while run_git and switch_branch pass on git's message.
 * Directory listing and the branch name check work without starting git.
 */
#include "kelmora/git_status/git.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "kelmora/git_status/text.hpp"
#include "kelmora/theme/unicode_case.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::git_status {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

// Splits at newlines and trims each line. Blank lines inside the text stay as empty strings, but a
// final newline adds none: "a\n\nb\n" gives "a", "" and "b". Callers drop the empty ones
// themselves.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// For error messages only: arguments are not quoted, so the result must not be run as a command.
std::string join_args(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  return joined;
}

// The output of a successful run, when it is strict UTF-8 and not blank.
std::optional<std::string> strict_output(const Result<GitOutput>& run) {
  if (!run || !run->success() || !is_valid_utf8(run->out)) return std::nullopt;
  auto text = trim(run->out);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

// A git that starts but exits with an error still yields a GitOutput. Callers therefore test
// twice, first the result and then success().
Result<GitOutput> run_git_command(const kelmora_common::GitCommand& command) {
  auto options = kelmora_common::git_spawn_options(command);
  if (!options) return std::unexpected(options.error());
  auto run = kelmora_common::run_process(std::move(*options));
  if (!run) return std::unexpected(run.error());
  return GitOutput{run->status, std::move(run->out), std::move(run->err)};
}

Result<GitOutput> run_git_process(const std::filesystem::path& dir, std::vector<std::string> args,
                                  kelmora_common::GitUse use) {
  return run_git_command({use, dir, std::move(args)});
}

std::optional<std::filesystem::path> repo_root(const std::filesystem::path& dir) {
  auto run = run_git_process(dir, {"rev-parse", "--show-toplevel"});
  if (!run || !run->success() || !is_valid_utf8(run->out)) return std::nullopt;
  return std::filesystem::path(std::string(trim(run->out)));
}

Result<void> run_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  // Passed explicitly because run_git_process defaults to Look.
  auto run = run_git_process(dir, args, kelmora_common::GitUse::UserAction);
  if (!run) return std::unexpected(run.error());
  if (run->success()) return {};
  auto err = trimmed_lossy(run->err);
  // A silent failure of {"add", "a.txt"} reads "git add a.txt failed".
  if (err.empty()) return std::unexpected(Error("git " + join_args(args) + " failed"));
  return std::unexpected(Error(err));
}

std::string current_branch(const std::filesystem::path& dir) {
  // On a detached checkout git itself prints "HEAD", so callers cannot tell that case from the
  // fallback used when the command fails.
  auto run = run_git_process(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  return strict_output(run).value_or("HEAD");
}

std::vector<std::string> list_local_branches(const std::filesystem::path& dir) {
  auto run = run_git_process(
      dir, {"for-each-ref", "--format=%(refname:short)", "--sort=-committerdate", "refs/heads"});
  std::vector<std::string> branches;
  if (!run || !run->success()) return branches;
  // Lossy conversion keeps the list usable when one ref name has invalid bytes; strict reading
  // would lose every branch.
  for (auto& line : lines_of(utf8_lossy(run->out))) {
    if (!line.empty()) branches.push_back(std::move(line));
  }
  return branches;
}

std::vector<std::string> list_subdirectories(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> keyed;  // (lower-cased, name)
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  // A directory that cannot be opened sets ec and skips the loop. An error while advancing ends
  // it, and the names found so far are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that one unreadable entry is skipped without ending the whole listing.
    std::error_code entry_ec;
    // symlink_status: a link to a directory is not a sub-directory of this one.
    auto type = it->symlink_status(entry_ec).type();
    if (entry_ec || type != std::filesystem::file_type::directory) continue;
    std::string name = utf8_lossy(it->path().filename().string());
    if (name.starts_with('.')) continue;
    // Full lower-casing: "İ" keeps its dot, a word-final "Σ" becomes "ς".
    keyed.emplace_back(theme::to_lower(name), std::move(name));
  }
  // Stable, so names that differ only in case, such as "Src" and "src", stay in the order the
  // directory gave them.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

// Both name checks come before git switch, so a refused name leaves the work tree and the branch
// as they were.
Result<void> switch_branch(const std::filesystem::path& dir, const std::string& name, bool create) {
  // git switch would take "-x" for an option; check-ref-format refuses what git
  // would not accept as a branch name, before anything changes.
  if (name.starts_with('-')) return std::unexpected(Error("A branch name cannot start with '-'."));
  auto check = run_git_process(dir, {"check-ref-format", "--branch", name});
  if (!check) return std::unexpected(Error("could not run git: " + check.error().message()));
  // The check ran but refused the name; a git that could not start was already reported above with
  // a different message.
  if (!check->success()) {
    auto err = trimmed_lossy(check->err);
    return std::unexpected(Error(err.empty() ? "'" + name + "' is not a valid branch name" : err));
  }
  // The name is the value of -c, or stands after "--": git never reads it as an option.
  auto run = run_git_process(dir, {"switch", create ? "-c" : "--", name},
                             kelmora_common::GitUse::UserAction);
  if (!run) return std::unexpected(Error("could not run git: " + run.error().message()));
  if (run->success()) return {};
  auto err = trimmed_lossy(run->err);
  return std::unexpected(Error(err.empty() ? "git switch failed" : err));
}

// Tests run in a fixed order and the first broken rule wins: "-a..b" reports the leading '-', not
// the "..". An empty name breaks none of them and returns nothing, so callers must handle it
// themselves.
std::optional<std::string> validate_branch_name(std::string_view name) {
  if (name.starts_with('-')) return "A branch name cannot start with '-'.";
  if (name.starts_with('/') || name.ends_with('/')) {
    return "A branch name cannot start or end with '/'.";
  }
  if (name.ends_with(".lock")) return "A branch name cannot end with '.lock'.";
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
      name.find("//") != std::string_view::npos) {
    return "A branch name cannot contain '..', '@{' or '//'.";
  }
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
  // Walks whole code points rather than bytes, so that a forbidden character of several bytes can
  // be recognised and quoted complete.
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p, left, &cp);
    // utf8proc returns a negative length for invalid input. Stepping one byte keeps the loop
    // moving forward, and cp is then negative, which the test below excludes.
    if (n <= 0) n = 1;  // an invalid byte is not one of the characters looked for
    constexpr std::u32string_view kForbidden = U"*:?[\\^~";
    auto c = static_cast<char32_t>(cp);
    if (cp >= 0 && (kelmora_common::is_unicode_white_space(c) ||
                    kForbidden.find(c) != std::u32string_view::npos)) {
      // For "a b" the loop stops at the second character and returns "A branch name cannot contain
      // ' '."
      return "A branch name cannot contain '" +
             std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) + "'.";
    }
    p += n;
    left -= n;
  }
  return std::nullopt;
}

}  // namespace kelmora::git_status
