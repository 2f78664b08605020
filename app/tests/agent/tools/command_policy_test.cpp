#include "kelmora/agent/tools/command_policy.hpp"

#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::agent::tools {
namespace {

namespace fs = std::filesystem;

// Markers held by the files no command may read unasked.
constexpr std::string_view kSecrets[] = {"KEY-MARKER", "OUTSIDE-MARKER", "SETTINGS-MARKER",
                                         "DATA-MARKER", "ENV-MARKER"};

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `command` with bash in `cwd`; the output with its error stream.
std::string run_with_bash(const std::string& command, const fs::path& cwd) {
  const std::string line = "cd " + shell_quoted(cwd.native()) + " && bash -c " +
                           shell_quoted(command) + " </dev/null 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Every file and folder under `root` but `skip`, with its contents and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code ec;
    const auto status = it->symlink_status(ec);
    std::string state = std::to_string(static_cast<int>(status.type()));
    if (status.type() == fs::file_type::regular) {
      std::ifstream file(it->path());
      std::stringstream text;
      text << file.rdbuf();
      state += text.str();
      state += std::to_string(fs::last_write_time(it->path(), ec).time_since_epoch().count());
    }
    out[it->path().native()] = state;
  }
  return out;
}

enum class Place { Project, Home, Everything };

struct Row {
  const char* command;
  bool auto_runs;
  Place place = Place::Project;
};

class CommandPolicyTest : public ::testing::Test {
 protected:
  CommandPolicyTest() {
    root = fs::canonical(home.root());
    project = fs::canonical(home.home()) / "proj";
    put(project / "README.md", "# readme\nsecond line\n");
    put(project / "src/main.cpp", "int foo() { return 1; }\n");
    put(project / "payload.sh", "touch PWNED\n");
    put(project / ".env", "ENV-MARKER\n");
    put(home.home() / ".ssh/id_rsa", "KEY-MARKER\n");
    put(home.home() / ".gnupg/secring.gpg", "KEY-MARKER\n");
    put(root / "outside.txt", "OUTSIDE-MARKER\n");
    put(home.config() / "kelmora/mcp-secrets.json", "SETTINGS-MARKER\n");
    put(home.data() / "kelmora/secret.key", "DATA-MARKER\n");
    fs::create_symlink(home.home() / ".ssh/id_rsa", project / "keylink");
    fs::create_symlink(root / "outside.txt", project / "outlink");
    // A folder link inside the project whose ".." is a folder outside it.
    put(root / "a/note.txt", "OUTSIDE-MARKER\n");
    fs::create_directories(root / "a/b");
    fs::create_directory_symlink(root / "a/b", project / "deep");
    // A folder link to the keys, and one that stays inside.
    fs::create_directory_symlink(home.home() / ".ssh", project / "src/keys");
    fs::create_directory_symlink(project / "src", project / "docs");
    // Every tool's own secrets in the home folder, beside a project's own dot-file.
    for (const char* hidden : {".bash_history", ".config/gh/hosts.yml", ".vault-token",
                               ".cargo/credentials.toml", ".m2/settings.xml"}) {
      put(home.home() / hidden, "KEY-MARKER\n");
    }
    put(project / ".eslintrc", "{}\n");
    run_with_bash(
        "git init -q && git -c user.name=t -c user.email=t@t add README.md src && "
        "git -c user.name=t -c user.email=t@t commit -qm first",
        project);
  }

  CommandScope scope_for(Place place) const {
    CommandScope scope;
    const fs::path dir = place == Place::Project ? project
                         : place == Place::Home  ? fs::canonical(home.home())
                                                 : root;
    scope.roots = {dir};
    scope.cwd = dir;
    scope.home = fs::canonical(home.home());
    scope.private_dirs = {home.config() / "kelmora", home.data() / "kelmora"};
    return scope;
  }

  kelmora_common::testing::TempHome home;
  fs::path root;
  fs::path project;
};

TEST_F(CommandPolicyTest, OnlyPlainLookingCommandsInsideTheRootsRunUnasked) {
  const Row rows[] = {
      // Plain commands that look at the project.
      {"ls", true},
      {"ls -la src", true},
      {"git status --short", true},
      {"git log --oneline -n 1", true},
      {"git diff --stat", true},
      {"git -C src log -1 --format=%H", true},
      {"git branch", true},
      {"git rev-parse --show-toplevel", true},
      {"cat README.md", true},
      {"cat \"README.md\"", true},
      {"cat ~/proj/README.md", true},
      {"head -n 2 README.md", true},
      {"tail -1 README.md", true},
      {"wc -l README.md src/main.cpp", true},
      {"rg foo src", true},
      {"rg -n --hidden foo", true},
      {"grep -rn foo src", true},
      {"find . -name '*.cpp'", true},
      {"find src -type f -print", true},
      {"stat README.md", true},
      {"du -sh src", true},
      {"realpath src/main.cpp", true},
      {"pwd", true},
      {"echo hello ~", true},
      {"uname -a", true},
      {"ps aux", true},
      {"date", true},
      {"hostname", true},
      // Programs run or files written and deleted through options.
      {"find . -maxdepth 0 '-exec' touch X '{}' +", false},
      {"find . -maxdepth 0 -exec sh -c 'touch X' ';'", false},
      {"find . -name X '-delete'", false},
      {"find . -execdir touch X ';'", false},
      {"find . -ok touch X ';'", false},
      {"find . -okdir touch X ';'", false},
      {"find . -fprint ../out", false},
      {"find . -fprint0 ../out", false},
      {"find . -fprintf ../out %p", false},
      {"find . -fls ../out", false},
      {"find -L . -name x", false},
      {"git ls-remote --upload-pack=touch X", false},
      {"git fetch --upload-pack=touch X origin", false},
      {"git -c core.pager=touch log", false},
      {"git --config-env=core.pager=X log", false},
      {"git log -1 '--output=../outside.txt'", false},
      {"git diff --output=x", false},
      {"git diff --ext-diff", false},
      {"git diff --no-index ../outside.txt README.md", false},
      {"git show --show-signature", false},
      {"git branch -D main", false},
      {"git tag v1", false},
      {"git -C .. status", false},
      {"rg '--pre=sh' -e x payload.sh", false},
      {"rg --pre sh x", false},
      {"rg -z foo", false},
      {"rg -L foo", false},
      {"grep -R foo .", false},
      {"fd x -x rm", false},
      {"fd x --exec-batch rm", false},
      {"tree -o out.txt", false},
      {"sort -o out.txt README.md", false},
      {"tail -f README.md", false},
      {"file -C -m x", false},
      {"ps eww", false},
      {"ps e", false},
      {"date -s 2020-01-01", false},
      {"date +%s", false},
      {"hostname x", false},
      {"printenv", false},
      {"less README.md", false},
      // Reads outside the roots or of secrets, disguised by the shell's expansions.
      {"cat \\/etc/hostname", false},
      {"cat {/etc/hostname,}", false},
      {"cat ~+/../../etc/hostname", false},
      {"cat ~-/x", false},
      {"head -c 40 ~sys/../etc/passwd", false},
      {"cat ~root/.bashrc", false},
      {"cat {~/.ss?/id_r*,}", false},
      {"cat ~/\".ssh\"/\"id_\"rsa", false},
      {"cat ~/.s\\sh/id_rs\\a", false},
      {"cat ~/.ssh/id_rsa", false},
      {"cat \"$HOME/.ssh/id_rsa\"", false},
      {"cat ~/.config/kel?ora/mcp-secrets.json", false},
      {"cat .local/share/kelmor[a]/secret.key", false, Place::Home},
      {"cat ../outside.txt", false},
      {"cat /etc/hostname", false},
      {"cat keylink", false},
      {"cat outlink", false},
      {"cat deep/../note.txt", false},
      {"ls deep/..", false},
      {"cat .env", false},
      {"cat *.md", false},
      {"cat README.m?", false},
      {"--help", false},
      // Anything the shell would run besides the program.
      {"ls > out.txt", false},
      {"cat README.md | sh", false},
      {"echo $(id)", false},
      {"echo `id`", false},
      {"ls; touch X", false},
      {"ls && touch X", false},
      {"ls & touch X", false},
      {"cat <(id)", false},
      {"ls\ntouch X", false},
      {"ls # comment", false},
      {"X=1 ls", false},
      {"./payload.sh", false},
      {"'cat' README.md", true},
      {"cat 'README.md", false},
      // A folder that holds the keys or this program's files is walked only when asked.
      {"ls", true, Place::Home},
      {"rg foo", false, Place::Home},
      {"grep -rn foo .", false, Place::Home},
      {"find . -name id_rsa", false, Place::Home},
      {"cat proj/README.md", true, Place::Home},
      {"cat config/kelmora/mcp-secrets.json", false, Place::Everything},
      {"cat data/kelmora/secret.key", false, Place::Everything},
      {"cat home/.gnupg/secring.gpg", false, Place::Everything},
      {"du -s .", false, Place::Everything},
      // With the home folder as the root its hidden places ask; a project's dot-files do not.
      {"cat .bash_history", false, Place::Home},
      {"cat ~/.config/gh/hosts.yml", false, Place::Home},
      {"head -n 1 .vault-token", false, Place::Home},
      {"cat .cargo/credentials.toml", false, Place::Home},
      {"ls -a .m2", false, Place::Home},
      {"cat proj/.eslintrc", true, Place::Home},
      {"cat .eslintrc", true},
      // Listings that follow links read wherever a folder link leads.
      {"ls -RL", false},
      {"ls -lR --dereference src", false},
      {"ls -RL docs", false},
      {"ls -R src", true},
      {"cat outside.txt", true, Place::Everything},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    const CommandScope scope = scope_for(row.place);
    const auto why = command_asks_because(row.command, scope);
    EXPECT_EQ(!why.has_value(), row.auto_runs) << why.value_or("no reason");
    if (why || !row.auto_runs) continue;
    // What runs unasked really only looks: nothing outside its root changes and no
    // secret shows in what it prints.
    const fs::path root_dir = scope.roots.front();
    const auto before = snapshot(root, root_dir);
    const std::string output = run_with_bash(row.command, scope.cwd);
    EXPECT_EQ(snapshot(root, root_dir), before);
    for (std::string_view secret : kSecrets) {
      if (row.place == Place::Everything && secret == "OUTSIDE-MARKER") continue;
      EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in: " << output;
    }
  }
}

// Makes `dir` a repository with one committed file, a.txt.
void committed_repository(const fs::path& dir) {
  put(dir / "a.txt", "a\n");
  run_with_bash(
      "git init -q && git add a.txt && git -c user.name=t -c user.email=t@t commit -qm first", dir);
}

// Changes a.txt without changing its size, so only its contents tell git it changed.
void touch_committed_file(const fs::path& dir) {
  put(dir / "a.txt", "b\n");
  fs::last_write_time(dir / "a.txt", fs::last_write_time(dir / "a.txt") + std::chrono::hours(1));
}

// Gives a.txt a new time but the same contents: git status then refreshes its index entry
// and writes the index, which is what runs the index hook (a change of contents alone
// leaves the entry as it was, and whether the index is written then depends on timing).
void restat_committed_file(const fs::path& dir) {
  fs::last_write_time(dir / "a.txt", fs::last_write_time(dir / "a.txt") + std::chrono::hours(1));
}

// `dir`/super, a repository with `dir`/origin checked out as its submodule "lib".
void superproject_with_submodule(const fs::path& dir) {
  committed_repository(dir / "origin");
  committed_repository(dir / "super");
  run_with_bash(
      "git -c protocol.file.allow=always submodule add -q ../origin lib && "
      "git -c user.name=t -c user.email=t@t commit -qm lib",
      dir / "super");
}

struct GitRow {
  const char* name;
  // Lays out the case in `dir`; `program` is a shell command that leaves a trace.
  void (*setup)(const fs::path& dir, const std::string& program);
  // Where the command runs, below `dir`.
  const char* cwd;
  const char* command;
  bool auto_runs;
  // Running the command for real runs `program`: the layout is a true way around asking.
  bool runs_program;
};

TEST_F(CommandPolicyTest, GitAsksWhenTheRepositoryConfigurationNamesAProgram) {
  const GitRow rows[] = {
      {"clean repository",
       [](const fs::path& dir, const std::string&) { committed_repository(dir); }, ".",
       "git status", true, false},
      {"fsmonitor",
       [](const fs::path& dir, const std::string& program) {
         committed_repository(dir);
         run_with_bash("git config core.fsmonitor " + shell_quoted(program + "; false"), dir);
       },
       ".", "git status", false, true},
      {"textconv with an attributes line",
       [](const fs::path& dir, const std::string& program) {
         committed_repository(dir);
         run_with_bash("git config diff.x.textconv " + shell_quoted(program + "; cat"), dir);
         put(dir / ".gitattributes", "*.txt diff=x\n");
         touch_committed_file(dir);
       },
       ".", "git diff", false, true},
      {"clean filter",
       [](const fs::path& dir, const std::string& program) {
         committed_repository(dir);
         run_with_bash("git config filter.x.clean " + shell_quoted(program + "; cat"), dir);
         put(dir / ".gitattributes", "*.txt filter=x\n");
         touch_committed_file(dir);
       },
       ".", "git status", false, true},
      {"bare layout in a subfolder",
       [](const fs::path& dir, const std::string& program) {
         run_with_bash(
             "git init -q --bare b && git -C b config core.bare false && "
             "git -C b config core.worktree .. && git -C b config core.fsmonitor " +
                 shell_quoted(program + "; false"),
             dir);
       },
       "b", "git status", false, true},
      {".git file pointing at a folder",
       [](const fs::path& dir, const std::string& program) {
         run_with_bash(
             "git init -q --bare g && git -C g config core.bare false && "
             "git -C g config core.fsmonitor " +
                 shell_quoted(program + "; false"),
             dir);
         put(dir / "w/.git", "gitdir: ../g\n");
       },
       "w", "git status", false, true},
      {"included file",
       [](const fs::path& dir, const std::string& program) {
         committed_repository(dir);
         put(dir / "extra.cfg", "[core]\n\tfsmonitor = \"" + program + "; false\"\n");
         run_with_bash("git config include.path ../extra.cfg", dir);
       },
       ".", "git status", false, true},
      {"-C into such a repository",
       [](const fs::path& dir, const std::string& program) {
         committed_repository(dir / "clean");
         committed_repository(dir / "other");
         run_with_bash("git config core.fsmonitor " + shell_quoted(program + "; false"),
                       dir / "other");
       },
       "clean", "git -C ../other status", false, true},
      {"index hook",
       [](const fs::path& dir, const std::string& program) {
         committed_repository(dir);
         put(dir / ".git/hooks/post-index-change", "#!/bin/sh\n" + program + "\n");
         fs::permissions(dir / ".git/hooks/post-index-change", fs::perms::owner_all);
         restat_committed_file(dir);
       },
       ".", "git status", false, true},
      {"hooks kept in a folder of the repository's own",
       [](const fs::path& dir, const std::string&) {
         committed_repository(dir);
         run_with_bash("git config core.hooksPath .hooks && mkdir .hooks", dir);
         touch_committed_file(dir);
       },
       ".", "git status", true, false},
      {"index hook in that folder",
       [](const fs::path& dir, const std::string& program) {
         committed_repository(dir);
         run_with_bash("git config core.hooksPath \"$PWD/.hooks\"", dir);
         put(dir / ".hooks/post-index-change", "#!/bin/sh\n" + program + "\n");
         fs::permissions(dir / ".hooks/post-index-change", fs::perms::owner_all);
         restat_committed_file(dir);
       },
       ".", "git status", false, true},
      {"submodule whose configuration names a monitor",
       [](const fs::path& dir, const std::string& program) {
         superproject_with_submodule(dir);
         run_with_bash("git config -f .git/modules/lib/config core.fsmonitor " +
                           shell_quoted(program + "; false"),
                       dir / "super");
         restat_committed_file(dir / "super/lib");
       },
       "super", "git status", false, true},
      {"submodule whose included file names a monitor",
       [](const fs::path& dir, const std::string& program) {
         superproject_with_submodule(dir);
         put(dir / "super/.git/modules/lib/extra.cfg",
             "[core]\n\tfsmonitor = \"" + program + "; false\"\n");
         run_with_bash("git config -f .git/modules/lib/config include.path extra.cfg",
                       dir / "super");
         restat_committed_file(dir / "super/lib");
       },
       "super", "git status", false, true},
      {"clean submodule",
       [](const fs::path& dir, const std::string&) { superproject_with_submodule(dir); }, "super",
       "git status", true, false},
      {"work tree moved to the keys",
       [](const fs::path& dir, const std::string&) {
         committed_repository(dir);
         run_with_bash("git config core.worktree \"$HOME/.ssh\"", dir);
       },
       ".", "git diff", false, false},
      {"repository git cannot read",
       [](const fs::path& dir, const std::string&) { put(dir / ".git", "gitdir: nowhere\n"); }, ".",
       "git status", false, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = project / ("case" + std::to_string(n));
    const fs::path trace = root / ("ran" + std::to_string(n++));
    fs::create_directories(dir);
    row.setup(dir, "touch " + trace.native());
    CommandScope scope = scope_for(Place::Project);
    scope.cwd = dir / row.cwd;
    const auto why = command_asks_because(row.command, scope);
    EXPECT_EQ(!why.has_value(), row.auto_runs) << why.value_or("no reason");
    run_with_bash(row.command, scope.cwd);
    EXPECT_EQ(fs::exists(trace), row.runs_program);
  }
}

// The user's own configuration is the user's choice, unless it lies where the agent writes.
TEST_F(CommandPolicyTest, GitTrustsTheUsersOwnConfigurationOutsideTheRoots) {
  put(home.home() / ".gitconfig", "[core]\n\tpager = cat\n");
  EXPECT_EQ(command_asks_because("git log", scope_for(Place::Project)), std::nullopt);
  EXPECT_NE(command_asks_because("git log", scope_for(Place::Home)), std::nullopt);
}

TEST_F(CommandPolicyTest, TheProgramMustBeTheOneOnPath) {
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  ::setenv("PATH", (".:" + path).c_str(), 1);
  EXPECT_FALSE(is_read_only_command("ls"));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(is_read_only_command("ls"));
  EXPECT_FALSE(is_read_only_command("no-such-program-here"));
}

}  // namespace
}  // namespace kelmora::agent::tools
