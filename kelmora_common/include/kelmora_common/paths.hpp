#pragma once

#include <filesystem>

namespace kelmora_common::paths {

// The user's profile folder: $HOME, else the passwd entry; empty when neither names one
// (what only looks for files under it finds none).
std::filesystem::path home_dir();

// The user's configuration folder shared by all programs: $XDG_CONFIG_HOME, default
// ~/.config. Without either the program cannot keep its settings: a fatal error, as for
// the local folder.
std::filesystem::path config_home();

// Settings and other roaming state: $XDG_CONFIG_HOME/kelmora, default ~/.config/kelmora.
std::filesystem::path roaming_dir();

// Machine-local state (databases, caches): $XDG_DATA_HOME/kelmora, default
// ~/.local/share/kelmora.
std::filesystem::path local_dir();

// Per-session runtime files (sockets): $XDG_RUNTIME_DIR/kelmora, else a folder under
// the local folder.
std::filesystem::path runtime_dir();

// Whether `a` and `b` name the same place, compared component by component: a trailing
// separator makes no difference, letter case and "." or ".." do; nothing is resolved on
// disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelmora_common::paths
