#include "console/command_specs.hpp"

namespace kelmora::console {

namespace {

OptionSpec opt(std::vector<std::string> names, std::string description, float weight) {
  return {std::move(names), std::move(description), weight};
}

CommandSpec cmd(std::string name, std::string description, float weight,
                std::vector<OptionSpec> options = {}, std::vector<CommandSpec> subcommands = {}) {
  return {std::move(name), std::move(description), weight, std::move(options),
          std::move(subcommands)};
}

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t;
  t.push_back(cmd(
      "git", "Version control system", 100,
      {opt({"-v", "--version"}, "Print version", 5), opt({"--help"}, "Print help", 10)},
      {
          cmd("status", "Show working tree status", 100,
              {opt({"-s", "--short"}, "Short format", 10),
               opt({"-b", "--branch"}, "Show branch info", 8)}),
          cmd("commit", "Record changes", 90,
              {opt({"-m", "--message"}, "Commit message", 90),
               opt({"-a", "--all"}, "Stage all tracked", 80),
               opt({"--amend"}, "Amend last commit", 70),
               opt({"--no-edit"}, "Keep commit msg", 60)}),
          cmd("add", "Stage file contents", 85,
              {opt({"-A", "--all"}, "Stage all changes", 80),
               opt({"-p", "--patch"}, "Interactive staging", 50)}),
          cmd("push", "Push to remote", 80,
              {opt({"-u", "--set-upstream"}, "Set upstream", 50),
               opt({"-f", "--force"}, "Force push", 20),
               opt({"--force-with-lease"}, "Safer force", 30)}),
          cmd("pull", "Fetch and merge", 75, {opt({"--rebase"}, "Rebase instead of merge", 60)}),
          cmd("checkout", "Switch branches / restore files", 70,
              {opt({"-b"}, "Create and switch branch", 80)}),
          cmd("switch", "Switch branches", 68, {opt({"-c", "--create"}, "Create branch", 80)}),
          cmd("branch", "List / create / delete branches", 65,
              {opt({"-d", "--delete"}, "Delete branch", 60), opt({"-D"}, "Force delete", 50),
               opt({"-a", "--all"}, "Show all branches", 40)}),
          cmd("log", "Show commit logs", 60,
              {opt({"--oneline"}, "One line per commit", 80), opt({"-n"}, "Limit number", 70),
               opt({"--graph"}, "ASCII graph", 50)}),
          cmd("diff", "Show changes", 55, {opt({"--staged", "--cached"}, "Staged diff", 80)}),
          cmd("stash", "Stash working directory changes", 50, {},
              {cmd("pop", "Apply latest stash", 100), cmd("push", "Save stash", 90),
               cmd("list", "List stashes", 80), cmd("drop", "Delete a stash", 60)}),
          cmd("merge", "Join branches", 48,
              {opt({"--squash"}, "Squash commits", 60), opt({"--no-ff"}, "No fast-forward", 50)}),
          cmd("rebase", "Reapply commits", 45,
              {opt({"-i", "--interactive"}, "Interactive rebase", 80)}),
          cmd("reset", "Reset HEAD", 40,
              {opt({"--soft"}, "Keep changes staged", 70),
               opt({"--hard"}, "Discard all changes", 60),
               opt({"--mixed"}, "Unstage changes (default)", 65)}),
          cmd("clone", "Clone a repository", 38, {opt({"--depth"}, "Shallow clone", 50)}),
          cmd("fetch", "Download remote changes", 35,
              {opt({"--all"}, "Fetch all remotes", 60),
               opt({"--prune"}, "Remove deleted remotes", 50)}),
          cmd("tag", "Create / list tags", 30,
              {opt({"-a"}, "Annotated tag", 60), opt({"-d"}, "Delete tag", 50)}),
      }));
  t.push_back(cmd("gh", "GitHub CLI", 95, {},
                  {cmd("pr", "Manage pull requests", 100), cmd("issue", "Manage issues", 90),
                   cmd("repo", "Manage repositories", 80), cmd("auth", "Authenticate", 70)}));
  t.push_back(cmd("cargo", "Rust package manager", 100, {opt({"--version"}, "Print version", 20)},
                  {cmd("build", "Compile the package", 100), cmd("run", "Run a binary", 95),
                   cmd("test", "Run the tests", 90), cmd("check", "Check for errors", 85),
                   cmd("clippy", "Run the linter", 80), cmd("fmt", "Format the code", 75),
                   cmd("add", "Add a dependency", 70), cmd("new", "Create a package", 65),
                   cmd("init", "Create a package here", 60), cmd("doc", "Build documentation", 55),
                   cmd("bench", "Run benchmarks", 50), cmd("update", "Update dependencies", 45)}));
  t.push_back(cmd("npm", "Node package manager", 100, {},
                  {cmd("install", "Install packages", 100), cmd("run", "Run a script", 95),
                   cmd("test", "Run tests", 90), cmd("start", "Start the app", 85),
                   cmd("init", "Create package.json", 70), cmd("publish", "Publish a package", 60),
                   cmd("uninstall", "Remove a package", 55), cmd("update", "Update packages", 50),
                   cmd("ci", "Clean install", 65), cmd("list", "List installed", 45),
                   cmd("audit", "Audit dependencies", 40), cmd("outdated", "Show outdated", 35)}));
  t.push_back(cmd("python", "Python interpreter", 90,
                  {opt({"-m"}, "Run library module", 90), opt({"-c"}, "Run a command", 70),
                   opt({"-V", "--version"}, "Print version", 40)}));
  t.push_back(cmd("python3", "Python 3 interpreter", 90,
                  {opt({"-m"}, "Run library module", 90), opt({"-c"}, "Run a command", 70),
                   opt({"-V", "--version"}, "Print version", 40)}));
  t.push_back(cmd("docker", "Container runtime", 100, {},
                  {cmd("run", "Run a container", 100), cmd("ps", "List containers", 95),
                   cmd("build", "Build an image", 90), cmd("images", "List images", 85),
                   cmd("exec", "Run in a container", 80), cmd("logs", "Show logs", 75),
                   cmd("stop", "Stop containers", 70), cmd("rm", "Remove containers", 65),
                   cmd("pull", "Pull an image", 60), cmd("push", "Push an image", 55),
                   cmd("compose", "Multi-container apps", 50)}));
  t.push_back(cmd("make", "Build with Makefile", 85,
                  {opt({"-j"}, "Parallel jobs", 70), opt({"-C"}, "Change directory", 50),
                   opt({"-n"}, "Dry run", 40)}));
  t.push_back(cmd("ls", "List directory contents", 95,
                  {opt({"-l"}, "Long format", 90), opt({"-a", "--all"}, "Show hidden", 85),
                   opt({"-la"}, "Long, with hidden", 80), opt({"-h"}, "Human sizes", 60),
                   opt({"-R"}, "Recursive", 40), opt({"-t"}, "Sort by time", 50),
                   opt({"-S"}, "Sort by size", 45), opt({"-1"}, "One per line", 30)}));
  t.push_back(cmd("cd", "Change directory", 95));
  t.push_back(cmd("mkdir", "Make directories", 80, {opt({"-p"}, "Create parents", 90)}));
  t.push_back(cmd("rm", "Remove files", 80,
                  {opt({"-r"}, "Recursive", 80), opt({"-f"}, "Force", 70),
                   opt({"-rf"}, "Recursive, force", 60)}));
  t.push_back(cmd("cp", "Copy files", 80, {opt({"-r"}, "Recursive", 80)}));
  t.push_back(cmd("mv", "Move files", 80));
  t.push_back(cmd("cat", "Print files", 80, {opt({"-n"}, "Number lines", 50)}));
  t.push_back(cmd("grep", "Search text", 85,
                  {opt({"-r"}, "Recursive", 80), opt({"-i"}, "Ignore case", 75),
                   opt({"-n"}, "Line numbers", 70), opt({"-v"}, "Invert match", 60)}));
  t.push_back(cmd("tar", "Archive files", 70,
                  {opt({"-xzf"}, "Extract gzip", 90), opt({"-czf"}, "Create gzip", 85),
                   opt({"-tf"}, "List contents", 60)}));
  t.push_back(cmd("ps", "List processes", 75,
                  {opt({"aux"}, "All processes, user format", 95),
                   opt({"-ef"}, "All processes, full format", 90), opt({"-a"}, "All terminals", 70),
                   opt({"-u"}, "User format", 65), opt({"-x"}, "No terminal too", 60)}));
  t.push_back(cmd("kill", "Send a signal", 70, {opt({"-9"}, "Kill for sure", 80)}));
  t.push_back(cmd("export", "Set environment variable", 75));
  t.push_back(cmd("source", "Run a file in this shell", 70));
  t.push_back(cmd("nohup", "Run immune to hang-ups", 60));
  t.push_back(cmd("strace", "Trace system calls", 55));
  t.push_back(cmd("l", "List files — common alias for ls -la", 72,
                  {opt({"-h"}, "Human sizes", 60), opt({"-t"}, "Sort by time", 50),
                   opt({"-S"}, "Sort by size", 45), opt({"-R"}, "Recursive", 40),
                   opt({"-r"}, "Reverse order", 35), opt({"-d"}, "Directories themselves", 30)}));
  t.push_back(cmd("c", "Cargo shorthand alias (build / run / test / check)", 72, {},
                  {cmd("build", "Compile the package", 100), cmd("run", "Run a binary", 95),
                   cmd("test", "Run the tests", 90), cmd("check", "Check for errors", 85),
                   cmd("clippy", "Run the linter", 80), cmd("fmt", "Format the code", 75),
                   cmd("doc", "Build documentation", 55), cmd("bench", "Run benchmarks", 50)}));
  t.push_back(
      cmd("node", "JavaScript runtime", 85, {opt({"-v", "--version"}, "Print version", 40)}));
  t.push_back(cmd("npx", "Run a package binary", 80));
  t.push_back(cmd("jq", "JSON processor", 70, {opt({"-r"}, "Raw output", 80)}));
  return t;
}

}  // namespace

const std::vector<CommandSpec>& command_specs() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_top_level_spec(std::string_view name) {
  for (const auto& spec : command_specs()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace kelmora::console
