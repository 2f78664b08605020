#include "kelmora/terminal/model/block_height_tree.hpp"

#include <algorithm>

namespace kelmora::terminal::model {

BlockHeightTree::BlockHeightTree(std::vector<BlockHeightItem> items) : items_(std::move(items)) {
  rebuild();
}

void BlockHeightTree::rebuild() {
  const auto marker = std::ranges::find(items_, kEndOfListKind, &BlockHeightItem::kind);
  end_marker_ =
      marker == items_.end() ? kNoMarker : static_cast<std::size_t>(marker - items_.begin());
  leaves_ = 1;
  while (leaves_ < items_.size()) leaves_ *= 2;
  sums_.assign(2 * leaves_, 0.0f);
  for (std::size_t i = 0; i < items_.size(); ++i) sums_[leaves_ + i] = items_[i].height;
  for (std::size_t node = leaves_ - 1; node >= 1; --node) {
    sums_[node] = sums_[2 * node] + sums_[2 * node + 1];
  }
}

void BlockHeightTree::update(std::size_t index) {
  std::size_t node = leaves_ + index;
  sums_[node] = items_[index].height;
  for (node /= 2; node >= 1; node /= 2) sums_[node] = sums_[2 * node] + sums_[2 * node + 1];
}

void BlockHeightTree::push_back(BlockHeightItem item) {
  if (item.kind == kEndOfListKind && end_marker_ == kNoMarker) end_marker_ = items_.size();
  items_.push_back(item);
  if (items_.size() > leaves_) {
    rebuild();
  } else {
    update(items_.size() - 1);
  }
}

std::size_t BlockHeightTree::seek(float offset, float& start) const {
  start = 0;
  if (items_.empty() || offset >= total_height()) return items_.size();
  std::size_t node = 1;
  while (node < leaves_) {
    // At an exact boundary the later item holds the offset.
    if (offset < start + sums_[2 * node]) {
      node = 2 * node;
    } else {
      start += sums_[2 * node];
      node = 2 * node + 1;
    }
  }
  return std::min(node - leaves_, items_.size());
}

std::vector<VisibleItem> BlockHeightTree::items_in_viewport(float scroll_top,
                                                            float viewport_height) const {
  std::vector<VisibleItem> out;
  float y = 0;
  std::size_t cursor = seek(std::max(scroll_top, 0.0f), y);
  // The first index counts every item that starts above the viewport top (those before the
  // end marker), so an item that the top falls inside counts itself too. The item found
  // holds the top: it and all before it start above it, unless it starts right on it, as
  // the empty items just before it then do too.
  std::uint64_t index = 0;
  if (scroll_top > 0) {
    if (cursor >= items_.size()) {
      index = items_.size();
    } else if (y < scroll_top) {
      index = cursor + 1;
    } else {
      index = cursor;
      while (index > 0 && items_[index - 1].height == 0) --index;
    }
    index = std::min<std::uint64_t>(index, end_marker_);
  }
  const float bottom = scroll_top + viewport_height;
  for (; cursor < items_.size() && y < bottom; ++cursor, ++index) {
    const BlockHeightItem& item = items_[cursor];
    out.push_back(VisibleItem{item, index, y, std::max(0.0f, scroll_top - y)});
    y += item.height;
  }
  return out;
}

}  // namespace kelmora::terminal::model
