/*
 * Collects timed text entries about a test run in memory and writes them to a file in one pass,
 * each stamped with its distance from a common zero. A folder, open or write that fails comes back
 * through the result. The event label helper gives the short text under which a delivered event is
 * logged.
 */
#include "pembraui_core/integration/action_log.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "kelmora_common/log.hpp"

namespace pembraui_core::integration {

namespace {
constexpr std::string_view kActionLogLog = "pembraui_core::integration::action_log";
}

void ActionLog::push(std::string text) {
  entries_.push_back({std::move(text), std::chrono::steady_clock::now()});
}

// Minutes are not folded into hours: 75.25 s gives [+01:15.250] and 3725 s gives [+62:05.000]. A
// negative span counts as zero.
std::string elapsed_stamp(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) elapsed = {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - seconds);
  return fmt::format("[+{:02}:{:02}.{:03}]", seconds.count() / 60, seconds.count() % 60,
                     millis.count());
}

kelmora_common::Result<void> ActionLog::write_to_file(const std::filesystem::path& path) const {
  // An empty log is a success that creates neither folder nor file; the front() call below relies
  // on this exit.
  if (entries_.empty()) return {};
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return kelmora_common::fail("create " + path.parent_path().string(), ec.message());
  }
  // Without a set start, the first entry is the zero and gets [+00:00.000].
  const MonotonicTime zero = start_.value_or(entries_.front().at);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return kelmora_common::fail("create " + path.string(), std::strerror(errno));
  for (const auto& entry : entries_) {
    out << elapsed_stamp(entry.at - zero) << ' ' << entry.text << '\n';
    if (!out) return kelmora_common::fail("write " + path.string(), std::strerror(errno));
  }
  // What the buffer still holds reaches the file only here: a full disk shows now.
  out.close();
  if (!out) return kelmora_common::fail("write " + path.string(), std::strerror(errno));
  kelmora_common::log_info(kActionLogLog, "ActionLog: wrote {} entries to {}", entries_.size(),
                           path.string());
  return {};
}

std::string event_log_label(const core::Event& event) {
  if (const auto* key = std::get_if<core::KeyDown>(&event)) return "KeyDown '" + key->chars + "'";
  if (const auto* typed = std::get_if<core::TypedCharacters>(&event)) {
    return "TypedCharacters '" + typed->chars + "'";
  }
  return std::string(core::event_name(event));
}

}  // namespace pembraui_core::integration
