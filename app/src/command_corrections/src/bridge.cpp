/*
 * Finds a bridge process that suggests corrections for failed commands, talks to it in JSON lines,
 * and screens what it answers. CorrectionBridge keeps one long-lived BridgeSession behind a mutex;
 * a request goes through it, restarting it when it has exited, and falls back to a fresh one-shot
 * process when the session cannot start or answer. The answer is parsed by parse_bridge_answer and
 * reaches the caller only if acceptable_correction agrees. That check splits both command lines
 * into shell words and compares the programs they would run.
 */
#include "command_corrections/bridge.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>

#include "kelmora_common/ascii.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::command_corrections {

namespace {

constexpr const char* kLogTarget = "kelmora::command_corrections::thefuck";
// Serves as both a byte threshold and a character limit; request_json first compares bytes, then
// cuts by characters.
constexpr std::size_t kMaxOutputChars = 16384;
constexpr std::size_t kReadChunk = 8192;
// A made-up failed command sent after the ready line. warm_up needs only some answer to it, and
// does not look at what the answer says.
constexpr std::string_view kWarmupLine = R"({"command":"__warmup__","output":"","exit_code":1})";
constexpr std::chrono::seconds kProbeTimeout{10};

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(begin, end - begin + 1));
}

// The first `max_chars` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    // Bytes of the form 10xxxxxx continue a character, and other bytes start one. Cutting only at
    // a starting byte keeps characters whole: with a limit of 1, "aé" is cut before the first byte
    // of "é" and gives "a".
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, pos);
      ++chars;
    }
  }
  return text;
}

std::vector<std::string> command_line(const BridgeCommand& command, bool serve) {
  std::vector<std::string> argv;
  if (const auto* program = std::get_if<BridgeProgram>(&command)) {
    argv.push_back(program->path.string());
  } else {
    const auto& python = std::get<BridgePython>(command);
    argv = {python.interpreter, python.script.string()};
  }
  // With --serve the bridge stays up and answers line by line; without it, run_once uses the
  // process for a single request.
  if (serve) argv.emplace_back("--serve");
  return argv;
}

kelmora_common::SpawnOptions spawn_options(const BridgeCommand& command, bool serve) {
  kelmora_common::SpawnOptions options;
  options.argv = command_line(command, serve);
  options.in = kelmora_common::Stdio::Pipe;
  options.out = kelmora_common::Stdio::Pipe;
  options.err = kelmora_common::Stdio::Null;
  // The bridge and what its rules run must never reach the user's terminal.
  options.new_session = true;
  // The rule set's settings come from here, never from a settings file the bridge
  // would otherwise create in the user's configuration.
  options.env = {{"THEFUCK_REQUIRE_CONFIRMATION", "false"},
                 {"THEFUCK_NO_COLORS", "true"},
                 {"THEFUCK_DEBUG", "false"},
                 {"THEFUCK_ALTER_HISTORY", "false"},
                 {"PYTHONDONTWRITEBYTECODE", "1"}};
  // python_path is set only for the packaged layout, whose libraries lie beside the script.
  if (const auto* python = std::get_if<BridgePython>(&command); python && python->python_path) {
    options.env.emplace_back("PYTHONPATH", python->python_path->string());
  }
  return options;
}

// True when the command exits with success within kProbeTimeout. Failure to start, a timeout and a
// failing exit status all count as unusable.
bool probe(const std::vector<std::string>& argv) {
  kelmora_common::SpawnOptions options;
  options.argv = argv;
  options.new_session = true;
  auto out = kelmora_common::run_process(std::move(options), {}, kProbeTimeout);
  return out && !out->timed_out && out->status.success();
}

bool is_file(const std::filesystem::path& path) {
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool is_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// canonical fails for a path that does not exist, so this tests for existence as well as resolving
// ".." and symlinks.
std::optional<std::filesystem::path> existing_canonical(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // On Linux this link names the running executable, whatever the working directory or argv[0].
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The words and operators of a shell command line, quotes removed (quoted text stays one
// word): enough to tell which programs it runs, not a full shell grammar.
struct ShellWord {
  std::string text;
  // Tells a real operator from quoted text: in `echo ">"` the second word has the text > but is no
  // redirection.
  bool op = false;
};

std::vector<ShellWord> shell_words(std::string_view line) {
  std::vector<ShellWord> words;
  std::string current;
  // Kept apart from `current` being empty, so that '' still yields an empty word.
  bool in_word = false;
  const auto finish = [&] {
    if (in_word) words.push_back({std::move(current), false});
    current.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      finish();
    } else if (std::string_view(";&|()<>`\n").find(c) != std::string_view::npos) {
      finish();
      std::string op(1, c);
      // Joins pairs such as &&, ||, >> and >| into one operator, with two characters at most.
      while (i + 1 < line.size() &&
             std::string_view("&|<>").find(line[i + 1]) != std::string_view::npos &&
             op.size() < 2) {
        op += line[++i];
      }
      words.push_back({std::move(op), true});
    } else if (c == '\'' || c == '"') {
      in_word = true;
      // Quoted text is added to the current word, so r"m" reads as rm, as it does in a shell. An
      // unclosed quote runs to the end of the line.
      const std::size_t close = line.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      current.append(line.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '\\' && i + 1 < line.size()) {
      in_word = true;
      // The escaped character loses its special meaning and the backslash goes, so \rm reads as
      // rm. A backslash at the very end is kept as text.
      current += line[++i];
    } else {
      in_word = true;
      current += c;
    }
  }
  finish();
  return words;
}

// The destructive program a word names ("mkfs" for every mkfs.<type>), or none.
std::optional<std::string> destructive_program(std::string_view word) {
  static constexpr std::string_view kPrograms[] = {
      "rm",     "rmdir",      "unlink", "shred",    "srm",   "wipe",   "dd",         "mkfs",
      "mke2fs", "mkswap",     "wipefs", "truncate", "fdisk", "sfdisk", "gdisk",      "cfdisk",
      "parted", "blkdiscard", "format", "del",      "erase", "rd",     "remove-item"};
  // Only the last path component counts, with case ignored: "/bin/RM" gives "rm". Without a slash,
  // rfind returns npos and adding 1 wraps to 0, which keeps the whole word.
  const std::string lower = kelmora_common::ascii_lower(word.substr(word.rfind('/') + 1));
  if (lower.starts_with("mkfs.")) return "mkfs";
  if (std::find(std::begin(kPrograms), std::end(kPrograms), lower) == std::end(kPrograms)) {
    return std::nullopt;
  }
  return lower;
}

// The commands a quoted word may hold: the whole word when it has blanks (eval, sh -c and
// ssh run such a word as a script), else what follows its first $( or `.
std::optional<std::string_view> inner_script(std::string_view word) {
  if (word.find_first_of(" \t\n") != std::string_view::npos) return word;
  // A marker that is not found gives npos, the largest value, so min picks whichever one is
  // present, or the earlier of the two.
  const std::size_t start = std::min(word.find("$("), word.find('`'));
  if (start == std::string_view::npos) return std::nullopt;
  return word.substr(start + (word.substr(start).starts_with("$(") ? 2 : 1));
}

// What a command line runs: the destructive programs, ">" when it writes a file, and the
// word in each command's program place.
struct CommandParts {
  std::vector<std::string> destructive;
  std::vector<std::string> programs;
};

// Walks the words with a small state: at_program says that the next word may name a program, and
// an operator that starts a new command sets it again. Words in argument places are skipped unless
// a wrapper came before them, so `echo rm` reports nothing while `sudo -u root rm x` reports rm.
CommandParts command_parts(const std::vector<ShellWord>& words) {
  // Words that run the next word as the program; their options may come between. The
  // shell's `function` and `coproc` come first too, with a name before what they run.
  static constexpr std::string_view kPrefixes[] = {"sudo",  "env",  "command",  "exec",
                                                   "nohup", "time", "nice",     "builtin",
                                                   "xargs", "eval", "function", "coproc"};
  // The shell's own words after which a command starts.
  static constexpr std::string_view kKeywords[] = {"!",    "if",    "then",  "do", "else",
                                                   "elif", "while", "until", "{"};
  const auto among = [](std::span<const std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  CommandParts parts;
  bool at_program = true;
  // After a wrapper every word may be the program: its options come first.
  bool wrapped = false;
  for (const ShellWord& word : words) {
    if (word.op) {
      // The target that follows is not a program: `echo a > rm` records ">" and not rm.
      if (word.text == ">" || word.text == ">|") {
        parts.destructive.emplace_back(">");
      } else if (word.text != ">>" && word.text != "<" && word.text != "<<") {
        at_program = true;
        wrapped = false;
      }
      continue;
    }
    if (auto inner = inner_script(word.text)) {
      // Scripts inside quotes are examined the same way, so `sh -c "rm x"` reports rm. Only their
      // destructive parts are added, not their program names. The recursion ends because each
      // level removes quotes, blanks or the opening marker, leaving shorter words.
      std::ranges::move(command_parts(shell_words(*inner)).destructive,
                        std::back_inserter(parts.destructive));
    }
    if (!at_program && !wrapped) continue;
    if (at_program) {
      // Variable assignments, wrappers and the shell's words come before the program.
      if (word.text.find('=') != std::string::npos && !word.text.starts_with('=')) continue;
      if (among(kPrefixes, word.text)) {
        // at_program stays true here, so wrappers can follow one another, as in `sudo env rm x`.
        wrapped = true;
        continue;
      }
      if (among(kKeywords, word.text)) continue;
      parts.programs.push_back(word.text);
    }
    at_program = false;
    if (auto program = destructive_program(word.text)) {
      parts.destructive.push_back(std::move(*program));
    }
  }
  return parts;
}

// The shells' own commands (bash, zsh, fish and POSIX sh). No program on the path has
// their name, so a rule that finds none may take one apart ("exit" into "ex it").
bool shell_builtin(std::string_view word) {
  static constexpr std::string_view kBuiltins[] = {
      "alias",    "bg",        "bind",     "break",    "builtin",   "caller",    "cd",
      "command",  "compgen",   "complete", "compopt",  "continue",  "declare",   "dirs",
      "disown",   "echo",      "enable",   "eval",     "exec",      "exit",      "export",
      "false",    "fc",        "fg",       "getopts",  "hash",      "help",      "history",
      "jobs",     "kill",      "let",      "local",    "logout",    "mapfile",   "popd",
      "printf",   "pushd",     "pwd",      "read",     "readarray", "readonly",  "return",
      "set",      "shift",     "shopt",    "source",   "suspend",   "test",      "times",
      "trap",     "true",      "type",     "typeset",  "ulimit",    "umask",     "unalias",
      "unset",    "wait",      "autoload", "bindkey",  "emulate",   "setopt",    "unsetopt",
      "whence",   "rehash",    "zle",      "zmodload", "abbr",      "argparse",  "commandline",
      "contains", "functions", "math",     "status",   "string",    "set_color", "."};
  // The match is exact, including case and without stripping a path, so "/bin/echo" is not a
  // builtin.
  return std::find(std::begin(kBuiltins), std::end(kBuiltins), word) != std::end(kBuiltins);
}

bool same_words(const std::vector<ShellWord>& a, const std::vector<ShellWord>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const ShellWord& x, const ShellWord& y) { return x.op == y.op && x.text == y.text; });
}

}  // namespace

// Refuses a correction for one of three reasons: it changes nothing, it adds something
// destructive, or it loses a shell builtin. It compares the two commands with each other, so
// something risky that the user typed already is no reason to refuse.
bool acceptable_correction(std::string_view command, std::string_view corrected) {
  if (trim(command) == trim(corrected)) return false;
  const std::vector<ShellWord> before = shell_words(command);
  const std::vector<ShellWord> after = shell_words(corrected);
  // Only the quoting changed: without expansions in either form the shell runs the same.
  const bool expands =
      (std::string(command) + std::string(corrected)).find_first_of("$`\\!") != std::string::npos;
  // `git commit -m 'a'` and the same command with "a" run alike, so the second is no correction.
  // '$HOME' and "$HOME" give the same words but do not run alike, which is why a line with
  // expansions skips this test.
  if (!expands && same_words(before, after)) return false;
  const CommandParts had = command_parts(before);
  const CommandParts gets = command_parts(after);
  for (const std::string& part : gets.destructive) {
    // Presence is enough, not number: `rm d` may become `rm -r d`, but `mr d` may not become `rm
    // d`.
    if (std::ranges::find(had.destructive, part) == had.destructive.end()) return false;
  }
  // Each of the shell's own commands still runs: a correction never hands its words to a
  // program instead.
  for (const std::string& program : had.programs) {
    // Counts are compared because a builtin may occur more than once. `exit` corrected to `ex it`
    // has 0 of the 1 exit and is refused; `cd a && cd b` must keep at least two cd commands.
    // Additional builtins are allowed.
    if (shell_builtin(program) &&
        std::ranges::count(gets.programs, program) < std::ranges::count(had.programs, program)) {
      return false;
    }
  }
  return true;
}

std::string request_json(const CorrectionRequest& request) {
  std::string_view output = request.output;
  // Holds the repaired text that `output` then views, so it has to live until the JSON is built.
  std::string lossy;
  if (!kelmora_common::is_valid_utf8(output)) {
    lossy = kelmora_common::utf8_lossy(output);
    output = lossy;
  }
  // 10000 two-byte characters are 20000 bytes and pass this test, yet first_chars returns them
  // whole because they are fewer than 16384 characters.
  if (output.size() > kMaxOutputChars) output = first_chars(output, kMaxOutputChars);
  // nlohmann's object keeps its keys sorted, which is the order the bridge expects.
  nlohmann::json object = {
      {"command", kelmora_common::utf8_lossy(request.command)},
      {"cwd", kelmora_common::utf8_lossy(request.cwd.string())},
      {"exit_code", request.exit_code},
      {"output", std::string(output)},
  };
  // Compact output escapes line breaks inside strings, so the request is a single line, which the
  // line protocol in exchange depends on.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Correction> parse_bridge_answer(std::string_view answer) {
  std::string text = trim(answer);
  if (text.empty() || text == "null") return std::nullopt;
  auto json = kelmora_common::parse_strict_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto command = json->find("corrected_command");
  auto rule = json->find("rule");
  if (command == json->end() || rule == json->end() || !command->is_string() ||
      !rule->is_string()) {
    return std::nullopt;
  }
  std::string corrected = command->get<std::string>();
  // trim is used just for this test; the correction keeps its own spacing.
  if (trim(corrected).empty()) return std::nullopt;
  return Correction{std::move(corrected), "(" + rule->get<std::string>() + ")"};
}

// The order is the order of preference in locate_bridge. Directories resolved with
// existing_canonical are listed only if they exist, while the plain ones are added unchecked. For
// /usr/bin the last one tried is /usr/share/kelmora.
std::vector<std::filesystem::path> bridge_search_dirs(const std::filesystem::path& exe_dir) {
  std::vector<std::filesystem::path> dirs = {exe_dir};
  if (auto dist = existing_canonical(exe_dir / ".." / ".." / "dist")) dirs.push_back(*dist);
  dirs.push_back(exe_dir / "resources");
  if (exe_dir.has_parent_path() && exe_dir.parent_path().filename() == "Contents") {
    dirs.push_back(exe_dir.parent_path() / "Resources");
  }
  if (auto share = existing_canonical(exe_dir / ".." / "share" / "kelmora")) {
    dirs.push_back(*share);
  }
  return dirs;
}

// Returns the first usable bridge. A packaged program in any search directory wins over a Python
// layout in an earlier one, because the directories are walked twice. An override that is empty,
// not UTF-8 or not a regular file is passed over, and the search continues.
std::optional<BridgeCommand> locate_bridge() {
  if (const char* env = std::getenv("KELMORA_THEFUCK_BRIDGE");
      env && *env && kelmora_common::is_valid_utf8(env) && is_file(env)) {
    return BridgeProgram{env};
  }
  if (auto exe_dir = executable_dir()) {
    const auto dirs = bridge_search_dirs(*exe_dir);
    for (const auto& dir : dirs) {
      for (const auto& candidate :
           {dir / "command_corrections" / "thefuck-bridge", dir / "thefuck-bridge"}) {
        if (is_file(candidate)) return BridgeProgram{candidate};
      }
    }
    for (const auto& dir : dirs) {
      auto script = dir / "command_corrections" / "thefuck_bridge.py";
      auto lib = dir / "command_corrections" / "python-lib";
      if (!is_file(script) || !is_dir(lib)) continue;
      for (const char* interpreter : {"python3", "python"}) {
        if (probe({interpreter, "--version"})) return BridgePython{interpreter, script, lib};
      }
      // The first complete Python layout ends this walk even when neither interpreter ran, as
      // other directories would meet the same interpreters.
      break;
    }
  }
#ifdef KELMORA_BRIDGE_SCRIPT
  if (auto script = existing_canonical(KELMORA_BRIDGE_SCRIPT); script && is_file(*script)) {
    // The script knows where Debian keeps thefuck, so it checks the import itself.
    for (const char* interpreter : {"python3", "python"}) {
      if (probe({interpreter, script->string(), "--check"})) {
        return BridgePython{interpreter, *script, std::nullopt};
      }
    }
  }
#endif
  return std::nullopt;
}

kelmora_common::Result<BridgeSession> BridgeSession::start(
    const BridgeCommand& command, std::chrono::milliseconds ready_timeout) {
  auto child = kelmora_common::spawn_process(spawn_options(command, true));
  if (!child) return std::unexpected(child.error().context("start correction bridge"));
  if (!child->stdin_pipe() || !child->stdout_pipe()) {
    return kelmora_common::fail("start correction bridge", "missing pipes");
  }
  // From here the session owns the child, so every early return below also drops the process.
  BridgeSession session(std::move(*child));
  auto line = session.read_line(std::chrono::steady_clock::now() + ready_timeout);
  if (!line) {
    // Killing the child (dropping the session) ends a bridge that never got ready.
    return std::unexpected(line.error().context("start correction bridge"));
  }
  // A bridge that closed its output without a word gives an empty line and fails here too.
  if (line->find("ready") == std::string::npos) {
    return kelmora_common::fail("start correction bridge", "no ready line");
  }
  return session;
}

// Returns the next line with its newline. At end of output it returns whatever is left, perhaps an
// unfinished line, and an empty string once nothing remains.
kelmora_common::Result<std::string> BridgeSession::read_line(
    std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // The buffer is searched before the clock is read, so a line that has already arrived is
    // returned even after the deadline. Bytes after the newline stay for the next call.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl + 1);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // The time left is worked out anew on each round from a fixed deadline, so output that
    // trickles in without a newline cannot extend the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kelmora_common::fail("read bridge answer", "timed out");
    pollfd fd{child_.stdout_pipe().get(), POLLIN, 0};
    int r = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kelmora_common::fail_errno("read bridge answer", errno);
    // poll ran out of time; the next round finds the deadline passed and reports it.
    if (r == 0) continue;
    char chunk[kReadChunk];
    ssize_t n = ::read(fd.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kelmora_common::fail_errno("read bridge answer", errno);
    if (n == 0) return std::exchange(buffer_, {});  // end of output
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

BridgeSession::Exchange BridgeSession::exchange(std::string_view request,
                                                std::chrono::milliseconds timeout) {
  std::string line(request);
  line += '\n';
  std::string_view rest = line;
  // A pipe may accept only part of a long request, so writing goes on until nothing is left.
  while (!rest.empty()) {
    ssize_t n = ::write(child_.stdin_pipe().get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return {std::nullopt,
              kelmora_common::Error::from_errno("write bridge request", errno).message()};
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The timeout is measured from the end of the write.
  auto answer = read_line(std::chrono::steady_clock::now() + timeout);
  if (!answer) return {std::nullopt, answer.error().message()};
  if (answer->empty()) return {std::nullopt, "bridge closed its output"};
  return {std::move(*answer), {}};
}

bool BridgeSession::exited() {
  auto status = child_.try_wait();
  // A failed status query also counts as exited, which makes ask start a new session.
  return !status || status->has_value();
}

CorrectionBridge::CorrectionBridge(BridgeTimeouts timeouts) : timeouts_(timeouts) {}
CorrectionBridge::~CorrectionBridge() = default;

CorrectionBridge& CorrectionBridge::shared() {
  static CorrectionBridge bridge;
  return bridge;
}

std::optional<pid_t> CorrectionBridge::session_pid() {
  // Waits while a request or a warm-up holds the mutex, which can last as long as their timeouts.
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->pid();
}

// The outer optional says whether the search has run, the inner one whether it found a bridge.
// located_ is assigned once and not changed afterwards, so the reference stays valid after the
// lock is released. Callers may hold mutex_ here, so this function must not take it: the locking
// order is mutex_, then locate_mutex_.
const std::optional<BridgeCommand>& CorrectionBridge::bridge_command() {
  std::lock_guard lock(locate_mutex_);
  if (!located_) located_ = locate_bridge();
  return *located_;
}

kelmora_common::Result<void> CorrectionBridge::warm_up() {
  const auto started = std::chrono::steady_clock::now();
  auto result = [&]() -> kelmora_common::Result<void> {
    // Held for the whole start and exchange, so a request made meanwhile waits and then uses the
    // warmed session instead of starting a second bridge. It is released before the result is
    // logged.
    std::lock_guard lock(mutex_);
    if (session_) return {};
    const auto& command = bridge_command();
    if (!command) return std::unexpected(kelmora_common::Error("no bridge binary"));
    auto session = BridgeSession::start(*command, timeouts_.ready);
    if (!session) return std::unexpected(kelmora_common::Error("failed to spawn bridge --serve"));
    auto answer = session->exchange(kWarmupLine, timeouts_.ready);
    if (!answer.line)
      return std::unexpected(kelmora_common::Error("warmup failed: " + answer.error));
    // The session is stored only after it has answered once; on an earlier return it is dropped
    // together with its process.
    session_ = std::make_unique<BridgeSession>(std::move(*session));
    return {};
  }();
  if (result) {
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    kelmora_common::log_info(kLogTarget, "[corrections] bridge warmed in {:.1f}s", seconds.count());
  } else {
    kelmora_common::log_warn(kLogTarget, "[corrections] bridge warm failed: {}",
                             result.error().message());
  }
  return result;
}

std::optional<Correction> CorrectionBridge::request(const CorrectionRequest& request) {
  auto correction = ask(request);
  if (correction && !acceptable_correction(request.command, correction->command)) {
    kelmora_common::log_debug(kLogTarget, "bridge answer refused for {}: {}", request.command,
                              correction->command);
    return std::nullopt;
  }
  return correction;
}

std::optional<Correction> CorrectionBridge::ask(const CorrectionRequest& request) {
  // A command that succeeded needs no correction, and no bridge is started for it.
  if (request.exit_code == 0) return std::nullopt;
  const std::string text = request_json(request);
  {
    // One session serves one exchange at a time, so concurrent requests queue here. Answers carry
    // no request identifier that is checked; their order alone matches them to requests.
    std::lock_guard lock(mutex_);
    bool usable = true;
    if (!session_ || session_->exited()) {
      const auto& command = bridge_command();
      if (!command) return std::nullopt;
      auto session = BridgeSession::start(*command, timeouts_.ready);
      // The old session is replaced even when the start failed, so an exited process does not stay
      // in the slot.
      session_ = session ? std::make_unique<BridgeSession>(std::move(*session)) : nullptr;
      usable = session_ != nullptr;
    }
    if (usable) {
      auto answer = session_->exchange(text, timeouts_.exchange);
      if (answer.line) {
        // A live bridge's answer is final, "no correction" included.
        auto correction = parse_bridge_answer(*answer.line);
        kelmora_common::log_debug(kLogTarget, "bridge answer for {}: {}", request.command,
                                  correction ? correction->command : "none");
        return correction;
      }
      // A hung or broken bridge is stopped; the next request starts a fresh one.
      kelmora_common::log_debug(kLogTarget, "bridge exchange failed: {}", answer.error);
      // The session cannot be kept after a timeout, as its late answer would be read as the answer
      // to the next request.
      session_.reset();
    }
  }
  // Reached when the session could not start or its exchange failed. The mutex is free again, so a
  // one-shot run of up to timeouts_.one_shot does not hold up other requests.
  const auto& command = bridge_command();
  if (!command) return std::nullopt;
  auto answer = run_once(*command, text);
  if (!answer) return std::nullopt;
  return parse_bridge_answer(*answer);
}

std::optional<std::string> CorrectionBridge::run_once(const BridgeCommand& command,
                                                      std::string_view request) {
  auto options = spawn_options(command, false);
  auto out = kelmora_common::run_process(std::move(options), request, timeouts_.one_shot);
  // A run that timed out or failed may have left partial output, so its output is not parsed.
  if (!out || out->timed_out || !out->status.success() ||
      !kelmora_common::is_valid_utf8(out->out)) {
    return std::nullopt;
  }
  return std::move(out->out);
}

void spawn_bridge_warm_up() {
  // The search probes interpreters, which can take seconds: none of it on the caller's
  // thread. Without a bridge nothing is logged here; the first failed command says so.
  kelmora_common::spawn_thread("kelmora-bridge", [] {
    auto& bridge = CorrectionBridge::shared();
    // The result is discarded because warm_up logs success and failure itself.
    if (bridge.bridge_command()) (void)bridge.warm_up();
  }).detach();
}

}  // namespace kelmora::command_corrections
