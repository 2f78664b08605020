#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::settings {
namespace {

constexpr std::string_view kSettingsFileLog = "kelmora::settings";
// Far above any settings file a person writes; a larger one is taken as broken rather
// than read whole into memory and parsed at every start.
constexpr std::size_t kSettingsFileLimit = std::size_t{16} << 20;

class SettingsFd {
 public:
  explicit SettingsFd(int fd) : fd_(fd) {}
  ~SettingsFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  SettingsFd(const SettingsFd&) = delete;
  SettingsFd& operator=(const SettingsFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file's text, at most kSettingsFileLimit bytes of it: a larger file is an error, found
// without reading past the limit (a file still growing included).
kelmora_common::Result<std::string> read_capped(const std::filesystem::path& path) {
  const SettingsFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return kelmora_common::fail_errno("read " + path.string(), errno);
  const auto too_large = [&] {
    return kelmora_common::fail("read " + path.string(), "larger than 16 MiB");
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return kelmora_common::fail_errno("read " + path.string(), errno);
  if (st.st_size > static_cast<off_t>(kSettingsFileLimit)) return too_large();
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == text.size()) {
      if (text.size() > kSettingsFileLimit) return too_large();
      text.resize(std::min(text.size() * 2, kSettingsFileLimit + 1));
    }
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kelmora_common::fail_errno("read " + path.string(), errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

using SettingsJson = nlohmann::json;
using SettingsPointer = nlohmann::json::json_pointer;
using SettingsRead = std::function<kelmora_common::Result<void>(const nlohmann::json&)>;

// Builds the usable part of a given settings JSON into `good` (which starts as the
// defaults), one value at a time, each kept only when the whole still reads.
class SettingsMender {
 public:
  SettingsMender(SettingsJson& good, const SettingsRead& read,
                 std::vector<SettingsFileFault>& faults)
      : good_(good), read_(read), faults_(faults) {}

  // Puts `value`, found at `from` in the given file, at `at` in the JSON being built, or
  // as much of it as reads.
  void place(const SettingsPointer& at, const SettingsPointer& from, const SettingsJson& value) {
    const bool existed = good_.contains(at);
    const SettingsJson previous = existed ? good_[at] : SettingsJson();
    good_[at] = value;
    auto whole = read_(good_);
    if (whole) return;
    if (value.is_object()) {
      good_[at] = existed && previous.is_object() ? previous : SettingsJson::object();
      if (read_(good_)) {
        for (const auto& [key, member] : value.items()) place(at / key, from / key, member);
        return;
      }
    } else if (value.is_array()) {
      good_[at] = SettingsJson::array();
      if (read_(good_)) {
        std::size_t i = 0;
        for (const auto& element : value) place_element(at, from / i++, element);
        return;
      }
    }
    if (existed) {
      good_[at] = previous;
    } else {
      good_[at.parent_pointer()].erase(at.back());
    }
    faults_.push_back({from, whole.error().message()});
  }

 private:
  void place_element(const SettingsPointer& list, const SettingsPointer& from,
                     const SettingsJson& element) {
    good_[list].push_back(element);
    auto r = read_(good_);
    if (r) return;
    good_[list].erase(good_[list].size() - 1);
    faults_.push_back({from, r.error().message()});
  }

  SettingsJson& good_;
  const SettingsRead& read_;
  std::vector<SettingsFileFault>& faults_;
};

// The pointer's steps, root first.
std::vector<std::string> pointer_steps(SettingsPointer p) {
  std::vector<std::string> steps;
  while (!p.empty()) {
    steps.push_back(p.back());
    p.pop_back();
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

// The part of the file a fault at `at` stands in: the value itself, or the outermost list
// holding it (a list's elements have no fixed place to put one back).
SettingsPointer fault_scope(const SettingsJson& given, const SettingsPointer& at) {
  SettingsPointer scope;
  const SettingsJson* node = &given;
  for (const auto& step : pointer_steps(at)) {
    if (!node->is_object()) break;
    scope /= step;
    node = &(*node)[step];
  }
  return scope;
}

std::optional<SettingsJson> value_at(const SettingsJson& json, const SettingsPointer& at) {
  if (!json.contains(at)) return std::nullopt;
  return json[at];
}

// `text` (about to be written) with each unread value of `given` put back where the
// setting it stands for still has the default it fell back to.
std::optional<std::string> with_unread_values(std::string_view text, const SettingsJson& given,
                                              const RepairedSettings& mended,
                                              const SettingsReadBack& read_back) {
  auto fresh = nlohmann::ordered_json::parse(text, nullptr, false);
  auto fresh_plain = SettingsJson::parse(text, nullptr, false);
  if (fresh.is_discarded() || fresh_plain.is_discarded()) return std::nullopt;
  auto now = read_back(fresh_plain);
  auto before = read_back(mended.json);
  if (!now || !before) return std::nullopt;
  bool changed = false;
  for (const auto& fault : mended.faults) {
    const SettingsPointer scope = fault_scope(given, fault.at);
    if (scope.empty() || value_at(*now, scope) != value_at(*before, scope)) continue;
    fresh[nlohmann::ordered_json::json_pointer(scope.to_string())] =
        nlohmann::ordered_json::parse(given[scope].dump());
    changed = true;
  }
  if (!changed) return std::nullopt;
  return kelmora_common::dump_pretty_json(fresh);
}

void keep_aside(const std::filesystem::path& path, std::error_code& ec) {
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  auto kept = path;
  kept += ".bad-" + std::to_string(stamp);
  std::filesystem::rename(path, kept, ec);
  if (!ec) {
    kelmora_common::log_warn(kSettingsFileLog, "kept the invalid {} as {}", path.string(),
                             kept.string());
  }
}

}  // namespace

RepairedSettings repair_settings_json(const nlohmann::json& given, const nlohmann::json& defaults,
                                      const SettingsRead& read) {
  RepairedSettings out;
  auto whole = read(given);
  if (whole) {
    out.json = given;
    out.usable = true;
    return out;
  }
  out.usable = static_cast<bool>(read(defaults));
  out.json = defaults;
  if (!out.usable || !given.is_object() || !defaults.is_object()) {
    out.faults.push_back({SettingsPointer(), whole.error().message()});
    return out;
  }
  SettingsMender mender(out.json, read, out.faults);
  for (const auto& [key, value] : given.items()) {
    mender.place(SettingsPointer() / key, SettingsPointer() / key, value);
  }
  return out;
}

namespace {

// The parser's message without the text it last read: a hand-edited file can hold a
// provider key in the clear right where it broke, and the log must not repeat it.
std::string without_read_text(std::string message) {
  if (const auto at = message.find("; last read: "); at != std::string::npos) message.erase(at);
  return message;
}

}  // namespace

FileState read_settings_file(const std::filesystem::path& path, const nlohmann::json& defaults,
                             const SettingsRead& parse) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return FileState::Missing;
  auto text = read_capped(path);
  if (!text) {
    kelmora_common::log_warn(kSettingsFileLog, "using default settings: {}",
                             text.error().message());
    return FileState::Malformed;
  }
  auto json = kelmora_common::parse_strict_json(*text);
  if (!json) {
    kelmora_common::log_warn(kSettingsFileLog, "using default settings: {} is not valid: {}",
                             path.string(), without_read_text(json.error().message()));
    return FileState::Malformed;
  }
  auto mended = repair_settings_json(*json, defaults, parse);
  const bool whole_file = mended.faults.size() == 1 && mended.faults.front().at.empty();
  if (!mended.usable || whole_file) {
    kelmora_common::log_warn(kSettingsFileLog, "using default settings: {} is not valid: {}",
                             path.string(),
                             mended.faults.empty() ? "" : mended.faults.front().reason);
    return FileState::Malformed;
  }
  for (const auto& fault : mended.faults) {
    kelmora_common::log_warn(kSettingsFileLog,
                             "{}: the value at {} is not used, its default is: {}", path.string(),
                             fault.at.to_string(), fault.reason);
  }
  if (!mended.faults.empty()) {
    // The mending's last read may have been of a value it then took out.
    if (auto r = parse(mended.json); !r) return FileState::Malformed;
  }
  return FileState::Loaded;
}

kelmora_common::Result<void> write_settings_file(const std::filesystem::path& path,
                                                 std::string_view text,
                                                 const nlohmann::json& defaults,
                                                 const SettingsReadBack& read_back, mode_t mode) {
  if (auto r = kelmora_common::create_dirs(path.parent_path()); !r) return r;
  std::optional<std::string> merged;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    // A file the user made read-only stays as it is: the new file would be renamed over it,
    // which the folder allows, and the user's mark would go with the old file. Checked by
    // the mode bits as well, since access() grants root every write.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) {
      return kelmora_common::fail("write " + path.string(), "the file is read-only");
    }
    if (::access(path.c_str(), W_OK) != 0) {
      return kelmora_common::fail_errno("write " + path.string(), errno);
    }
    const SettingsRead read = [&](const nlohmann::json& json) -> kelmora_common::Result<void> {
      auto r = read_back(json);
      if (!r) return std::unexpected(r.error());
      return {};
    };
    auto old = read_capped(path);
    auto json = old ? kelmora_common::parse_strict_json(*old)
                    : kelmora_common::Result<nlohmann::json>(std::unexpected(old.error()));
    RepairedSettings mended;
    if (json) mended = repair_settings_json(*json, defaults, read);
    const bool whole_file = mended.faults.size() == 1 && mended.faults.front().at.empty();
    if (!json || !mended.usable || whole_file) {
      // Nothing of it can be read: the user's, kept aside whole.
      keep_aside(path, ec);
      if (ec) return kelmora_common::fail("keep invalid " + path.string(), ec.message());
    } else if (!mended.faults.empty()) {
      merged = with_unread_values(text, *json, mended, read_back);
    }
  }
  return kelmora_common::write_file_atomically(path, merged ? std::string_view(*merged) : text,
                                               mode);
}

}  // namespace kelmora::settings
