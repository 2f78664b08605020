/*
 * Checks how a shell's program path becomes a shell kind, and how that kind selects the line that
 * loads the hooks, the script text and the folder the script is written to. Most tests work on the
 * real file system below a TempHome, so permissions, symlinks and removal are seen as the system
 * reports them. A written script comes back with the object that owns its folder, and several
 * tests close a scope just to watch the folder go. Some tests change XDG_RUNTIME_DIR or TMPDIR for
 * the whole process, so the variables have to be set before the call that reads them.
 */
#include "kelmora_shell_hooks/shell_hooks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora_shell_hooks {
namespace {

namespace fs = std::filesystem;
using kelmora_common::testing::TempHome;

// Uses lstat, so a symlink reports its own mode and not its target's. The mask drops the file type
// but keeps the setuid, setgid and sticky bits, so comparing with 0700 also proves those are
// clear. If lstat fails, the test is marked failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Both separators count on every platform, case is ignored and what follows the name's dot is
// dropped: "fish.real" is still Fish. The rest has to match whole, so "nushell.exe" is not taken
// for "nu", and ".zsh", with nothing before its dot, is Unknown.
TEST(ShellKindTest, FromPath) {
  const std::vector<std::pair<std::string, ShellKind>> cases = {
      {"/usr/bin/zsh", ShellKind::Zsh},
      {"/bin/bash", ShellKind::Bash},
      {"fish", ShellKind::Fish},
      {"C:\\Program Files\\PowerShell\\7\\pwsh.exe", ShellKind::PowerShell},
      {"POWERSHELL.EXE", ShellKind::PowerShell},
      {"C:\\Program Files\\Git\\bin\\bash.exe", ShellKind::Bash},
      {"nu.exe", ShellKind::Nushell},
      {"/usr/local/bin/nu", ShellKind::Nushell},
      {"/opt/fish/bin/fish.real", ShellKind::Fish},
      {"/usr/bin/.zsh", ShellKind::Unknown},
      {"cmd.exe", ShellKind::Unknown},
      {"nushell.exe", ShellKind::Unknown},
      {"/bin/sh", ShellKind::Unknown},
      {"", ShellKind::Unknown},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(shell_kind_from_path(path), kind) << path;
}

// Nushell's line is the one without a leading space. In bash and zsh such a space keeps a line out
// of the history if the user's settings ask for that.
TEST(BootstrapLineTest, QuotesThePathForEachShell) {
  const fs::path plain = "/run/user/1000/kelmora/kelmora_hooks.bash";
  EXPECT_EQ(bootstrap_line(ShellKind::Bash, plain),
            " builtin source '/run/user/1000/kelmora/kelmora_hooks.bash'");
  EXPECT_EQ(bootstrap_line(ShellKind::Zsh, "/t/h.zsh"), " builtin source '/t/h.zsh'");
  EXPECT_EQ(bootstrap_line(ShellKind::Fish, "/t/h.fish"), " source '/t/h.fish'");
  EXPECT_EQ(bootstrap_line(ShellKind::Nushell, "/t/h.nu"), "source '/t/h.nu'");
  EXPECT_EQ(bootstrap_line(ShellKind::PowerShell, "/t/h.ps1"),
            " Get-Content -Raw '/t/h.ps1' | Invoke-Expression");
  // Quotes and backslashes in the path cannot end the quoting early. Drive-letter paths
  // stay as they are: on Linux /c/x is a real directory.
  EXPECT_EQ(bootstrap_line(ShellKind::Bash, "/t/it's $(x)/h"),
            " builtin source '/t/it'\\''s $(x)/h'");
  // Inside fish's single quotes a backslash escapes both a quote and another backslash, so a'b\c
  // needs two escapes. Bash above has no escape there and must close the string, add \' and open
  // it again.
  EXPECT_EQ(bootstrap_line(ShellKind::Fish, "/t/a'b\\c"), " source '/t/a\\'b\\\\c'");
  EXPECT_EQ(bootstrap_line(ShellKind::PowerShell, "/t/a'b"),
            " Get-Content -Raw '/t/a''b' | Invoke-Expression");
  // A raw string needs no escapes, only a closing mark that the text does not hold. One # is
  // enough here, since the path has no quote followed by #.
  EXPECT_EQ(bootstrap_line(ShellKind::Nushell, "/t/a'b"), "source r#'/t/a'b'#");
  EXPECT_EQ(bootstrap_line(ShellKind::Bash, "/c/Users/me/h.bash"),
            " builtin source '/c/Users/me/h.bash'");
}

// The statement runs in a child process, whose error output must match the text. Unknown is fatal
// only here: script_text answers it with an empty string and write_hook_script with an empty
// optional.
TEST(BootstrapLineDeathTest, UnknownShellIsFatal) {
  EXPECT_DEATH(bootstrap_line(ShellKind::Unknown, "/x"), "entered unreachable code");
}

// 32 lower-case hexadecimal digits, the same form make_session_token returns, so write_hook_script
// accepts it.
constexpr std::string_view kHookTestToken = "0123456789abcdef0123456789abcdef";

// Each shell's script goes to a private folder of its own inside the runtime folder, carries
// that shell's token, and goes with the shell.
TEST(HookScriptTest, WritesEachScriptPrivately) {
  TempHome home;
  const fs::path shared = home.runtime() / "kelmora";
  for (ShellKind kind : {ShellKind::Zsh, ShellKind::Bash, ShellKind::Fish, ShellKind::PowerShell,
                         ShellKind::Nushell}) {
    // Declared outside the inner scope so that the path can still be checked after the script
    // object is gone.
    fs::path folder;
    {
      // The result has two layers: the outer one tells whether writing failed, the inner one
      // whether this shell has a script at all. Both must be checked before the script is used.
      auto script = write_hook_script(kind, kHookTestToken);
      ASSERT_TRUE(script.has_value()) << script.error().message();
      ASSERT_TRUE(script->has_value());
      folder = (*script)->folder.path();
      EXPECT_EQ(folder.parent_path(), shared);
      EXPECT_EQ((*script)->path, folder / script_file_name(kind));
      EXPECT_TRUE((*script)->folder.owned());
      EXPECT_EQ(mode_of(shared), 0700u);
      EXPECT_EQ(mode_of(folder), 0700u);
      EXPECT_EQ(mode_of((*script)->path), 0600u);
      auto text = kelmora_common::read_file((*script)->path);
      ASSERT_TRUE(text.has_value());
      // The text depends on the script's own path as well as the token, so the expected text has
      // to be built with the path just written.
      EXPECT_EQ(*text, script_text(kind, kHookTestToken, (*script)->path));
      EXPECT_NE(text->find(kHookTestToken), std::string::npos);
      // Each placeholder in the template must have been filled in; one left over would reach the
      // shell as code.
      EXPECT_EQ(text->find("@KELMORA_"), std::string::npos);
      // A second shell gets a folder of its own.
      auto second = write_hook_script(kind, kHookTestToken);
      ASSERT_TRUE(second.has_value() && second->has_value());
      EXPECT_NE((*second)->folder.path(), folder);
      // Only the script is in the folder, no temporary file.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    // Leaving the scope destroyed the script object, and with it the folder and the file inside.
    EXPECT_FALSE(fs::exists(folder));
  }
  EXPECT_TRUE(fs::is_empty(shared));
  // A shell without hooks is no error: the call succeeds and holds nothing, so a caller can go on
  // without a script.
  auto unknown = write_hook_script(ShellKind::Unknown, kHookTestToken);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());
}

// The token is written into shell code: anything but the hexadecimal digits a token is
// made of is refused rather than quoted.
TEST(HookScriptTest, RefusesATokenThatIsNotHex) {
  TempHome home;
  // The empty token holds no wrong character but is refused too. Upper-case digits are also
  // refused, although they are valid hexadecimal.
  for (const std::string_view token : {"", "abc'; rm -rf ~; '", "ABCDEF", "12 34"}) {
    auto script = write_hook_script(ShellKind::Bash, token);
    ASSERT_FALSE(script.has_value()) << token;
    EXPECT_NE(script.error().message().find("not lower-case hexadecimal"), std::string::npos);
  }
}

TEST(HookScriptTest, PlantedSymlinkIsReplacedNotFollowed) {
  TempHome home;
  const fs::path dir = home.root() / "hooks";
  fs::create_directory(dir);
  // Set explicitly because the umask shapes the mode of a new folder, and a folder open to others
  // can be refused, as the next test shows.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path victim = home.root() / "victim";
  std::ofstream(victim) << "keep";
  // The link has the very name the bash script gets, so opening that name for writing would follow
  // it and overwrite the victim file.
  fs::create_symlink(victim, dir / "kelmora_hooks.bash");
  auto path = write_hook_script(ShellKind::Bash, dir, kHookTestToken);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_FALSE(fs::is_symlink(dir / "kelmora_hooks.bash"));
  EXPECT_EQ(*kelmora_common::read_file(victim), "keep");
  // mode_of does not follow links, so this is the mode of the new file itself.
  EXPECT_EQ(mode_of(dir / "kelmora_hooks.bash"), 0600u);
}

TEST(HookScriptTest, RefusesAFolderOthersCanUse) {
  TempHome home;
  const fs::path shared = home.runtime() / "kelmora";
  fs::create_directories(shared);
  // Replacing the mode gives 0777 whatever the umask took away when the folder was created.
  fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
  auto path = write_hook_script(ShellKind::Bash, kHookTestToken);
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().message().find("open to other users"), std::string::npos)
      << path.error().message();

  // Removes only an empty folder and throws otherwise, so this also shows that the refused call
  // left nothing behind.
  fs::remove(shared);
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  // The target is a real folder with mode 0700, so permissions cannot be the reason for refusal:
  // the link itself must be what is judged.
  fs::create_directory_symlink(elsewhere, shared);
  path = write_hook_script(ShellKind::Bash, kHookTestToken);
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().message().find("not a directory"), std::string::npos);
}

// Without a runtime folder each shell gets a private folder of its own under TMPDIR,
// which goes with it.
TEST(HookScriptTest, WithoutARuntimeFolderEachShellHasAFolderThatGoesWithIt) {
  TempHome home;
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  fs::path first_dir;
  {
    auto first = write_hook_script(ShellKind::Bash, kHookTestToken);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(first->has_value());
    auto second = write_hook_script(ShellKind::Bash, kHookTestToken);
    ASSERT_TRUE(second.has_value() && second->has_value());
    first_dir = (*first)->folder.path();
    EXPECT_TRUE((*first)->folder.owned());
    EXPECT_EQ((*first)->path.parent_path(), first_dir);
    // The folder sits directly in TMPDIR, without the shared "kelmora" level used in the runtime
    // folder.
    EXPECT_EQ(first_dir.parent_path(), tmp);
    // The name carries the pid of the program that made the folder, which is how a later sweep can
    // tell whether its owner still runs.
    EXPECT_TRUE(first_dir.filename().string().starts_with("kelmora-hooks-" +
                                                          std::to_string(::getpid()) + "-"));
    EXPECT_EQ(mode_of(first_dir), 0700u);
    EXPECT_NE((*second)->folder.path(), first_dir);
    // Handing the folder on keeps it; the moved-from object removes nothing.
    HookFolder kept = std::move((*first)->folder);
    // Destroys the moved-from folder object while `kept` is alive. Had the move left ownership
    // behind, the folder would vanish here and the next check would fail.
    first->reset();
    EXPECT_TRUE(fs::exists(kept.path() / "kelmora_hooks.bash"));
  }
  // By now `kept` and the second script have been destroyed, so both folders must be gone.
  EXPECT_TRUE(fs::is_empty(tmp));
  ::unsetenv("TMPDIR");
}

// At start the folders of programs that have ended go; those of live ones, other names
// and plain files stay.
TEST(HookScriptTest, StaleFoldersOfEndedProgramsAreRemoved) {
  TempHome home;
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The pid of a shell that has ended.
  const fs::path pid_file = home.root() / "pid";
  // The single quotes leave $$ to the inner sh, which prints its own pid. system() waits for it,
  // so that process has ended when the file is read.
  ASSERT_EQ(std::system(("/bin/sh -c 'echo $$' > '" + pid_file.string() + "'").c_str()), 0);
  std::string dead = *kelmora_common::read_file(pid_file);
  // Cuts the line end that echo added; otherwise it would become part of the folder names below.
  dead.erase(dead.find('\n'));
  const std::string live = std::to_string(::getpid());
  // `folder` chooses between creating a directory and a plain file, and `stays` is what the sweep
  // should leave. A name counts only as the prefix, a numeric pid and six characters, so "-a1b2"
  // is left alone even though its pid is dead.
  struct Case {
    std::string name;
    bool folder;
    bool stays;
  } cases[] = {
      {"kelmora-hooks-" + dead + "-a1b2c3", true, false},
      {"kelmora-hooks-" + live + "-a1b2c3", true, true},
      {"kelmora-hooks-" + dead + "-a1b2", true, true},     // not a name we make
      {"kelmora-hooks-x" + dead + "-a1b2c3", true, true},  // not a pid
      {"kelmora-hooks-" + dead + "-d4e5f6", false, true},  // a file, not a folder
      {"other-" + dead + "-a1b2c3", true, true},
  };
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directories(tmp / c.name);
      // Puts a file in the folder, so the sweep has to delete contents too and not just empty
      // folders.
      std::ofstream(tmp / c.name / "kelmora_hooks.bash") << "x";
    } else {
      std::ofstream(tmp / c.name) << "x";
    }
  }
  // The runtime folder is swept the same way.
  const fs::path shared = home.runtime() / "kelmora";
  fs::create_directories(shared / ("kelmora-hooks-" + dead + "-g7h8i9"));
  fs::create_directories(shared / ("kelmora-hooks-" + live + "-g7h8i9"));
  fs::permissions(shared, fs::perms::owner_all, fs::perm_options::replace);
  // One folder from each place: the first case under TMPDIR and the "-g7h8i9" one with the dead
  // pid in the runtime folder.
  EXPECT_EQ(remove_stale_hook_folders(), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), c.stays) << c.name;
  EXPECT_FALSE(fs::exists(shared / ("kelmora-hooks-" + dead + "-g7h8i9")));
  EXPECT_TRUE(fs::exists(shared / ("kelmora-hooks-" + live + "-g7h8i9")));
  ::unsetenv("TMPDIR");
}

// The scripts of shells the test machine lacks are checked as text.
TEST(HookScriptTest, ScriptTexts) {
  struct Case {
    ShellKind kind;
    std::string first_line;
    std::vector<std::string> needles;
  };
  const std::vector<Case> cases = {
      {ShellKind::Zsh,
       "# Kelmora shell integration (zsh). Generated file - safe to delete.",
       {"add-zsh-hook precmd", "add-zsh-hook preexec", "bindkey '^L'", "command clear"}},
      {ShellKind::Bash,
       "# Kelmora shell integration (bash). Generated file - safe to delete.",
       {"trap '__kelmora_on_preexec' DEBUG", "COMP_LINE", "__kelmora_*) return",
        "${PROMPT_COMMAND:+\n$PROMPT_COMMAND}\n__kelmora_arm"}},
      {ShellKind::Fish,
       "# Kelmora shell integration (fish). Generated file - safe to delete.",
       {"functions -c fish_prompt", "--on-event fish_preexec", "bind -M insert \\cl"}},
      {ShellKind::PowerShell,
       "# Kelmora shell integration (PowerShell). Generated file - safe to delete.",
       {"LanguageMode -ne 'FullLanguage'", "PSConsoleHostReadLine", "RevertLine",
        "function global:Clear-Host", "LASTEXITCODE", "[48;2;1;2;3m $esc[49m", "[2J$esc[3J$esc[H",
        "Remove-Item Env:KELMORA_HOOK_TOKEN",
        "]7979;$($global:", "Token          = '" + std::string(kHookTestToken) + "'",
        "$__kelmoraFile = '/run/k/kelmora-hooks-1-a1b2c3/it''s'", "Remove-Item -LiteralPath"}},
      {ShellKind::Nushell,
       "# Kelmora shell integration (nushell). Generated file - safe to delete.",
       {"hooks.pre_prompt", "hooks.pre_execution", "LAST_EXIT_CODE", "(commandline)", "^clear",
        "hide-env -i KELMORA_HOOK_TOKEN", "]7979;($kelmora_token);($payload)",
        "let kelmora_token = '" + std::string(kHookTestToken) + "'",
        "let kelmora_file = r#'/run/k/kelmora-hooks-1-a1b2c3/it's'#", "rm -f $kelmora_file"}},
  };
  for (const Case& c : cases) {
    // The quote in the path shows that each script quotes its own location by its shell's rules:
    // PowerShell doubles it, Nushell uses a raw string.
    const std::string text =
        script_text(c.kind, kHookTestToken, "/run/k/kelmora-hooks-1-a1b2c3/it's");
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    EXPECT_NE(text.find("KELMORA_HOOKS_ACTIVE"), std::string::npos);
    // The last action reports the first prompt.
    EXPECT_NE(text.find("precmd;0;"), std::string::npos);
    for (const std::string& needle : c.needles) {
      EXPECT_NE(text.find(needle), std::string::npos) << c.first_line << ": " << needle;
    }
  }
  EXPECT_TRUE(script_text(ShellKind::Unknown, kHookTestToken, "/x").empty());
}

// The user's own prompt command still runs after the hook, whatever it ends with.
TEST(HookScriptTest, BashKeepsTheUsersPromptCommand) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  TempHome home;
  // The trailing semicolon is the hard case: joined to the hook with another one it would give
  // ";;", a syntax error in bash. The script joins with a newline instead, and adds nothing for an
  // empty command.
  for (const std::string user : {"echo user-hook;", "echo user-hook", ""}) {
    SCOPED_TRACE(user);
    // The shell removes the script once it has read it.
    auto path = write_hook_script(ShellKind::Bash, kHookTestToken);
    ASSERT_TRUE(path.has_value() && path->has_value());
    const fs::path script_path = (*path)->path;
    const fs::path out = home.root() / "out.txt";
    const fs::path script = home.root() / "prompt.bash";
    // A prompt as bash gives one: the prompt command run as one string.
    std::ofstream(script) << "PROMPT_COMMAND='" << user << "'\n"
                          << "builtin source '" << script_path.string() << "'\n"
                          << "eval \"$PROMPT_COMMAND\"\n";
    // The two options keep start-up files of the machine out of the result. Error output goes to
    // the same file, or the check for a syntax error would have nothing to find.
    const std::string command =
        "/bin/bash --norc --noprofile '" + script.string() + "' >'" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    auto text = kelmora_common::read_file(out);
    ASSERT_TRUE(text.has_value());
    // The start-up report and then the prompt's report, with no error in between.
    EXPECT_EQ(text->find("syntax error"), std::string::npos) << *text;
    EXPECT_NE(text->find("precmd;0;"), std::string::npos) << *text;
    // Compares two truth values: the user's output must appear when a command was set and must be
    // absent when it was empty.
    EXPECT_EQ(text->find("user-hook") != std::string::npos, !user.empty()) << *text;
  }
}

TEST(SessionTokenTest, TokensAreFreshHex) {
  const std::string a = make_session_token();
  const std::string b = make_session_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // These are the only digits write_hook_script accepts, so a fresh token can be passed to it as
  // it is.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // No token in any shell's environment: an inherited one is emptied too.
  const auto env = hook_environment();
  // Stops the test on a wrong size, since the lines below index both entries.
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"KELMORA_HOOK_TOKEN", ""}));
  EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"KELMORA_HOOKS_ACTIVE", ""}));
}

}  // namespace
}  // namespace kelmora_shell_hooks
