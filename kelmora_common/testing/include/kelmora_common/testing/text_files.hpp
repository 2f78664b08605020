#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace kelmora_common::testing {

// Writes `text` to `path`, creating its folders: the fixture files tests lay out.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// The read, write and execute bits (0777) of the file or folder at `path`; 0 when it is missing.
mode_t permission_bits(const std::filesystem::path& path);

}  // namespace kelmora_common::testing
