#pragma once

// The heights the pane's blocks took at their last layout. Drawn blocks store them in
// maps shared with the view, and one wake-up tells the view to rebuild its block heights
// with them; until a block has been laid out once the view estimates its height.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "kelmora_common/channel.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::view {

// Block id (command blocks) or agent block id (agent blocks) to laid-out height.
struct MeasuredHeights {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, float> heights;

  // Stores `height` under `id`; answers whether that added or changed an entry.
  bool store(std::uint64_t id, float height);
  std::optional<float> find(std::uint64_t id);
};

// Asks the view for a rebuild of its block heights after layouts that stored new or
// changed heights, through the view's relayout channel. A whole layout pass (or several
// before the view gets to run) costs one request: the first change sends, the rest wait
// until the view took it.
class HeightsMeasuredNotifier {
 public:
  explicit HeightsMeasuredNotifier(kelmora_common::Sender<std::monostate> relayout)
      : relayout_(std::move(relayout)) {}
  void changed();
  // The view is about to read the heights: later changes ask again.
  void taken() { pending_.store(false); }

 private:
  kelmora_common::Sender<std::monostate> relayout_;
  std::atomic<bool> pending_{false};
};

// Lays out its child unchanged and, after layout, stores the child's height as the
// height of one block.
class MeasuredBlock final : public pembraui_core::elements::SingleChildElement {
 public:
  MeasuredBlock(pembraui_core::elements::ElementPtr child, std::uint64_t id,
                std::shared_ptr<MeasuredHeights> heights,
                std::shared_ptr<HeightsMeasuredNotifier> notifier)
      : SingleChildElement(std::move(child)),
        id_(id),
        heights_(std::move(heights)),
        notifier_(std::move(notifier)) {}

  void after_layout(pembraui_core::elements::AfterLayoutContext& ctx,
                    pembraui_core::core::AppContext& app) override;

 private:
  std::uint64_t id_;
  std::shared_ptr<MeasuredHeights> heights_;
  std::shared_ptr<HeightsMeasuredNotifier> notifier_;
};

}  // namespace kelmora::terminal::view
