/*
 * Writes the files that tests lay out and reads back their modes.
 */
#include "kelmora_common/testing/text_files.hpp"

#include <sys/stat.h>

#include <fstream>

namespace kelmora_common::testing {

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

mode_t permission_bits(const std::filesystem::path& path) {
  // Zeroed first, so a failed `stat` leaves 0 as the answer.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace kelmora_common::testing
