#pragma once

// The measured heights of a block list's entries in list order, in a sum tree, so that the
// entries a viewport shows are found without walking the whole list.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelmora::terminal::model {

struct BlockHeightItem {
  std::uint32_t kind = 0;  // the block list's entry kind; 6 marks the end of the list
  float height = 0;
  std::uint64_t key = 0;
  friend bool operator==(const BlockHeightItem&, const BlockHeightItem&) = default;
};

struct VisibleItem {
  BlockHeightItem item;
  std::uint64_t index = 0;
  float top = 0;      // offset from the start of the list
  float clipped = 0;  // how much of the item lies above the viewport top
  friend bool operator==(const VisibleItem&, const VisibleItem&) = default;
};

inline constexpr std::uint32_t kEndOfListKind = 6;

class BlockHeightTree {
 public:
  BlockHeightTree() = default;
  explicit BlockHeightTree(std::vector<BlockHeightItem> items);

  void push_back(BlockHeightItem item);
  std::size_t size() const { return items_.size(); }
  const BlockHeightItem& item(std::size_t index) const { return items_[index]; }
  float total_height() const { return sums_.empty() ? 0.0f : sums_[1]; }

  // The items that intersect [scroll_top, scroll_top + viewport_height), top to bottom.
  std::vector<VisibleItem> items_in_viewport(float scroll_top, float viewport_height) const;

 private:
  void rebuild();
  void update(std::size_t index);
  // The item whose range holds `offset` (at a boundary the later one), with its start.
  std::size_t seek(float offset, float& start) const;

  std::vector<BlockHeightItem> items_;
  std::vector<float> sums_;  // a binary sum tree over leaves_ slots; node 1 is the root
  std::size_t leaves_ = 0;
  static constexpr std::size_t kNoMarker = static_cast<std::size_t>(-1);
  std::size_t end_marker_ = kNoMarker;  // the first end-of-list item's index
};

}  // namespace kelmora::terminal::model
