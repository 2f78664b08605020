/*
 * Builds the request that asks a model for a commit message. The chosen files are staged again,
 * their cached diff is read, made valid UTF-8 and cut to a limit, then joined with the project's
 * commitlint rules, or Conventional Commits advice, into one prompt. A separate name check splits
 * paths into those to send and those to leave out; the request itself does not run it, so its file
 * list is used as given.
 */
#include "kelmora/terminal/view/git/commit_message.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "kelmora/git_status/git.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::terminal::view {

namespace {

constexpr std::string_view kFence = "```";

// A path without a slash is returned whole. The result is a view into the argument, so it lives no
// longer than that text.
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Only A to Z change; the bytes of multi-byte UTF-8 characters stay as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Pretty JSON with two-space indentation; nlohmann's objects keep their keys sorted.
std::string sorted_json(const nlohmann::json& value) {
  return value.dump(2);
}

}  // namespace

const std::string_view kCommitMessageSystem =
    "You are an expert at writing concise, accurate git commit messages. Follow the project's "
    "commitlint rules if provided, otherwise use Conventional Commits. Output only the commit "
    "message — nothing else.";

// Judges by file name alone, ignoring case and directory, and never opens the file. For example
// "config/.ENV.local" becomes ".env.local" and counts as secret, while ".env.example" does not.
bool looks_like_secret(std::string_view path) {
  const std::string name = lower_ascii(base_name(path));
  if (name == ".env" || name.starts_with(".env.")) {
    // Templates meant to be committed carry no values.
    return !(name.ends_with(".example") || name.ends_with(".sample") ||
             name.ends_with(".template") || name.ends_with(".dist"));
  }
  static constexpr std::array<std::string_view, 12> kNames = {
      "id_rsa",           "id_dsa",           "id_ecdsa",     "id_ed25519",
      ".netrc",           ".npmrc",           ".pypirc",      "credentials",
      "credentials.json", ".git-credentials", "secrets.json", "secrets.yaml"};
  for (std::string_view n : kNames) {
    // Whole-name match, so "id_rsa" is caught but "id_rsa.pub" is not.
    if (name == n) return true;
  }
  static constexpr std::array<std::string_view, 8> kExtensions = {
      ".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".gpg", ".asc"};
  for (std::string_view ext : kExtensions) {
    // The size test asks for something before the extension: "server.key" matches, a file named
    // just ".key" does not.
    if (name.size() > ext.size() && name.ends_with(ext)) return true;
  }
  return false;
}

CommitMessageFiles commit_message_files(const std::vector<std::string>& files) {
  CommitMessageFiles split;
  for (const std::string& file : files) {
    (looks_like_secret(file) ? split.left_out : split.sent).push_back(file);
  }
  return split;
}

// Expects valid UTF-8, since the cut steps back over continuation bytes. If the limit falls on the
// third byte of a character, the cut moves back two and drops that character whole. The marker is
// added after the cut, so the result can be slightly longer than the limit.
std::string limit_commit_diff(std::string diff) {
  if (diff.size() <= kCommitDiffLimit) return diff;
  std::size_t cut = kCommitDiffLimit;
  // Back to the first byte of the character the limit falls in.
  while (cut > 0 && (static_cast<unsigned char>(diff[cut]) & 0xC0) == 0x80) --cut;
  diff.resize(cut);
  diff += "\n\u2026 (truncated)";
  return diff;
}

std::optional<std::string> commitlint_rules(const std::filesystem::path& root) {
  static constexpr std::array<std::string_view, 10> kFiles = {
      ".commitlintrc",        ".commitlintrc.json",    ".commitlintrc.yaml",
      ".commitlintrc.yml",    ".commitlintrc.js",      ".commitlintrc.cjs",
      "commitlint.config.js", "commitlint.config.cjs", "commitlint.config.mjs",
      "commitlint.config.ts"};
  for (std::string_view file : kFiles) {
    auto text = kelmora_common::read_file(root / file);
    // A file that is missing, unreadable or not UTF-8 is passed over, and the first usable one in
    // list order wins.
    if (!text || !kelmora_common::is_valid_utf8(*text)) continue;
    return "# commitlint config (" + std::string(file) + ")\n" + *text;
  }
  auto package = kelmora_common::read_file(root / "package.json");
  // A cheap text search that avoids parsing most manifests. It can also hit a dependency name, so
  // the top-level key is still checked after parsing.
  if (!package || package->find("commitlint") == std::string::npos) return std::nullopt;
  // Writing the rules out walks them recursively: a project's file nested past the limit
  // gives no rules rather than the stack.
  const auto json = kelmora_common::parse_json_limited(*package);
  if (!json || !json->is_object() || !json->contains("commitlint")) return std::nullopt;
  return "# commitlint config (package.json)\n" + sorted_json((*json)["commitlint"]);
}

std::string commit_message_prompt(const std::optional<std::string>& rules, std::string_view diff,
                                  const std::vector<std::string>& files) {
  std::string prompt;
  // 512 is a rough allowance for the fixed text; the string still grows if that is too little.
  prompt.reserve(diff.size() + 512 + (rules ? rules->size() : 0));
  if (rules) {
    prompt += "The repository enforces commit message rules via commitlint:\n\n";
    prompt += kFence;
    prompt += "\n" + *rules + "\n";
    prompt += kFence;
    prompt += "\n\nYou MUST produce a commit message that passes these rules exactly.\n\n";
  } else {
    prompt += "Use the Conventional Commits format: `<type>(<scope>): <short description>`\n";
    prompt += "Common types: feat, fix, chore, refactor, docs, test, style, perf, ci.\n\n";
  }
  if (!diff.empty()) {
    prompt += "Staged diff:\n\n";
    prompt += kFence;
    // Follows the fence directly, so the block opens as a diff block.
    prompt += "diff\n";
    prompt += diff;
    prompt += "\n";
    prompt += kFence;
    prompt += "\n\n";
  } else {
    // With no diff text to show, the file names are all the model gets to work from.
    prompt += "Staged files: ";
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) prompt += ", ";
      prompt += files[i];
    }
    prompt += "\n\n";
  }
  prompt +=
      "Reply with ONLY the commit message text — no explanation, no code fences, no quotes. "
      "Subject line must be ≤ 72 characters. Add a blank line and a body if the change is "
      "non-trivial.";
  return prompt;
}

kelmora_common::Result<CommitMessageRequest> commit_message_request(
    const std::filesystem::path& root, const std::vector<std::string>& files) {
  // Without this check, git diff would get no paths after "--" and would describe everything
  // staged.
  if (files.empty()) return kelmora_common::fail("read the staged diff", "no file to describe");
  // The commit adds the files again before it is made: staged now, edits made since a file
  // was ticked are in the message too. A file that fails to stage just adds nothing.
  for (const std::string& file : files) {
    (void)git_status::run_git_process(root, {"add", "--", file},
                                      kelmora_common::GitUse::UserAction);
  }
  // The "--" keeps a path that starts with a dash from being read as an option.
  std::vector<std::string> args = {"diff", "--cached", "--"};
  args.insert(args.end(), files.begin(), files.end());
  auto diff = git_status::run_git_process(root, std::move(args));
  if (!diff) return std::unexpected(diff.error().context("read the staged diff"));
  // The process ran but git reported failure, so its own error text becomes the detail.
  if (!diff->success()) return kelmora_common::fail("read the staged diff", diff->err);
  CommitMessageRequest request;
  request.system = std::string(kCommitMessageSystem);
  // The lossy UTF-8 conversion has to come before the limit, which relies on whole characters to
  // find its cut.
  request.prompt = commit_message_prompt(
      commitlint_rules(root), limit_commit_diff(kelmora_common::utf8_lossy(diff->out)), files);
  return request;
}

}  // namespace kelmora::terminal::view
