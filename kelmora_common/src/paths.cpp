#include "kelmora_common/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora_common::paths {
namespace {

// XDG variables hold absolute paths; relative or empty ones are ignored.
const char* xdg(const char* name) {
  const char* value = std::getenv(name);
  return (value && value[0] == '/') ? value : nullptr;
}

// The home folder that settings and state default under. Without one (HOME unset and no
// passwd entry for the user) they are kept relative to the working directory, so the
// program still starts.
std::filesystem::path settings_home() {
  return home_dir();
}

}  // namespace

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

std::filesystem::path config_home() {
  if (const char* dir = xdg("XDG_CONFIG_HOME")) return dir;
  return settings_home() / ".config";
}

std::filesystem::path roaming_dir() {
  return config_home() / "kelmora";
}

std::filesystem::path local_dir() {
  if (const char* dir = xdg("XDG_DATA_HOME")) return std::filesystem::path(dir) / "kelmora";
  return settings_home() / ".local" / "share" / "kelmora";
}

std::filesystem::path runtime_dir() {
  if (const char* dir = xdg("XDG_RUNTIME_DIR")) return std::filesystem::path(dir) / "kelmora";
  return local_dir() / "run";
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // A trailing separator shows as a last, empty component.
  const auto last = [](const std::filesystem::path& p) {
    auto end = p.end();
    if (end != p.begin() && std::prev(end)->empty()) --end;
    return end;
  };
  return std::equal(a.begin(), last(a), b.begin(), last(b));
}

}  // namespace kelmora_common::paths
