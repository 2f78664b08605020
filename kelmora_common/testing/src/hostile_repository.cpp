/*
 * Builds on disk a git repository whose settings name one script in many of the places where git
 * can start a program: filters, diff drivers, hooks, the file monitor, the pager and the ways to
 * reach a remote. The script adds a line to a marker file each time it runs. The commits are made
 * while the settings are still plain, and the script is named in the configuration only
 * afterwards, so building the fixture leaves the marker unwritten. A test then runs git in `root`
 * and reads the marker through `ran()`.
 */
#include "kelmora_common/testing/hostile_repository.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace kelmora_common::testing {
namespace fs = std::filesystem;
namespace {

// Runs one git command in `dir` and ends the process when it fails, so the steps after it can rely
// on it. `args` must hold at least the subcommand, as the failure message reads `args.front()`.
// The identity comes from the environment, so commits need no user configuration, and
// `protocol.file.allow` is needed because git by default refuses to clone a submodule from a local
// folder.
void setup_git(const fs::path& dir, std::vector<std::string> args) {
  SpawnOptions options;
  options.argv = {"git", "-c", "protocol.file.allow=always", "-c", "core.hooksPath=/dev/null"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir;
  options.env = {{"GIT_AUTHOR_NAME", "Kelmora Test"},
                 {"GIT_AUTHOR_EMAIL", "t@kelmora.invalid"},
                 {"GIT_COMMITTER_NAME", "Kelmora Test"},
                 {"GIT_COMMITTER_EMAIL", "t@kelmora.invalid"},
                 {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto run = run_process(std::move(options));
  if (!run || !run->status.success()) {
    fatal("set up the hostile repository: git " + args.front() + ": " +
          (run ? run->err : run.error().message()));
  }
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app) << text;
}

}  // namespace

// A marker that was never written cannot be opened, and the stream then yields an empty string,
// the same answer as for a script that did not run.
std::string HostileRepository::ran() const {
  std::ifstream in(marker);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

HostileRepository make_hostile_repository(const fs::path& dir) {
  HostileRepository repo{dir / "repo", dir / "ran.log"};
  const fs::path program = dir / "named-program";
  // The script records its own path and arguments, then exits 1, so a git command that depends on
  // it also sees a failure.
  write_text_file(program, "#!/bin/sh\necho \"$0 $*\" >> '" + repo.marker.string() + "'\nexit 1\n");
  ::chmod(program.c_str(), 0755);
  const std::string named = program.string();

  const fs::path lib_source = dir / "lib-source";
  fs::create_directories(lib_source);
  setup_git(lib_source, {"init", "-q", "-b", "main"});
  // No configuration defines the filter `sub` yet, so git stores s.txt unchanged; the submodule's
  // config defines it at the end.
  write_text_file(lib_source / ".gitattributes", "*.txt filter=sub\n");
  write_text_file(lib_source / "s.txt", "sub one\n");
  setup_git(lib_source, {"add", "-A"});
  setup_git(lib_source, {"commit", "-q", "-m", "lib"});

  fs::create_directories(repo.root);
  setup_git(repo.root, {"init", "-q", "-b", "main"});
  // git splits an attribute at its first equals sign, so `filter=a=b` selects a driver called
  // `a=b`. A `-c key=value` option cannot spell that name, because its key ends at the first
  // equals sign too.
  write_text_file(repo.root / ".gitattributes",
                  "tracked.txt filter=hostile diff=hostile\nb.txt filter=a=b\n"
                  "inc.txt filter=included\n");
  write_text_file(repo.root / "tracked.txt", "one\ntwo\n");
  write_text_file(repo.root / "b.txt", "bee\n");
  write_text_file(repo.root / "inc.txt", "inc\n");
  setup_git(repo.root, {"submodule", "add", "-q", lib_source.string(), "lib"});
  setup_git(repo.root, {"add", "-A"});
  setup_git(repo.root, {"commit", "-q", "-m", "first"});
  // The upstream is one commit behind, so the branch is ahead by one.
  setup_git(repo.root, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  write_text_file(repo.root / "second.txt", "second\n");
  setup_git(repo.root, {"add", "second.txt"});
  setup_git(repo.root, {"commit", "-q", "-m", "second"});

  const fs::path hooks = dir / "hooks";
  // Each hook is put both in the folder that core.hooksPath will name and in .git/hooks, which git
  // uses without that setting. It hands the script its own name, so the marker tells which hook
  // ran.
  for (const char* hook : {"post-index-change", "reference-transaction", "pre-commit",
                           "post-checkout", "pre-auto-gc"}) {
    write_text_file(hooks / hook, "#!/bin/sh\nexec '" + named + "' " + hook + "\n");
    ::chmod((hooks / hook).c_str(), 0755);
    fs::copy_file(hooks / hook, repo.root / ".git" / "hooks" / hook);
  }
  // Reached through `include.path`, so this filter does not appear in .git/config itself.
  write_text_file(dir / "included.cfg",
                  "[filter \"included\"]\n\tclean = " + named + "\n\tsmudge = " + named + "\n");
  // Appended after the last commit: from here on, a git command in this folder may start the
  // script.
  append(repo.root / ".git" / "config",
         "[core]\n\tfsmonitor = " + named + "\n\thooksPath = " + hooks.string() + "\n\tpager = " +
             named + "\n\tsshCommand = " + named + "\n[filter \"hostile\"]\n\tclean = " + named +
             "\n\tsmudge = " + named + "\n\tprocess = " + named +
             "\n\trequired = true\n[filter \"a=b\"]\n\tclean = " + named +
             "\n[diff]\n\texternal = " + named + "\n[diff \"hostile\"]\n\ttextconv = " + named +
             "\n\tcommand = " + named + "\n[include]\n\tpath = " + (dir / "included.cfg").string() +
             "\n[remote \"origin\"]\n\turl = ext::" + named + "\n\tuploadpack = " + named +
             "\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n" +
             "[protocol \"ext\"]\n\tallow = always\n[credential]\n\thelper = !" + named +
             "\n[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n");
  append(repo.root / ".git" / "modules" / "lib" / "config",
         "[core]\n\tfsmonitor = " + named + "\n[filter \"sub\"]\n\tclean = " + named + "\n");

  // Each new text is as long as the committed one ("two" and "TWO"), so the file size does not
  // settle the question and git has to compare contents, which is when clean filters run.
  write_text_file(repo.root / "tracked.txt", "one\nTWO\n");
  write_text_file(repo.root / "b.txt", "BEE\n");
  write_text_file(repo.root / "lib" / "s.txt", "SUB one\n");
  write_text_file(repo.root / "new.txt", "new\n");
  return repo;
}

}  // namespace kelmora_common::testing
