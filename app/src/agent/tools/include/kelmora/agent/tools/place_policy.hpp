#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/tools/dispatcher.hpp"

// The places inside the session's roots that the file tools and the looking commands
// reach only after the user said yes: what git or the shell would later run from, and
// the home folder's hidden files when the home folder itself is a root.
namespace kelmora::agent::tools {

// Whether `path` is, or lies in, one of the home folder's hidden files or folders (a name
// starting with "." anywhere below `home`: "~/.config", but also the home folder a
// packaged app keeps for itself, "~/snap/<app>/common/.mozilla"), while one of `roots`
// holds the home folder. Every tool keeps its tokens, keys and history there, more than a
// list of names can follow; a project's own dot-files under a root below the home folder
// are not such a place. Judged as written and with links followed.
bool in_hidden_home_place(const std::filesystem::path& path,
                          const std::vector<std::filesystem::path>& roots,
                          const std::filesystem::path& home);
// Why a walk of `folder` (everything below it) would reach one of the home folder's hidden
// places, or nothing when it reaches none (always nothing while no root holds the home
// folder).
std::optional<std::string> hidden_home_walk_asks_because(
    const std::filesystem::path& folder, const std::vector<std::filesystem::path>& roots,
    const std::filesystem::path& home);

// Whether `url` carries a password or token: "user:password@" before its host, or any user
// part of a URL that reaches a web or file server, where the user part is how a token is
// usually given.
bool url_holds_credentials(std::string_view url);
// Why reading `place` would show a remote URL's password or token, or nothing: a file of a
// git directory (its "config" above all) holding such a URL, or, when `walks`, one below the
// folder `place`, where a search would print it.
std::optional<std::string> git_credentials_shown_because(const std::filesystem::path& place,
                                                         bool walks);

// Whether `path` is, or lies in, a git directory: a folder named ".git" (a repository's,
// its submodules' under "modules", its worktrees'), or any folder laid out as one, which is
// where a ".git" file's "gitdir:" may point. git runs what the configuration there names.
bool in_git_dir(const std::filesystem::path& path);

// Whether `path` lies in a folder named on PATH: a program written there runs in place of
// the one a later command names.
bool in_path_folder(const std::filesystem::path& path);

// The paths a call of the file tool `tool` with `arguments` would change, resolved as the
// tool resolves them (empty for a tool that changes no file).
std::vector<std::filesystem::path> paths_written_by(std::string_view tool,
                                                    std::string_view arguments,
                                                    const AgentSessionId& session);

// Why the call of the file tool `tool` must ask before it changes a file, or nothing when
// every file it changes lies outside the places above.
std::optional<std::string> write_asks_because(std::string_view tool, std::string_view arguments,
                                              const AgentSessionId& session);

// Why the call of the file-reading tool `tool` must ask before it reads, or nothing: what it
// reads, or a folder it searches, is or holds one of the home folder's hidden places.
std::optional<std::string> read_asks_because(std::string_view tool, std::string_view arguments,
                                             const AgentSessionId& session);

}  // namespace kelmora::agent::tools
