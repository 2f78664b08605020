#include "kelmora/auth/deep_link.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "kelmora_common/ascii.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::auth {
namespace {

constexpr std::string_view kDeepLinkLog = "kelmora::auth::deep_link";

// Quotes one argument of an Exec line (desktop entry rules: reserved characters
// backslash-escaped inside double quotes, "%" doubled), then applies the string escapes
// every value of the file gets.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (!kelmora_common::append_backslash_escape(out, c)) out += c;
  }
  return out;
}

kelmora_common::Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(kelmora_common::Error(ec.message()));
  return path;
}

// Runs `argv` (no shell) with its output discarded; it must finish within five seconds.
kelmora_common::Result<void> run_quietly(std::vector<std::string> argv) {
  kelmora_common::SpawnOptions options;
  options.argv = std::move(argv);
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  const std::string step = "run " + options.argv.front();
  auto ran = kelmora_common::run_process(std::move(options), {}, std::chrono::seconds(5));
  if (!ran) return std::unexpected(ran.error().context(step));
  if (ran->timed_out) return std::unexpected(kelmora_common::Error(step, "timed out"));
  if (!ran->status.success()) {
    return std::unexpected(
        kelmora_common::Error(step, "exit status " + std::to_string(ran->status.code)));
  }
  return {};
}

std::filesystem::path applications_dir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "applications";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".local" / "share" / "applications";
}

}  // namespace

std::string desktop_entry_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kelmora\n"
         "Exec=" +
         exec_argument(executable.string()) +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         std::string(kSchemeMimeType) + ";\n";
}

void register_uri_scheme(const SchemeRegistration& where) {
  if (auto made = kelmora_common::create_dirs(where.applications_dir, 0755); !made) {
    kelmora_common::log_error(kDeepLinkLog, "Failed to create URI scheme handler folder: {}",
                              made.error().message());
    return;
  }
  const auto entry = where.applications_dir / kDesktopEntryName;
  if (auto written =
          kelmora_common::write_file_atomically(entry, desktop_entry_text(where.executable), 0644);
      !written) {
    kelmora_common::log_error(kDeepLinkLog, "Could not write URI scheme handler: {}",
                              written.error().message());
    return;
  }
  if (auto ran = run_quietly({where.xdg_mime, "default", std::string(kDesktopEntryName),
                              std::string(kSchemeMimeType)});
      !ran) {
    kelmora_common::log_error(kDeepLinkLog, "Could not make the URI scheme handler the default: {}",
                              ran.error().message());
  }
}

void register_uri_scheme() {
  auto exe = running_executable();
  if (!exe) {
    kelmora_common::log_error(kDeepLinkLog,
                              "Could not resolve executable path for URI scheme registration: {}",
                              exe.error().message());
    return;
  }
  register_uri_scheme(SchemeRegistration{applications_dir(), *exe});
}

}  // namespace kelmora::auth
