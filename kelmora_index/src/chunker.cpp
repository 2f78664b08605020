/*
 * Splits a text into line-aligned fragments in one forward pass, hashing each and scanning it for
 * symbols on its own, so symbol positions count from the fragment's start.
 */
#include <string>

#include "kelmora_index/chunks.hpp"
#include "sha256.hpp"
#include "text.hpp"

namespace kelmora_index {
namespace {

Fragment make_fragment(const std::filesystem::path& path, std::string_view text, std::size_t start,
                       std::size_t end) {
  std::string_view bytes = text.substr(start, end - start);
  Fragment f;
  f.content_hash = sha256_hex(bytes);
  f.fragment_id = f.content_hash + ":" + std::to_string(start) + ":" + std::to_string(end);
  f.path = path;
  f.byte_start = start;
  f.byte_end = end;
  if (!bytes.empty() && is_valid_utf8(bytes)) f.symbols = extract_symbols(path, bytes);
  return f;
}

}  // namespace

std::vector<Fragment> chunk_file(const std::filesystem::path& path, std::string_view text) {
  std::vector<Fragment> out;
  if (text.empty()) {
    out.push_back(make_fragment(path, text, 0, 0));
    return out;
  }
  std::size_t chunk_start = 0;
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t line_end = nl == std::string_view::npos ? text.size() : nl + 1;
    if (lines > 0 && (lines >= kMaxChunkLines || line_end - chunk_start > kMaxChunkBytes)) {
      out.push_back(make_fragment(path, text, chunk_start, pos));
      chunk_start = pos;
      lines = 0;
    }
    ++lines;
    pos = line_end;
  }
  // The loop cuts only in front of a line, so the last chunk is still open here.
  out.push_back(make_fragment(path, text, chunk_start, text.size()));
  return out;
}

}  // namespace kelmora_index
