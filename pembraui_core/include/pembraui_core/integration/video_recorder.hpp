#pragma once

// What a run records of the window: the frames drawn while a recording runs, written at
// the end as numbered PNG images, and time-stamped markers of the input it was given.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui_core/core/input.hpp"
#include "pembraui_core/core/platform.hpp"
#include "pembraui_core/integration/action_log.hpp"

namespace pembraui_core::integration {

class TestStore;

// Writes one frame as an 8-bit RGBA PNG, making the missing folders; every failure is
// returned, the final write of the file included.
kelmora_common::Result<void> save_frame_png(const core::CapturedFrame& frame,
                                            const std::filesystem::path& path);

class VideoRecorder {
 public:
  void start() { shared_->recording.store(true); }
  void stop() { shared_->recording.store(false); }
  bool recording() const { return shared_->recording.load(); }
  void add_frame(core::CapturedFrame frame);
  std::size_t frame_count() const;

  // Writes the frames taken so far as "<stem>_NNNN.png" into "<stem>_frames" beside
  // `target` (whose own file is not written) and empties the recorder. Answers the
  // frames folder, none when there was nothing to write.
  kelmora_common::Result<std::optional<std::filesystem::path>> finalize(
      const std::filesystem::path& target);

 private:
  struct Shared {
    std::atomic<bool> recording{false};
    mutable std::mutex mutex;
    std::vector<core::CapturedFrame> frames;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

namespace overlay_marker {
struct Key {
  std::string text;
};
struct MouseDown {
  core::Vector2F position;
};
struct MouseDragged {
  core::Vector2F position;
};
struct MouseUp {
  core::Vector2F position;
};
}  // namespace overlay_marker
using OverlayMarker = std::variant<overlay_marker::Key, overlay_marker::MouseDown,
                                   overlay_marker::MouseDragged, overlay_marker::MouseUp>;

// Input markers kept while the store's recorder records.
class OverlayLog {
 public:
  struct Entry {
    OverlayMarker marker;
    MonotonicTime at;
  };
  static void record(TestStore& store, OverlayMarker marker);
  // Key presses and mouse presses, drags and releases make markers; other events none.
  static void record_event(const core::Event& event, TestStore& store);
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace pembraui_core::integration
