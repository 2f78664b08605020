#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kelmora::agent::memory {

// Tools the user always allows or always refuses, kept in "permissions.json" of the
// local data folder. "run_command" is never allowed wholesale: an always-allow of it
// names one folder and one exact command.
class PermissionStore {
 public:
  static constexpr std::string_view kRunCommand = "run_command";

  static std::filesystem::path file_path();
  // Never fails: a missing or blank file is an empty store. A file that does not parse
  // keeps whatever deny list can still be read from it, allows nothing and logs why; the
  // first change moves it aside (see kelmora_common::move_aside) before writing the file.
  static PermissionStore load();
  static PermissionStore parse(std::string_view text);

  bool is_always_denied(std::string_view tool) const;
  // For "run_command" only a (folder, command) pair given by allow_command_always counts.
  bool is_always_allowed(std::string_view tool, std::string_view project = {},
                         std::string_view command = {}) const;
  void allow_always(std::string_view tool);
  void allow_command_always(std::string_view project, std::string_view command);

  // The file's contents as they are written.
  std::string serialise() const;

 private:
  void save();

  std::set<std::string, std::less<>> always_allow_;
  std::set<std::string, std::less<>> always_deny_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> allowed_commands_;
  std::optional<std::string> load_error_;
};

}  // namespace kelmora::agent::memory
