#pragma once

#include <algorithm>
#include <filesystem>

namespace kelmora_index {

// Component by component: `path` is `base` or lies below it.
inline bool path_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  return std::mismatch(base.begin(), base.end(), path.begin(), path.end()).first == base.end();
}

}  // namespace kelmora_index
