#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora::settings {

// How reading one settings file went.
enum class FileState { Missing, Loaded, Malformed };

// One value of a settings file that its reader could not use, by where it sits in the
// file's JSON and why.
struct SettingsFileFault {
  nlohmann::json::json_pointer at;
  std::string reason;
};

// A settings file's JSON with each value its reader rejects taken out (that value falls
// back to its default, the rest stays as given), and the values taken out. `defaults` is
// the file as the defaults write it, under the given values, so a required field that is
// missing or bad keeps its default. An object is mended member by member, a list element
// by element (an element that cannot be used is left out), anything else is kept or
// dropped whole; a root that is not an object is used whole or not at all.
struct RepairedSettings {
  nlohmann::json json;
  std::vector<SettingsFileFault> faults;
  bool usable = false;  // false when even the defaults do not read
};
RepairedSettings repair_settings_json(
    const nlohmann::json& given, const nlohmann::json& defaults,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& read);

// Reads and parses a settings file with `parse`. A missing file is quiet. A value that
// `parse` rejects is logged with the file's path, where it is and why, and only that value
// takes its default (see repair_settings_json). A file that cannot be read, is not JSON or
// is larger than 16 MiB is logged and the caller uses its defaults.
FileState read_settings_file(
    const std::filesystem::path& path, const nlohmann::json& defaults,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& parse);

// What a file's reader makes of its JSON, written back as JSON in the file's own layout
// with secrets in the clear (it is compared, never stored); fails where the reader fails.
using SettingsReadBack =
    std::function<kelmora_common::Result<nlohmann::json>(const nlohmann::json&)>;

// Writes a settings file atomically. Values of the file on disk that its reader rejected
// are written back as they were, unless the setting they stand for now differs from the
// default it fell back to (so a save never erases what the user wrote there, and a
// setting changed since does land); a value in a list brings its whole list back. A file
// that cannot be read at all (unreadable, larger than 16 MiB, not JSON, or with a root
// nothing can be kept of) is first kept beside it as "<name>.bad-<unix time>". A file that is
// read-only (no write bit, or not writable by this process) is left as it is and the save
// fails.
kelmora_common::Result<void> write_settings_file(const std::filesystem::path& path,
                                                 std::string_view text,
                                                 const nlohmann::json& defaults,
                                                 const SettingsReadBack& read_back, mode_t mode);

}  // namespace kelmora::settings
