#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora::settings {

// How reading one settings file went.
enum class FileState { Missing, Loaded, Malformed };

// Reads and parses a settings file with `parse`. A missing file is quiet; an
// unreadable or malformed one, or one larger than 16 MiB, is logged with its path and
// the reason, and the caller uses its defaults.
FileState read_settings_file(
    const std::filesystem::path& path,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& parse);

// Writes a settings file atomically. A file that is on disk but does not read as
// valid (it cannot be read, is larger than 16 MiB or does not parse) is first kept
// beside it as "<name>.bad-<unix time>", so a save never destroys what the user had
// there (their keys among it).
kelmora_common::Result<void> write_settings_file(
    const std::filesystem::path& path, std::string_view text,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& parse, mode_t mode);

}  // namespace kelmora::settings
