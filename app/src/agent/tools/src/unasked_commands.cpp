/*
 * Prepares the sandbox for commands that run without the user being asked. A thread-local flag
 * marks such a call while its scope object lives. ConfinedCommand::prepare makes a scratch folder,
 * has the sandbox build rules from the grants, and puts the confinement and the temporary-folder
 * variables into the spawn options. The object it returns owns the scratch folder and deletes it
 * on destruction, so the caller must keep it until the command has ended.
 */
#include "kelmora/agent/tools/unasked_commands.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "kelmora::agent::tools";

// One flag per thread: work handed to another thread does not inherit it.
thread_local bool t_unasked = false;

// The first line of `file`, or nothing.
std::string first_line(const fs::path& file) {
  auto text = kelmora_common::read_file(file);
  if (!text) return {};
  return text->substr(0, text->find('\n'));
}

// The git folders of the repository whose work tree holds `root`: its git directory and,
// for a linked work tree or a submodule, the common one. What a ".git" file names is
// taken as written; a root that is itself a git directory needs nothing more.
void add_git_dirs(const fs::path& root, std::vector<fs::path>& out) {
  std::error_code ec;
  // Walks upwards, so for a root /w/a/b the folder /w/.git is found when neither /w/a/b nor /w/a
  // has a ".git". A relative path ends the loop when its parent becomes empty.
  for (fs::path dir = root; !dir.empty(); dir = dir.parent_path()) {
    const fs::path dot_git = dir / ".git";
    // The link itself is examined here, while the directory test below follows links: a ".git"
    // link to a directory is accepted, one to a regular file is passed over and the walk goes on.
    const auto status = fs::symlink_status(dot_git, ec);
    if (fs::is_directory(fs::status(dot_git, ec))) {
      out.push_back(dot_git);
      return;
    }
    if (fs::is_regular_file(status)) {
      const std::string line = first_line(dot_git);
      if (!line.starts_with("gitdir: ")) return;
      fs::path git_dir(line.substr(8));
      if (git_dir.is_relative()) git_dir = dir / git_dir;
      out.push_back(git_dir);
      // A linked work tree's "commondir" often holds "../..": with the git directory
      // /m/.git/worktrees/x that adds /m/.git/worktrees/x/../.., which is /m/.git.
      const std::string common = first_line(git_dir / "commondir");
      if (!common.empty()) {
        fs::path common_dir(common);
        out.push_back(common_dir.is_relative() ? git_dir / common_dir : common_dir);
      }
      return;
    }
    // The parent of "/" is "/" again, so without this return the loop would not end.
    if (dir == dir.root_path()) return;
  }
}

}  // namespace

// Saves the previous value, so when scopes nest, the end of the inner one leaves the flag set for
// the outer one.
ScopedUnaskedCall::ScopedUnaskedCall() : saved_(std::exchange(t_unasked, true)) {}
ScopedUnaskedCall::~ScopedUnaskedCall() {
  t_unasked = saved_;
}
bool running_unasked() {
  return t_unasked;
}

// The roots are granted for reading; writing is limited to the scratch folder and /dev/null.
platform::SandboxGrants unasked_command_grants(const std::vector<fs::path>& roots,
                                               const fs::path& scratch, const fs::path& home) {
  platform::SandboxGrants grants;
  for (const auto& root : roots) {
    grants.read.push_back(root);
    add_git_dirs(root, grants.read);
  }
  grants.run = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt"};
  for (const char* path : {"/etc", "/proc", "/dev/urandom", "/dev/tty"}) {
    grants.read.emplace_back(path);
  }
  if (!home.empty()) {
    grants.read.push_back(home / ".gitconfig");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An XDG_CONFIG_HOME that is unset, empty or relative is passed over in favour of ~/.config,
    // so "/x" gives /x/git and "x" gives ~/.config/git.
    grants.read.push_back((config && *config == '/' ? fs::path(config) : home / ".config") / "git");
  }
  grants.write = {scratch, "/dev/null"};
  return grants;
}

// The confinement is taken from `rules_`, so that member has to be declared, and thereby
// initialised, before `confinement_`.
ConfinedCommand::ConfinedCommand(fs::path scratch, platform::SandboxRules rules)
    : scratch_(std::move(scratch)), rules_(std::move(rules)), confinement_(rules_.confinement()) {}

// exchange leaves the source's path definitely empty, which a plain move does not promise; an
// empty path tells the destructor that there is nothing to delete.
ConfinedCommand::ConfinedCommand(ConfinedCommand&& other) noexcept
    : scratch_(std::exchange(other.scratch_, {})),
      rules_(std::move(other.rules_)),
      confinement_(other.confinement_) {}

ConfinedCommand& ConfinedCommand::operator=(ConfinedCommand&& other) noexcept {
  if (this != &other) {
    std::error_code ec;
    // The folder held so far is deleted before its path is overwritten, or nothing would remove it
    // later.
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
    scratch_ = std::exchange(other.scratch_, {});
    rules_ = std::move(other.rules_);
    confinement_ = other.confinement_;
  }
  return *this;
}

ConfinedCommand::~ConfinedCommand() {
  if (scratch_.empty()) return;
  std::error_code ec;
  fs::remove_all(scratch_, ec);
  if (ec) {
    kelmora_common::log_warn(kLog, "[sandbox] could not remove the scratch folder {}: {}",
                             scratch_.native(), ec.message());
  }
}

kelmora_common::Result<ConfinedCommand> ConfinedCommand::prepare(
    const platform::CommandSandbox& sandbox, const std::vector<fs::path>& roots,
    kelmora_common::SpawnOptions& options) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "kelmora-cmd-XXXXXX").native();
  // mkdtemp creates the folder and writes its name over the X's in place, so the string has to be
  // modifiable and holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return kelmora_common::fail_errno("make the command's scratch folder in " + base.native(),
                                      errno);
  }
  fs::path scratch(pattern);
  const char* home = std::getenv("HOME");
  auto rules = sandbox.prepare(unasked_command_grants(roots, scratch, home ? home : ""));
  if (!rules) {
    // No ConfinedCommand owns the folder yet, so it has to be removed by hand here.
    fs::remove_all(scratch, ec);
    return std::unexpected(rules.error());
  }
  ConfinedCommand command(std::move(scratch), std::move(*rules));
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    options.env.emplace_back(name, command.scratch_.native());
  }
  options.confinement = command.confinement_;
  return command;
}

// A failed command gets the note whatever its cause. A successful one gets it when its output
// holds one of the refusal texts, since a program may report a refusal and still exit with
// success.
std::string with_sandbox_note(std::string output, bool failed) {
  static constexpr std::array<std::string_view, 3> kRefusals = {
      "Permission denied", "Operation not permitted", "Read-only file system"};
  bool refused = failed;
  for (auto text : kRefusals) refused = refused || output.find(text) != std::string::npos;
  if (!refused) return output;
  if (!output.empty() && output.back() != '\n') output.push_back('\n');
  output += kUnaskedSandboxNote;
  return output;
}

}  // namespace kelmora::agent::tools
