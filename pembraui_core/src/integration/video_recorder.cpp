#include "pembraui_core/integration/video_recorder.hpp"

#include <png.h>

#include <cstring>

#include <fmt/format.h>

#include "kelmora_common/log.hpp"
#include "pembraui_core/integration/test_store.hpp"
#include "pembraui_core/keymap/keystroke.hpp"

namespace pembraui_core::integration {

namespace {
constexpr std::string_view kVideoRecorderLog = "pembraui_core::integration::video_recorder";
// A recording keeps at most this many frames (a few hundred megabytes at window sizes).
constexpr std::size_t kMaxRecordedFrames = 600;
}  // namespace

kelmora_common::Result<void> save_frame_png(const core::CapturedFrame& frame,
                                            const std::filesystem::path& path) {
  const std::size_t expected = std::size_t{frame.width} * frame.height * 4;
  if (frame.width == 0 || frame.height == 0 || frame.pixels.size() != expected) {
    return kelmora_common::fail(
        "encode " + path.string(),
        fmt::format("{} bytes for a {}x{} frame", frame.pixels.size(), frame.width, frame.height));
  }
  std::vector<std::uint8_t> rgba = frame.pixels;
  if (frame.bgra) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  }
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return kelmora_common::fail("create " + path.parent_path().string(), ec.message());
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_RGBA;
  // libpng closes the file itself and reports a failed final write as a failure.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgba.data(),
                              static_cast<png_int_32>(frame.width * 4), nullptr) == 0) {
    const std::string cause = image.message;
    png_image_free(&image);
    return kelmora_common::fail("write " + path.string(), cause);
  }
  return {};
}

void VideoRecorder::add_frame(core::CapturedFrame frame) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->frames.size() == kMaxRecordedFrames) {
    kelmora_common::log_warn(kVideoRecorderLog,
                             "VideoRecorder: {} frames recorded, later frames are dropped",
                             kMaxRecordedFrames);
  }
  if (shared_->frames.size() >= kMaxRecordedFrames) return;
  shared_->frames.push_back(std::move(frame));
}

std::size_t VideoRecorder::frame_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->frames.size();
}

kelmora_common::Result<std::optional<std::filesystem::path>> VideoRecorder::finalize(
    const std::filesystem::path& target) {
  std::vector<core::CapturedFrame> frames;
  {
    std::lock_guard lock(shared_->mutex);
    frames.swap(shared_->frames);
  }
  if (frames.empty()) {
    kelmora_common::log_info(kVideoRecorderLog,
                             "VideoRecorder: no frames captured, nothing to finalize");
    return std::optional<std::filesystem::path>();
  }
  std::error_code ec;
  const auto parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string stem = target.stem().string();
  if (stem.empty()) stem = "frame";
  const auto folder = parent / (stem + "_frames");
  std::filesystem::create_directories(folder, ec);
  if (ec) return kelmora_common::fail("create " + folder.string(), ec.message());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto saved = save_frame_png(frames[i], folder / fmt::format("{}_{:04}.png", stem, i));
    if (!saved) return std::unexpected(saved.error());
  }
  kelmora_common::log_info(kVideoRecorderLog, "VideoRecorder: saved {} PNGs to {}", frames.size(),
                           folder.string());
  return std::optional(folder);
}

void OverlayLog::record(TestStore& store, OverlayMarker marker) {
  auto* recorder = store.get<VideoRecorder>(kVideoRecorderKey);
  auto* log = store.get<OverlayLog>(kOverlayLogKey);
  if (recorder == nullptr || !recorder->recording() || log == nullptr) return;
  log->entries_.push_back({std::move(marker), std::chrono::steady_clock::now()});
}

void OverlayLog::record_event(const core::Event& event, TestStore& store) {
  using namespace overlay_marker;
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    record(store, Key{keymap::keystroke_display_string(key->keystroke)});
  } else if (const auto* down = std::get_if<core::LeftMouseDown>(&event)) {
    record(store, MouseDown{down->position});
  } else if (const auto* middle = std::get_if<core::MiddleMouseDown>(&event)) {
    record(store, MouseDown{middle->position});
  } else if (const auto* right = std::get_if<core::RightMouseDown>(&event)) {
    record(store, MouseDown{right->position});
  } else if (const auto* forward = std::get_if<core::ForwardMouseDown>(&event)) {
    record(store, MouseDown{forward->position});
  } else if (const auto* back = std::get_if<core::BackMouseDown>(&event)) {
    record(store, MouseDown{back->position});
  } else if (const auto* dragged = std::get_if<core::LeftMouseDragged>(&event)) {
    record(store, MouseDragged{dragged->position});
  } else if (const auto* up = std::get_if<core::LeftMouseUp>(&event)) {
    record(store, MouseUp{up->position});
  }
}

}  // namespace pembraui_core::integration
