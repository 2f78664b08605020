#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kelmora_common::testing {

// A fresh temporary folder with HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR pointed into it for the life of the object; the variables and
// the folder are restored and removed afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path runtime() const { return root_ / "runtime"; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// The repository's source folder (for fixtures; `KELMORA_SOURCE_DIR` overrides the one
// the build was configured from) and the npm folder of test servers.
std::filesystem::path source_dir();
std::filesystem::path npm_modules_dir();

}  // namespace kelmora_common::testing
