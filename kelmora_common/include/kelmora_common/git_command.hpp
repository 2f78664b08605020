#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora_common {

// What a run of git is for, which decides how much of the repository's own configuration
// it may act on. A repository can come from anywhere (an unpacked archive, a clone, a folder
// the agent edited), and its configuration, attributes and hooks name programs of its
// choosing.
enum class GitUse {
  // The program looking (status, diffs, listings, the root) or working on its own (the
  // watcher's fetch): git starts nothing that the repository names, and never reaches a
  // remote except in a fetch, and then only over git's own transports.
  Look,
  // An action the user chose in the program (stage, discard, commit, switch, push, pull):
  // git acts as the user's own git would, with the repository's hooks and filters (a
  // commit hook may refuse the message; a large-file filter must clean what is staged).
  UserAction,
};

struct GitCommand {
  GitUse use = GitUse::Look;
  // The folder git works in, passed as -C; the process's own folder when empty.
  std::filesystem::path dir;
  // The subcommand, then its arguments.
  std::vector<std::string> args;
  // "name=value" settings for this run alone.
  std::vector<std::string> config = {};
};

// How to start git for `command`, for every git run of the program: git found on PATH's
// absolute folders only, no pager, no prompt, fsmonitor off; for a look, also no hooks, no
// filter, external diff or text conversion, no submodule's own git, no transport beyond
// git's own. A look first asks git which filter drivers and transports the configuration
// names (git config, which starts nothing), so that each of them, whatever its name, is
// switched off; a fetch is refused when the repository's own configuration names a program
// for reaching the remote. The error says why git cannot be run safely.
Result<SpawnOptions> git_spawn_options(const GitCommand& command);

}  // namespace kelmora_common
