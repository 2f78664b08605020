#include "pembraui/platform/desktop.hpp"

#include <dbus/dbus.h>

#include <array>
#include <memory>

#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"

namespace pembraui::platform {

namespace {

constexpr std::string_view kTarget = "pembraui::platform::desktop";
constexpr int kBusTimeoutMs = 2000;

kelmora_common::Result<void> run_opener(std::string argument) {
  kelmora_common::SpawnOptions options;
  options.argv = {"xdg-open", std::move(argument)};
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  options.new_session = true;
  auto child = kelmora_common::spawn_process(options);
  if (!child) return std::unexpected(child.error().context("open with xdg-open"));
  // The opener may hand over to a long-running application; it is not waited for.
  child->detach();
  return {};
}

struct ConnectionUnref {
  void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};
struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionUnref>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

kelmora_common::Result<Connection> session_bus() {
  DBusError error;
  dbus_error_init(&error);
  // A private connection, so closing it here leaves every other user of the bus alone.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    std::string cause = dbus_error_is_set(&error) ? error.message : "no session bus";
    dbus_error_free(&error);
    return std::unexpected(kelmora_common::Error("connect to the session bus", cause));
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  return Connection(bus);
}

kelmora_common::Result<Message> call(DBusConnection* bus, DBusMessage* request,
                                     std::string_view step) {
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(bus, request, kBusTimeoutMs, &error);
  if (!reply) {
    std::string cause = dbus_error_is_set(&error) ? error.message : "no reply";
    dbus_error_free(&error);
    return std::unexpected(kelmora_common::Error(std::string(step), cause));
  }
  return Message(reply);
}

void close_bus(DBusConnection* bus) {
  dbus_connection_close(bus);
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

kelmora_common::Result<void> open_path(std::string_view path) {
  if (path.empty()) return std::unexpected(kelmora_common::Error("open path", "empty path"));
  // A relative path starting with "-" would read as an option; "./" keeps it a path.
  std::string argument(path);
  if (argument.front() == '-') argument = "./" + argument;
  return run_opener(std::move(argument));
}

std::optional<std::uint32_t> portal_color_scheme() {
  auto bus = session_bus();
  if (!bus) {
    kelmora_common::log_debug(kTarget, "{}", bus.error().message());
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
      kelmora_common::log_debug(kTarget, "{}", reply.error().message());
    } else {
      // The answer is a variant, which the portal wraps in one more variant.
      DBusMessageIter iter;
      dbus_message_iter_init(reply->get(), &iter);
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
  close_bus(bus->get());
  return scheme;
}

SystemTheme theme_of_color_scheme(std::optional<std::uint32_t> scheme) {
  return scheme == 2u ? SystemTheme::Light : SystemTheme::Dark;
}

SystemTheme system_theme() {
  return theme_of_color_scheme(portal_color_scheme());
}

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

kelmora_common::Result<std::uint32_t> send_notification(std::string_view title,
                                                        std::string_view body) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error().context("send notification"));
  Message request(dbus_message_new_method_call("org.freedesktop.Notifications",
                                               "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "Notify"));
  if (!request) {
    close_bus(bus->get());
    return std::unexpected(kelmora_common::Error("send notification", "out of memory"));
  }
  // Servers render the body as markup, so both texts go out escaped.
  std::string app_name = "Kelmora";
  std::string summary = escape_notification_markup(title);
  std::string text = escape_notification_markup(body);
  std::string icon;
  const char* app_name_c = app_name.c_str();
  const char* icon_c = icon.c_str();
  const char* summary_c = summary.c_str();
  const char* body_c = text.c_str();
  dbus_uint32_t replaces = 0;
  dbus_int32_t timeout = -1;
  DBusMessageIter args, array, dict;
  dbus_message_iter_init_append(request.get(), &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_name_c);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon_c);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary_c);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body_c);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &array);
  dbus_message_iter_close_container(&args, &array);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  dbus_message_iter_close_container(&args, &dict);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout);
  auto reply = call(bus->get(), request.get(), "send notification");
  close_bus(bus->get());
  if (!reply) return std::unexpected(reply.error());
  dbus_uint32_t id = 0;
  DBusError error;
  dbus_error_init(&error);
  if (!dbus_message_get_args(reply->get(), &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
    dbus_error_free(&error);
    return std::unexpected(kelmora_common::Error("send notification", "unexpected reply"));
  }
  return id;
}

}  // namespace pembraui::platform
