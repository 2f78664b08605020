#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora_index {

// The numbers are stored in snapshots: append only.
enum class SymbolKind : std::uint32_t {
  Function = 0,
  Method = 1,
  Class = 2,
  Struct = 3,
  Enum = 4,
  Trait = 5,
  Interface = 6,
  Type = 7,
  Constant = 8,
  Variable = 9,
  Module = 10,
};
inline constexpr std::uint32_t kSymbolKindCount = 11;

// A declaration found in a piece of text; positions are relative to that text.
struct Symbol {
  std::string name;
  SymbolKind kind = SymbolKind::Function;
  std::uint64_t line = 0;
  std::uint64_t byte_offset = 0;  // first byte of the line
  friend bool operator==(const Symbol&, const Symbol&) = default;
};

// One chunk of a file: whole lines, identified by content hash and byte range.
struct Fragment {
  std::string fragment_id;  // "<content_hash>:<byte_start>:<byte_end>"
  std::filesystem::path path;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  std::string content_hash;  // SHA-256 of the chunk's bytes, lowercase hex
  std::vector<Symbol> symbols;
  friend bool operator==(const Fragment&, const Fragment&) = default;
};

inline constexpr std::size_t kMaxChunkLines = 400;
inline constexpr std::size_t kMaxChunkBytes = 24576;

// Declarations in `text`, one at most per line, chosen by the extension of `path`.
std::vector<Symbol> extract_symbols(const std::filesystem::path& path, std::string_view text);

// Cuts `text` into line-aligned fragments that tile it exactly; an empty text gives
// one empty fragment.
std::vector<Fragment> chunk_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kelmora_index
