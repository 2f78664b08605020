#pragma once

// Shell integration: the scripts that make a shell report its prompt, the command it is
// about to run and screen clears over private OSC 7979 reports, the file they are written
// to, the one line that makes a shell load them, and their installation into a new pane.
//
// Every report carries the session's random token (ESC ] 7979 ; token ; payload ESC \), so
// that a program printing the same sequence cannot forge one; the emulator that parses a
// report checks it (kelmora_terminal::Terminal::set_shell_report_token).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora_pty {
class PtyCommandSender;
}

namespace kelmora_shell_hooks {

enum class ShellKind { Zsh, Bash, Fish, PowerShell, Nushell, Unknown };

// The kind of shell a program path names: its file stem, lower-cased, without ".exe".
ShellKind shell_kind_from_path(std::string_view program);

// The keys that make the shell hand over the line its own editor holds (what was typed
// ahead while a command ran, which it read at its new prompt): bash, zsh and fish report it
// as "typeahead;<line>" and empty their line. Sent only at a prompt of those shells.
inline constexpr std::string_view kTakeLineKeys = "\x1b[7979~";
bool takes_line_keys(ShellKind kind);

// The script's file name ("kelmora_hooks.bash", ...); empty for Unknown.
std::string_view script_file_name(ShellKind kind);

// The script's text with the session token written in; empty for Unknown. The PowerShell
// and nushell scripts are also told `script_path`, the file they will be read from, which
// their shells cannot tell them, so that they remove it once read.
std::string script_text(ShellKind kind, std::string_view token,
                        const std::filesystem::path& script_path);

// The guard the scripts read; the token variable, which older scripts read and which the
// scripts still clear, is emptied for every shell so none passes on an inherited one.
inline constexpr std::string_view kGuardVariable = "KELMORA_HOOKS_ACTIVE";
inline constexpr std::string_view kTokenVariable = "KELMORA_HOOK_TOKEN";
// The ZDOTDIR a zsh was to start with (empty when none): its own ZDOTDIR is its hook folder,
// whose start files run the user's and then load the hooks.
inline constexpr std::string_view kZdotdirVariable = "KELMORA_ZDOTDIR";

// A folder holding one shell's script. An owned folder (made for that shell alone) is
// removed, with what is in it, when the object goes.
class HookFolder {
 public:
  HookFolder() = default;
  HookFolder(std::filesystem::path path, bool owned) : path_(std::move(path)), owned_(owned) {}
  HookFolder(HookFolder&& other) noexcept;
  HookFolder& operator=(HookFolder&& other) noexcept;
  HookFolder(const HookFolder&) = delete;
  HookFolder& operator=(const HookFolder&) = delete;
  ~HookFolder();

  const std::filesystem::path& path() const { return path_; }
  bool owned() const { return owned_; }

 private:
  void remove();
  std::filesystem::path path_;
  bool owned_ = false;
};

// A new folder of the shell's own, "kelmora-hooks-<pid>-XXXXXX" (mode 0700), removed with
// the returned object: under $XDG_RUNTIME_DIR/kelmora when XDG_RUNTIME_DIR is set (that
// folder made 0700; one that is a symlink, not ours or open to others is refused), else
// under $TMPDIR or /tmp. Its script carries that shell's token, so no two shells share one.
kelmora_common::Result<HookFolder> hook_dir();

// Removes the hook folders, under $XDG_RUNTIME_DIR/kelmora and under $TMPDIR or /tmp, that
// processes which have ended left behind (a crash, or a program that ended without closing
// its panes); those of live processes and of other users stay. Returns how many went.
std::size_t remove_stale_hook_folders();

// Writes the script of `kind` with `token` (hexadecimal digits only) into `dir` (a
// temporary file created exclusively with mode 0600, then renamed into place, so a planted
// symlink is never followed). none for Unknown.
kelmora_common::Result<std::optional<std::filesystem::path>> write_hook_script(
    ShellKind kind, const std::filesystem::path& dir, std::string_view token);

struct HookScript {
  std::filesystem::path path;
  HookFolder folder;
};
// The same into hook_dir().
kelmora_common::Result<std::optional<HookScript>> write_hook_script(ShellKind kind,
                                                                    std::string_view token);

// The line that, typed at the shell's prompt, loads the script at `path`, with the path
// quoted for that shell. No line end. Unknown is a fatal internal error.
std::string bootstrap_line(ShellKind kind, const std::filesystem::path& path);

// A fresh random session token: 32 lower-case hexadecimal digits.
std::string make_session_token();

// The environment every new shell gets, whatever its kind: an empty guard (a Kelmora
// started from a Kelmora pane must not pass its own guard on to new panes) and an empty
// token variable. The token itself is never in a shell's environment: it is written into
// the hook script, so neither the shell's start-up files nor any program sees it.
std::vector<std::pair<std::string, std::string>> hook_environment();

// What a new shell needs for its hooks: variables for its environment, set before it
// starts, and the line to type at its first prompt (empty when nothing is typed).
struct ShellHookStart {
  std::vector<std::pair<std::string, std::string>> env;
  std::string typed_line;
  HookFolder folder;
};

// Prepares the hooks, carrying `token`, for a shell about to start; `program` is the
// resolved shell program. The environment always holds hook_environment(). zsh loads the
// hooks as it starts: its ZDOTDIR is the hook folder, whose start files run the user's own
// (from the ZDOTDIR it would have had, or the home folder) and then the hooks, so no line
// is typed and none reaches its history. Every other shell with integration gets the
// bootstrap line to type. Best effort: every failure is logged and the pane goes on
// without hooks.
ShellHookStart prepare_shell_hooks(std::string_view program, std::string_view token);

// Types the prepared bootstrap line, then a carriage return, as two writes, into a
// freshly spawned shell (nothing when there is no line); failures are logged. Every
// script removes its file and folder as soon as the shell has read it (the file holds the
// token); the pane keeps the returned folder as long as its shell lives, so what a shell
// left behind goes with the pane.
[[nodiscard]] HookFolder install_shell_hooks(const kelmora_pty::PtyCommandSender& commands,
                                             ShellHookStart start);

}  // namespace kelmora_shell_hooks
