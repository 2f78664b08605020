#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_common/process.hpp"
#include "platform/command_sandbox.hpp"

// A command that runs without the user's approval, because the command rule judged it only
// looks, runs in the kernel's sandbox: the rule guesses from the words what a program does,
// and the sandbox makes sure that a wrong guess can still read only the project and the
// system, write only to a scratch folder of its own, and reach no network.
namespace kelmora::agent::tools {

// Marks the tool call running on the calling thread, for its lifetime, as one the command
// rule let run without asking: a command it starts runs confined.
class ScopedUnaskedCall {
 public:
  ScopedUnaskedCall();
  ~ScopedUnaskedCall();
  ScopedUnaskedCall(const ScopedUnaskedCall&) = delete;
  ScopedUnaskedCall& operator=(const ScopedUnaskedCall&) = delete;

 private:
  bool saved_;
};
// Whether the calling thread runs such a call.
bool running_unasked();

// What a command run unasked in `roots` may reach: the roots (and, for a root inside a git
// work tree, that repository's git folders), the system's programs, libraries and
// configuration, the user's own git configuration (the one file and folder git reads in
// `home`), /proc (whose other processes' secrets the kernel keeps from a sandboxed reader),
// /dev/null, /dev/urandom and the terminal; it writes only to `scratch` and /dev/null.
platform::SandboxGrants unasked_command_grants(const std::vector<std::filesystem::path>& roots,
                                               const std::filesystem::path& scratch,
                                               const std::filesystem::path& home);

// The sandbox of one command: its scratch folder (removed with it) and its kernel rules.
class ConfinedCommand {
 public:
  ConfinedCommand(ConfinedCommand&&) noexcept;
  ConfinedCommand& operator=(ConfinedCommand&&) noexcept;
  ~ConfinedCommand();

  // Makes the scratch folder and the rules for a command in `roots`, and sets `options` to
  // start the command in them (its TMPDIR the scratch folder).
  static kelmora_common::Result<ConfinedCommand> prepare(
      const platform::CommandSandbox& sandbox, const std::vector<std::filesystem::path>& roots,
      kelmora_common::SpawnOptions& options);

 private:
  ConfinedCommand(std::filesystem::path scratch, platform::SandboxRules rules);
  std::filesystem::path scratch_;
  platform::SandboxRules rules_;
  kelmora_common::ChildConfinement confinement_;
};

// The line a confined command's result ends with when it failed or was refused something,
// so the model knows to ask for the command to be approved.
inline constexpr std::string_view kUnaskedSandboxNote =
    "[sandbox] This command ran without approval in a read-only sandbox: it can read the "
    "project and the system but write only to $TMPDIR and reach no network. If it was refused "
    "something it needs, ask the user to approve running it.";

// `output` with the sandbox line added when the command failed or printed a refusal.
std::string with_sandbox_note(std::string output, bool failed);

}  // namespace kelmora::agent::tools
