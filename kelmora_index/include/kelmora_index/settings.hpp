#pragma once

#include <cstdint>

namespace kelmora_index {

enum class EmbeddingsBackend : std::uint8_t { Local = 0, Cloud = 1 };

// The code-index part of the application settings.
struct IndexSettings {
  bool enabled = true;
  bool auto_index = true;
  EmbeddingsBackend embeddings = EmbeddingsBackend::Local;  // not used by the index itself
  bool respect_gitignore = true;
  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

}  // namespace kelmora_index
