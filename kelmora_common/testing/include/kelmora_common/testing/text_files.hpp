#pragma once

#include <filesystem>
#include <string_view>

namespace kelmora_common::testing {

// Writes `text` to `path`, creating its folders: the fixture files tests lay out.
void write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kelmora_common::testing
