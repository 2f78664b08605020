/*
 * Wraps libdbus calls so that their errors come back as Result values and their objects as owning
 * pointers. A caller opens a connection with session_bus, passes it to call or notify, and must
 * run close_bus before the Connection is destroyed, because its deleter merely drops a reference.
 * notify builds its request by hand and sends it through call.
 */
#include "dbus_util.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pembraui/platform/desktop.hpp"

namespace pembraui::platform {

kelmora_common::Result<Connection> session_bus() {
  // Without an address libdbus would try to start a bus of its own through X11.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  // Passes when an address is set or the runtime directory holds a "bus" entry, such as
  // /run/user/1000/bus. With the error_code overload a failed lookup counts as absent and does not
  // throw.
  if ((!address || !*address) &&
      (!runtime || !*runtime ||
       !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored))) {
    return std::unexpected(kelmora_common::Error("connect to the session bus", "no session bus"));
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    // The message belongs to the DBusError, so it is copied before the error is freed.
    std::string cause = dbus_error_is_set(&error) ? error.message : "no session bus";
    dbus_error_free(&error);
    return std::unexpected(kelmora_common::Error("connect to the session bus", cause));
  }
  // libdbus otherwise ends the whole process when a bus connection drops.
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  return Connection(bus);
}

// Blocks the calling thread for up to kBusTimeoutMs. The request stays the caller's to release; an
// error reply from the service also arrives here as a null reply with the error set.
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

kelmora_common::Result<std::uint32_t> notify(DBusConnection* bus, std::string_view title,
                                             std::string_view body) {
  Message request(dbus_message_new_method_call("org.freedesktop.Notifications",
                                               "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "Notify"));
  if (!request) return std::unexpected(kelmora_common::Error("send notification", "out of memory"));
  // Servers render the body as markup, so both texts go out escaped.
  std::string summary = escape_notification_markup(title);
  std::string text = escape_notification_markup(body);
  const char* app_name = "Kelmora";
  const char* icon = "";
  const char* summary_c = summary.c_str();
  const char* body_c = text.c_str();
  // The default action is what a click on the notification invokes.
  const char* action[] = {"default", "Open"};
  // Zero replaces no earlier notification, and a timeout of -1 leaves the expiry to the server.
  dbus_uint32_t replaces = 0;
  dbus_int32_t timeout = -1;
  DBusMessageIter args, array, dict;
  // The arguments must follow the order Notify expects, with signature susssasa{sv}i. Basic values
  // are passed by address, strings as the address of a char pointer, which is why each constant
  // has a variable.
  dbus_message_iter_init_append(request.get(), &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_name);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary_c);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body_c);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &array);
  for (const char*& a : action) dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &a);
  dbus_message_iter_close_container(&args, &array);
  // No hints are sent, but the empty dictionary must be there for the signature to match.
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  dbus_message_iter_close_container(&args, &dict);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout);
  auto reply = call(bus, request.get(), "send notification");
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
