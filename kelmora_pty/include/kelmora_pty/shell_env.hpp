#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora_pty {

// One installed shell: the name shown to the user and the executable's full path.
struct ShellEntry {
  std::string name;
  std::string path;

  friend bool operator==(const ShellEntry&, const ShellEntry&) = default;
};

// The installed shells (bash, zsh, fish, pwsh, nu, in that order), found once per process
// and then kept. Safe from any thread.
const std::vector<ShellEntry>& available_shells();

// Where the catalogue looks: `path_var` is a PATH value, `shell_var` the SHELL value,
// `shells_file` a file in the format of /etc/shells. A shell is taken from SHELL when
// that names it and exists, else from the first PATH directory holding it, else from
// the first line of `shells_file` naming it; paths already listed are not repeated.
std::vector<ShellEntry> build_shell_catalogue(std::string_view path_var, std::string_view shell_var,
                                              const std::filesystem::path& shells_file);

// The program to run as the shell: the preferred one when it exists (a bare name when
// PATH has it); else SHELL when it exists; else the first catalogue entry; else /bin/sh
// when it exists; else "sh". A preferred shell that does not exist is reported on
// standard error as "kelmora: preferred shell not found: <path>"; an empty one is
// ignored silently.
std::string resolve_shell(std::optional<std::string_view> preferred);

// Appends "-l" when `program` is bash or zsh, so they start as login shells.
void add_login_flag(std::vector<std::string>& args, std::string_view program);

// The full path of `program` in the directories of `path_var` (":"-separated), or of
// `program` itself when it holds a "/"; nullopt when it is not an executable file.
std::optional<std::string> find_executable(std::string_view program, std::string_view path_var);

// A child's environment, as names and values.
class Environment {
 public:
  // The program's own environment: on Linux that is also the system environment for
  // new shells.
  static Environment from_process();

  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(std::string_view name);
  std::optional<std::string_view> get(std::string_view name) const;
  // "NAME=value" strings, for execve.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// Marks the environment of a child that runs under Kelmora: TERM=xterm-256color,
// TERM_PROGRAM=kelmora, KELMORA_CONPTY=1 (the hook scripts test it), and HOME carried
// over from the program when set and not empty. PATH comes from the base environment.
void apply_shell_env(Environment& env);

// The environment for commands the agent runs as plain child processes: the program's
// environment with apply_shell_env on top.
Environment build_shell_env();

}  // namespace kelmora_pty
