/*
 * Helpers that let tests lay out files and run git in a temporary folder.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kelmora_common/process.hpp"

namespace kelmora_index::testing {

// Creates missing parent folders and replaces old content; the stream closes on return, so the
// text can be read at once.
inline void write(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs git with `args` in `dir` and returns its standard output.
inline std::string git(const std::filesystem::path& dir, std::vector<std::string> args,
                       std::string_view input = {}) {
  kelmora_common::SpawnOptions options;
  options.argv = {"git", "-C", dir.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.in = kelmora_common::Stdio::Pipe;
  auto out = kelmora_common::run_process(options, input);
  // A failed run gives an empty string, so callers must check for output they need.
  return out ? out->out : std::string();
}

}  // namespace kelmora_index::testing
