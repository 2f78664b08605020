#pragma once

#include <filesystem>
#include <string>

namespace kelmora_common::testing {

// A git work tree whose configuration names a program at every place where git starts one
// from configuration: fsmonitor, filter drivers (one of them defined in an included file,
// one named "a=b"), an external diff, a diff driver's text conversion and command, hooks in
// .git/hooks and under core.hooksPath, a pager, a remote reached through ext:: with an
// upload program, an ssh command and a credential helper, and a submodule with fsmonitor
// and a filter of its own. Each of those programs appends a line to `marker`.
//
// After it is made, tracked.txt and b.txt differ from their commit in one line each
// (sizes unchanged, so git must read them to tell), the submodule's file likewise, and
// new.txt is untracked; main is one commit ahead of its upstream.
struct HostileRepository {
  std::filesystem::path root;
  std::filesystem::path marker;

  // What ran, one line per run; empty while nothing did.
  std::string ran() const;
};

// Made under `dir` with the system's git, before any hostile setting is in place.
HostileRepository make_hostile_repository(const std::filesystem::path& dir);

}  // namespace kelmora_common::testing
