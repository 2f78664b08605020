#include "kelmora_shell_hooks/shell_hooks.hpp"

#include <fmt/core.h>

#include "kelmora_shell_hooks/quoting.hpp"
#include "zsh_start.hpp"

// The integration scripts. Each one: returns at once when the guard variable is set, else
// sets it; keeps the session token, written into the file in place of kTokenPlaceholder, in
// a shell variable that child processes do not inherit (the token never travels in the
// environment, where the shell's start-up files and what they start would see it); reports precmd
// (exit status and working directory), preexec (the command text) and screen clears; and reports
// "precmd;0;<dir>" as its last action so the first prompt state is known at once; the shell's own
// prompt hook then skips that one prompt, so the same prompt is never reported twice (a command
// submitted in between would otherwise end at the second report). With KELMORA_CONPTY=1 bash, zsh
// and PowerShell paint the drain fence after each precmd report, and all but nushell clear the
// screen and scrollback before each command, so that a repaint can only ever repeat the current
// command and the echo of the typed command line never stays in the command's output. The fence
// ends with a backspace: its blank cell is the one the prompt then starts on, so the prompt is
// drawn where the line starts and not one cell in until the shell next redraws its line.

namespace kelmora_shell_hooks {

namespace {

constexpr std::string_view kZsh =
    R"__(# Kelmora shell integration (zsh). Generated file - safe to delete.
if [[ -n "${KELMORA_HOOKS_ACTIVE-}" ]]; then
  return 0
fi
export KELMORA_HOOKS_ACTIVE=1
typeset -g __kelmora_token='@KELMORA_TOKEN@'
unset KELMORA_HOOK_TOKEN
# Read now: the file, which holds the token, and the pane's own folder go at once (only
# that folder, and only when empty: a copy sourced from elsewhere removes nothing).
() {
  local file="${(%):-%x}"
  if [[ "${file:h:t}" == kelmora-hooks-* ]]; then
    command rm -f -- "$file" && command rmdir -- "${file:h}"
  fi
} 2>/dev/null

__kelmora_report() {
  builtin printf '\033]7979;%s;%s\033\\' "$__kelmora_token" "$1"
}

__kelmora_precmd() {
  local __kelmora_status=$?
  if [[ -n "$__kelmora_skip_precmd" ]]; then
    __kelmora_skip_precmd=
    return 0
  fi
  __kelmora_report "precmd;${__kelmora_status};${PWD}"
  if [[ "${KELMORA_CONPTY-}" == 1 ]]; then
    builtin printf '\033[48;2;1;2;3m \033[49m\b'
  fi
  return 0
}

__kelmora_preexec() {
  __kelmora_report "preexec;$1"
  if [[ "${KELMORA_CONPTY-}" == 1 ]]; then
    builtin printf '\033[2J\033[3J\033[H'
  fi
  return 0
}

autoload -Uz add-zsh-hook
add-zsh-hook precmd __kelmora_precmd
add-zsh-hook preexec __kelmora_preexec

__kelmora_clear_screen() {
  zle clear-screen
  __kelmora_report clear
}
zle -N __kelmora_clear_screen
bindkey '^L' __kelmora_clear_screen

# Kelmora's input takes over what was typed ahead while a command ran: asked at the new
# prompt, the line goes to it and leaves the shell's.
__kelmora_take_line() {
  __kelmora_report "typeahead;${BUFFER}"
  BUFFER=
  CURSOR=0
}
zle -N __kelmora_take_line
bindkey '\e[7979~' __kelmora_take_line
bindkey -M viins '\e[7979~' __kelmora_take_line

clear() {
  command clear "$@"
  local __kelmora_status=$?
  __kelmora_report clear
  return $__kelmora_status
}

typeset -g __kelmora_skip_precmd=1
__kelmora_report "precmd;0;${PWD}"
)__";

// PROMPT_COMMAND runs the hook first (so it sees the exit status), then the user's own
// prompt command, and only then marks the shell as being at a prompt: the DEBUG trap would
// otherwise report the user's prompt command as a command of its own. The three are joined
// by newlines: a user's command that ends in ";" (as some tools leave it) would make ";;"
// of a semicolon, a syntax error at every prompt.
constexpr std::string_view kBash =
    R"__(# Kelmora shell integration (bash). Generated file - safe to delete.
if [ -n "${KELMORA_HOOKS_ACTIVE-}" ]; then
  return 0
fi
export KELMORA_HOOKS_ACTIVE=1
__kelmora_token='@KELMORA_TOKEN@'
unset KELMORA_HOOK_TOKEN
# Read now: the file, which holds the token, and the pane's own folder go at once (only
# that folder, and only when empty: a copy sourced from elsewhere removes nothing).
case "${BASH_SOURCE[0]%/*}" in
  */kelmora-hooks-*)
    { command rm -f -- "${BASH_SOURCE[0]}" && command rmdir -- "${BASH_SOURCE[0]%/*}"; } 2>/dev/null
    ;;
esac
# The line that loaded this file was typed for the user, not by them: it leaves the history
# (when history is off, or the line was not recorded, the newest entry is someone else's).
case "$(builtin history 1 2>/dev/null)" in
  *kelmora_hooks.bash*) builtin history -d -1 2>/dev/null || builtin history -d "$HISTCMD" ;;
esac
__kelmora_at_prompt=

__kelmora_report() {
  builtin printf '\033]7979;%s;%s\033\\' "$__kelmora_token" "$1"
}

__kelmora_on_precmd() {
  local __kelmora_status=$?
  if [ -n "$__kelmora_skip_precmd" ]; then
    __kelmora_skip_precmd=
    return $__kelmora_status
  fi
  __kelmora_report "precmd;${__kelmora_status};${PWD}"
  if [ "${KELMORA_CONPTY-}" = 1 ]; then
    builtin printf '\033[48;2;1;2;3m \033[49m\b'
  fi
  return $__kelmora_status
}

__kelmora_arm() {
  __kelmora_at_prompt=1
}

__kelmora_on_preexec() {
  [ -n "${COMP_LINE-}" ] && return
  [ -z "$__kelmora_at_prompt" ] && return
  case "$BASH_COMMAND" in
    __kelmora_*) return ;;
  esac
  __kelmora_at_prompt=
  __kelmora_report "preexec;${BASH_COMMAND}"
  if [ "${KELMORA_CONPTY-}" = 1 ]; then
    builtin printf '\033[2J\033[3J\033[H'
  fi
}

clear() {
  command clear "$@"
  local __kelmora_status=$?
  __kelmora_report clear
  return $__kelmora_status
}

# Kelmora's input takes over what was typed ahead while a command ran: asked at the new
# prompt, the line goes to it and leaves the shell's.
__kelmora_take_line() {
  __kelmora_report "typeahead;${READLINE_LINE}"
  READLINE_LINE=
  READLINE_POINT=0
}
builtin bind -x '"\e[7979~": __kelmora_take_line' 2>/dev/null
builtin bind -m vi-insert -x '"\e[7979~": __kelmora_take_line' 2>/dev/null

PROMPT_COMMAND="__kelmora_on_precmd${PROMPT_COMMAND:+
$PROMPT_COMMAND}
__kelmora_arm"
trap '__kelmora_on_preexec' DEBUG
__kelmora_skip_precmd=1
__kelmora_report "precmd;0;${PWD}"
)__";

constexpr std::string_view kFish =
    R"__(# Kelmora shell integration (fish). Generated file - safe to delete.
if test -z "$KELMORA_HOOKS_ACTIVE"
    set -gx KELMORA_HOOKS_ACTIVE 1
    set -g __kelmora_token '@KELMORA_TOKEN@'
    set -e KELMORA_HOOK_TOKEN
    # Read now: the file, which holds the token, and the pane's own folder go at once (only
    # that folder, and only when empty: a copy sourced from elsewhere removes nothing).
    set -l __kelmora_file (status current-filename)
    set -l __kelmora_dir (string replace -r '/[^/]*$' '' -- $__kelmora_file)
    if string match -q -- '*/kelmora-hooks-*' $__kelmora_dir
        command rm -f -- $__kelmora_file 2>/dev/null; and command rmdir -- $__kelmora_dir 2>/dev/null
    end

    function __kelmora_report
        printf '\e]7979;%s;%s\e\\' "$__kelmora_token" "$argv[1]"
    end

    if functions -q fish_prompt
        functions -c fish_prompt __kelmora_user_prompt
    end

    # fish draws its prompt again on every repaint (a key binding, Ctrl-C, a resize): only
    # the first drawing of a new prompt reports, or a repaint between a submission and its
    # command would end that command's block before it ran. A line cancelled with Ctrl-C
    # (one left unfinished, say) gets no new prompt: the cancel reports the interrupt.
    function __kelmora_new_prompt --on-event fish_prompt
        set -g __kelmora_prompt_due 1
    end
    function __kelmora_cancelled --on-event fish_cancel
        __kelmora_report "precmd;130;$PWD"
    end

    function fish_prompt
        set -l __kelmora_status $status
        if set -q __kelmora_skip_precmd
            set -e __kelmora_skip_precmd
            set -e __kelmora_prompt_due
        else if set -q __kelmora_prompt_due
            set -e __kelmora_prompt_due
            __kelmora_report "precmd;$__kelmora_status;$PWD"
        end
        if functions -q __kelmora_user_prompt
            __kelmora_user_prompt
        else
            printf '%s%s%s> ' (set_color blue) (prompt_pwd) (set_color normal)
        end
    end

    function __kelmora_preexec --on-event fish_preexec
        __kelmora_report "preexec;$argv[1]"
        if test "$KELMORA_CONPTY" = 1
            printf '\e[2J\e[3J\e[H'
        end
    end

    function __kelmora_clear_screen
        __kelmora_report clear
        commandline -f clear-screen
    end
    bind \cl __kelmora_clear_screen
    bind -M insert \cl __kelmora_clear_screen

    # Kelmora's input takes over what was typed ahead while a command ran: asked at the new
    # prompt, the line goes to it and leaves the shell's.
    function __kelmora_take_line
        set -l __kelmora_line (commandline | string collect)
        __kelmora_report "typeahead;$__kelmora_line"
        commandline ''
    end
    bind \e\[7979~ __kelmora_take_line
    bind -M insert \e\[7979~ __kelmora_take_line

    function clear
        command clear $argv
        set -l __kelmora_status $status
        __kelmora_report clear
        return $__kelmora_status
    end

    set -g __kelmora_skip_precmd 1
    __kelmora_report "precmd;0;$PWD"
end
)__";

constexpr std::string_view kNushell =
    R"__(# Kelmora shell integration (nushell). Generated file - safe to delete.
if ($env.KELMORA_HOOKS_ACTIVE? | default "" | is-empty) {
    $env.KELMORA_HOOKS_ACTIVE = "1"
    let kelmora_token = '@KELMORA_TOKEN@'
    hide-env -i KELMORA_HOOK_TOKEN
    # Read now (source reads the whole file before it runs): the file, which holds the
    # token, and the pane's own folder go at once (only that folder, and only when empty).
    let kelmora_file = @KELMORA_SCRIPT@
    let kelmora_dir = ($kelmora_file | path dirname)
    if (($kelmora_dir | path basename) | str starts-with 'kelmora-hooks-') {
        try { rm -f $kelmora_file }
        try { if (ls -a $kelmora_dir | is-empty) { rm -r $kelmora_dir } }
    }
    $env.__KELMORA_REPORT = {|payload| print -n $"\e]7979;($kelmora_token);($payload)\e\\" }

    $env.config = ($env.config | upsert hooks.pre_prompt (
        ($env.config.hooks.pre_prompt? | default []) | append {||
            if ($env.__KELMORA_SKIP_PRECMD? | default false) {
                $env.__KELMORA_SKIP_PRECMD = false
            } else {
                let code = ($env.LAST_EXIT_CODE? | default 0)
                do $env.__KELMORA_REPORT $"precmd;($code);($env.PWD)"
            }
        }
    ))
    $env.config = ($env.config | upsert hooks.pre_execution (
        ($env.config.hooks.pre_execution? | default []) | append {||
            let line = (commandline)
            if not ($line | is-empty) {
                do $env.__KELMORA_REPORT $"preexec;($line)"
            }
        }
    ))

    $env.__KELMORA_SKIP_PRECMD = true
    do $env.__KELMORA_REPORT $"precmd;0;($env.PWD)"
}

def --env clear [] {
    ^clear
    do $env.__KELMORA_REPORT "clear"
}
)__";

// The prompt's exit code: 0 when $? was true; 1 when the newest error belongs to the newest
// history entry (a cmdlet or parse error); else $LASTEXITCODE when set and not 0; else 1.
constexpr std::string_view kPowerShell =
    R"__(# Kelmora shell integration (PowerShell). Generated file - safe to delete.
if ($env:KELMORA_HOOKS_ACTIVE) { return }
if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { return }
$env:KELMORA_HOOKS_ACTIVE = '1'

$global:__KelmoraState = @{
    Token          = '@KELMORA_TOKEN@'
    PreviousPrompt = $function:prompt
    PreviousReadLine = $null
    LastHistoryId  = -1
    SkipPrecmd     = $true
}
Remove-Item Env:KELMORA_HOOK_TOKEN -ErrorAction SilentlyContinue
# Read now (Get-Content read the whole file before this runs): the file, which holds the
# token, and the pane's own folder go at once (only that folder, and only when empty).
$__kelmoraFile = @KELMORA_SCRIPT@
$__kelmoraDir = Split-Path -Parent $__kelmoraFile
if ((Split-Path -Leaf $__kelmoraDir) -like 'kelmora-hooks-*') {
    Remove-Item -LiteralPath $__kelmoraFile -Force -ErrorAction SilentlyContinue
    if (-not (Get-ChildItem -LiteralPath $__kelmoraDir -Force -ErrorAction SilentlyContinue)) {
        Remove-Item -LiteralPath $__kelmoraDir -Force -ErrorAction SilentlyContinue
    }
}
Remove-Variable __kelmoraFile, __kelmoraDir -ErrorAction SilentlyContinue

function global:__Kelmora-Report([string]$Payload) {
    $esc = [char]27
    [Console]::Write("$esc]7979;$($global:__KelmoraState.Token);$Payload$esc\")
}

function global:prompt {
    $kelmoraSuccess = $?
    $kelmoraNativeCode = $global:LASTEXITCODE
    $code = 0
    if (-not $kelmoraSuccess) {
        $lastHistory = Get-History -Count 1
        $newestError = $global:Error[0]
        if ($lastHistory -and $newestError -and $newestError.InvocationInfo -and
            $newestError.InvocationInfo.HistoryId -eq $lastHistory.Id) {
            $code = 1
        } elseif ($null -ne $kelmoraNativeCode -and $kelmoraNativeCode -ne 0) {
            $code = $kelmoraNativeCode
        } else {
            $code = 1
        }
    }
    $location = Get-Location
    if ($location.Provider.Name -eq 'FileSystem') { $dir = $location.ProviderPath } else { $dir = $location.Path }
    if ($global:__KelmoraState.SkipPrecmd) {
        $global:__KelmoraState.SkipPrecmd = $false
    } else {
        __Kelmora-Report "precmd;$code;$dir"
        if ($env:KELMORA_CONPTY -eq '1') {
            $esc = [char]27
            [Console]::Write("$esc[48;2;1;2;3m $esc[49m`b")
        }
    }
    if (-not $kelmoraSuccess) { Write-Error '' -ErrorAction Ignore }
    $previous = $global:__KelmoraState.PreviousPrompt
    if ($previous) {
        $text = & $previous
    } else {
        $text = 'PS ' + $dir + ('>' * ($nestedPromptLevel + 1)) + ' '
    }
    $global:LASTEXITCODE = $kelmoraNativeCode
    return $text
}

if (Get-Module PSReadLine) {
    Set-PSReadLineKeyHandler -Chord 'Ctrl+u' -Function RevertLine
    $global:__KelmoraState.PreviousReadLine = $function:PSConsoleHostReadLine
    function global:PSConsoleHostReadLine {
        $line = & $global:__KelmoraState.PreviousReadLine
        if (-not [string]::IsNullOrWhiteSpace($line)) {
            __Kelmora-Report "preexec;$line"
            if ($env:KELMORA_CONPTY -eq '1') {
                $esc = [char]27
                [Console]::Write("$esc[2J$esc[3J$esc[H")
            }
        }
        return $line
    }
}

# Console buffer operations hang or fail under a pseudo-console pipe, so clearing only
# reports; the terminal clears its own view.
function global:Clear-Host {
    __Kelmora-Report 'clear'
}

__Kelmora-Report "precmd;0;$((Get-Location).Path)"
)__";

// A zsh started with its hook folder as ZDOTDIR reads these in place of the user's own start
// files. Each runs the user's file of the same name at the top level (so its typeset and
// setopt lines mean what they always do), with the user's ZDOTDIR in place: the one zsh was
// given (passed in KELMORA_ZDOTDIR, empty when there was none), or the one the user's own
// files set. Then it points ZDOTDIR back here, so zsh reads the next of ours. The last file
// zsh reads (.zlogin, or .zshrc when the shell is no login shell) restores the user's
// ZDOTDIR, removes these files and loads the hooks, which remove themselves and the folder:
// nothing is typed at the prompt, so nothing lands in the history.
constexpr std::string_view kZshUseUserDir =
    R"__(if [[ -n "$__kelmora_user_zdotdir_set" ]]; then ZDOTDIR="$__kelmora_user_zdotdir"; else unset ZDOTDIR; fi
)__";

constexpr std::string_view kZshBackToHookDir =
    R"__(__kelmora_user_zdotdir="${ZDOTDIR-}"
__kelmora_user_zdotdir_set="${ZDOTDIR+1}"
ZDOTDIR="$__kelmora_zdotdir"
)__";

constexpr std::string_view kZshFinish =
    R"__(if [[ -n "$__kelmora_user_zdotdir_set" ]]; then ZDOTDIR="$__kelmora_user_zdotdir"; else unset ZDOTDIR; fi
# A system start file that put the history under ${ZDOTDIR:-$HOME} meant the user's folder.
if [[ "${HISTFILE-}" == "$__kelmora_zdotdir"/* ]]; then
  HISTFILE="${ZDOTDIR:-$HOME}/${HISTFILE#"$__kelmora_zdotdir"/}"
fi
if [[ "${__kelmora_zdotdir:t}" == kelmora-hooks-* ]]; then
  command rm -f -- "$__kelmora_zdotdir"/.zshenv "$__kelmora_zdotdir"/.zprofile \
    "$__kelmora_zdotdir"/.zshrc "$__kelmora_zdotdir"/.zlogin 2>/dev/null
fi
builtin source "$__kelmora_zdotdir/kelmora_hooks.zsh"
unset __kelmora_zdotdir __kelmora_user_zdotdir __kelmora_user_zdotdir_set
)__";

constexpr std::string_view kZshStartHeader =
    "# Kelmora shell integration (zsh start). Generated file - safe to delete.\n";

std::string zsh_source_user_file(std::string_view name) {
  return fmt::format(
      "if [[ -f \"${{ZDOTDIR:-$HOME}}/{0}\" ]]; then builtin source \"${{ZDOTDIR:-$HOME}}/{0}\"; "
      "fi\n",
      name);
}

std::string zsh_start_file(std::string_view name) {
  std::string text(kZshStartHeader);
  if (name == ".zshenv") {
    text +=
        "typeset -g __kelmora_zdotdir=\"$ZDOTDIR\"\n"
        "typeset -g __kelmora_user_zdotdir=\"${KELMORA_ZDOTDIR-}\"\n"
        "typeset -g __kelmora_user_zdotdir_set=\"${KELMORA_ZDOTDIR:+1}\"\n"
        "unset KELMORA_ZDOTDIR\n";
  }
  text += kZshUseUserDir;
  text += zsh_source_user_file(name);
  text += kZshBackToHookDir;
  if (name == ".zshenv") {
    // A shell that reads no further start files keeps the user's ZDOTDIR and no hooks.
    text += "if [[ ! -o interactive ]]; then\n";
    text += kZshUseUserDir;
    text += "  unset __kelmora_zdotdir __kelmora_user_zdotdir __kelmora_user_zdotdir_set\nfi\n";
  } else if (name == ".zshrc") {
    text += "if [[ ! -o login ]]; then\n";
    text += kZshFinish;
    text += "fi\n";
  } else if (name == ".zlogin") {
    text += kZshFinish;
  }
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> zsh_start_files() {
  std::vector<std::pair<std::string, std::string>> files;
  for (std::string_view name : {".zshenv", ".zprofile", ".zshrc", ".zlogin"}) {
    files.emplace_back(std::string(name), zsh_start_file(name));
  }
  return files;
}

namespace {

constexpr std::string_view kTokenPlaceholder = "@KELMORA_TOKEN@";
constexpr std::string_view kScriptPlaceholder = "@KELMORA_SCRIPT@";

std::string_view script_template(ShellKind kind) {
  switch (kind) {
    case ShellKind::Zsh:
      return kZsh;
    case ShellKind::Bash:
      return kBash;
    case ShellKind::Fish:
      return kFish;
    case ShellKind::PowerShell:
      return kPowerShell;
    case ShellKind::Nushell:
      return kNushell;
    case ShellKind::Unknown:
      break;
  }
  return {};
}

}  // namespace

std::string script_text(ShellKind kind, std::string_view token,
                        const std::filesystem::path& script_path) {
  std::string text(script_template(kind));
  auto fill = [&text](std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  };
  fill(kTokenPlaceholder, token);
  // The scripts that cannot ask their shell where they were read from are told.
  if (kind == ShellKind::PowerShell) {
    fill(kScriptPlaceholder, quote_powershell(script_path.string()));
  } else if (kind == ShellKind::Nushell) {
    fill(kScriptPlaceholder, quote_nushell(script_path.string()));
  }
  return text;
}

}  // namespace kelmora_shell_hooks
