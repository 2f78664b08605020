/*
 * Chooses the shell to run and builds the environment it starts with. The catalogue looks for each
 * known shell in SHELL, then PATH, then the shells file, and resolve_shell falls back on its first
 * entry when neither the preferred shell nor SHELL can be used. Environment starts as a filtered
 * copy of the process's variables, to which apply_shell_env adds the terminal settings.
 */
#include "kelmora_pty/shell_env.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

extern char** environ;

namespace kelmora_pty {
namespace {

namespace fs = std::filesystem;

struct Candidate {
  std::string_view name;
  std::string_view program;
};

// The order matters: the catalogue keeps it, and resolve_shell takes the first shell found.
constexpr Candidate kCandidates[] = {
    {"Bash", "bash"}, {"Zsh", "zsh"}, {"Fish", "fish"}, {"PowerShell 7", "pwsh"}, {"Nushell", "nu"},
};

bool exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The regular-file test is needed because directories usually carry the execute bit too and would
// pass access.
bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string file_name_of(std::string_view path) {
  return fs::path(path).filename().string();
}

// An empty variable counts as unset. The view points into the process environment, so it holds
// only while that variable is unchanged.
std::optional<std::string_view> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

std::vector<std::string> read_shells_file(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Keeping only absolute paths drops comments and blank lines; a file that cannot be opened
    // yields an empty list.
    if (!line.empty() && line.front() == '/') lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> locate(std::string_view program, std::string_view path_var,
                                  std::string_view shell_var,
                                  const std::vector<std::string>& shells_lines) {
  // SHELL wins over PATH for its own program only: with SHELL=/opt/bin/zsh, the zsh entry gets
  // that path and bash is still searched for.
  if (!shell_var.empty() && file_name_of(shell_var) == program && exists(shell_var)) {
    return std::string(shell_var);
  }
  if (auto found = find_executable(program, path_var)) return found;
  for (const std::string& line : shells_lines) {
    if (file_name_of(line) == program && exists(line)) return line;
  }
  return std::nullopt;
}

void add_shell_if_present(std::vector<ShellEntry>& shells, std::string_view name,
                          std::optional<std::string> path) {
  if (!path) return;
  const bool listed = std::any_of(shells.begin(), shells.end(),
                                  [&](const ShellEntry& e) { return e.path == *path; });
  if (!listed) shells.push_back(ShellEntry{std::string(name), std::move(*path)});
}

// A preferred shell "exists" as a path, or as a bare name that PATH resolves.
bool preferred_exists(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return exists(program);
  return find_executable(program, env_var("PATH").value_or("")).has_value();
}

}  // namespace

std::optional<std::string> find_executable(std::string_view program, std::string_view path_var) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    if (is_executable_file(program)) return std::string(program);
    return std::nullopt;
  }
  std::size_t start = 0;
  // The comparison includes the end so that a trailing colon yields its empty entry: for "/bin:"
  // the second round starts at 5, equal to the size, and tries the current directory.
  while (start <= path_var.size()) {
    std::size_t end = path_var.find(':', start);
    if (end == std::string_view::npos) end = path_var.size();
    std::string_view dir = path_var.substr(start, end - start);
    // An empty entry means the current directory, as the shells treat it.
    fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / program;
    if (is_executable_file(candidate)) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<ShellEntry> build_shell_catalogue(std::string_view path_var, std::string_view shell_var,
                                              const fs::path& shells_file) {
  const std::vector<std::string> shells_lines = read_shells_file(shells_file);
  std::vector<ShellEntry> shells;
  for (const Candidate& c : kCandidates) {
    add_shell_if_present(shells, c.name, locate(c.program, path_var, shell_var, shells_lines));
  }
  return shells;
}

// Built once, on the first call, and kept for the life of the process, so later changes to PATH,
// SHELL or the shells file are not seen.
const std::vector<ShellEntry>& available_shells() {
  static const std::vector<ShellEntry> shells = build_shell_catalogue(
      env_var("PATH").value_or(""), env_var("SHELL").value_or(""), "/etc/shells");
  return shells;
}

std::string resolve_shell(std::optional<std::string_view> preferred) {
  if (preferred && !preferred->empty()) {
    if (preferred_exists(*preferred)) return std::string(*preferred);
    std::string line = "kelmora: preferred shell not found: ";
    line.append(*preferred);
    line.push_back('\n');
    // A missing preference is reported but not fatal; the search goes on with SHELL.
    std::fputs(line.c_str(), stderr);
  }
  if (auto shell = env_var("SHELL"); shell && exists(*shell)) return std::string(*shell);
  if (const auto& shells = available_shells(); !shells.empty()) return shells.front().path;
  if (exists("/bin/sh")) return "/bin/sh";
  // Nothing was found, so this bare name is returned unchecked; build_command looks it up again
  // and reports the failure if PATH lacks it.
  return "sh";
}

// Matches on the lower-case file name without .exe, so /usr/bin/Bash.EXE becomes bash and gets -l,
// while fish gets no flag. A path ending in a slash has no file name and is compared whole.
void add_login_flag(std::vector<std::string>& args, std::string_view program) {
  std::string name = file_name_of(program);
  if (name.empty()) name = std::string(program);
  name = kelmora_common::ascii_lower(name);
  if (name.size() >= 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "bash" || name == "zsh") args.emplace_back("-l");
}

Environment Environment::from_process() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    // Skips entries with no equals sign or an empty name, which could not be passed on as name and
    // value.
    if (eq == std::string_view::npos || eq == 0) continue;
    // These variables are kept from the shell; those apply_shell_env sets come after this filter
    // and so do get through.
    if (kelmora_common::is_own_environment_variable(text.substr(0, eq))) continue;
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

void Environment::unset(std::string_view name) {
  if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
}

// The view refers to the stored value, so use it before that variable is set again or removed.
std::optional<std::string_view> Environment::get(std::string_view name) const {
  if (auto it = vars_.find(name); it != vars_.end()) return std::string_view(it->second);
  return std::nullopt;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
  return out;
}

void apply_shell_env(Environment& env) {
  env.set("TERM", "xterm-256color");
  env.set("TERM_PROGRAM", "kelmora");
  env.set("KELMORA_CONPTY", "1");
  // An unset or empty HOME leaves the entry in env as it was.
  if (auto home = env_var("HOME")) env.set("HOME", std::string(*home));
}

Environment build_shell_env() {
  Environment env = Environment::from_process();
  apply_shell_env(env);
  return env;
}

}  // namespace kelmora_pty
