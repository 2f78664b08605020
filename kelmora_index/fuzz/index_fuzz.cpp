// libFuzzer target over what the index reads from outside: snapshot files, ignore
// files and their patterns, and source text for the chunker and symbol rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelmora_index/chunks.hpp"
#include "kelmora_index/ignore.hpp"
#include "kelmora_index/merkle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kelmora_index::decode_snapshot(bytes);
  auto rules = kelmora_index::IgnoreFile::parse(bytes);
  (void)rules.match("src/deep/file.rs", false);
  (void)rules.match("build", true);
  std::size_t split = bytes.find('\n');
  if (split != std::string_view::npos) {
    (void)kelmora_index::glob_match(bytes.substr(0, split), bytes.substr(split + 1));
  }
  for (const char* name : {"a.rs", "a.go", "a.ts", "a.py", "a.rb", "a.c", "a.kt", "a.swift"}) {
    (void)kelmora_index::chunk_file(name, bytes);
  }
  return 0;
}
