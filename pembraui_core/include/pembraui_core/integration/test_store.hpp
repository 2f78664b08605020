#pragma once

// The run-wide objects of one integration run under text keys: the artifacts folder, the
// recorder, the action log, the overlay log and what steps hand to the driver.

#include <any>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pembraui_core/core/app.hpp"

namespace pembraui_core::integration {

inline constexpr std::string_view kArtifactsKey = "test_artifacts";
inline constexpr std::string_view kVideoRecorderKey = "video_recorder";
inline constexpr std::string_view kActionLogKey = "action_log";
inline constexpr std::string_view kOverlayLogKey = "overlay_log";
inline constexpr std::string_view kPendingScreenshotKey = "pending_screenshot_path";

inline constexpr const char* kArtifactsVariable = "PEMBRA_INTEGRATION_TEST_ARTIFACTS_DIR";
inline constexpr const char* kVideoVariable = "PEMBRA_INTEGRATION_TEST_VIDEO";

class TestStore {
 public:
  // Replaces (and drops) an earlier value of the key.
  void insert(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }
  // None when the key is absent or holds another type.
  template <typename T>
  T* get(std::string_view key) {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <typename T>
  std::optional<T> take(std::string_view key) {
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    auto* value = std::any_cast<T>(&it->second);
    if (value == nullptr) return std::nullopt;
    std::optional<T> out(std::move(*value));
    values_.erase(it);
    return out;
  }

 private:
  std::unordered_map<std::string, std::any> values_;
};

// Whether PEMBRA_INTEGRATION_TEST_VIDEO (`value`, null when unset) asks to record the
// test `name`: "1", "all", or a comma-separated list naming it, blanks trimmed.
bool video_requested(const char* value, std::string_view name);

// The run's folder: <base>/<name>/<start time>, where a run that starts in the same
// second as an earlier one gets "-2", "-3", ... after the time. Made with its parents.
std::filesystem::path make_artifacts_folder(const std::filesystem::path& base,
                                            std::string_view name);

// Fills the store for the test `name`: artifacts folder, recorder, action log, overlay
// log, and the recording switched on when the environment asks for it.
void prepare_test_store(std::string_view name, TestStore& store);

// Frames the window's presenter has produced; none without a presenter.
std::optional<std::uint64_t> window_frame_count(core::App& app, core::WindowId window);

}  // namespace pembraui_core::integration
