#pragma once

// Block lists built from a few lines of text, with their height tree, for tests that lay
// them out, paint them and map points to text.

#include <memory>
#include <string>
#include <vector>

#include "kelmora/terminal/render/block_list_element.hpp"

namespace kelmora::terminal::render::testing {

inline model::OutputLine plain_line(std::string text) {
  model::OutputLine line;
  line.spans.push_back({std::move(text), std::nullopt, std::nullopt, 0});
  return line;
}

inline SharedLines shared(std::vector<std::string> texts) {
  auto lines = std::make_shared<Lines>();
  for (auto& t : texts) lines->push_back(plain_line(std::move(t)));
  return lines;
}

// The list's items for (tree kind, key, height) entries from the top of the content.
struct Entry {
  std::uint32_t kind = 0;
  std::uint64_t key = 0;
  float height = 0;
};

inline void set_items(BlockListState& state, const std::vector<Entry>& entries) {
  std::vector<model::BlockHeightItem> tree;
  for (const Entry& e : entries) tree.push_back({e.kind, e.height, e.key});
  state.height_tree = std::make_shared<model::BlockHeightTree>(tree);
  float top = 0;
  std::uint64_t index = 0;
  for (const Entry& e : entries) {
    state.items.push_back({item_kind_of_tree_kind(e.kind), e.key, index++, top, e.height, 0});
    top += e.height;
  }
}

inline BlockListState basic_state(float viewport) {
  BlockListState state;
  state.cell_width = 8;
  state.line_height = 16;
  state.viewport_height = viewport;
  state.command_heights = std::make_shared<MeasuredHeights>();
  state.agent_heights = std::make_shared<MeasuredHeights>();
  return state;
}

}  // namespace kelmora::terminal::render::testing
