#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/tools/dispatcher.hpp"

namespace kelmora::agent::tools {

// Where a command would run and what it may look at without asking.
struct CommandScope {
  std::vector<std::filesystem::path> roots;
  // The folder the command starts in.
  std::filesystem::path cwd;
  // What "~" becomes.
  std::filesystem::path home;
  // Folders no command reads unasked besides the user's key and credential places
  // (this program's own settings and data).
  std::vector<std::filesystem::path> private_dirs;
};

// Whether a shell command only looks at things, judged on its words as the shell would
// hand them to the program (quotes removed, "~" made the home folder): one program from
// a short list, named bare and found on PATH, with only options known not to run,
// write or delete anything. Anything the shell would still change (globs, braces,
// escapes, variables, substitutions, redirections, chaining, "~user", "~+", "~-") makes
// the command not plain, and so not read-only: when in doubt it asks.
bool is_read_only_command(std::string_view command);

// Why `command` may not run unasked in `scope`, or nothing when it may: it is read-only,
// starts inside a root, and every word read as a path (relative to `scope.cwd`, links
// followed) stays inside the roots and outside the key, credential and private places;
// a search that walks folders must not walk into one of those places either.
std::optional<std::string> command_asks_because(std::string_view command,
                                                const CommandScope& scope);

// The folder `run_command` runs in for the session: the call's own "cwd" argument, else
// the folder an earlier command moved to, else the session's working directory.
std::optional<std::filesystem::path> command_run_dir(std::optional<std::string_view> cwd_argument,
                                                     const AgentSessionId& session);

// The scope of a command the session would run now: its roots, its run folder, the
// home folder and this program's own folders.
CommandScope command_scope(std::optional<std::string_view> cwd_argument,
                           const AgentSessionId& session);

}  // namespace kelmora::agent::tools
