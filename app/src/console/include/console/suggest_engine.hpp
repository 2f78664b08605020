#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_common/clock.hpp"

// Facts about the project in a terminal's working directory and the inline (ghost)
// continuation of the command being typed.
namespace kelmora::console {

enum class PackageManager : std::uint8_t { Yarn = 0, Pnpm = 1, Npm = 2, Absent = 3 };

struct DirVisit {
  std::uint64_t count = 0;
  kelmora_common::Clock::Instant last_visit{};
};

// One JSON string at the start of `text`, with the bytes it took (quotes included).
std::optional<std::pair<std::string, std::size_t>> read_json_string(std::string_view text);

std::vector<std::pair<std::string, std::string>> scan_package_scripts(std::string_view text);
std::vector<std::string> scan_make_targets(std::string_view text);
bool make_target_order(const std::string& a, const std::string& b);

bool in_git_repository(const std::filesystem::path& dir);
bool has_cargo_manifest(const std::filesystem::path& dir);
bool is_python_project(const std::filesystem::path& dir);

class SuggestEngine {
 public:
  explicit SuggestEngine(const kelmora_common::Clock& clock) : clock_(&clock) {}

  // Re-reads the facts when `dir` differs from the cached directory; else nothing.
  void refresh(const std::filesystem::path& dir);
  void record_visit(const std::filesystem::path& dir);

  // The continuation to show after `text`, or none.
  std::optional<std::string> suggest(std::string_view text, const std::vector<std::string>& history,
                                     const std::filesystem::path& cwd) const;

  const std::vector<std::pair<std::string, std::string>>& scripts() const { return scripts_; }
  const std::vector<std::string>& make_targets() const { return make_targets_; }
  PackageManager package_manager() const { return package_manager_; }
  const std::optional<std::filesystem::path>& cwd() const { return cwd_; }
  // How many times refresh read the directory's files (for tests of the cache).
  std::uint64_t reads() const { return reads_; }

 private:
  double dir_score(const std::filesystem::path& dir) const;
  std::optional<std::string> suggest_cd(std::string_view text,
                                        const std::filesystem::path& cwd) const;
  std::optional<std::string> suggest_script(std::string_view text) const;
  std::optional<std::string> suggest_make(std::string_view text) const;
  std::optional<std::string> suggest_branch(std::string_view text) const;

  const kelmora_common::Clock* clock_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  std::vector<std::string> make_targets_;
  std::vector<std::string> git_branches_;
  std::optional<std::filesystem::path> cwd_;
  std::map<std::filesystem::path, DirVisit> dir_visits_;
  PackageManager package_manager_ = PackageManager::Absent;
  std::uint64_t reads_ = 0;
};

// Rule 7 and 8 of the inline suggestion, usable on their own.
std::optional<std::string> path_ghost(std::string_view text, const std::filesystem::path& cwd);
std::optional<std::string> history_ghost(std::string_view text,
                                         const std::vector<std::string>& history);

}  // namespace kelmora::console
