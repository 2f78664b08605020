/*
 * Gives a test its own home: the constructor makes the folder, saves the four variables and
 * repoints them, and the destructor undoes this from `saved_`.
 */
#include "kelmora_common/testing/temp_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kelmora_common/error.hpp"

namespace kelmora_common::testing {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelmora-test-XXXXXX").string();
  // `mkdtemp` writes the chosen name over the X's in place; `root_` must be set from it before
  // `home()` and the others are called.
  if (!::mkdtemp(tmpl.data())) fatal("create a temporary test folder");
  root_ = tmpl;
  const std::pair<const char*, std::filesystem::path> vars[] = {
      {"HOME", home()},
      {"XDG_CONFIG_HOME", config()},
      {"XDG_DATA_HOME", data()},
      {"XDG_RUNTIME_DIR", runtime()},
  };
  for (const auto& [name, dir] : vars) {
    const char* old = std::getenv(name);
    // An unset variable is kept apart from one set to nothing, so the destructor can unset it
    // again.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    std::filesystem::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  }
  ::chmod(runtime().c_str(), 0700);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path source_dir() {
  const char* dir = std::getenv("KELMORA_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(KELMORA_SOURCE_ROOT);
}

std::filesystem::path npm_modules_dir() {
  const char* dir = std::getenv("KELMORA_NPM_DIR");
  return dir ? std::filesystem::path(dir) : source_dir() / "third_party" / "npm" / "node_modules";
}

}  // namespace kelmora_common::testing
