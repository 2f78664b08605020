/*
 * Connects the program to desktop services: xdg-open for URLs and folders, the settings portal for
 * the colour scheme, and text escaping for notifications. open_url and open_path each make sure
 * their argument cannot be taken for an option before run_opener starts the child process.
 * system_theme asks the portal over a short-lived private bus connection and maps the answer, or
 * its absence, to a theme.
 */
#include "pembraui/platform/desktop.hpp"

#include <dbus/dbus.h>

#include <array>
#include <filesystem>
#include <memory>

#include "dbus_util.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"

namespace pembraui::platform {

namespace {

constexpr std::string_view kDesktopLog = "pembraui::platform::desktop";

// Success means that xdg-open was started, not that it managed to open anything. Callers must not
// pass an argument that starts with "-".
kelmora_common::Result<void> run_opener(std::string argument) {
  kelmora_common::SpawnOptions options;
  options.argv = {"xdg-open", std::move(argument)};
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  options.new_session = true;
  auto child = kelmora_common::spawn_process(options);
  if (!child) return std::unexpected(child.error().context("open with xdg-open"));
  // The opener may hand over to a long-running application: not waited for here, reaped in
  // the background whenever it ends.
  child->detach();
  return {};
}

}  // namespace

bool is_openable_url(std::string_view url) {
  if (url.empty() || url.front() == '-') return false;
  for (std::string_view scheme : {"http://", "https://", "file://", "kelmora://"}) {
    if (url.size() > scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
      return true;
    }
  }
  return false;
}

kelmora_common::Result<void> open_url(std::string_view url) {
  if (!is_openable_url(url)) {
    return std::unexpected(
        kelmora_common::Error("open url", "only http, https, file and kelmora URLs are opened"));
  }
  return run_opener(std::string(url));
}

// A directory is opened itself; for anything else its parent is, so "/tmp/a.txt" opens "/tmp" even
// if the file is gone. Failures are logged, not returned.
void open_containing_folder(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path target(path);
  if (fs::is_directory(target, error)) {
    if (auto opened = open_path(path); !opened) {
      kelmora_common::log_warn(kDesktopLog, "Unable to open path {}", opened.error().message());
    }
    return;
  }
  fs::path parent = target.parent_path();
  // A bare name such as "a.txt" has an empty parent and stops here.
  if (parent.empty()) {
    kelmora_common::log_info(kDesktopLog,
                             "Neither file nor parent was a valid directory, not opening file");
    return;
  }
  if (!fs::is_directory(parent, error)) {
    kelmora_common::log_info(kDesktopLog,
                             "Parent directory is not a valid directory, not opening file");
    return;
  }
  if (auto opened = open_path(parent.string()); !opened) {
    kelmora_common::log_warn(kDesktopLog, "Unable to open path {}", opened.error().message());
  }
}

kelmora_common::Result<void> open_path(std::string_view path) {
  if (path.empty()) return std::unexpected(kelmora_common::Error("open path", "empty path"));
  // A relative path starting with "-" would read as an option; "./" keeps it a path.
  std::string argument(path);
  if (argument.front() == '-') argument = "./" + argument;
  return run_opener(std::move(argument));
}

// Empty when there is no bus, the call fails or the answer is not an unsigned integer; these cases
// are not told apart.
std::optional<std::uint32_t> portal_color_scheme() {
  auto bus = session_bus();
  if (!bus) {
    kelmora_common::log_debug(kDesktopLog, "{}", bus.error().message());
    return std::nullopt;
  }
  Message request(dbus_message_new_method_call("org.freedesktop.portal.Desktop",
                                               "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.Settings", "Read"));
  const char* ns = "org.freedesktop.appearance";
  const char* key = "color-scheme";
  std::optional<std::uint32_t> scheme;
  if (request && dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING,
                                          &key, DBUS_TYPE_INVALID)) {
    auto reply = call(bus->get(), request.get(), "read the colour scheme");
    if (!reply) {
      kelmora_common::log_debug(kDesktopLog, "{}", reply.error().message());
    } else {
      // The answer is a variant, which the portal wraps in one more variant.
      DBusMessageIter iter;
      dbus_message_iter_init(reply->get(), &iter);
      // Unwraps nested variants: the usual double wrapping takes two rounds, and a plain value
      // none. The bound stops at three levels, and the type check below rejects whatever is still
      // not a number.
      for (int depth = 0; depth < 3 && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT;
           ++depth) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(&iter, &inner);
        iter = inner;
      }
      if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_UINT32) {
        dbus_uint32_t value = 0;
        dbus_message_iter_get_basic(&iter, &value);
        scheme = value;
      }
    }
  }
  // Reached on every path that got a connection. A private connection has to be closed before its
  // last reference goes, which happens when bus leaves scope.
  close_bus(bus->get());
  return scheme;
}

// The portal uses 2 for a light preference. No preference (0), dark (1), unknown values and a
// missing answer all give Dark.
SystemTheme theme_of_color_scheme(std::optional<std::uint32_t> scheme) {
  return scheme == 2u ? SystemTheme::Light : SystemTheme::Dark;
}

SystemTheme system_theme() {
  return theme_of_color_scheme(portal_color_scheme());
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: "R&D"
// becomes "R&amp;D". Bytes of multi-byte UTF-8 characters match no case and pass through
// unchanged.
std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace pembraui::platform
