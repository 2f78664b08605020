#pragma once

// What the project sidebar shows of the project a terminal works in: its name, language
// runtimes with their versions, quick actions, branch, upstream state and monorepo
// layout. Detection reads files, lists folders and runs fixed version commands; it never
// writes and never fails (a missing piece is simply absent). Blocking: it runs on the
// background executor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::workspace::project_sidebar {

enum class RuntimeKind : std::uint8_t {
  Node = 0,
  Deno = 1,
  Bun = 2,
  Rust = 3,
  Go = 4,
  Python = 5,
  Java = 6,
  Ruby = 7,
  Php = 8,
  Swift = 9,
  Kotlin = 10,
};
std::string_view runtime_display_name(RuntimeKind kind);

struct RuntimeInfo {
  std::string version;
  RuntimeKind kind = RuntimeKind::Node;
  friend bool operator==(const RuntimeInfo&, const RuntimeInfo&) = default;
};

struct QuickAction {
  std::string label;
  // The text shown for the action (and the key of its hover state).
  std::string command;
  // The same command as the words its program must receive; they are quoted for the
  // active pane's shell when the action runs, so a script name is never read as shell
  // syntax.
  std::vector<std::string> words;
  friend bool operator==(const QuickAction&, const QuickAction&) = default;
};

struct DetectedProject {
  std::string name;
  std::filesystem::path dir;
  std::filesystem::path root;
  std::vector<RuntimeInfo> runtimes;
  std::vector<QuickAction> quick_actions;  // at most 10
  std::optional<std::string> branch;
  std::optional<std::string> upstream_status;
  bool is_monorepo = false;
};

// How long one version command or `git status` may run before it is stopped.
inline constexpr std::chrono::seconds kProbeTimeout{5};

DetectedProject detect_project(const std::filesystem::path& dir, const std::filesystem::path& root);

std::string detect_project_name(const std::filesystem::path& dir,
                                const std::filesystem::path& root);
std::optional<std::string> read_head_branch(const std::filesystem::path& root);
std::optional<std::string> read_upstream_status(const std::filesystem::path& root);
bool detect_monorepo(const std::filesystem::path& root);
std::vector<RuntimeInfo> detect_runtimes(const std::filesystem::path& dir);
std::vector<QuickAction> detect_quick_actions(const std::filesystem::path& dir);

// The trimmed standard output of `program` run with `argument`, else its trimmed
// standard error; none when it cannot be started or prints nothing. The program is
// looked up in the absolute folders of PATH only and stopped after `kProbeTimeout`.
std::optional<std::string> probe_tool_version(std::string_view program, std::string_view argument);

// The first white-space separated word that, without its leading "v"s, starts with a
// digit and holds a ".".
std::optional<std::string> first_version_token(std::string_view output);
// The ahead and behind counts of the first line of `git status --short --branch`
// ("↑2 ahead, ↓1 behind"); none when there is nothing to say.
std::optional<std::string> upstream_status_from_header(std::string_view line);

std::vector<std::string> read_package_scripts(std::string_view package_json);
bool script_order_less(std::string_view a, std::string_view b);
std::vector<std::string> makefile_targets(std::string_view makefile);
bool makefile_has_target(std::string_view makefile, std::string_view target);

// The canonical absolute form of `path`, or `path` itself when it cannot be resolved.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);
// The nearest of `path` (made canonical when it can be) and its ancestors that holds a
// ".git" entry (a folder or a file). Blocking file-system calls.
std::optional<std::filesystem::path> find_git_root(const std::filesystem::path& path);

// Whether git's own ownership rule lets background commands run in the repository at
// `root`: the work tree and its `.git` belong to `user`, or git's system or global
// configuration lists the folder under safe.directory. A repository someone else owns
// could otherwise run commands from its own configuration (core.fsmonitor).
bool repository_trusted(const std::filesystem::path& root, unsigned user);

}  // namespace kelmora::workspace::project_sidebar
