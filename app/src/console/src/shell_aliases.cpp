/*
 * Asks the user's shell for its aliases and command words by running it interactively, then turns
 * what it prints into lookup tables. Both loaders pick the shell, run a one-line script in it and
 * hand the captured text to a parser that works on text alone; a shell that cannot run, fails or
 * times out gives an empty result. Loading aliases can also happen on a detached thread that
 * delivers through a future. Expansion is a separate step that needs just the finished table and
 * the typed text.
 */
#include "console/shell_aliases.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "console/text_util.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::console {

namespace {

constexpr const char* kShellAliasesLog = "kelmora::console::shell_aliases";
constexpr std::string_view kPrefix = "alias ";

// Takes off one matching outer pair, so 'ls -la' in single quotes becomes ls -la. A lone quote
// character stays, because a pair needs two characters, and quotes or backslashes inside the value
// are left as they are.
std::string_view strip_quotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Fish prints "alias name value" where the value is quoted when it holds blanks.
std::optional<std::pair<std::string_view, std::string_view>> split_fish(std::string_view rest) {
  // Cutting at the first blank keeps later blanks in the value: gs 'git status' gives gs and 'git
  // status', still quoted.
  auto blank = rest.find_first_of(" \t");
  if (blank == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, blank), trim_unicode(rest.substr(blank + 1))};
}

std::optional<std::pair<std::string_view, std::string_view>> split_assignment(
    std::string_view rest) {
  // The first '=' ends the name, so a value may hold more of them: g='git -c a=b' gives the name
  // g.
  auto eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{trim_unicode(rest.substr(0, eq)), trim_unicode(rest.substr(eq + 1))};
}

}  // namespace

// Judges by the file name alone, so /usr/bin/zsh and /opt/bin/zsh are the same. Any other name,
// bash and an empty path included, gets the Posix format.
AliasFormat alias_format_for_shell(std::string_view shell_path) {
  auto name = std::filesystem::path(shell_path).filename().string();
  if (name == "zsh") return AliasFormat::Zsh;
  if (name == "fish") return AliasFormat::Fish;
  return AliasFormat::Posix;
}

ShellAliases parse_alias_output(std::string_view output, AliasFormat format) {
  ShellAliases aliases;
  // This cleaned copy must live as long as the loop, since the line, name and value views below
  // point into it.
  std::string text = kelmora_common::utf8_lossy(output);
  std::string_view rest_of_text = text;
  while (!rest_of_text.empty()) {
    auto nl = rest_of_text.find('\n');
    std::string_view line = rest_of_text.substr(0, nl);
    rest_of_text = nl == std::string_view::npos ? std::string_view{} : rest_of_text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);

    const bool prefixed = line.size() >= kPrefix.size() && line.starts_with(kPrefix);
    // zsh lists its aliases without the prefix; the other shells always print it.
    if (!prefixed && format != AliasFormat::Zsh) continue;
    while (line.starts_with(kPrefix)) line = trim_unicode(line.substr(kPrefix.size()));

    std::optional<std::pair<std::string_view, std::string_view>> parts;
    if (format == AliasFormat::Fish) {
      parts = split_fish(line);
    } else {
      parts = split_assignment(line);
    }
    if (!parts) continue;
    auto [name, value] = *parts;
    value = strip_quotes(value);
    // Tested after the quotes are off, so an alias set to '' is dropped and expansion cannot
    // replace a word with nothing.
    if (name.empty() || value.empty()) continue;
    // A name listed twice keeps its last value.
    aliases.insert_or_assign(std::string(name), std::string(value));
  }
  return aliases;
}

namespace {

// The shell to ask: the given one, else $SHELL, else /bin/sh.
std::string asked_shell(const AliasLoadOptions& options) {
  if (!options.shell.empty()) return options.shell;
  const char* env = std::getenv("SHELL");
  // A SHELL that is empty or not valid UTF-8 counts as unset.
  return env && *env && kelmora_common::is_valid_utf8(env) ? env : "/bin/sh";
}

// What `script` prints when `shell` runs it interactively (so that the user's start-up
// files define their aliases and functions first); none when it cannot run or fails.
std::optional<std::string> run_shell_interactively(const std::string& shell,
                                                   const std::string& script,
                                                   std::chrono::milliseconds timeout) {
  kelmora_common::SpawnOptions spawn;
  // The script is one argument of its own, so its blanks, semicolons and parentheses need no
  // quoting here.
  spawn.argv = {shell, "-i", "-c", script};
  spawn.in = kelmora_common::Stdio::Null;
  // No controlling terminal: an interactive shell must not take over the user's.
  spawn.new_session = true;
  auto output = kelmora_common::run_process(std::move(spawn), {}, timeout);
  if (!output) {
    kelmora_common::log_debug(kShellAliasesLog, "cannot run {} in {}: {}", script, shell,
                              output.error().message());
    return std::nullopt;
  }
  // Output printed before a timeout or a failing exit is thrown away, so callers do not parse a
  // partial listing.
  if (output->timed_out || !output->status.success()) {
    kelmora_common::log_debug(kShellAliasesLog, "{} in {} failed (exit {}, timed out {})", script,
                              shell, output->status.code, output->timed_out);
    return std::nullopt;
  }
  return std::move(output->out);
}

}  // namespace

ShellAliases load_shell_aliases(const AliasLoadOptions& options) {
  // Chosen once and used twice: the format of the listing has to match the shell that printed it.
  const std::string shell = asked_shell(options);
  auto listing = run_shell_interactively(shell, "alias", options.timeout);
  if (!listing) return {};
  return parse_alias_output(*listing, alias_format_for_shell(shell));
}

ShellWords parse_shell_words(std::string_view listing) {
  ShellWords words;
  while (!listing.empty()) {
    const auto nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view{} : listing.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line with a blank in it is not a single name. This also drops sentences that start-up
    // files may print into the same output.
    if (line.empty() || line.find_first_of(" \t") != std::string_view::npos) continue;
    words.emplace(line);
  }
  return words;
}

// The script depends on the shell's file name, and each one has to print one name per line for
// parse_shell_words. A shell other than bash, zsh or fish gives an empty set without being
// started.
ShellWords load_shell_words(const AliasLoadOptions& options) {
  const std::string shell = asked_shell(options);
  const std::string name = std::filesystem::path(shell).filename().string();
  std::string script;
  if (name == "bash") {
    script = "compgen -abk -A function";
  } else if (name == "zsh") {
    script = "print -rl -- ${(k)builtins} ${(k)reswords} ${(k)aliases} ${(k)functions}";
  } else if (name == "fish") {
    script = "builtin -n; functions -an; abbr --list";
  } else {
    return {};
  }
  auto listing = run_shell_interactively(shell, script, options.timeout);
  return listing ? parse_shell_words(*listing) : ShellWords{};
}

std::future<ShellAliases> load_shell_aliases_in_background(AliasLoadOptions options) {
  // A std::promise cannot be copied, so the shared pointer keeps the thread's callable copyable
  // and the promise alive after this function returns. A future taken from a promise does not
  // block when it is destroyed, unlike one from std::async, so a caller may drop it early.
  auto promise = std::make_shared<std::promise<ShellAliases>>();
  auto future = promise->get_future();
  kelmora_common::spawn_thread("kelmora-aliases", [promise, options = std::move(options)] {
    promise->set_value(load_shell_aliases(options));
  }).detach();
  return future;
}

// Replaces the first word once and does not look up the result again. Leading blanks and the rest
// of the text are kept byte for byte: with ll set to ls -la, "  ll src" becomes "  ls -la src". No
// value means that the first word is not an alias.
std::optional<std::string> expand_alias(const ShellAliases& aliases, std::string_view text) {
  std::size_t lead = 0;
  while (lead < text.size()) {
    std::size_t len = 0;
    if (!kelmora_common::is_unicode_white_space(decode_at(text, lead, &len))) break;
    lead += len;
  }
  std::string_view s = text.substr(lead);
  std::size_t word_end = 0;
  while (word_end < s.size()) {
    std::size_t len = 0;
    if (kelmora_common::is_unicode_white_space(decode_at(s, word_end, &len))) break;
    word_end += len;
  }
  auto it = aliases.find(s.substr(0, word_end));
  if (it == aliases.end()) return std::nullopt;
  std::string out(text.substr(0, lead));
  out += it->second;
  out += s.substr(word_end);
  return out;
}

}  // namespace kelmora::console
