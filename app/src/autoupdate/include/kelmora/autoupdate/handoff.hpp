#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelmora/autoupdate/settings.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::autoupdate {

// How the hand-off starts the installer and ends this process; tests record them.
struct HandoffHooks {
  // Starts `program` with `args` without waiting for it.
  std::function<kelmora_common::Result<void>(const std::filesystem::path& program,
                                             const std::vector<std::string>& args)>
      launch;
  // Ends the process with exit code 0.
  std::function<void()> exit_process;
};

// The real hooks: a detached child process, then an immediate exit.
HandoffHooks default_handoff_hooks();

// The installer's switches; the last is "/LOG=" and the path of install.log.
std::vector<std::string> installer_arguments(const std::filesystem::path& updates_dir);

// Runs at start, before anything else is set up: when an earlier run staged a newer
// version whose installer's signature checks out, starts that installer and exits.
// A stale or unverifiable download is removed; the marker is acted on only once.
void apply_pending_update(const UpdateSettings& settings,
                          const HandoffHooks& hooks = default_handoff_hooks());

}  // namespace kelmora::autoupdate
