#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_common/process.hpp"

// The kernel's confinement of a command that runs without the user's approval: it reads
// what it is granted, writes only where it is granted, and opens no socket.
namespace kelmora::platform {

// What one confined command may reach, each entry with everything below it; a path that
// does not exist is left out.
struct SandboxGrants {
  // Read files and list folders.
  std::vector<std::filesystem::path> read;
  // Read, and run programs from.
  std::vector<std::filesystem::path> run;
  // Read, create, change and remove.
  std::vector<std::filesystem::path> write;
};

class SandboxRules;

class CommandSandbox {
 public:
  // Looks at what the running kernel offers.
  static std::shared_ptr<const CommandSandbox> probe();
  // No confinement, for the reason `why`: every command that would run confined asks.
  static std::shared_ptr<const CommandSandbox> unavailable(std::string why);

  ~CommandSandbox();
  CommandSandbox(const CommandSandbox&) = delete;
  CommandSandbox& operator=(const CommandSandbox&) = delete;

  // Whether commands can be confined at all.
  bool available() const { return abi_ > 0; }
  // One line naming the confinement in force, or why there is none.
  const std::string& description() const { return description_; }

  // The rules for one child, from `grants`; an error when the kernel refuses one.
  kelmora_common::Result<SandboxRules> prepare(const SandboxGrants& grants) const;

 private:
  CommandSandbox(int abi, std::string description);
  int abi_ = 0;
  std::string description_;
  // The socket filter, the same for every command.
  struct Filter;
  std::unique_ptr<Filter> filter_;
};

// The rules of one child, ready for spawn_process: keep them alive until it has started.
class SandboxRules {
 public:
  SandboxRules(SandboxRules&&) noexcept;
  SandboxRules& operator=(SandboxRules&&) noexcept;
  ~SandboxRules();
  kelmora_common::ChildConfinement confinement() const;

 private:
  friend class CommandSandbox;
  SandboxRules() = default;
  kelmora_common::UniqueFd ruleset_;
  const ::sock_fprog* filter_ = nullptr;
};

}  // namespace kelmora::platform
