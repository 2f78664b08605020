#include "kelmora_common/git_command.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "kelmora_common/ascii.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora_common {
namespace {

// Values handed to git through --config-env, which takes the key up to the last "=": a
// driver or transport name may hold "=" itself, and -c would cut it there.
constexpr std::string_view kEmptyVariable = "KELMORA_GIT_EMPTY";
constexpr std::string_view kFalseVariable = "KELMORA_GIT_FALSE";
constexpr std::string_view kNeverVariable = "KELMORA_GIT_NEVER";

// Filter drivers and transport permissions (by any name), and the settings that name a
// program for reaching a remote.
constexpr std::string_view kConfigPattern =
    "^(filter|protocol)\\.|^core\\.(sshcommand|gitproxy|askpass|alternaterefscommand)$|"
    "^credential\\..*helper$";

// Transports git itself carries; remote helpers and ext name programs.
constexpr std::array<std::string_view, 5> kOwnTransports = {"file", "git", "ssh", "http", "https"};

struct ConfigSeen {
  std::vector<std::string> filters;
  std::vector<std::string> transports;
  // A repository's own setting that names a program for reaching a remote.
  std::string remote_program;
};

// "filter.<name>.clean" gives "<name>"; keys without a middle part are not a driver's.
std::string middle_name(std::string_view key, std::string_view section) {
  if (!key.starts_with(section)) return {};
  key.remove_prefix(section.size());
  const auto last = key.rfind('.');
  if (last == std::string_view::npos || last == 0) return {};
  return std::string(key.substr(0, last));
}

void add_once(std::vector<std::string>& names, std::string name) {
  if (!name.empty() && std::ranges::find(names, name) == names.end())
    names.push_back(std::move(name));
}

// What every git the program runs starts with: git by its full path, no pager, and the
// folder it works in.
std::vector<std::string> git_prefix(const std::filesystem::path& git,
                                    const std::filesystem::path& dir) {
  std::vector<std::string> argv = {git.string(), "--no-pager"};
  if (!dir.empty()) argv.insert(argv.end(), {"-C", dir.string()});
  return argv;
}

Result<ConfigSeen> read_config(const std::filesystem::path& git, const GitCommand& command) {
  SpawnOptions options;
  options.argv = git_prefix(git, command.dir);
  options.argv.insert(options.argv.end(), {"config", "-z", "--show-scope", "--name-only",
                                           "--get-regexp", std::string(kConfigPattern)});
  options.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  auto run = run_process(std::move(options));
  if (!run) return std::unexpected(run.error().context("read git's configuration"));
  ConfigSeen seen;
  // Exit status 1 is "no key matches".
  if (run->status.code == 1 && run->status.signal == 0) return seen;
  if (!run->status.success()) {
    return fail("read git's configuration", ascii_trim(utf8_lossy(run->err)));
  }
  // Each key comes as its scope and its name, each ended by NUL.
  std::string_view rest = run->out;
  while (!rest.empty()) {
    const auto scope_end = rest.find('\0');
    const auto key_end = rest.find('\0', scope_end + 1);
    if (scope_end == std::string_view::npos || key_end == std::string_view::npos) {
      return fail("read git's configuration", "unexpected output");
    }
    const std::string_view scope = rest.substr(0, scope_end);
    const std::string_view key = rest.substr(scope_end + 1, key_end - scope_end - 1);
    rest.remove_prefix(key_end + 1);
    if (key.starts_with("filter.")) {
      add_once(seen.filters, middle_name(key, "filter."));
    } else if (key.starts_with("protocol.")) {
      add_once(seen.transports, middle_name(key, "protocol."));
    } else if ((scope == "local" || scope == "worktree") && seen.remote_program.empty()) {
      // The user's own files name their own programs; a repository's may not.
      seen.remote_program = std::string(key);
    }
  }
  return seen;
}

void push_config_env(std::vector<std::string>& argv, const std::string& key,
                     std::string_view variable) {
  argv.push_back("--config-env=" + key + "=" + std::string(variable));
}

// What the subcommand itself must be told: a diff shows git's own diff of the stored bytes,
// submodules are compared by their commits without running git inside them (their own
// configuration is theirs), and a fetch starts no upload program, submodule fetch or
// maintenance of its own choosing.
std::vector<std::string> look_options(std::string_view subcommand) {
  if (subcommand == "status") return {"--ignore-submodules=dirty"};
  if (subcommand == "diff") return {"--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty"};
  if (subcommand == "fetch") {
    return {"--no-recurse-submodules", "--no-auto-maintenance", "--upload-pack=git-upload-pack"};
  }
  return {};
}

}  // namespace

Result<SpawnOptions> git_spawn_options(const GitCommand& command) {
  if (command.args.empty()) fatal("git_spawn_options: no subcommand");
  // A relative or empty PATH entry would let the folder git is run in choose what "git" is.
  auto git = find_program_on_path("git");
  if (!git) return fail("find git", "no git on PATH");
  const bool look = command.use == GitUse::Look;
  const std::string& subcommand = command.args.front();

  SpawnOptions options;
  auto& argv = options.argv;
  argv = git_prefix(*git, command.dir);
  argv.insert(argv.end(), {"-c", "core.fsmonitor=false"});
  if (look) {
    auto seen = read_config(*git, command);
    if (!seen) return std::unexpected(seen.error());
    if (subcommand == "fetch" && !seen->remote_program.empty()) {
      return fail("fetch without asking",
                  "the repository's configuration names a program to reach its remote (" +
                      seen->remote_program + ")");
    }
    // No hook can lie in a folder below /dev/null.
    argv.insert(argv.end(), {"--no-optional-locks", "-c", "core.hooksPath=/dev/null"});
    for (const auto& name : seen->filters) {
      for (const char* part : {".clean", ".smudge", ".process"})
        push_config_env(argv, "filter." + name + std::string(part), kEmptyVariable);
      // A required filter that does not run fails the command instead.
      push_config_env(argv, "filter." + name + ".required", kFalseVariable);
    }
    // A transport's own permission outranks the general one, so each named one is closed.
    argv.insert(argv.end(), {"-c", "protocol.allow=never"});
    for (auto name : kOwnTransports) add_once(seen->transports, std::string(name));
    for (const auto& name : seen->transports)
      push_config_env(argv, "protocol." + name + ".allow", kNeverVariable);
    if (subcommand == "fetch") {
      for (auto name : kOwnTransports)
        argv.insert(argv.end(), {"-c", "protocol." + std::string(name) + ".allow=always"});
    }
    options.env = {{std::string(kEmptyVariable), ""},
                   {std::string(kFalseVariable), "false"},
                   {std::string(kNeverVariable), "never"}};
  }
  for (const auto& setting : command.config) argv.insert(argv.end(), {"-c", setting});
  argv.push_back(subcommand);
  if (look) {
    auto extra = look_options(subcommand);
    argv.insert(argv.end(), extra.begin(), extra.end());
  }
  argv.insert(argv.end(), command.args.begin() + 1, command.args.end());
  // Git run by the program has no terminal to ask on: a credential prompt fails instead.
  options.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  return options;
}

}  // namespace kelmora_common
