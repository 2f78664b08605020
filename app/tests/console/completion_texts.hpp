#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/command_specs.hpp"

namespace kelmora::console {

// The texts of a completion list's items, in order; none for no list.
inline std::vector<std::string> item_texts(const std::optional<CompletionList>& list) {
  std::vector<std::string> out;
  if (list) {
    for (const auto& item : list->items) out.push_back(item.text);
  }
  return out;
}

}  // namespace kelmora::console
