#include "settings/settings_file.hpp"

#include <cerrno>
#include <chrono>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::settings {
namespace {

constexpr std::string_view kSettingsFileLog = "kelmora::settings";

kelmora_common::Result<void> parse_text(
    const std::string& text,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& parse) {
  auto json = kelmora_common::parse_strict_json(text);
  if (!json) return std::unexpected(json.error());
  return parse(*json);
}

}  // namespace

FileState read_settings_file(
    const std::filesystem::path& path,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& parse) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return FileState::Missing;
  auto text = kelmora_common::read_file(path);
  if (!text) {
    kelmora_common::log_warn(kSettingsFileLog, "using default settings: {}",
                             text.error().message());
    return FileState::Malformed;
  }
  if (auto r = parse_text(*text, parse); !r) {
    kelmora_common::log_warn(kSettingsFileLog, "using default settings: {} is not valid: {}",
                             path.string(), r.error().message());
    return FileState::Malformed;
  }
  return FileState::Loaded;
}

kelmora_common::Result<void> write_settings_file(
    const std::filesystem::path& path, std::string_view text,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& parse, mode_t mode) {
  if (auto r = kelmora_common::create_dirs(path.parent_path()); !r) return r;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto old = kelmora_common::read_file(path);
    if (old && !parse_text(*old, parse)) {
      auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
      auto kept = path;
      kept += ".bad-" + std::to_string(stamp);
      std::filesystem::rename(path, kept, ec);
      if (ec) return kelmora_common::fail("keep invalid " + path.string(), ec.message());
      kelmora_common::log_warn(kSettingsFileLog, "kept the invalid {} as {}", path.string(),
                               kept.string());
    }
  }
  return kelmora_common::write_file_atomically(path, text, mode);
}

}  // namespace kelmora::settings
