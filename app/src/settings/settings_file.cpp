/*
 * Reads settings files under a size cap and replaces them atomically, leaving the meaning of the
 * JSON to a callback from the caller. Reading goes from the capped read through the strict JSON
 * parser to that callback, and a failure at any of these steps is logged and reported as
 * Malformed. Writing first puts the file already on disk through the same steps, and one that
 * fails them is renamed aside before the new text takes its place.
 */
#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/strict_json.hpp"

namespace kelmora::settings {
namespace {

constexpr std::string_view kSettingsFileLog = "kelmora::settings";
// Far above any settings file a person writes; a larger one is taken as broken rather
// than read whole into memory and parsed at every start.
constexpr std::size_t kSettingsFileLimit = std::size_t{16} << 20;

// Owns one descriptor and closes it on every return path of read_capped; a copy would close it
// twice, so copying is deleted.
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
  // The extra byte leaves room for the read that reports end of file: a 100-byte file gets a
  // 101-byte buffer, so it is finished without growing.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == text.size()) {
      // The buffer never exceeds the limit plus one byte, so filling that last byte proves the
      // file too large. A file of exactly 16 MiB leaves it free and is accepted.
      if (text.size() > kSettingsFileLimit) return too_large();
      text.resize(std::min(text.size() * 2, kSettingsFileLimit + 1));
    }
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    // A signal interrupted the read before any data arrived; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kelmora_common::fail_errno("read " + path.string(), errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

kelmora_common::Result<void> parse_text(
    const std::string& text,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& parse) {
  auto json = kelmora_common::parse_strict_json(text);
  if (!json) return std::unexpected(json.error());
  return parse(*json);
}

}  // namespace

// The callback runs only on text that is valid strict JSON.
FileState read_settings_file(
    const std::filesystem::path& path,
    const std::function<kelmora_common::Result<void>(const nlohmann::json&)>& parse) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return FileState::Missing;
  auto text = read_capped(path);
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
    // One that cannot be read, is too large or does not parse: the user's, kept aside.
    auto old = read_capped(path);
    // The callback is run here just for its verdict, yet whatever it does on success happens
    // during a save too.
    if (!old || !parse_text(*old, parse)) {
      auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
      // Appending with += keeps the full name, as in "x.json.bad-1700000000", in the same folder.
      auto kept = path;
      kept += ".bad-" + std::to_string(stamp);
      std::filesystem::rename(path, kept, ec);
      // Without the rename the write below would replace the user's file, so the save stops here
      // and leaves it in place.
      if (ec) return kelmora_common::fail("keep invalid " + path.string(), ec.message());
      kelmora_common::log_warn(kSettingsFileLog, "kept the invalid {} as {}", path.string(),
                               kept.string());
    }
  }
  return kelmora_common::write_file_atomically(path, text, mode);
}

}  // namespace kelmora::settings
