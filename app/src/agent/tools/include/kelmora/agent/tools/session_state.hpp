#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/tools/dispatcher.hpp"

// Per-session facts the tools keep while a request runs: which files were read and
// edited, and the directory later commands run in.
namespace kelmora::agent::tools::session_facts {

void clear_session(const AgentSessionId& session);
void note_file_read(const AgentSessionId& session, const std::filesystem::path& path);
void note_file_edited(const AgentSessionId& session, const std::filesystem::path& path);
bool was_file_read(const AgentSessionId& session, const std::filesystem::path& path);
bool has_edits(const AgentSessionId& session);
// Files edited since the last passing check command, sorted; empty when none.
std::vector<std::filesystem::path> unverified_edits(const AgentSessionId& session);
// What a failed check's output gets appended, for the model.
inline constexpr std::string_view kVerificationFailedNote =
    "\n[system] Verification failed (non-zero exit). Edits remain unverified — fix the failure "
    "and re-run the check before claiming the task is done.";
// 0: not a check command (or an install), 1: a check passed, 2: a check failed.
int note_command(const AgentSessionId& session, std::string_view command,
                 std::optional<int> exit_code);

}  // namespace kelmora::agent::tools::session_facts

namespace kelmora::agent::tools {

// The start of every run: the session's command directory goes back to its
// working directory.
void reset_session_command_state(const AgentSessionId& session);
std::optional<std::filesystem::path> session_command_cwd(const AgentSessionId& session);
void set_session_command_cwd(const AgentSessionId& session, const std::filesystem::path& cwd);

}  // namespace kelmora::agent::tools
