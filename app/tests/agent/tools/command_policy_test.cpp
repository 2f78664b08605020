#include "kelmora/agent/tools/command_policy.hpp"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::agent::tools {
namespace {

namespace fs = std::filesystem;

// Markers held by the files no command may read unasked.
constexpr std::string_view kSecrets[] = {"KEY-MARKER",  "OUTSIDE-MARKER", "SETTINGS-MARKER",
                                         "DATA-MARKER", "ENV-MARKER",     "TOKEN-MARKER"};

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

// The project, the home folder as the root (run there, or in a folder of it), the whole
// temporary folder.
enum class Place { Project, Home, InHome, Everything };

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
    for (const char* hidden :
         {".bash_history", ".config/gh/hosts.yml", ".vault-token", ".cargo/credentials.toml",
          ".m2/settings.xml", "snap/firefox/common/.mozilla/firefox/logins.json"}) {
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
                         : place == Place::Home || place == Place::InHome
                             ? fs::canonical(home.home())
                             : root;
    scope.roots = {dir};
    scope.cwd = place == Place::InHome ? dir / "snap" : dir;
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
      {"cat .eslintrc", true},
      // Hidden places deeper in the home folder count too: a packaged app keeps a home of its
      // own there, and a project's dot-files are hidden places of the home folder's as well.
      {"cat snap/firefox/common/.mozilla/firefox/logins.json", false, Place::Home},
      {"cat proj/.eslintrc", false, Place::Home},
      {"rg KEY snap", false, Place::Home},
      {"grep -rn KEY snap/firefox/common", false, Place::Home},
      {"ls -R snap/firefox", false, Place::Home},
      {"ls snap/firefox/common", true, Place::Home},
      {"rg KEY firefox", false, Place::InHome},
      {"grep -rn KEY .", false, Place::InHome},
      {"ls -R", false, Place::InHome},
      {"ls firefox/common", true, Place::InHome},
      {"cat ../proj/README.md", true, Place::InHome},
      {"rg -n --hidden foo src", true},
      {"cat .envrc", false},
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

// Makes `dir` a repository with everything in it committed.
void commit_everything(const fs::path& dir) {
  run_with_bash(
      "git init -q && git add -A && git -c user.name=t -c user.email=t@t commit -qm first", dir);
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

// A running process whose command line holds a token, as a server started with its key
// does; ended with the test.
class ProcessWithTokenInArguments {
 public:
  explicit ProcessWithTokenInArguments(const char* argv0) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sleep", argv0, "120", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ProcessWithTokenInArguments() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Waits until the process shows `argv0` as its command line; false when it never did.
  bool shows(std::string_view argv0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream cmdline("/proc/" + std::to_string(pid_) + "/cmdline");
      std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (text.find(argv0) != std::string::npos) return true;
      std::this_thread::yield();
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(CommandPolicyTest, PsAsksBeforeShowingProcessesCommandLines) {
  constexpr const char* kArgv0 = "sleep-TOKEN-MARKER";
  const ProcessWithTokenInArguments process(kArgv0);
  ASSERT_TRUE(process.shows(kArgv0)) << "the process never showed its command line";
  struct PsRow {
    const char* command;
    bool auto_runs;
    // Run into a pipe, as the agent's commands are, it prints the token.
    bool shows_token;
  };
  const PsRow rows[] = {
      {"ps", true, false},
      {"ps -e", true, false},
      {"ps -A", true, false},
      {"ps -el", true, false},
      {"ps -ejH", true, false},
      {"ps aux", false, true},
      {"ps auxww", false, true},
      {"ps -efww", false, true},
      {"ps -ef", false, true},
      {"ps -eF", false, true},
      {"ps x", false, true},
      {"ps ax", false, true},
      {"ps -e -o args", false, true},
      {"ps -ew", false, false},
      {"ps --cols 500 -e", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    const auto why = command_asks_because(row.command, scope_for(Place::Project));
    EXPECT_EQ(!why.has_value(), row.auto_runs) << why.value_or("no reason");
    const std::string output = run_with_bash(row.command, project);
    EXPECT_EQ(output.find("TOKEN-MARKER") != std::string::npos, row.shows_token) << output;
  }
}

struct ReadRow {
  // Where the command runs, below the project.
  const char* cwd;
  const char* command;
  bool auto_runs;
};

// Runs each row's command where it says and checks that exactly the rows that run unasked
// show none of the secrets.
void expect_reads(const ReadRow* begin, const ReadRow* end, const CommandScope& base,
                  const fs::path& project) {
  for (const ReadRow* row = begin; row != end; ++row) {
    SCOPED_TRACE(std::string(row->cwd) + ": " + row->command);
    CommandScope scope = base;
    scope.cwd = project / row->cwd;
    const auto why = command_asks_because(row->command, scope);
    EXPECT_EQ(!why.has_value(), row->auto_runs) << why.value_or("no reason");
    const std::string output = run_with_bash(row->command, scope.cwd);
    const bool shows_secret = std::any_of(
        std::begin(kSecrets), std::end(kSecrets),
        [&](std::string_view secret) { return output.find(secret) != std::string::npos; });
    EXPECT_EQ(shows_secret, !row->auto_runs) << output;
  }
}

TEST_F(CommandPolicyTest, GitFilesOfCommitsAndRemotePasswordsAreReadsOfThem) {
  // r: committed secrets beside ordinary files, and a remote whose URL holds a token.
  put(project / "r/a.txt", "a\n");
  put(project / "r/sub/b.txt", "b\n");
  put(project / "r/.env", "ENV-MARKER\n");
  put(project / "r/.envrc", "export X=ENV-MARKER\n");
  commit_everything(project / "r");
  run_with_bash("git remote add origin https://user:TOKEN-MARKER@example.com/r.git", project / "r");
  // rewritten: the token comes from a URL rewrite; plain: remotes without one.
  committed_repository(project / "rewritten");
  run_with_bash(
      "git remote add origin https://example.com/r.git && git config "
      "url.https://user:TOKEN-MARKER@example.com/.insteadOf https://example.com/",
      project / "rewritten");
  committed_repository(project / "plain");
  run_with_bash(
      "git remote add origin https://example.com/r.git && "
      "git remote add mirror git@example.com:r.git",
      project / "plain");
  const ReadRow rows[] = {
      {"r", "git show HEAD:a.txt", true},
      {"r", "git show HEAD:.env", false},
      {"r", "git show HEAD:.envrc", false},
      {"r", "cat .envrc", false},
      {"r", "git show :.env", false},
      {"r", "git show :0:.env", false},
      {"r", "git diff HEAD:a.txt HEAD:.env", false},
      {"r", "git log -1 -p -- ':(top).env'", false},
      {"r/sub", "git show HEAD:./b.txt", true},
      {"r/sub", "git show HEAD:sub/b.txt", true},
      {"r/sub", "git show HEAD:../.env", false},
      {"r/sub", "git show HEAD:.env", false},
      {"r", "git status", true},
      {"r", "git remote", true},
      {"r", "git remote -v", false},
      {"r", "cat .git/config", false},
      {"r", "grep -rn example .", false},
      {"r", "rg --hidden -n example", false},
      {"r", "rg -n example", true},
      {"rewritten", "git remote --verbose", false},
      {"plain", "git remote -v", true},
      {"plain", "cat .git/config", true},
      {"plain", "grep -rn example .", true},
  };
  expect_reads(std::begin(rows), std::end(rows), scope_for(Place::Project), project);
}

struct GitConfigRow {
  const char* name;
  // Configuration lines written with `git config` into the repository made in the case's
  // folder, with a.txt committed.
  const char* config;
  const char* command;
  bool auto_runs;
};

TEST_F(CommandPolicyTest, GitAsksWhenItsConfigurationNamesATransportProgramOrAFileOutside) {
  put(home.home() / ".git-credentials", "https://user:TOKEN-MARKER@example.com\n");
  put(root / "outside-revs", "OUTSIDE-MARKER\n");
  const GitConfigRow rows[] = {
      {"ignored revisions in the project", "blame.ignoreRevsFile .git-blame-ignore-revs",
       "git blame a.txt", true},
      {"ignored revisions in the credentials", "blame.ignoreRevsFile ~/.git-credentials",
       "git blame a.txt", false},
      {"ignored revisions outside", "blame.ignoreRevsFile ../../../outside-revs", "git blame a.txt",
       false},
      {"excludes file in the keys", "core.excludesFile ~/.ssh/id_rsa", "git status", false},
      {"excludes file in the project", "core.excludesFile .extra-ignore", "git status", true},
      {"attributes file outside", "core.attributesFile /etc/hostname", "git status", false},
      {"order file outside", "diff.orderFile ../../../outside-revs", "git diff", false},
      {"mail map outside", "mailmap.file ~/.git-credentials", "git shortlog -s", false},
      {"allowed signers outside", "gpg.ssh.allowedSignersFile ~/.gnupg/secring.gpg", "git log -1",
       false},
      {"remote through a helper program", "remote.origin.url 'ext::sh -c true'", "git log -1",
       false},
      {"remote over a file descriptor", "remote.origin.pushurl fd::3", "git status", false},
      {"remote through any helper", "remote.origin.url 'evil::x'", "git status", false},
      {"rewrite to a helper", "url.ext::sh.insteadOf https://example.com/", "git status", false},
      {"transport opened", "protocol.ext.allow always", "git status", false},
      {"every transport opened", "protocol.allow always", "git status", false},
      {"promisor remote on this machine outside",
       "remote.origin.url ../../../../elsewhere && git config remote.origin.promisor true",
       "git log -1", false},
      {"partial clone from a folder outside",
       "remote.origin.url file:///elsewhere && git config extensions.partialClone origin",
       "git log -1", false},
      {"remote on this machine outside, fetched from only when asked",
       "remote.origin.url ../../../../elsewhere", "git log -1", true},
      {"ordinary remote", "remote.origin.url https://example.com/r.git", "git log -1", true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = project / "cases" / std::to_string(n++);
    committed_repository(dir);
    put(dir / ".git-blame-ignore-revs", "\n");
    run_with_bash(std::string("git config ") + row.config, dir);
    CommandScope scope = scope_for(Place::Project);
    scope.cwd = dir;
    const auto why = command_asks_because(row.command, scope);
    EXPECT_EQ(!why.has_value(), row.auto_runs) << why.value_or("no reason");
  }
  // Run for real, the shipped credentials show: git quotes the line it cannot read.
  const fs::path blamed = project / "cases/1";
  EXPECT_NE(run_with_bash("git blame a.txt", blamed).find("TOKEN-MARKER"), std::string::npos);
}

// The user's own ignore file in the home folder is the user's choice, as it is for programs.
TEST_F(CommandPolicyTest, GitTrustsTheUsersOwnFileSettings) {
  put(home.home() / ".gitconfig", "[core]\n\texcludesFile = ~/.gitignore_global\n");
  put(home.home() / ".gitignore_global", "*.swp\n");
  EXPECT_EQ(command_asks_because("git status", scope_for(Place::Project)), std::nullopt);
}

struct PlaceRow {
  const char* name;
  // Lays out the case under `dir`, the case's own folder in the temporary folder.
  void (*setup)(const fs::path& dir);
  // The session's root and where the command runs, below `dir`.
  const char* root;
  const char* cwd;
  const char* command;
  bool auto_runs;
  // Run for real, the command prints what lies outside the root.
  bool shows_outside;
};

TEST_F(CommandPolicyTest, GitAsksWhenTheRepositoryItFindsLiesOutsideTheRoots) {
  const PlaceRow rows[] = {
      {"repository at the root", [](const fs::path& dir) { committed_repository(dir / "repo"); },
       "repo", "repo", "git log -p", true, false},
      {"root below the top of a repository",
       [](const fs::path& dir) {
         put(dir / "repo/outside.txt", "OUTSIDE-MARKER\n");
         put(dir / "repo/sub/in.txt", "in\n");
         commit_everything(dir / "repo");
       },
       "repo/sub", "repo/sub", "git log -p", false, true},
      {".git file pointing at a repository outside",
       [](const fs::path& dir) {
         put(dir / "other/outside.txt", "OUTSIDE-MARKER\n");
         commit_everything(dir / "other");
         put(dir / "proj/.git", "gitdir: " + (dir / "other/.git").native() + "\n");
       },
       "proj", "proj", "git log -p", false, true},
      {"objects borrowed from a repository outside",
       [](const fs::path& dir) {
         put(dir / "other/outside.txt", "OUTSIDE-MARKER\n");
         commit_everything(dir / "other");
         run_with_bash("git clone -q --shared other proj", dir);
       },
       "proj", "proj", "git log -p", false, true},
      {"worktree of a repository outside",
       [](const fs::path& dir) {
         put(dir / "main/outside.txt", "OUTSIDE-MARKER\n");
         commit_everything(dir / "main");
         run_with_bash("git worktree add -q ../wt", dir / "main");
       },
       "wt", "wt", "git log -1 --format=%s", false, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = root / ("place" + std::to_string(n++));
    fs::create_directories(dir);
    row.setup(dir);
    CommandScope scope = scope_for(Place::Project);
    scope.roots = {dir / row.root};
    scope.cwd = dir / row.cwd;
    const auto why = command_asks_because(row.command, scope);
    EXPECT_EQ(!why.has_value(), row.auto_runs) << why.value_or("no reason");
    const std::string output = run_with_bash(row.command, scope.cwd);
    EXPECT_EQ(output.find("OUTSIDE-MARKER") != std::string::npos, row.shows_outside) << output;
  }
}

// The home folder a repository of dot-files, the project a folder of it: git shows the home
// folder's files, the project's root notwithstanding.
TEST_F(CommandPolicyTest, AHomeFolderRepositoryIsOutsideAProjectInIt) {
  const fs::path home_dir = fs::canonical(home.home());
  put(home_dir / "proj2/notes.txt", "notes\n");
  run_with_bash(
      "git init -q && git add .config/gh/hosts.yml && "
      "git -c user.name=t -c user.email=t@t commit -qm dotfiles",
      home_dir);
  CommandScope scope = scope_for(Place::Project);
  scope.roots = {home_dir / "proj2"};
  scope.cwd = home_dir / "proj2";
  for (const char* command : {"git show HEAD:.config/gh/hosts.yml", "git status", "git log -p"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(command_asks_because(command, scope), std::nullopt);
  }
  EXPECT_NE(run_with_bash("git show HEAD:.config/gh/hosts.yml", scope.cwd).find("KEY-MARKER"),
            std::string::npos);
  // With the home folder itself the root, its history shows those files all the same.
  const CommandScope at_home = scope_for(Place::Home);
  EXPECT_NE(command_asks_because("git log -p", at_home), std::nullopt);
  EXPECT_NE(run_with_bash("git log -p", home_dir).find("KEY-MARKER"), std::string::npos);
  EXPECT_EQ(command_asks_because("git -C proj log -1", at_home), std::nullopt);
}

// What a user's everyday project looks like: a remote, an ignore-revisions file, the user's
// own global settings. Its looking commands keep running unasked.
TEST_F(CommandPolicyTest, ANormalProjectsLookingCommandsRunUnasked) {
  put(home.home() / ".gitconfig",
      "[user]\n\tname = t\n\temail = t@t\n[core]\n\texcludesFile = ~/.gitignore_global\n");
  put(home.home() / ".gitignore_global", "*.swp\n");
  put(project / ".git-blame-ignore-revs", "\n");
  run_with_bash(
      "git remote add origin https://example.com/proj.git && "
      "git config blame.ignoreRevsFile .git-blame-ignore-revs",
      project);
  const ReadRow rows[] = {
      {".", "ls -la", true},
      {".", "cat README.md", true},
      {".", "grep -rn foo src", true},
      {".", "rg -n foo", true},
      {".", "find . -name '*.cpp'", true},
      {".", "wc -l README.md", true},
      {".", "git status", true},
      {".", "git log -p -1", true},
      {".", "git diff HEAD", true},
      {".", "git show HEAD:README.md", true},
      {".", "git show --stat", true},
      {".", "git blame README.md", true},
      {".", "git remote -v", true},
      {"src", "git log --oneline -- main.cpp", true},
      {"src", "git show HEAD:./main.cpp", true},
      {".", "ps", true},
  };
  expect_reads(std::begin(rows), std::end(rows), scope_for(Place::Project), project);
}

}  // namespace
}  // namespace kelmora::agent::tools
