#pragma once

// The few libdbus steps the desktop services share: a private session-bus
// connection, a blocking call, and the notification request.

#include <dbus/dbus.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "kelmora_common/error.hpp"

namespace pembraui::platform {

inline constexpr int kBusTimeoutMs = 2000;

struct ConnectionUnref {
  void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};
struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionUnref>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A private connection, so closing it leaves every other user of the bus alone.
kelmora_common::Result<Connection> session_bus();
kelmora_common::Result<Message> call(DBusConnection* bus, DBusMessage* request,
                                     std::string_view step);
void close_bus(DBusConnection* bus);
// Shows a notification (title and body escaped, clickable) and answers its id.
kelmora_common::Result<std::uint32_t> notify(DBusConnection* bus, std::string_view title,
                                             std::string_view body);

}  // namespace pembraui::platform
