#include "kelmora_common/testing/text_files.hpp"

#include <fstream>

namespace kelmora_common::testing {

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace kelmora_common::testing
