#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_common/process.hpp"

// File access for the agent's tools that cannot be led out of the session's roots
// between the check and the use: every open resolves beneath a descriptor of the
// root (a link, a ".." or a component another process swaps for a link meanwhile
// cannot leave it), and the tools work on the descriptor they opened.
namespace kelmora::agent::tools::detail {

// Opens `path` beneath whichever of `roots` holds it. A file the user approved for
// this call (outside the roots) opens as that one file only.
kelmora_common::Result<kelmora_common::UniqueFd> open_confined(
    const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path, int flags,
    mode_t mode = 0);

// An entry named without following a link as its last component: the folder that holds
// it, opened beneath the root that holds that, and its name there. To inspect it, a root
// itself is the root's descriptor with an empty name, and a file the user approved for
// this call (outside the roots) is found as that one file only; to change it (move it,
// or what it names), neither: a root has no folder inside the roots.
struct ConfinedEntry {
  kelmora_common::UniqueFd folder;
  std::string name;
};
enum class EntryUse { Inspect, Change };
kelmora_common::Result<ConfinedEntry> open_entry_confined(
    const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path,
    EntryUse use);

// Reads an open file in slices of at most `slice` bytes, handing each to `on_bytes`
// until it returns false or the file ends.
kelmora_common::Result<void> read_slices(int fd, std::size_t slice,
                                         const std::function<bool(std::string_view)>& on_bytes);

// The whole file as UTF-8 when it is at most `max_bytes` long.
kelmora_common::Result<std::string> read_confined_text(
    const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path,
    std::uint64_t max_bytes);

// Replaces the file's contents through a temporary file renamed over it in the same
// folder (its mode kept), the folders opened beneath the root; a link as the last
// component is written through to the file it names inside the roots.
kelmora_common::Result<void> replace_confined(const std::vector<std::filesystem::path>& roots,
                                              const std::filesystem::path& path,
                                              std::string_view bytes);

// Creates `dir` and its missing parents beneath the root that holds it.
kelmora_common::Result<void> make_dirs_confined(const std::vector<std::filesystem::path>& roots,
                                                const std::filesystem::path& dir);

}  // namespace kelmora::agent::tools::detail
