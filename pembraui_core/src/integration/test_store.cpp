#include "pembraui_core/integration/test_store.hpp"

#include <ctime>

#include <fmt/format.h>

#include "kelmora_common/log.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/integration/action_log.hpp"
#include "pembraui_core/integration/video_recorder.hpp"

namespace pembraui_core::integration {

namespace {
constexpr std::string_view kTestStoreLog = "pembraui_core::integration::driver";

std::string local_start_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &local);
  return std::string(text, n);
}
}  // namespace

bool video_requested(const char* value, std::string_view name) {
  if (value == nullptr) return false;
  const std::string_view trimmed = kelmora_common::trim_unicode_white_space(value);
  if (trimmed.empty()) return false;
  if (trimmed == "1" || trimmed == "all") return true;
  std::string_view rest = trimmed;
  for (;;) {
    const auto comma = rest.find(',');
    if (kelmora_common::trim_unicode_white_space(rest.substr(0, comma)) == name) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::filesystem::path make_artifacts_folder(const std::filesystem::path& base,
                                            std::string_view name) {
  const auto parent = base / std::string(name);
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  const std::string stamp = local_start_time();
  auto folder = parent / stamp;
  // A second run within the same second must not write into the first one's folder.
  for (int n = 2; !std::filesystem::create_directory(folder, ec) && !ec && n < 1000; ++n) {
    folder = parent / fmt::format("{}-{}", stamp, n);
  }
  return folder;
}

void prepare_test_store(std::string_view name, TestStore& store) {
  const char* base_text = std::getenv(kArtifactsVariable);
  std::error_code ec;
  // Set means set: an empty value names the current folder, as any relative one would.
  const std::filesystem::path base =
      base_text != nullptr
          ? std::filesystem::path(base_text)
          : std::filesystem::temp_directory_path(ec) / "pembra_integration_test_artifacts";
  const auto folder = make_artifacts_folder(base, name);
  kelmora_common::log_info(kTestStoreLog, "Test artifacts directory: {}", folder.string());
  store.insert(std::string(kArtifactsKey), folder);
  store.insert(std::string(kVideoRecorderKey), VideoRecorder{});
  store.insert(std::string(kActionLogKey), ActionLog{});
  store.insert(std::string(kOverlayLogKey), OverlayLog{});
  if (!video_requested(std::getenv(kVideoVariable), name)) return;
  store.get<VideoRecorder>(kVideoRecorderKey)->start();
  kelmora_common::log_info(kTestStoreLog, "VideoRecorder: auto-started recording for '{}' via {}",
                           name, kVideoVariable);
  auto* log = store.get<ActionLog>(kActionLogKey);
  log->set_start(std::chrono::steady_clock::now());
  log->push("Recording started (auto via env var)");
}

std::optional<std::uint64_t> window_frame_count(core::App& app, core::WindowId window) {
  auto presenter = app.read([&](const core::AppContext& cx) { return cx.presenter(window); });
  if (!presenter) return std::nullopt;
  return presenter->read([](const core::Presenter& p) { return p.frame_count(); });
}

}  // namespace pembraui_core::integration
